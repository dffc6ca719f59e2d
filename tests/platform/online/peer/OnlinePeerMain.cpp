// online-peer: one game process's online layer, driven by the multi-process tests.
//
//   online-peer --folder DIR --id N [--name NAME] [--host] [--connect ID@ADDR] [--count N]
//               [--voice N] [--others N] [--timeout MS]
//
// Prints "PORT <port>" once its peer channels are bound. Lines on the standard input:
// "KNOW <id> <addr>" (a peer's address), "GO" (start sending), "QUIT". The host accepts known
// peers and relays every client's packet to the other clients; a client sends --count numbered
// packets on channel 0 and --voice on channel 1 to the host, and checks that every other
// client's packets arrive whole and in order. Lines out: "REQUEST <id>", "FAIL <id>",
// "RECEIVED <total>", "DONE" (a client that has everything; a host that has every client's),
// "BAD <why>".
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/online/Client.h"
#include "platform/online/OnlineLog.h"

using namespace Keystone::Online;

namespace
{

struct Options
{
    std::string folder;
    UserId id = 0;
    std::string name = "Peer";
    bool host = false;
    UserId hostId = 0;
    std::string hostAddress;
    uint32_t count = 1000;
    uint32_t voice = 100;
    uint32_t others = 0; // the clients besides this one (for the host: all clients)
    uint32_t timeoutMs = 5000;
};

bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--host")
            options.host = true;
        else if (!hasValue)
            return false;
        else if (arg == "--folder")
            options.folder = argv[++i];
        else if (arg == "--id")
            options.id = std::stoull(argv[++i]);
        else if (arg == "--name")
            options.name = argv[++i];
        else if (arg == "--count")
            options.count = static_cast<uint32_t>(std::stoul(argv[++i]));
        else if (arg == "--voice")
            options.voice = static_cast<uint32_t>(std::stoul(argv[++i]));
        else if (arg == "--others")
            options.others = static_cast<uint32_t>(std::stoul(argv[++i]));
        else if (arg == "--timeout")
            options.timeoutMs = static_cast<uint32_t>(std::stoul(argv[++i]));
        else if (arg == "--connect")
        {
            const std::string value = argv[++i];
            const std::size_t at = value.find('@');
            if (at == std::string::npos)
                return false;
            options.hostId = std::stoull(value.substr(0, at));
            options.hostAddress = value.substr(at + 1);
        }
        else
            return false;
    }
    return !options.folder.empty() && options.id != 0 && (options.host || options.hostId != 0);
}

void Say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The standard input's complete lines, without waiting.
std::vector<std::string> InputLines(std::string& partial, bool& closed)
{
    std::vector<std::string> lines;
    pollfd fd{0, POLLIN, 0};
    // The first look waits a millisecond: the loop paces itself on its input, not on a spin.
    int waitMs = 1;
    while (!closed && ::poll(&fd, 1, waitMs) > 0)
    {
        waitMs = 0;
        char buffer[256];
        const ssize_t n = ::read(0, buffer, sizeof(buffer));
        if (n <= 0)
        {
            closed = true;
            break;
        }
        partial.append(buffer, static_cast<std::size_t>(n));
    }
    for (std::size_t end = partial.find('\n'); end != std::string::npos; end = partial.find('\n'))
    {
        lines.push_back(partial.substr(0, end));
        partial.erase(0, end + 1);
    }
    return lines;
}

