// The localised texts of floating messages: what the script expression "Billboards['key']"
// gives for a key, or the key itself when the table has no text for it (or no script runs).
#pragma once

#include <string>

std::string GetBillboardText(const char* key);
// Appends the text as the body of a single-quoted script string (quotes, backslashes and line
// ends escaped), for the lookups that put a key into a script expression.
void AppendScriptStringBody(std::string& out, const char* text);
