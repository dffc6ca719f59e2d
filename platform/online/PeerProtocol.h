// The frames that travel on a peer channel (PROTOCOL.md describes the bytes). Every ENet packet
// is one frame: a kind byte, then its body. A connection opens with HELLO on channel 0 each way;
// after it, DATA frames carry the game's packets (channel 0) and voice (channel 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/online/LobbyBackend.h"

namespace Keystone::Online
{

constexpr uint16_t kPeerProtocolVersion = 1;
constexpr uint8_t kFrameHello = 1;
constexpr uint8_t kFrameData = 2;
constexpr std::size_t kFrameHeaderSize = 1;
// The largest packet the game may send; ENet refuses anything longer before assembling it.
constexpr std::size_t kMaxPacketSize = 0x8000;
constexpr int kPeerChannels = 2;

struct Hello
{
    uint16_t version = kPeerProtocolVersion;
    UserId user = 0;
    LobbyId lobby = 0;
    std::string name;
};

std::vector<uint8_t> WriteHello(const Hello& hello);
// A whole HELLO frame: the exact length, the magic, this version, a non-zero id and a clean name.
// False with the reason in `error` otherwise.
bool ReadHello(const uint8_t* data, std::size_t size, Hello& hello, std::string& error);

// A DATA frame's payload: false (reason in `error`) unless the frame is DATA and its payload fits
// kMaxPacketSize.
bool ReadDataFrame(const uint8_t* data, std::size_t size, const uint8_t*& payload, std::size_t& payloadSize,
                   std::string& error);

} // namespace Keystone::Online