// A numbered packet: the origin's id, the channel, the number and filler up to its size.
std::vector<uint8_t> Packet(UserId origin, int channel, uint32_t number)
{
    std::vector<uint8_t> bytes(16 + (number * 13) % 200);
    std::memcpy(bytes.data(), &origin, 8);
    const uint32_t channelWord = static_cast<uint32_t>(channel);
    std::memcpy(bytes.data() + 8, &channelWord, 4);
    std::memcpy(bytes.data() + 12, &number, 4);
    for (std::size_t i = 16; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(origin + number + i);
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options))
    {
        std::fprintf(stderr, "usage: online-peer --folder DIR --id N [--host | --connect ID@ADDR] ...\n");
        return 2;
    }
    SetLogHandler([](const std::string& line) { std::fprintf(stderr, "online: %s\n", line.c_str()); });
    ClientOptions clientOptions;
    clientOptions.profileFolder = options.folder;
    clientOptions.networkAddress = "127.0.0.1:0";
    clientOptions.peerTimeoutMs = options.timeoutMs;
    auto client = Client::Start(std::move(clientOptions));
    Networking* networking = client->GetNetworking();
    if (networking == nullptr)
        return 3;
    if (client->GetUser()->GetSteamID() != options.id)
    {
        // Another process holds the profile, or its file says otherwise: the test set it up wrong.
        std::fprintf(stderr, "online-peer: the profile is not user %llu\n",
                     static_cast<unsigned long long>(options.id));
        return 4;
    }
    if (!options.host)
        networking->AddKnownPeer(options.hostId, options.hostAddress);

    std::set<UserId> clients; // the host's accepted clients
    client->OnP2PSessionRequest(
        [&](const P2PSessionRequest& request)
        {
            Say("REQUEST " + std::to_string(request.remote));
            if (options.host)
            {
                networking->AcceptP2PSessionWithUser(request.remote);
                clients.insert(request.remote);
            }
        });
    client->OnP2PSessionConnectFail(
        [&](const P2PSessionConnectFail& fail)
        {
            Say("FAIL " + std::to_string(fail.remote));
            clients.erase(fail.remote);
        });
    Say("PORT " + std::to_string(networking->GetPort()));

    // Per origin and channel: the next number expected.
    std::map<std::pair<UserId, int>, uint32_t> next;
    uint64_t received = 0;
    const uint64_t wanted = static_cast<uint64_t>(options.others) * (options.count + options.voice);
    bool going = false;
    bool done = false;
    uint32_t sent = 0;
    std::string partial;
    bool inputClosed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<uint8_t> buffer(0x8000);
    while (std::chrono::steady_clock::now() < deadline)
    {
        for (const std::string& line : InputLines(partial, inputClosed))
        {
            if (line == "GO")
                going = true;
            else if (line == "QUIT")
            {
                networking->Flush();
                return 0;
            }
            else if (line.rfind("KNOW ", 0) == 0)
            {
                const std::size_t space = line.find(' ', 5);
                const UserId peer = std::stoull(line.substr(5, space - 5));
                networking->AddKnownPeer(peer, line.substr(space + 1));
                // The host expects its clients: accepted ahead, their first burst is not held.
                if (options.host && networking->AcceptP2PSessionWithUser(peer))
                    clients.insert(peer);
            }
        }
        if (inputClosed)
            return 0;
        // A client sends in slices, as a game does frame by frame.
        if (going && !options.host && sent < options.count + options.voice)
        {
            for (int slice = 0; slice < 50 && sent < options.count + options.voice; ++slice, ++sent)
            {
                const int channel = sent < options.count ? 0 : 1;
                const uint32_t number = channel == 0 ? sent : sent - options.count;
                const auto bytes = Packet(options.id, channel, number);
                networking->SendP2PPacket(options.hostId, bytes.data(), static_cast<uint32_t>(bytes.size()),
                                          true, channel);
            }
        }
        client->RunCallbacks();
        for (int channel = 0; channel < 2; ++channel)
        {
            uint32_t size = 0;
            while (networking->IsP2PPacketAvailable(&size, channel))
            {
                UserId sender = 0;
                if (!networking->ReadP2PPacket(buffer.data(), static_cast<uint32_t>(buffer.size()), &size,
                                               &sender, channel))
                    break;
                UserId origin = 0;
                uint32_t packetChannel = 0;
                uint32_t number = 0;
                if (size >= 16)
                {
                    std::memcpy(&origin, buffer.data(), 8);
                    std::memcpy(&packetChannel, buffer.data() + 8, 4);
                    std::memcpy(&number, buffer.data() + 12, 4);
                }
                const auto expected = Packet(origin, static_cast<int>(packetChannel), number);
                uint32_t& want = next[{origin, channel}];
                if (size != expected.size() || std::memcmp(buffer.data(), expected.data(), size) != 0 ||
                    packetChannel != static_cast<uint32_t>(channel) || number != want ||
                    (options.host && origin != sender))
                {
                    Say("BAD packet " + std::to_string(number) + " of " + std::to_string(origin) +
                        " on channel " + std::to_string(channel) + ", wanted " + std::to_string(want));
                    return 5;
                }
                ++want;
                ++received;
                if (options.host)
                {
                    // Relayed unchanged to every other client.
                    for (UserId other : clients)
                    {
                        if (other != sender)
                            networking->SendP2PPacket(other, buffer.data(), size, true, channel);
                    }
                }
            }
        }
        // A host is done with every client's packets; a client once it sent its own and has
        // every other client's.
        if (!done && received == wanted &&
            (options.host ? wanted > 0 : sent == options.count + options.voice))
        {
            done = true;
            Say("RECEIVED " + std::to_string(received));
            Say("DONE");
        }
    }
    Say("BAD time out with " + std::to_string(received) + " of " + std::to_string(wanted));
    return 6;
}
