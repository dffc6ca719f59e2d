#include "game/frontend/BillboardText.h"

#include "engine/script/ScriptManager.h"

using namespace Keystone;

void AppendScriptStringBody(std::string& out, const char* text)
{
    // Quotes, backslashes and line ends are escaped so that a text can never end the quoted
    // string (and so the expression) early.
    for (const char* c = text; *c != '\0'; ++c)
    {
        if (*c == '\'' || *c == '\\')
            out += '\\';
        if (*c == '\n' || *c == '\r')
        {
            out += "\\n";
            continue;
        }
        out += *c;
    }
}

std::string GetBillboardText(const char* key)
{
    if (key == nullptr)
        return std::string();
    ScriptManager* scripts = ScriptManager::Get();
    if (scripts == nullptr)
        return key;
    std::string expression = "Billboards and Billboards['";
    AppendScriptStringBody(expression, key);
    expression += "']";
    const SValue value = scripts->Eval(expression.c_str(), nullptr);
    if (value.GetType() != VT_STRING)
        return key;
    return value.ToStdString();
}
