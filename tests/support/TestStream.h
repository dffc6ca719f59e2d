// A packet writer for tests: a BitStream over a buffer of its own, whose bytes come back as a
// vector once written.
#pragma once

#include <cstdint>
#include <vector>

#include "game/net/BitStream.h"

namespace Keystone::Test
{

struct TestStreamBuffer
{
    std::vector<uint8_t> storage = std::vector<uint8_t>(BitStream::kPacketBufferSize);
};

class TestStream : private TestStreamBuffer, public BitStream
{
public:
    TestStream() : BitStream(BitStream::Writer(storage.data(), storage.size())) {}
    TestStream(const TestStream&) = delete;
    TestStream& operator=(const TestStream&) = delete;
    // The bytes written (the stream finished first; write nothing after).
    std::vector<uint8_t> GetBytes()
    {
        Finish();
        return std::vector<uint8_t>(storage.begin(), storage.begin() + static_cast<long>(GetLength()));
    }
};

} // namespace Keystone::Test
