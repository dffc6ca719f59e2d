// The dispatch table: for every packet id, its reader, whether it needs a running mission, whether
// the host relays it to the other clients, and whom this machine takes it from. The online layer
// vouches only for the sender's id; what that sender may say is decided here, before any reader
// sees a byte.
#include <cinttypes>
#include <string>

#include "engine/kernel/Format.h"
#include "engine/kernel/Log.h"
#include "game/flow/Game.h"
#include "game/net/ActorPackets.h"
#include "game/net/BitStream.h"
#include "game/net/NetworkManager.h"
#include "platform/online/Client.h"

namespace
{
using NM = NetworkManager;
constexpr uint8_t kFromHost = NM::SENDER_HOST;
constexpr uint8_t kFromAnyPlayer = NM::SENDER_HOST | NM::SENDER_CLIENT;
constexpr uint8_t kFromJoiner = NM::SENDER_MEMBER | NM::SENDER_CLIENT;
constexpr NM::Handled kAlways = NM::Handled::Always;
constexpr NM::Handled kInGame = NM::Handled::InGame;
} // namespace

// "Checked": the reader relays only what it accepted, so that nothing a client may not say (an
// event of the host's, another player's value, a character it does not steer) reaches the others.
const NetworkManager::PacketRule NetworkManager::kPacketRules[PACKET_COUNT] = {
    /* 0 CHAT */ {&NM::HandleChat, kAlways, Relay::Checked, kFromAnyPlayer},
    /* 1 CHARACTER_INPUT */ {&NM::HandleActorPacket, kInGame, Relay::Checked, kFromAnyPlayer},
    /* 2 AI_STATE */ {&NM::HandleActorPacket, kInGame, Relay::InGame, kFromHost},
    /* 3 ACTOR_FLAGS */ {&NM::HandleActorPacket, kInGame, Relay::Checked, kFromAnyPlayer},
    /* 4 DAMAGE */ {&NM::HandleActorPacket, kInGame, Relay::Checked, kFromAnyPlayer},
    /* 5 BLOOD_FX */ {&NM::HandleActorPacket, kInGame, Relay::Checked, kFromAnyPlayer},
    /* 6 MAPACTOR_EVENT */ {&NM::HandleMapObject, kInGame, Relay::InGame, kFromAnyPlayer},
    /* 7 TABLEBOARD_VALUE */ {&NM::HandleTableBoardValue, kInGame, Relay::Checked, kFromAnyPlayer},
    /* 8 PLAYER_SLOT */ {&NM::HandlePlayerSlot, kInGame, Relay::InGame, kFromHost},
    /* 9 SPAWN_CREATURE */ {&NM::HandleSpawn, kInGame, Relay::InGame, kFromHost},
    /* 10 GAME_EVENT */ {&NM::HandleGameEvent, kAlways, Relay::Checked, kFromAnyPlayer},
    /* 11 INIT_GAME */ {&NM::HandleInitGame, kAlways, Relay::Always, kFromHost},
    /* 12 */ {nullptr, kAlways, Relay::Never, 0},
    /* 13 */ {nullptr, kAlways, Relay::Never, 0},
    /* 14 ITEM_PICKED */ {&NM::HandleMapObject, kInGame, Relay::InGame, kFromHost},
    /* 15 PLAYER_INFO */ {&NM::HandlePlayerInfo, kAlways, Relay::Checked, kFromAnyPlayer},
    /* 16 NOTICE */ {&NM::HandleNotice, kInGame, Relay::InGame, kFromAnyPlayer},
    /* 17 OBJECTIVE_LIST */ {&NM::HandleObjectiveList, kInGame, Relay::InGame, kFromHost},
    /* 18 PICKUP */ {&NM::HandleMapObject, kInGame, Relay::InGame, kFromHost},
    /* 19 POWERUP */ {&NM::HandleMapObject, kInGame, Relay::InGame, kFromHost},
    /* 20 SPAWN_DROP */ {&NM::HandleSpawn, kInGame, Relay::InGame, kFromHost},
    /* 21 GAMEPLAY_EFFECT */ {&NM::HandleGameplayEffect, kInGame, Relay::InGame, kFromHost},
    /* 22 DESTROY_MESH_BULLET */ {&NM::HandleDestroyMeshBullet, kInGame, Relay::Checked, kFromAnyPlayer},
    /* 23 REQUEST_CONNECTION */ {&NM::HandleRequestConnection, kAlways, Relay::Never, kFromJoiner},
    /* 24 CONNECTION_ACCEPTED */ {&NM::HandleConnectionAccepted, kAlways, Relay::Never, kFromHost},
    /* 25 DISCONNECT */ {&NM::HandleDisconnect, kAlways, Relay::Never, kFromAnyPlayer},
    /* 26 PING */ {&NM::HandlePing, kAlways, Relay::Never, kFromAnyPlayer},
    /* 27 PONG */ {&NM::HandlePong, kAlways, Relay::Never, kFromAnyPlayer},
};

