/*
 * Turns the text of a skinned model description into calls on a sink, one line at a time and in
 * file order. ParseSkinDescription starts a Parser on the outer file; Run reads a file through the
 * caller's reader and hands each line to Line, which matches its key and either calls the sink,
 * splits a callback line, or goes back into Run for an include. An included file is therefore
 * worked through completely before the line after its include. The chain of open files and the
 * running file count are shared by the whole recursion and bound it.
 */
#include "engine/geometry/detail/SkinDescription.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/kernel/Log.h"

namespace Keystone::Detail
{

namespace
{

// Writes rest only on a match, so a caller can try key after key with the same string. The keys
// carry their "=", which keeps "animation=" from matching an "animation_ret=" line. A line shorter
// than the key compares unequal.
bool StartsWith(const std::string& line, const char* key, std::string& rest)
{
    const std::size_t n = std::strlen(key);
    if (line.compare(0, n, key) != 0)
        return false;
    rest = line.substr(n);
    return true;
}

// The next token of text from pos, delimiters skipped first (the way strtok splits); empty
// when none is left.
std::string NextToken(const std::string& text, std::size_t& pos, const char* delimiters)
{
    // Skipping leading delimiters means empty fields vanish: "walk::hi" yields "walk" and then
    // "hi", not an empty token between them.
    pos = text.find_first_not_of(delimiters, pos);
    if (pos == std::string::npos)
    {
        pos = text.size();
        return {};
    }
    std::size_t end = text.find_first_of(delimiters, pos);
    if (end == std::string::npos)
        end = text.size();
    std::string token = text.substr(pos, end - pos);
    // Steps over the one delimiter that ended the token, so the next call may use a different
    // delimiter set and still start behind it.
    pos = end < text.size() ? end + 1 : end;
    return token;
}

// Splits "name:number:script" when timed, "name:script" otherwise. A missing part logs the text
// and drops the line without reaching the sink.
void ParseCallback(const std::string& text, int kind, bool timed, bool frames, SkinDescriptionSink& sink)
{
    std::size_t pos = 0;
    const std::string name = NextToken(text, pos, ":\n");
    if (timed)
    {
        if (name.empty())
        {
            KS_LOG(ERROR, Keystone::SkinModelCal::_AddCallback, 1766, "Callback parser error: %s", text.c_str());
            return;
        }
        const std::string number = NextToken(text, pos, ":\n");
        if (number.empty())
        {
            KS_LOG(ERROR, Keystone::SkinModelCal::_AddCallback, 1774, "Callback parser error: %s", text.c_str());
            return;
        }
        // Only a newline ends the script, so colons inside it survive: "walk:12:a:b" gives "walk",
        // "12" and "a:b".
        const std::string script = NextToken(text, pos, "\n");
        if (script.empty())
        {
            KS_LOG(ERROR, Keystone::SkinModelCal::_AddCallback, 1783, "Callback parser error: %s", text.c_str());
            return;
        }
        // Frame numbers count 24 to the second, so onFrame 12 arrives as 0.5, while onTime 12
        // stays 12. Text that is no number reads as 0.
        const float value = static_cast<float>(std::atof(number.c_str()));
        sink.OnCallback(name, kind, frames ? value / 24.0f : value, script);
        return;
    }
    if (name.empty())
    {
        KS_LOG(ERROR, Keystone::SkinModelCal::_AddCallback, 1798, "Callback parser error: %s", text.c_str());
        return;
    }
    const std::string script = NextToken(text, pos, "\n");
    if (script.empty())
    {
        KS_LOG(ERROR, Keystone::SkinModelCal::_AddCallback, 1806, "Callback parser error: %s", text.c_str());
        return;
    }
    sink.OnCallback(name, kind, 0.0f, script);
}

struct Parser
{
    const SkinDescriptionReader& read;
    SkinDescriptionSink& sink;
    std::vector<std::string> chain; // the descriptions being processed, outermost first
    int files = 0;                  // descriptions read so far

