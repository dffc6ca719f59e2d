// The localised texts of floating messages: what the script expression "Billboards['key']"
// gives for a key; a key the table has no text for comes back marked: the key followed directly by
// "(NO LOCALIZADO)". Without scripts the key comes back as it is.
#pragma once

#include <string>

std::string GetBillboardText(const char* key);
