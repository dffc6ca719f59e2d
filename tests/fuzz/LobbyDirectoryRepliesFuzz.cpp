// Any bytes from a lobby directory into the client half. The input is a run of messages, each a
// u16 length (little-endian) and that many bytes, handed over one per poll. Once signed in the
// client has asked for a lobby, to join lobby kLobbyIdBit | 5 and for list 7, so answers to them
// are reachable. What the client then answers keeps the limits, whatever came.
#include "platform/online/directory/DirectoryLobbyBackend.h"

#include <cstdlib>
#include <deque>

using namespace Keystone::Online;
using namespace Keystone::Online::Directory;

namespace
{

class ScriptedTransport final : public ClientTransport
{
public:
    bool Connect() override
    {
        connects++;
        connected = true;
        m_Pending.push_back({TransportEvent::Kind::Connected, {}});
        return true;
    }
    bool Send(std::span<const uint8_t> bytes) override
    {
        if (!connected || !DecodeClientMessage(bytes))
            std::abort(); // the client sent what the service would refuse
        return true;
    }
    void Close() override { connected = false; }
    bool Poll(TransportEvent& event) override
    {
        if (!m_Pending.empty())
        {
            event = std::move(m_Pending.front());
            m_Pending.pop_front();
            return true;
        }
        if (budget == 0 || script.empty())
            return false;
        --budget;
        event = {TransportEvent::Kind::Message, std::move(script.front())};
        script.pop_front();
        return true;
    }

    std::deque<std::vector<uint8_t>> script;
    int budget = 0;
    int connects = 0;
    bool connected = false;

private:
    std::deque<TransportEvent> m_Pending;
};

struct Events : LobbyEvents
{
    void OnLobbyCreated(LobbyCreateResult result, LobbyId lobby) override
    {
        if (result == LobbyCreateResult::OK && !IsLobbyId(lobby))
            std::abort();
        seen.push_back(lobby);
    }
    void OnLobbyEntered(LobbyId lobby, LobbyEnterResponse) override { seen.push_back(lobby); }
    void OnLobbyChanged(LobbyId lobby) override { seen.push_back(lobby); }
    void OnInvited(LobbyId lobby, UserId from) override
    {
        if (!IsLobbyId(lobby) || !IsUserId(from))
            std::abort();
    }
    void OnLobbyList(uint64_t, bool failed, const std::vector<LobbyId>& lobbies) override
    {
        if (lobbies.size() > kMaxListRecords || (failed && !lobbies.empty()))
            std::abort();
        seen.insert(seen.end(), lobbies.begin(), lobbies.end());
    }
    std::vector<LobbyId> seen;
};

void CheckAnswers(const DirectoryLobbyBackend& backend, LobbyId lobby)
{
    const int32_t members = backend.GetNumLobbyMembers(lobby);
    if (members < 0 || members > kMaxMembers)
        std::abort();
    for (const char* key : {"map", "name", "mode", "k"})
        if (!IsValidValue(backend.GetLobbyData(lobby, key)))
            std::abort();
    for (const LobbyMember& member : backend.GetLobbyMembers(lobby))
        if (!IsValidName(member.name) || !IsUserId(member.id))
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto owned = std::make_unique<ScriptedTransport>();
    ScriptedTransport& transport = *owned;
    std::size_t offset = 0;
    while (offset + 2 <= size)
    {
        const std::size_t length = std::size_t(data[offset]) | std::size_t(data[offset + 1]) << 8;
        offset += 2;
        const std::size_t take = length < size - offset ? length : size - offset;
        transport.script.emplace_back(data + offset, data + offset + take);
        offset += take;
    }
    uint64_t now = 0;
    DirectoryLobbyBackend backend(std::move(owned), [&now] { return now; }, [](const std::string&) {});
    backend.Start(LobbyUser{42, "me", 9000, {7}});
    Events events;
    bool asked = false;
    while (!transport.script.empty())
    {
        transport.budget = 1;
        backend.Poll(events);
        now += 1000; // a lost connection is tried again every few messages
        if (backend.IsSignedIn() && !asked)
        {
            asked = true;
            backend.CreateLobby(LobbyType::Public, 5);
            backend.JoinLobby(kLobbyIdBit | 5);
            backend.RequestLobbyList(7);
        }
    }
    backend.Poll(events);
    for (LobbyId lobby : events.seen)
        CheckAnswers(backend, lobby);
    CheckAnswers(backend, kLobbyIdBit | 5);
    return 0;
}