const NetworkManager::PacketRule* NetworkManager::GetPacketRule(int32_t id)
{
    if (id < 0 || id >= PACKET_COUNT || id == 12 || id == 13)
        return nullptr;
    return &kPacketRules[id];
}

NetworkManager::SenderKind NetworkManager::ClassifySender(uint64_t sender) const
{
    if (sender == 0 || sender == m_LocalUserID)
        return SENDER_STRANGER;
    if (m_Server)
    {
        for (const TableBoardEntry& entry : m_TableBoard)
        {
            if (entry.steamID == sender)
                return SENDER_CLIENT;
        }
        return IsLobbyMember(sender) ? SENDER_MEMBER : SENDER_STRANGER;
    }
    if ((m_Connected || m_Connecting) && sender == m_HostID)
        return SENDER_HOST;
    return SENDER_STRANGER;
}

bool NetworkManager::IsLobbyMember(uint64_t id) const
{
    Keystone::Online::Matchmaking* matchmaking = GetMatchmaking();
    if (matchmaking == nullptr || m_LobbyID == 0 || id == 0)
        return false;
    const int32_t count = matchmaking->GetNumLobbyMembers(m_LobbyID);
    for (int32_t i = 0; i < count; ++i)
    {
        if (matchmaking->GetLobbyMemberByIndex(m_LobbyID, i) == id)
            return true;
    }
    return false;
}

namespace
{

// What a refusal line adds for the repeats it stands for.
std::string RepeatsSince(uint32_t repeats)
{
    return repeats > 0 ? Keystone::Format(" (%u more like it since the last line)", repeats) : std::string();
}

} // namespace

bool NetworkManager::DispatchPacket(uint64_t sender, const uint8_t* data, std::size_t size)
{
    if (data == nullptr || size == 0)
        return false;
    const int32_t id = static_cast<int8_t>(data[0]);
    const PacketRule* rule = GetPacketRule(id);
    if (rule == nullptr)
    {
        const RefusalLog::Note note = m_Refusals.Count(sender, id, "unhandled", GetClockUs());
        if (note.write)
            KS_LOG(WARNING, NetworkManager::DispatchPacket, 1,
                   "Network: unhandled packet id [%d] from %" PRIx64 "%s", id, sender,
                   RepeatsSince(note.repeats).c_str());
        return false;
    }
    if ((rule->senders & ClassifySender(sender)) == 0)
    {
        LogDropOnce(sender, id, "not taken from this sender");
        return false;
    }
    if (rule->handled == Handled::InGame && !m_InGame)
        return false;
    if (m_Server && (rule->relay == Relay::Always || (rule->relay == Relay::InGame && m_InGame)))
        SendPacket(data, size, sender, true);
    if (rule->handler == nullptr)
        return false;
    // The readers' own refusals are written under this sender (NoteRefusal).
    struct ReadingScope
    {
        Reading& reading;
        Reading before;
        ~ReadingScope() { reading = before; }
    } scope{m_Reading, m_Reading};
    m_Reading = Reading{true, sender, id};
    return (this->*rule->handler)(ReceivedPacket{sender, data, size});
}

void NetworkManager::LogDropOnce(uint64_t sender, int32_t id, const char* why)
{
    const RefusalLog::Note note = m_Refusals.Count(sender, id, why != nullptr ? why : "", GetClockUs());
    if (!note.write)
        return;
    KS_LOG(WARNING, NetworkManager::DispatchPacket, 2, "Network: packet %d from %" PRIx64 " dropped: %s%s",
           id, sender, why, RepeatsSince(note.repeats).c_str());
}

void NetworkManager::WriteDueRefusals()
{
    for (const RefusalLog::Pending& due : m_Refusals.TakeDue(GetClockUs()))
        KS_LOG(WARNING, NetworkManager::DispatchPacket, 3,
               "Network: packet %d from %" PRIx64 " dropped %u more times since the last line: %s",
               due.packet, due.sender, due.repeats, due.reason.c_str());
}

NetworkManager::RefusalNote NetworkManager::NoteRefusal(int32_t packet, const char* reason)
{
    NetworkManager* network = Get();
    if (network == nullptr || !network->m_Reading.active)
        return RefusalNote{};
    const uint64_t sender = network->m_Reading.sender;
    const RefusalLog::Note note =
        network->m_Refusals.Count(sender, packet, reason != nullptr ? reason : "", network->GetClockUs());
    return RefusalNote{note.write,
                       Keystone::Format(" (from %" PRIx64 ")%s", sender, RepeatsSince(note.repeats).c_str())};
}

