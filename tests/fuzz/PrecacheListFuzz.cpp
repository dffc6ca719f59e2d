// "precache.txt" from outside bytes: every entry read keeps within the format's limits (key 127,
// name 255 characters, no blanks in the name) and comes from a line of at most 511.
#include "FuzzSupport.h"

#include <cstdlib>
#include <string_view>

#include "game/flow/Precache.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const PrecacheEntry& entry : ParsePrecacheList(text))
    {
        if (entry.key.size() > 127 || entry.name.empty() || entry.name.size() > 255)
            std::abort();
        if (entry.key.find('\n') != std::string::npos)
            std::abort();
        for (char c : entry.name)
        {
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
                std::abort();
        }
    }
    return 0;
}
