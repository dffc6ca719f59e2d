// Voice packets (peer channel 1) as the host or a client receives them: the first input byte
// chooses the receiver's role and the sender, the rest is the packet. Players 11 (the host),
// 12 and 13 are in the table; nothing is sent (no peer channels) and nothing plays (no device),
// so the checks and the decoding are what runs. Whatever is accepted keeps the layout's promises.
#include "FuzzSupport.h"

#include <cstdlib>
#include <cstring>

#include "game/net/VoiceChat.h"

namespace
{

constexpr uint64_t kVoiceFuzzPlayers[] = {11, 12, 13, 14};

uint32_t VoiceFuzzLoad32(const std::uint8_t* p)
{
    uint32_t value = 0;
    std::memcpy(&value, p, sizeof(value));
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static KeystoneFuzz::QuietLog log;
    if (size == 0)
        return 0;
    const bool host = (data[0] & 1) != 0;
    const uint64_t sender = kVoiceFuzzPlayers[(data[0] >> 1) & 3];
    VoiceChat voice;
    voice.SetClock([] { return uint64_t(5000); });
    voice.SetOutputFinder([] { return static_cast<Keystone::Platform::Audio::Device*>(nullptr); });
    voice.SetLocalID(host ? 11 : 12);
    voice.SetSession(host, 11);
    voice.FollowPlayers({11, 12, 13});
    const std::uint8_t* packet = data + 1;
    const std::size_t length = size - 1;
    const VoiceChat::Received result = voice.ReceivePacket(sender, packet, length, nullptr);
    if (result != VoiceChat::Received::Played && result != VoiceChat::Received::Silent)
        return 0;
    if (length < VoiceChat::kHeaderBytes || VoiceFuzzLoad32(packet) != VoiceChat::kTag)
        std::abort();
    const uint32_t n = VoiceFuzzLoad32(packet + 4);
    if (n == 0 || n > VoiceChat::kMaxVoiceBytes || n > length - VoiceChat::kHeaderBytes || n % 256 != 0)
        std::abort();
    uint64_t speaker = 0;
    std::memcpy(&speaker, packet + 8, sizeof(speaker));
    if (host && speaker != sender)
        std::abort();
    if (!host && sender != 11)
        std::abort();
    if (result == VoiceChat::Received::Played)
        std::abort(); // nothing plays without a device
    return 0;
}
