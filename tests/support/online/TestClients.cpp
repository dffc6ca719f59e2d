/*
 * Writes a client's profile files and fills in the options that start it, so its identity is on
 * disk before Client::Start is called.
 */
#include "tests/support/online/TestClients.h"

#include <fstream>

#include "platform/online/ProfileFiles.h"

namespace Keystone::Test
{

Online::ClientOptions MakeTestClientOptions(const std::filesystem::path& root, TestClientOptions options)
{
    const std::filesystem::path folder = root / std::to_string(options.id);
    std::filesystem::create_directories(folder / "online");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // options are returned.
    std::ofstream(folder / "online" / "identity.txt", std::ios::binary)
        << Online::FormatIdentity({options.id, options.name});
    if (!options.friends.empty())
        std::ofstream(folder / "online" / "friends.txt", std::ios::binary) << options.friends;
    Online::ClientOptions clientOptions;
    clientOptions.profileFolder = folder;
    // Port 0 lets the system pick a free port, so clients side by side do not clash;
    // LoopbackAddress asks the client which one it got.
    clientOptions.networkAddress = "127.0.0.1:0";
    clientOptions.peerTimeoutMs = options.peerTimeoutMs;
    clientOptions.helloTimeoutMs = options.helloTimeoutMs;
    clientOptions.lobbies = std::move(options.lobbies);
    clientOptions.transport = std::move(options.transport);
    return clientOptions;
}

std::unique_ptr<Online::Client> StartTestClient(const std::filesystem::path& root, TestClientOptions options)
{
    return Online::Client::Start(MakeTestClientOptions(root, std::move(options)));
}

std::string LoopbackAddress(Online::Client& client)
{
    return "127.0.0.1:" + std::to_string(client.GetNetworking()->GetPort());
}

} // namespace Keystone::Test