uint64_t NetworkManager::GetClockUs() const
{
    if (m_Clock.read == nullptr || m_Clock.frequency <= 0)
        return 0;
    const int64_t ticks = m_Clock.read(m_Clock.context);
    if (ticks <= 0)
        return 0;
    const int64_t f = m_Clock.frequency;
    return static_cast<uint64_t>((ticks / f) * 1000000 + (ticks % f) * 1000000 / f);
}

const char* NetworkManager::SenderName(uint64_t sender)
{
    const Keystone::Online::Friends* friends = m_Online ? m_Online->GetFriends() : nullptr;
    const char* name = friends != nullptr ? friends->GetFriendPersonaName(sender) : nullptr;
    return name != nullptr ? name : "unknown";
}

// --- Readers that stand elsewhere, with the sender the table checked --------------------------------

bool NetworkManager::HandleMapObject(const ReceivedPacket& packet)
{
    return ReceiveMapObjectPacket(packet.data, packet.size);
}

bool NetworkManager::HandleSpawn(const ReceivedPacket& packet)
{
    return ReceiveSpawnPacket(packet.data, packet.size);
}

bool NetworkManager::HandleNotice(const ReceivedPacket& packet)
{
    return ReceiveNotice(packet.data, packet.size);
}

bool NetworkManager::HandleObjectiveList(const ReceivedPacket& packet)
{
    return ReceiveObjectiveList(packet.data, packet.size);
}

bool NetworkManager::HandleGameplayEffect(const ReceivedPacket& packet)
{
    return ReceiveGameplayEffect(packet.data, packet.size);
}

bool NetworkManager::HandleDestroyMeshBullet(const ReceivedPacket& packet)
{
    if (m_Server)
    {
        // A projectile's id carries its maker's slot in the bits above 27 (8: the host's
        // creatures); a client ends only the projectiles of its own slot.
        if (packet.size < 6)
        {
            LogDropOnce(packet.sender, PACKET_DESTROY_MESH_BULLET, "cut short");
            return false;
        }
        const uint32_t projectile = uint32_t(packet.data[2]) | (uint32_t(packet.data[3]) << 8) |
                                    (uint32_t(packet.data[4]) << 16) | (uint32_t(packet.data[5]) << 24);
        const uint32_t slot = projectile >> 27;
        Game* game = Game::Get();
        if (game == nullptr || slot >= static_cast<uint32_t>(Game::kPlayerSlotCount) ||
            game->GetPlayerSlot(static_cast<int32_t>(slot)).ownerId != packet.sender)
        {
            LogDropOnce(packet.sender, PACKET_DESTROY_MESH_BULLET, "a projectile of another slot");
            return false;
        }
        SendPacket(packet.data, packet.size, packet.sender, true);
    }
    return ReceiveDestroyMeshBullet(packet.data, packet.size);
}

bool NetworkManager::HandleActorPacket(const ReceivedPacket& packet)
{
    // A client steers only the characters it controls; the host steers everyone. Damage and
    // blood name their victim, which is anyone's to hit, by as much as the sender's character
    // can.
    const uint8_t id = packet.data[0];
    if (m_Server && (id == PACKET_CHARACTER_INPUT || id == PACKET_ACTOR_FLAGS))
    {
        uint32_t characterID = 0;
        const bool named = ActorPackets::PacketCharacterID(packet.data, packet.size, characterID);
        // A character this machine does not have (gone since the packet left, or not made here
        // yet) is the two machines' paces, not a forgery: dropped without a word, so that the
        // sender's logged drops stay for packets naming a character that is another's.
        if (named && !ActorPackets::IsCharacterHere(characterID))
            return false;
        if (!named || !ActorPackets::SenderControls(packet.sender, characterID, m_LocalUserID))
        {
            LogDropOnce(packet.sender, packet.data[0], "names a character the sender does not control");
            return false;
        }
        SendPacket(packet.data, packet.size, packet.sender, true);
        const bool ultraBefore = ActorPackets::ReportsUltra(characterID);
        const bool applied = ActorPackets::ReceivePacket(packet.data, packet.size);
        // An ultra the client's character runs, or ran until this report, lets the hits of its
        // blast land though they arrive after the report of its end.
        if (id == PACKET_ACTOR_FLAGS && (ultraBefore || ActorPackets::ReportsUltra(characterID)))
            NoteClientUltra(packet.sender);
        return applied;
    }
    if (m_Server && (id == PACKET_DAMAGE || id == PACKET_BLOOD_FX))
        return HandleClientHit(packet);
    // The host's word (a client's, on the host, was taken above).
    return ActorPackets::ReceivePacket(packet.data, packet.size);
}
