// The credits file from outside bytes, as the main menu cuts it into lines: one line per line
// feed (plus the rest after the last), each keeping its line feed at its end only, a heading
// never starting with a blank or a dollar sign, nothing read past the input.
#include "FuzzSupport.h"

#include <cstdlib>
#include <string_view>

#include "game/frontend/menu/GUIMainMenu.h"

using namespace Keystone;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static KeystoneFuzz::QuietLog* log = new KeystoneFuzz::QuietLog();
    (void)log;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto lines = GUIMainMenu::ParseCredits(text);
    std::size_t feeds = 0;
    for (const char c : text)
        feeds += c == '\n' ? 1 : 0;
    const std::size_t expected = feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
    if (lines.size() != expected)
        std::abort();
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        const std::string& line = lines[i].text;
        const std::size_t feed = line.find('\n');
        if (feed != std::string::npos && feed + 1 != line.size())
            std::abort();
        if (feed == std::string::npos && i + 1 != lines.size())
            std::abort();
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t' || line[0] == '$'))
            std::abort();
    }
    return 0;
}
