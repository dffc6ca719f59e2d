// The game's own Lua files that every level relies on (the AI script language among them).
// They are run once at start-up, from "scripts\" of the base folder, after every plugin is
// initialised and before the first frame, so that their functions exist before any level,
// character or console line calls them.
#pragma once

#include <cstddef>

namespace Keystone
{
class ScriptManager;
} // namespace Keystone

// The files, in the order they run.
inline constexpr const char* kGameStartupScripts[] = {"AI.lua"};

// Runs each file at once on the calling (main) thread with no context. A missing or empty
// file, or one whose text fails to compile or run, is named in an error line and skipped; the
// game goes on without it. Answers how many files ran cleanly.
std::size_t LoadGameScripts(Keystone::ScriptManager* scripts);
