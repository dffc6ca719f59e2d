// The "Data" text of a template (effect templates, map actor templates): a short Lua script
// written by level designers in a definitions file, where single quotes stand for double quotes
// inside call arguments and statements may be split by ";" or line ends. RewriteTemplateData
// turns it into the text Lua runs; RunTemplateData rewrites and runs it with an object as the
// script's "this".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Keystone
{
class PluginNode;
}

// The longest "Data" text a template may carry: the rewrite works in a buffer of 16384
// characters with its end mark. Longer texts are refused, never cut (a cut script would run
// half of its statements).
constexpr std::size_t kMaxTemplateDataLength = 16383;

// One pass over the characters. A depth counter goes up at "(" and "[" and down at ")" and "]";
// a single quote becomes a double quote while the depth is not 0; every single quote, rewritten
// or not, toggles a quoted state, and while quoted ";" and line ends become spaces. So
// "f('a;b')" becomes "f(\"a b\")".
std::string RewriteTemplateData(std::string_view data);

// Rewrites the text and runs it at once with the context object as "this". An empty text runs
// nothing and answers true. A text longer than kMaxTemplateDataLength is refused with an error
// line naming the template (templateName) and answers false; so does a missing script manager.
bool RunTemplateData(std::string_view data, Keystone::PluginNode* context, const char* templateName);
