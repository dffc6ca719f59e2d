// online-peer: one game process's online layer, driven by the multi-process tests.
//
//   online-peer --folder DIR --id N [--name NAME] [--host] [--connect ID@ADDR] [--count N]
//               [--voice N] [--others N] [--timeout MS] [--lobby HOST:PORT] [--raw [--pong]]
//               [--life S]
//
// Prints "PORT <port>" once its peer channels are bound. Lines on the standard input:
// "KNOW <id> <addr>" (a peer's address), "TARGET <id>" (the host, its address from the lobby),
// "STALL <ms>" (the main thread blocks that long, as a game's long frame or level load does, then
// says "STALLED"), "GO" (start sending), "SEND <id>" (one probe packet to that peer, which
// opens the channel and is not counted), "ECHO <text>" (printed back once
// everything before it was handled), "QUIT". The host accepts every session asked for and relays
// every client's packet to the other clients; a client sends --count numbered packets on channel
// 0 and --voice on channel 1 to the host, and checks that every other client's packets arrive
// whole and in order. Lines out: "REQUEST <id>", "FAIL <id>", "RECEIVED <total>", "DONE" (a
// client that has everything; a host that has every client's), "BAD <why>".
//
// With --lobby the lobby calls run over the directory there (the friend list is the profile's
// "online/friends.txt"), and these lines drive them: "CREATE public|friends", "DATA <lobby> <key>
// <value>", "LIST <key>", "JOIN <lobby>", "INVITE <lobby> <user>", "MEMBERS <lobby> <count>" (wait
// for that many members). Lines out: "SIGNEDIN", "SIGNEDOUT", "CREATED <result> <lobby>",
// "ENTERED <lobby> <response>", "DATA <0|1>", "LIST failed" or "LIST <n> <id>/<owner>/<members>/
// <value of key>...", "INVITE <0|1>", "JOINREQUEST <lobby> <friend>", "MEMBERS <lobby> <count>".
// "RAW <id> <channel> <hex bytes>" sends those bytes as one packet to a member (a hostile peer's
// packet), answered "RAW <0|1>". With --raw the packets it reads are a game's, not this program's
// numbered ones: none is checked, and the first of each leading byte on a channel prints "GOT
// <channel> <byte>" (a hostile peer sees what a host sent it). With --pong as well it answers every
// PING (26) on channel 0 with a PONG (27), as a game does, so that a host keeps it past its ping
// time-out. It ends after --life seconds (90 unless given), done or not.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/online/Client.h"
#include "platform/online/OnlineLog.h"
#include "platform/online/directory/DirectoryLobbyBackend.h"
#include "platform/online/directory/DirectorySettings.h"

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
    uint32_t lifeSeconds = 90;
    std::string lobby; // the directory's HOST:PORT
    bool raw = false;  // reads a game's packets: unchecked, their leading bytes told
    bool pong = false; // with raw: answers a game's pings
};

bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--host")
            options.host = true;
        else if (arg == "--raw")
            options.raw = true;
        else if (arg == "--pong")
            options.pong = true;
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
        else if (arg == "--life")
            options.lifeSeconds = static_cast<uint32_t>(std::stoul(argv[++i]));
        else if (arg == "--lobby")
            options.lobby = argv[++i];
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
    return !options.folder.empty() && options.id != 0;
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

// The number of a "SEND" probe: it opens a channel and is neither counted nor relayed.
constexpr uint32_t kProbe = 0xFFFFFFFF;
// A game's PING and PONG (one byte each, channel 0).
constexpr uint8_t kGamePing = 26;
constexpr uint8_t kGamePong = 27;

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