    void Run(const std::string& file)
    {
        // The chain holds only files still open, so including one file twice side by side is
        // allowed and processes it twice.
        for (const std::string& open : chain)
            if (open == file)
            {
                KS_LOG(ERROR, Keystone::SkinModelCal::_ParseDescription, 1, "Description includes itself: %s",
                       file.c_str());
                return;
            }
        if (chain.size() >= std::size_t(kMaxDescriptionDepth))
        {
            KS_LOG(ERROR, Keystone::SkinModelCal::_ParseDescription, 2, "Includes nested deeper than %i: %s",
                   kMaxDescriptionDepth, file.c_str());
            return;
        }
        if (files >= kMaxDescriptionFiles)
        {
            // The increment makes the log line appear once: the first refusal moves the count from
            // 256 to 257, and later ones return silently.
            if (files++ == kMaxDescriptionFiles)
                KS_LOG(ERROR, Keystone::SkinModelCal::_ParseDescription, 3, "More than %i descriptions included: %s",
                       kMaxDescriptionFiles, file.c_str());
            return;
        }
        // Counted before the read, so files that fail to open or are empty use up the limit too.
        ++files;
        std::string text;
        if (!read(file, text) || text.empty())
            return;
        // Pushed only after a successful read, so the early returns above have nothing to pop.
        chain.push_back(file);
        const std::string folder = DescriptionFolder(file);
        std::size_t start = 0;
        while (start < text.size())
        {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            Line(text.substr(start, end - start), folder);
            start = end + 1;
        }
        chain.pop_back();
    }

    void Line(const std::string& line, const std::string& folder)
    {
        if (line.empty() || line[0] == '#')
            return;
        std::string rest;
        // Paths resolve against the folder of the file that holds the line, not that of the
        // outermost description.
        if (StartsWith(line, "include=", rest))
            Run(folder + rest);
        else if (StartsWith(line, "scale=", rest))
        {
            float scale = 1.0f;
            // A value that does not parse leaves the sink uncalled.
            if (std::sscanf(rest.c_str(), "%f", &scale) == 1)
                sink.OnScale(scale);
        }
        else if (StartsWith(line, "mesh=", rest))
            sink.OnMesh(folder + rest);
        else if (StartsWith(line, "animation=", rest))
            sink.OnAnimation(folder + rest, false);
        else if (StartsWith(line, "animation_ret=", rest))
            sink.OnAnimation(folder + rest, true);
        else if (StartsWith(line, "skeleton=", rest))
            sink.OnSkeleton(folder + rest);
        else if (StartsWith(line, "anim_skeleton=", rest))
            sink.OnAnimSkeleton(folder + rest);
        else if (StartsWith(line, "onFrame=", rest))
            ParseCallback(rest, 1, true, true, sink);
        else if (StartsWith(line, "onTime=", rest))
            ParseCallback(rest, 1, true, false, sink);
        else if (StartsWith(line, "onEnd=", rest))
            ParseCallback(rest, 2, false, false, sink);
        else if (StartsWith(line, "onLoop=", rest))
            ParseCallback(rest, 3, false, false, sink);
    }
};

} // namespace

// Handles paths that mix both separators: "a/b\c/d.txt" splits into "a/b\" and "c/d.txt", and
// gives "a/b\c/".
std::string DescriptionFolder(const std::string& file)
{
    std::string prefix;
    std::string rest = file;
    const std::size_t backslash = rest.rfind('\\');
    if (backslash != std::string::npos)
    {
        prefix = rest.substr(0, backslash + 1);
        rest = rest.substr(backslash + 1);
    }
    const std::size_t slash = rest.rfind('/');
    if (slash != std::string::npos)
        prefix += rest.substr(0, slash + 1);
    return prefix;
}

void ParseSkinDescription(const std::string& file, const SkinDescriptionReader& read, SkinDescriptionSink& sink)
{
    Parser parser{read, sink, {}, 0};
    parser.Run(file);
}

} // namespace Keystone::Detail
