#include "game/app/GameScripts.h"

#include <string>

#include "engine/kernel/Log.h"
#include "engine/script/ScriptManager.h"

using namespace Keystone;

std::size_t LoadGameScripts(ScriptManager* scripts)
{
    std::size_t loaded = 0;
    for (const char* name : kGameStartupScripts)
    {
        if (scripts == nullptr)
        {
            KS_LOG(ERROR, GameScripts::Load, 1, "No script manager: game script scripts/%s not run", name);
            continue;
        }
        std::string text;
        if (!ScriptManager::ReadScriptFile(name, text))
        {
            KS_LOG(ERROR, GameScripts::Load, 2,
                   "Game script missing or empty: scripts/%s (its functions are absent)", name);
            continue;
        }
        // The file's text as the body of a function called at once: it runs exactly as a chunk
        // does (its locals stay its own, "..." is allowed, a final return is kept). Whatever the
        // file returns is dropped, so the value is true when it ran and void when it did not
        // compile or raised an error (the script manager has already reported which).
        const std::string call = "(function(f) f() return true end)(function(...) " + text + "\nend)";
        if (scripts->Eval(call.c_str(), nullptr).IsVoid())
        {
            KS_LOG(ERROR, GameScripts::Load, 3,
                   "Game script failed: scripts/%s (see the script error above)", name);
            continue;
        }
        ++loaded;
    }
    return loaded;
}