// One lobby line; false when `line` is none. Answers arrive through the callbacks.
bool LobbyCommand(Client& client, Matchmaking& lobbies, const std::string& line, LobbyId& membersLobby,
                  int32_t& membersWanted)
{
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "CREATE")
    {
        std::string type;
        in >> type;
        lobbies.CreateLobby(type == "friends" ? LobbyType::FriendsOnly : LobbyType::Public, 5);
    }
    else if (command == "DATA")
    {
        LobbyId lobby = 0;
        std::string key;
        std::string value;
        in >> lobby >> key >> value;
        Say(std::string("DATA ") + (lobbies.SetLobbyData(lobby, key, value) ? "1" : "0"));
    }
    else if (command == "LIST")
    {
        std::string key;
        in >> key;
        client.SetLobbyListResult(lobbies.RequestLobbyList(),
                                  [&lobbies, key](const LobbyMatchList& list, bool failed)
                                  {
                                      if (failed)
                                      {
                                          Say("LIST failed");
                                          return;
                                      }
                                      std::string text = "LIST " + std::to_string(list.lobbiesMatching);
                                      for (uint32_t i = 0; i < list.lobbiesMatching; ++i)
                                      {
                                          const LobbyId lobby = lobbies.GetLobbyByIndex(static_cast<int32_t>(i));
                                          text += " " + std::to_string(lobby) + "/" +
                                                  std::to_string(lobbies.GetLobbyOwner(lobby)) + "/" +
                                                  std::to_string(lobbies.GetNumLobbyMembers(lobby)) + "/" +
                                                  lobbies.GetLobbyData(lobby, key);
                                      }
                                      Say(text);
                                  });
    }
    else if (command == "JOIN")
    {
        LobbyId lobby = 0;
        in >> lobby;
        lobbies.JoinLobby(lobby);
    }
    else if (command == "INVITE")
    {
        LobbyId lobby = 0;
        UserId user = 0;
        in >> lobby >> user;
        Say(std::string("INVITE ") + (lobbies.InviteUserToLobby(lobby, user) ? "1" : "0"));
    }
    else if (command == "MEMBERS")
        in >> membersLobby >> membersWanted;
    else if (command == "RAW")
    {
        // A hostile peer's packet, byte for byte: "RAW <id> <channel> <hex>".
        UserId peer = 0;
        int channel = 0;
        std::string hex;
        in >> peer >> channel >> hex;
        std::vector<uint8_t> bytes;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        Networking* networking = client.GetNetworking();
        const bool sent = networking != nullptr && !bytes.empty() &&
                          networking->SendP2PPacket(peer, bytes.data(), static_cast<uint32_t>(bytes.size()), true,
                                                    channel);
        Say(std::string("RAW ") + (sent ? "1" : "0"));
    }
    else
        return false;
    return true;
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
    // The lobby calls over the directory; the backend stays readable for the sign-in lines.
    Directory::DirectoryLobbyBackend* directory = nullptr;
    if (!options.lobby.empty())
    {
        const auto address = Directory::ParseDirectoryAddress(options.lobby);
        if (!address)
            return 2;
        auto backend = Directory::MakeDirectoryLobbyBackend(
            address->host, address->port,
            [](const std::string& line) { std::fprintf(stderr, "directory: %s\n", line.c_str()); },
            [](const std::string& line) { std::fprintf(stderr, "directory note: %s\n", line.c_str()); });
        directory = static_cast<Directory::DirectoryLobbyBackend*>(backend.get());
        clientOptions.lobbies = std::move(backend);
    }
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
    if (!options.host && !options.hostAddress.empty())
        networking->AddKnownPeer(options.hostId, options.hostAddress);
    Matchmaking* lobbies = client->GetMatchmaking();
    if (directory != nullptr && lobbies == nullptr)
        return 3;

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
    client->OnLobbyCreated(
        [&](const LobbyCreated& created)
        { Say("CREATED " + std::to_string(int(created.result)) + " " + std::to_string(created.lobby)); });
    client->OnLobbyEnter(
        [&](const LobbyEnter& enter)
        { Say("ENTERED " + std::to_string(enter.lobby) + " " + std::to_string(int(enter.response))); });
    client->OnGameLobbyJoinRequested(
        [&](const GameLobbyJoinRequested& request)
        { Say("JOINREQUEST " + std::to_string(request.lobby) + " " + std::to_string(request.friendId)); });
    Say("PORT " + std::to_string(networking->GetPort()));
    bool signedIn = false;
    LobbyId membersLobby = 0; // a "MEMBERS" wait
    int32_t membersWanted = 0;

    // Per origin and channel: the next number expected.
    std::map<std::pair<UserId, int>, uint32_t> next;
    std::set<std::pair<int, uint8_t>> gotBytes; // --raw: the leading bytes told, by channel
    uint64_t received = 0;
    const uint64_t wanted = static_cast<uint64_t>(options.others) * (options.count + options.voice);
    bool going = false;
    bool done = false;
    uint32_t sent = 0;
    std::string partial;
    bool inputClosed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.lifeSeconds);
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
            else if (lobbies != nullptr && LobbyCommand(*client, *lobbies, line, membersLobby, membersWanted))
                continue;
            else if (line.rfind("TARGET ", 0) == 0)
                options.hostId = std::stoull(line.substr(7));
            else if (line.rfind("SEND ", 0) == 0)
            {
                const auto bytes = Packet(options.id, 0, kProbe);
                networking->SendP2PPacket(std::stoull(line.substr(5)), bytes.data(),
                                          static_cast<uint32_t>(bytes.size()), true, 0);
            }
            else if (line.rfind("ECHO ", 0) == 0)
                Say(line.substr(5));
            else if (line.rfind("STALL ", 0) == 0)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::stoul(line.substr(6))));
                Say("STALLED");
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
        if (directory != nullptr && directory->IsSignedIn() != signedIn)
        {
            signedIn = !signedIn;
            Say(signedIn ? "SIGNEDIN" : "SIGNEDOUT");
        }
        if (membersLobby != 0 && lobbies->GetNumLobbyMembers(membersLobby) >= membersWanted)
        {
            Say("MEMBERS " + std::to_string(membersLobby) + " " + std::to_string(membersWanted));
            membersLobby = 0;
        }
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
                if (options.raw)
                {
                    if (size > 0 && gotBytes.insert({channel, buffer[0]}).second)
                        Say("GOT " + std::to_string(channel) + " " + std::to_string(buffer[0]));
                    if (options.pong && channel == 0 && size == 1 && buffer[0] == kGamePing)
                        networking->SendP2PPacket(sender, &kGamePong, 1, true, 0);
                    continue;
                }
                if (number == kProbe)
                    continue;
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
