// The localised texts of floating messages: what the script expression "Billboards['key']"
// gives for a key, or the key itself when the table has no text for it (or no script runs).
#pragma once

#include <string>

std::string GetBillboardText(const char* key);
