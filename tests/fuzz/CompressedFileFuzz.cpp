// Compressed files (4-byte size and one zlib stream) from outside bytes.
#include "FuzzSupport.h"
#include "engine/resources/detail/CompressedFile.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static KeystoneFuzz::QuietLog log;
    std::vector<std::uint8_t> content;
    const bool read = Keystone::Detail::InflateCompressedFile(data, size, "fuzz", content);
    if (!read && !content.empty())
        std::abort(); // a refused file leaves nothing behind
    return 0;
}
