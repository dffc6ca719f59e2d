// The peer channels over one ENet host: HELLO checks, sessions by user id, bounded receive
// queues, and the queue that carries sends made on other threads to the owning thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/online/PeerTransport.h"

namespace Keystone::Online::Detail
{

// Parses "a.b.c.d:port" (numeric IPv4; "0.0.0.0" is every interface).
bool ParseAddress(const std::string& text, uint32_t& hostNetworkOrder, uint16_t& port);

// Null (reason in `error`) when the address is bad or cannot be bound.
std::unique_ptr<PeerTransport> CreateEnetTransport(const PeerTransportOptions& options, std::string& error);

} // namespace Keystone::Online::Detail
