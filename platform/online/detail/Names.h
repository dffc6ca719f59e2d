// Player names as they travel: UTF-8, at most 32 bytes, no control characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Keystone::Online::Detail
{

constexpr std::size_t kMaxNameBytes = 32;

// True when the bytes are a name as the wire allows it (1-32 bytes of well-formed UTF-8 without
// control characters).
bool IsCleanName(std::string_view name);
// The name made clean: malformed UTF-8 and control characters dropped, cut at a character
// boundary to 32 bytes; `fallback` when nothing is left.
std::string CleanName(std::string_view name, std::string_view fallback);

} // namespace Keystone::Online::Detail
