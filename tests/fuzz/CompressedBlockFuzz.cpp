// Compressed blocks ("PCMP" header and one zlib stream) from outside bytes, through both
// unpackers.
#include "FuzzSupport.h"
#include "engine/resources/CompressedBlock.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static KeystoneFuzz::QuietLog log;
    void* buffer = nullptr;
    std::uint32_t length = 0;
    if (Keystone::UncompressBlockAlloc(data, size, &buffer, &length))
    {
        // Every byte the unpacker claims is there must be readable.
        volatile std::uint8_t sum = 0;
        for (std::uint32_t i = 0; i < length; ++i)
            sum = sum + static_cast<const std::uint8_t*>(buffer)[i];
    }
    Keystone::FreeBlockBuffer(buffer);

    std::vector<std::uint8_t> destination(4096);
    Keystone::UncompressBlock(data, size, destination.data(), destination.size());
    return 0;
}
