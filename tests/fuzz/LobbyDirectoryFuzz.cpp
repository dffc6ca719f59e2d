// Any bytes from a signed-in client into the lobby directory service. The input is a run of
// messages, each a u16 length (little-endian) and that many bytes. The fuzzed client (user 200)
// is signed in beside an owner (user 100, friends-only lobby with data, friend list {200}) and a
// bystander (user 300, friend list {200}); lobby ids come from seed 1, so seeds can name the
// owner's lobby. Whatever the service sends must decode, and its lobbies keep every rule.
#include "platform/online/directory/DirectoryService.h"

#include <cstdlib>
#include <set>

using namespace Keystone::Online;
using namespace Keystone::Online::Directory;

namespace
{

struct Wire : ServiceLink
{
    void Send(ConnectionId, std::span<const uint8_t> bytes) override
    {
        if (!DecodeServiceMessage(bytes))
            std::abort(); // the service sent what its clients would refuse
    }
    void Close(ConnectionId connection) override { closed.insert(connection); }
    std::set<ConnectionId> closed;
};

void SignInAs(DirectoryService& service, ConnectionId connection, UserId user, std::vector<UserId> friends)
{
    service.OnConnect(connection, PeerAddress{0x0100007F, uint16_t(connection)});
    service.OnMessage(connection, Encode(ClientMessage(SignIn{kProtocolVersion, user, "u", 1, std::move(friends)})), 0);
}

void CheckRules(const DirectoryService& service)
{
    const auto lobbies = service.Lobbies();
    if (lobbies.size() > kMaxLobbies)
        std::abort();
    std::set<LobbyId> ids;
    for (const LobbySummary& lobby : lobbies)
    {
        if (!IsLobbyId(lobby.id) || !ids.insert(lobby.id).second)
            std::abort();
        if (lobby.members.empty() || lobby.members.size() > lobby.maxMembers || lobby.maxMembers > kMaxMembers)
            std::abort();
        bool ownerIn = false;
        for (const MemberRecord& member : lobby.members)
            ownerIn = ownerIn || member.user == lobby.owner;
        if (!ownerIn || lobby.data.size() > kMaxKeysPerLobby)
            std::abort();
        for (const auto& [key, value] : lobby.data)
            if (!IsValidKey(key) || value.empty() || !IsValidValue(value))
                std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Wire wire;
    DirectoryService service(wire, {}, 1);
    SignInAs(service, 1, 100, {200});
    service.OnMessage(1, Encode(ClientMessage(CreateLobby{LobbyType::FriendsOnly, 5})), 0);
    const LobbyId lobby = service.Lobbies().at(0).id;
    service.OnMessage(1, Encode(ClientMessage(SetLobbyData{lobby, "map", "1"})), 0);
    SignInAs(service, 2, 200, {100});
    SignInAs(service, 3, 300, {200});

    std::size_t offset = 0;
    uint64_t now = 0;
    while (offset + 2 <= size && !wire.closed.count(2))
    {
        const std::size_t length = std::size_t(data[offset]) | std::size_t(data[offset + 1]) << 8;
        offset += 2;
        const std::size_t take = length < size - offset ? length : size - offset;
        service.OnMessage(2, {data + offset, take}, now);
        offset += take;
        now += 7; // about 140 messages a second: the rate limit is met on long inputs
    }
    CheckRules(service);
    if (wire.closed.count(1) || wire.closed.count(3))
        std::abort(); // one client's bytes never close another's connection
    return 0;
}
