// The bit stream over any bytes: the first bytes pick a run of reads of every kind and width
// (bits, 64-bit values, byte runs, strings, quantised floats, moves of the cursor) over the rest;
// nothing may read outside the bytes, a string never exceeds what was left. Then the bytes go
// through a writer at an odd bit position and must read back unchanged.
#include "FuzzSupport.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "game/net/BitStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static KeystoneFuzz::QuietLog log;
    const std::size_t program = size < 8 ? size : 8;
    // The reads run over a copy of exactly the data's length, so that a read past it is seen.
    std::vector<std::uint8_t> bytes(data + program, data + size);
    BitStream in(bytes.data(), bytes.size());
    for (std::size_t i = 0; i < program; ++i)
    {
        const std::uint8_t op = data[i];
        switch (op % 7)
        {
        case 0:
            in.ReadBits(op / 7);
            break;
        case 1:
            in.ReadUInt64();
            break;
        case 2:
        {
            std::uint8_t out[32];
            in.ReadBytes(out, (op / 7) % (8 * sizeof(out) + 1));
            break;
        }
        case 3:
        {
            const std::size_t before = in.Remaining();
            std::string text;
            if (in.ReadString(text) && (text.size() > before || text.size() > BitStream::kMaxStringLength))
                std::abort();
            break;
        }
        case 4:
            ReadQuantizedFloat(in, -512.0f, 512.0f, op / 7 % 33);
            break;
        case 5:
            in.SetReadPosition(op / 7);
            break;
        default:
        {
            float value = 0.0f;
            in.ReadFiniteFloat(value);
            break;
        }
        }
    }

    // Round trip: one bit, then the bytes, in a buffer with a byte to spare.
    std::vector<std::uint8_t> buffer(bytes.size() + 6);
    BitStream out = BitStream::Writer(buffer.data(), buffer.size());
    out.WriteBit(true);
    out.WriteBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size() * 8));
    out.Finish();
    BitStream back(buffer.data(), out.GetLength());
    if (!back.ReadBit())
        std::abort();
    std::vector<std::uint8_t> again(bytes.size());
    back.ReadBytes(again.data(), static_cast<std::uint32_t>(again.size() * 8));
    if (back.Failed() || again != bytes)
        std::abort();
    return 0;
}
