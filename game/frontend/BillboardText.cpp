#include "game/frontend/BillboardText.h"

#include "engine/script/ScriptManager.h"
#include "game/flow/LuaLiteral.h"

using namespace Keystone;

std::string GetBillboardText(const char* key)
{
    if (key == nullptr)
        return std::string();
    ScriptManager* scripts = ScriptManager::Get();
    // Without scripts (tools, the renderer's own tests) there is no table to be missing from.
    if (scripts == nullptr)
        return key;
    // The key stays text inside the expression, whatever quotes or line ends it holds.
    const std::string expression = "Billboards and Billboards[" + LuaLiteral(key) + "]";
    const SValue value = scripts->Eval(expression.c_str(), nullptr);
    if (value.GetType() != VT_STRING)
        return std::string(key) + "(NO LOCALIZADO)";
    return value.ToStdString();
}
