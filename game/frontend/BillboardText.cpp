#include "game/frontend/BillboardText.h"

#include "engine/script/ScriptManager.h"

using namespace Keystone;

std::string GetBillboardText(const char* key)
{
    if (key == nullptr)
        return std::string();
    ScriptManager* scripts = ScriptManager::Get();
    if (scripts == nullptr)
        return key;
    // The key travels as a quoted Lua string: quotes, backslashes and line ends are escaped so a
    // key can never end the expression early.
    std::string expression = "Billboards and Billboards['";
    for (const char* c = key; *c != '\0'; ++c)
    {
        if (*c == '\'' || *c == '\\')
            expression += '\\';
        if (*c == '\n' || *c == '\r')
        {
            expression += "\\n";
            continue;
        }
        expression += *c;
    }
    expression += "']";
    const SValue value = scripts->Eval(expression.c_str(), nullptr);
    if (value.GetType() != VT_STRING)
        return key;
    return value.ToStdString();
}
