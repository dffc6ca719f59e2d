// The one way generated Lua chunks carry designer texts (names, keys): as a quoted Lua string
// literal, so that a quote, a backslash or a line break in a name stays text and never runs as
// code.
#pragma once

#include <string>
#include <string_view>

// The text as a Lua string literal in the given quote ('"' or '\''): quotes, backslashes and
// control bytes escaped ("\ddd"), other bytes as they are.
std::string LuaLiteral(std::string_view text, char quote = '\'');
