/*
 * Builds and checks the frames of a peer channel. WriteHello lays out the opening frame in the
 * byte order ReadHello expects, and ReadDataFrame unwraps the frames that follow it. Both readers
 * return false with a reason in `error` at the first failed check, and fill their results only
 * once all checks have passed. No state is kept between calls, so it is up to the caller to expect
 * HELLO first and DATA after it.
 */
#include "platform/online/PeerProtocol.h"

#include "platform/online/detail/Names.h"

namespace Keystone::Online
{

namespace
{

constexpr uint8_t kHelloMagic[4] = {'K', 'S', 'P', 'H'};
// kind, magic, version, user id, lobby id, name length.
constexpr std::size_t kHelloFixedSize = 1 + 4 + 2 + 8 + 8 + 1;

// Writes the low `bytes` bytes of `value`, lowest first, whatever the machine's own byte order:
// 0x0102 in 2 bytes becomes 02 01.
void PutLE(std::vector<uint8_t>& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint64_t GetLE(const uint8_t* data, int bytes)
{
    uint64_t value = 0;
    // Starts at the highest byte, so each shift makes room for the next lower one: 02 01 gives
    // 0x01, then 0x0102.
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | data[i];
    return value;
}

} // namespace

std::vector<uint8_t> WriteHello(const Hello& hello)
{
    std::vector<uint8_t> out;
    const std::string name = Detail::CleanName(hello.name, "Player");
    out.reserve(kHelloFixedSize + name.size());
    out.push_back(kFrameHello);
    out.insert(out.end(), kHelloMagic, kHelloMagic + 4);
    PutLE(out, hello.version, 2);
    PutLE(out, hello.user, 8);
    PutLE(out, hello.lobby, 8);
    out.push_back(static_cast<uint8_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    return out;
}

bool ReadHello(const uint8_t* data, std::size_t size, Hello& hello, std::string& error)
{
    if (data == nullptr || size < kHelloFixedSize)
    {
        error = "HELLO cut short (" + std::to_string(size) + " bytes)";
        return false;
    }
    if (data[0] != kFrameHello)
    {
        error = "frame kind " + std::to_string(data[0]) + " where HELLO was expected";
        return false;
    }
    for (int i = 0; i < 4; ++i)
    {
        if (data[1 + i] != kHelloMagic[i])
        {
            error = "HELLO without its magic";
            return false;
        }
    }
    // Checked before the later fields, since another version may arrange them differently.
    const auto version = static_cast<uint16_t>(GetLE(data + 5, 2));
    if (version != kPeerProtocolVersion)
    {
        error = "HELLO of protocol version " + std::to_string(version);
        return false;
    }
    const uint64_t user = GetLE(data + 7, 8);
    if (user == 0)
    {
        error = "HELLO with user id 0";
        return false;
    }
    const std::size_t nameLength = data[kHelloFixedSize - 1];
    // The length must match exactly, so both a cut name and trailing bytes are refused: a 5-byte
    // name needs 24 + 5 = 29 bytes.
    if (size != kHelloFixedSize + nameLength)
    {
        error = "HELLO of " + std::to_string(size) + " bytes for a name of " + std::to_string(nameLength);
        return false;
    }
    std::string name(reinterpret_cast<const char*>(data + kHelloFixedSize), nameLength);
    if (!Detail::IsCleanName(name))
    {
        error = "HELLO with a malformed name";
        return false;
    }
    hello.version = version;
    hello.user = user;
    hello.lobby = GetLE(data + 15, 8);
    hello.name = std::move(name);
    return true;
}

bool ReadDataFrame(const uint8_t* data, std::size_t size, const uint8_t*& payload, std::size_t& payloadSize,
                   std::string& error)
{
    if (data == nullptr || size < kFrameHeaderSize)
    {
        error = "empty frame";
        return false;
    }
    if (data[0] != kFrameData)
    {
        error = "frame kind " + std::to_string(data[0]) + " after HELLO";
        return false;
    }
    // The subtraction cannot wrap, because a size below the header was refused above. A frame of
    // the kind byte alone passes, with an empty payload.
    if (size - kFrameHeaderSize > kMaxPacketSize)
    {
        error = "frame of " + std::to_string(size) + " bytes";
        return false;
    }
    // Points into the caller's frame without copying, so the payload lasts only as long as that
    // buffer.
    payload = data + kFrameHeaderSize;
    payloadSize = size - kFrameHeaderSize;
    return true;
}

} // namespace Keystone::Online
