// The frames a peer sends on its channels: the first byte says which channel the rest came on
// (bit 0) and whether the link has had its HELLO (bit 1); before HELLO only a whole HELLO passes,
// after it only DATA frames within the packet limit. What passes must round-trip.
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/online/OnlineLog.h"
#include "platform/online/PeerProtocol.h"

using namespace Keystone::Online;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (SetLogHandler([](const std::string&) {}), true);
    (void)quiet;
    if (size < 1)
        return 0;
    const bool afterHello = (data[0] & 2) != 0;
    const uint8_t* frame = data + 1;
    const std::size_t frameSize = size - 1;
    std::string error;
    if (!afterHello)
    {
        Hello hello;
        if (!ReadHello(frame, frameSize, hello, error))
        {
            if (error.empty())
                std::abort();
            return 0;
        }
        if (hello.user == 0 || hello.name.empty() || hello.name.size() > 32 ||
            hello.version != kPeerProtocolVersion)
            std::abort();
        const std::vector<uint8_t> again = WriteHello(hello);
        if (again.size() != frameSize || std::memcmp(again.data(), frame, frameSize) != 0)
            std::abort();
        return 0;
    }
    const uint8_t* payload = nullptr;
    std::size_t payloadSize = 0;
    if (!ReadDataFrame(frame, frameSize, payload, payloadSize, error))
    {
        if (error.empty())
            std::abort();
        return 0;
    }
    if (payload != frame + kFrameHeaderSize || payloadSize + kFrameHeaderSize != frameSize ||
        payloadSize > kMaxPacketSize)
        std::abort();
    return 0;
}
