// Online clients for tests: each with its own profile folder below a temporary folder, a fixed
// id and name, peer channels on 127.0.0.1 and, when given, a lobby backend.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/online/Client.h"

namespace Keystone::Test
{

struct TestClientOptions
{
    Online::UserId id = 0;
    std::string name{};
    std::string friends{}; // the friends file's text
    uint32_t peerTimeoutMs = 0;
    uint32_t helloTimeoutMs = 5000;
    std::unique_ptr<Online::LobbyBackend> lobbies{};
    // Peer channels in memory (MemoryPeerNetwork::MakeFactory) instead of ENet on 127.0.0.1.
    std::function<std::unique_ptr<Online::PeerTransport>(const Online::PeerTransportOptions&)> transport{};
};

// The options of such a client (its profile folder made), for a start elsewhere (the network
// manager's StartOnline).
Online::ClientOptions MakeTestClientOptions(const std::filesystem::path& root, TestClientOptions options);

// `root` holds one folder per id.
std::unique_ptr<Online::Client> StartTestClient(const std::filesystem::path& root, TestClientOptions options);

// "127.0.0.1:<port>" of a client's peer channels.
std::string LoopbackAddress(Online::Client& client);

} // namespace Keystone::Test
