/*
 * Rewrites a template's script text character by character and hands the result to the script
 * manager, once the length, emptiness and manager checks have passed in that order.
 */
#include "game/combat/TemplateScript.h"

#include "engine/kernel/Log.h"
#include "engine/script/ScriptManager.h"

using namespace Keystone;

std::string RewriteTemplateData(std::string_view data)
{
    std::string text(data);
    int depth = 0;
    bool quoted = false;
    for (char& c : text)
    {
        switch (c)
        {
            case '(':
            case '[':
                ++depth;
                break;
            case ')':
            case ']':
                --depth;
                break;
            case '\'':
                // Outside brackets the quote stays single, yet it still toggles the quoted state
                // below: "a = 'x;y'" keeps its quotes and becomes "a = 'x y'".
                if (depth != 0)
                    c = '"';
                quoted = !quoted;
                break;
            case ';':
            case '\n':
            case '\r':
                if (quoted)
                    c = ' ';
                break;
            default:
                break;
        }
    }
    return text;
}

bool RunTemplateData(std::string_view data, PluginNode* context, const char* templateName)
{
    const char* name = templateName != nullptr ? templateName : "";
    if (data.size() > kMaxTemplateDataLength)
    {
        KS_LOG(ERROR, RunTemplateData, 52,
               "Template '%s': \"Data\" of %u characters is longer than %u; not run", name,
               static_cast<unsigned>(data.size()), static_cast<unsigned>(kMaxTemplateDataLength));
        return false;
    }
    if (data.empty())
        return true;
    ScriptManager* scripts = ScriptManager::Get();
    if (scripts == nullptr)
    {
        KS_LOG(ERROR, RunTemplateData, 62, "Template '%s': no script manager to run its \"Data\"", name);
        return false;
    }
    // The rewritten string is a temporary that lives until this statement ends, so the pointer
    // stays valid for the whole RunNow call.
    scripts->RunNow(RewriteTemplateData(data).c_str(), context);
    return true;
}
