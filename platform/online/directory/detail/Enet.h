// ENet set-up shared by the directory's server and client transport.
#pragma once

#include <enet/enet.h>

#include <cstdint>
#include <cstring>

namespace Keystone::Online::Directory::Detail
{

// enet_initialize once per process (on this platform it only sets up the clock); never undone,
// since other layers may use ENet too.
bool EnsureEnet();

// ENet keeps IPv4 addresses in network order; the wire puts the first octet in the low byte.
inline uint32_t WireAddress(const ENetAddress& address)
{
    uint8_t octets[4];
    std::memcpy(octets, &address.host, sizeof octets);
    return uint32_t(octets[0]) | uint32_t(octets[1]) << 8 | uint32_t(octets[2]) << 16 | uint32_t(octets[3]) << 24;
}

} // namespace Keystone::Online::Directory::Detail
