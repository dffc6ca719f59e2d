#pragma once

#include <filesystem>
#include <string_view>

namespace Keystone::Platform
{

// The folder the game keeps its per-user files in: "$XDG_DATA_HOME/Ytx", or
// "~/.local/share/Ytx" when XDG_DATA_HOME is unset, empty or relative (the XDG rule).
// Made on first use (by absolute path; the current folder never changes). Empty when
// neither variable gives a usable folder or the folder cannot be made; the reason is in
// `error` when given.
std::filesystem::path UserDataFolder(std::string* error = nullptr);

// Writes `bytes` to `path` so that a crash at any point leaves either the old file or the
// new one whole: a temporary file beside it is written, flushed to disk and renamed over
// the target. False (the target untouched, no temporary left) on any failure; the reason
// is in `error` when given.
bool WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes,
                     std::string* error = nullptr);

} // namespace Keystone::Platform
