// The localised texts of floating messages: what the script expression "Billboards['key']"
// gives for a key; a key without a text (or without scripts) comes back marked: the key followed
// directly by "(NO LOCALIZADO)".
#pragma once

#include <string>

std::string GetBillboardText(const char* key);
