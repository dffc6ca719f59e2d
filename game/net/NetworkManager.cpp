/*
 * Binds the network manager's functions for scripts, raises the network id counter, sends packets
 * and reads gameplay effects and mesh projectile events. A finished packet passes through
 * SendPacket, which keeps a copy while recording, and on to Transmit, which chooses the receivers
 * by role and counts what left. Packets are built in one shared buffer, so each has to be finished
 * and handed over before the next is begun. The two readers check a packet's fields first and look
 * up the weapon or projectile last, so a refused packet changes no game object.
 */
#include "game/net/NetworkManager.h"

#include <charconv>
#include <cmath>
#include <string>

#include "engine/kernel/Log.h"
#include "engine/kernel/Math.h"
#include "game/actors/Character.h"
#include "game/combat/Weapon.h"
#include "game/flow/Game.h"
#include "game/frontend/GameGUI.h"
#include "game/map/Map.h"
#include "game/map/MapRegistry.h"
#include "game/net/BitStream.h"
#include "game/net/VoiceChat.h"
#include "platform/online/Client.h"

void NetworkManager::onCreate()
{
    SetUpdatePriority(kUpdatePriority);
}

// Ids travel to scripts as decimal text (scripts hold 32-bit numbers).
namespace
{
std::string IdText(uint64_t id)
{
    return std::to_string(id);
}
// Answers 0 unless the whole text is a decimal number that fits 64 bits: "42" gives 42, while
// "42x", "-1" and "18446744073709551616" all give 0. A caller cannot tell bad text from a real 0.
uint64_t IdFromText(const std::string& text)
{
    uint64_t id = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), id);
    return result.ec == std::errc() && result.ptr == text.data() + text.size() ? id : 0;
}
// The sign is tested before the cast, since -1 as an unsigned size would be a huge number. The
// pointer goes into the caller's vector and is good only until that vector changes, so the
// bindings take what they need from it at once.
template <class T>
const T* At(const std::vector<T>& list, int32_t index)
{
    return index >= 0 && static_cast<std::size_t>(index) < list.size() ? &list[static_cast<std::size_t>(index)]
                                                                         : nullptr;
}
} // namespace

// Each binding pairs a lambda with its script name, argument list and result type as text, and
// these have to be changed together. Bindings that take a list index go through At and answer an
// empty string, 0 or -1 for an index out of range, so a script may ask about a row that has just
// gone.
void NetworkManager::Declare(const char* key)
{
    PluginNode::Declare(key);
    Declarator d(this, key);
    d.Func<[](NetworkManager& n, bool friendsOnly) { return n.StartServer(friendsOnly); }>("Host", "(BOOL)", "BOOL");
    d.Func<[](NetworkManager& n) { n.RequestLobbyList(); }>("RequestLobbyList", "()", "VOID");
    d.Func<[](NetworkManager& n) { return n.GetLobbyListVersion(); }>("GetLobbyListVersion", "()", "INT");
    d.Func<[](NetworkManager& n) { return static_cast<int32_t>(n.GetLobbyList().size()); }>("GetLobbyCount", "()",
                                                                                             "INT");
    d.Func<[](NetworkManager& n, int32_t i)
           {
               const LobbyRecord* lobby = At(n.GetLobbyList(), i);
               return lobby != nullptr ? IdText(lobby->lobbyID) : std::string();
           }>("GetLobbyID", "(INT)", "STRING");
    d.Func<[](NetworkManager& n, int32_t i)
           {
               const LobbyRecord* lobby = At(n.GetLobbyList(), i);
               return lobby != nullptr ? lobby->name : std::string();
           }>("GetLobbyName", "(INT)", "STRING");
    d.Func<[](NetworkManager& n, int32_t i)
           {
               const LobbyRecord* lobby = At(n.GetLobbyList(), i);
               Keystone::Online::Matchmaking* matchmaking = n.GetMatchmaking();
               return lobby != nullptr && matchmaking != nullptr ? matchmaking->GetNumLobbyMembers(lobby->lobbyID)
                                                                 : 0;
           }>("GetLobbyMembers", "(INT)", "INT");
    d.Func<[](NetworkManager& n, const std::string& lobby) { n.JoinGame(IdFromText(lobby)); }>("JoinGame",
                                                                                               "(STRING)", "VOID");
    d.Func<[](NetworkManager& n) { n.Disconnect(); }>("Leave", "()", "VOID");
    d.Func<[](NetworkManager& n) { return static_cast<int32_t>(n.GetRole()); }>("GetRole", "()", "INT");
    d.Func<[](NetworkManager& n) { return n.IsConnecting(); }>("IsConnecting", "()", "BOOL");
    d.Func<[](NetworkManager& n) { return n.GetLag(); }>("GetLag", "()", "INT");
    d.Func<[](NetworkManager& n) { return IdText(n.GetLobbyID()); }>("GetLobby", "()", "STRING");
    d.Func<[](NetworkManager& n) { return IdText(n.GetLocalUserID()); }>("GetLocalID", "()", "STRING");
    d.Func<[](NetworkManager& n) { return IdText(n.GetHostID()); }>("GetHostID", "()", "STRING");
    // The network's popup showing ("JoiningGame", "ConnectionFailed", "HostDisconnected"; empty:
    // none).
    d.Func<[](NetworkManager&) { return GameGUI::GetPopup(); }>("GetPopup", "()", "STRING");
    d.Func<[](NetworkManager& n) { return static_cast<int32_t>(n.GetTableBoard().size()); }>("GetPlayerCount",
                                                                                             "()", "INT");
    d.Func<[](NetworkManager& n, int32_t i)
           {
               const TableBoardEntry* entry = At(n.GetTableBoard(), i);
               return entry != nullptr ? entry->name : std::string();
           }>("GetPlayerName", "(INT)", "STRING");
    d.Func<[](NetworkManager& n, int32_t i)
           {
               const TableBoardEntry* entry = At(n.GetTableBoard(), i);
               return entry != nullptr ? IdText(entry->steamID) : std::string();
           }>("GetPlayerID", "(INT)", "STRING");
    // The -1 for a bad index is also a listed player's ping before its first answer, so
    // GetPlayerCount is what tells the two apart.
    d.Func<[](NetworkManager& n, int32_t i)
           {
               const TableBoardEntry* entry = At(n.GetTableBoard(), i);
               return entry != nullptr ? entry->ping : -1;
           }>("GetPlayerPing", "(INT)", "INT");
    d.Func<[](NetworkManager& n, int32_t i)
           {
               const TableBoardEntry* entry = At(n.GetTableBoard(), i);
               return entry != nullptr ? entry->state : -1;
           }>("GetPlayerState", "(INT)", "INT");
    // The mission start (host) and a chat line to the others.
    d.Func<[](NetworkManager& n) { n.StartGame(); }>("StartGame", "()", "VOID");
    d.Func<[](NetworkManager& n, const std::string& text) { n.SendChat(text); }>("SendChat", "(STRING)", "VOID");
    // Push-to-talk held by the script (true) until it lets go (false); whether a player's voice
    // was heard (or, for this machine's own id, sent) within the last 250 ms.
    d.Func<[](NetworkManager& n, bool held) { n.SetScriptTalk(held); }>("HoldTalk", "(BOOL)", "VOID");
    d.Func<[](NetworkManager& n, const std::string& id)
           { return n.GetVoiceChat().IsSpeaking(IdFromText(id)); }>("IsSpeaking", "(STRING)", "BOOL");
    // A player slot as "owner:character id:character type" ("" while empty or dead): how a
    // script compares the slots of the machines.
    d.Func<[](NetworkManager&, int32_t i)
           {
               Game* game = Game::Get();
               if (game == nullptr || i < 0 || i >= Game::kPlayerSlotCount)
                   return std::string();
               const PlayerSlot& slot = game->GetPlayerSlot(i);
               // The null test has to come before IsDeleted, which is called through the pointer.
               // A character marked deleted is reported like an empty slot.
               if (!slot.IsOccupied() || slot.character == nullptr || slot.character->IsDeleted())
                   return std::string();
               // Owner 5, character id 12 and type 97 give "5:12:97".
               return IdText(slot.ownerId) + ":" + std::to_string(slot.character->GetNetworkID()) + ":" +
                      std::to_string(slot.characterType);
           }>("GetSlot", "(INT)", "STRING");
}

void NetworkManager::RaiseNextNetworkID(uint32_t id)
{
    // The largest 32-bit id wraps to 0 here, which is above nothing, so the counter then stays as
    // it is.
    const uint32_t above = id + 1;
    uint32_t next = m_NextNetworkID.load();
    // An id of 7 moves a counter of 5 to 8 and leaves a counter of 10 alone. When another thread
    // changes the counter first, the failed exchange loads the new value into next, and the loop
    // tries again only if the id is still ahead.
    while (above > next && !m_NextNetworkID.compare_exchange_weak(next, above))
    {
    }
}

// A client still waiting to be accepted has authority too, since it is not connected yet; it loses
// it once the session marks it connected.
bool NetworkManager::HasAuthority()
{
    NetworkManager* network = Get();
    return network == nullptr || network->IsServer() || !network->IsConnected();
}

// The same memory comes back at each call, so a packet begun before the last one was handed over
// overwrites it.
uint8_t* NetworkManager::GetSendBuffer()
{
    // One packet is built and sent at a time, on the main thread.
    alignas(4) static uint8_t buffer[BitStream::kPacketBufferSize];
    return buffer;
}

void NetworkManager::SendPacket(BitStream& packet)
{
    packet.Finish();
    SendPacket(packet.GetData(), packet.GetLength(), 0, true);
}

void NetworkManager::SendStreamAsPacket(const BitStream& stream, int32_t packetID)
{
    const bool session = (m_Server || IsClientConnected()) && m_InGame;
    // While recording, the packet is built even without a session, so that it can be kept; only a
    // session sends it on.
    if (!session && !m_Recording)
        return;
    BitStream packet = BitStream::BeginPacket(static_cast<uint8_t>(packetID));
    packet.WriteBytes(stream.GetData(), stream.GetBitsWritten());
    packet.Finish();
    if (m_Recording)
        m_SentPackets.emplace_back(packet.GetData(), packet.GetData() + packet.GetLength());
    if (session)
        SendPacket(packet.GetData(), packet.GetLength(), 0, true);
}

void NetworkManager::SendPacket(const uint8_t* data, std::size_t size, uint64_t peer, bool broadcast)
{
    // Empty packets are turned away before the recorder, so they are neither kept nor sent.
    if (data == nullptr || size == 0)
        return;
    if (m_Recording)
        m_SentPackets.emplace_back(data, data + size);
    Transmit(data, size, peer, broadcast);
}

void NetworkManager::Transmit(const uint8_t* data, std::size_t size, uint64_t peer, bool broadcast)
{
    if (m_PacketSink == nullptr)
        return;
    const auto bytes = static_cast<uint32_t>(size);
    if (!broadcast)
    {
        // A packet addressed to this machine is not sent. The test for 0 keeps a local id that is
        // not known yet from matching.
        if (peer == m_LocalUserID && peer != 0)
            return;
        if (m_PacketSink->SendTo(peer, data, size))
        {
            m_PacketsSent.fetch_add(1);
            m_BytesSent.fetch_add(bytes);
        }
        return;
    }
    if (m_Server && m_Connected)
    {
        // The sink's peers are the table's clients.
        const std::size_t copies = m_PacketSink->Broadcast(data, size, peer);
        // A 100-byte packet copied to three clients adds 1 to the packets and 300 to the bytes;
        // with no copy made neither counter moves.
        if (copies > 0)
        {
            m_PacketsSent.fetch_add(1);
            m_BytesSent.fetch_add(static_cast<uint32_t>(copies) * bytes);
        }
    }
    else if (IsClientConnected() && m_HostID != 0)
    {
        if (m_PacketSink->SendTo(m_HostID, data, size))
        {
            m_PacketsSent.fetch_add(1);
            m_BytesSent.fetch_add(bytes);
        }
    }
}

// Role and gameplay effects

NetworkRole NetworkManager::GetCurrentRole()
{
    NetworkManager* network = Get();
    return network != nullptr ? network->GetRole() : NetworkRole::Offline;
}

// A kind 0 packet is 6 bytes (id, kind, projectile id) and a kind 1 packet is 10 with the actor
// id. Null data is read as a stream of no bytes, so it fails the first read and is refused as too
// short.
bool NetworkManager::ReceiveDestroyMeshBullet(const uint8_t* data, std::size_t size)
{
    // id, kind, projectile id; kind 1 adds the actor id. The id byte routed the packet here.
    BitStream in(data, data != nullptr ? size : 0);
    uint8_t packetID = 0;
    uint8_t kind = 0;
    uint32_t id = 0;
    if (!in.ReadU8(packetID) || !in.ReadU8(kind) || !in.ReadU32(id))
    {
        if (const RefusalNote note = NoteRefusal(PACKET_DESTROY_MESH_BULLET, "too short"); note.write)
            KS_LOG(ERROR, NetworkManager::ReceiveDestroyMeshBullet, 1,
                   "packet 22 of %zu bytes is too short%s", size, note.suffix.c_str());
        return false;
    }
    if (kind > 1)
    {
        if (const RefusalNote note = NoteRefusal(PACKET_DESTROY_MESH_BULLET, "unknown kind"); note.write)
            KS_LOG(ERROR, NetworkManager::ReceiveDestroyMeshBullet, 2, "packet 22 of unknown kind %u%s",
                   unsigned(kind), note.suffix.c_str());
        return false;
    }
    uint32_t actorID = 0;
    if (kind == 1 && !in.ReadU32(actorID))
    {
        // The reason text is the same as for a short header, so repeats of both are counted
        // together.
        if (const RefusalNote note = NoteRefusal(PACKET_DESTROY_MESH_BULLET, "too short"); note.write)
            KS_LOG(ERROR, NetworkManager::ReceiveDestroyMeshBullet, 3,
                   "packet 22 kind 1 of %zu bytes is too short%s", size, note.suffix.c_str());
        return false;
    }
    if (Keystone::Map::GetCurrentMap() == nullptr)
        return false;
    Keystone::IMeshProjectile* projectile = Keystone::FindMeshProjectile(static_cast<int32_t>(id));
    if (projectile == nullptr)
    {
        if (const RefusalNote note = NoteRefusal(PACKET_DESTROY_MESH_BULLET, "no such projectile");
            note.write)
            KS_LOG(WARNING, NetworkManager::ReceiveDestroyMeshBullet, 4, "packet 22: no projectile %u%s", id,
                   note.suffix.c_str());
        return false;
    }
    // Only kinds 0 and 1 get this far, so the else branch is kind 1.
    if (kind == 0)
        projectile->OnRemoteEnd();
    else
        projectile->OnRemoteAttach(static_cast<int32_t>(actorID));
    return true;
}

// Nothing is built without a sink or a session, even while recording. The packet is 1 + 4 + 4 + 3
// x 4 = 21 bytes, the exact size ReceiveGameplayEffect demands, so a new field also needs a new
// kGameplayEffectPacketSize.
void NetworkManager::SendGameplayEffect(const Weapon* weapon, float startTime, int32_t owner, float x,
                                        float z)
{
    if (weapon == nullptr || GetRole() == NetworkRole::Offline || m_PacketSink == nullptr)
        return;
    BitStream packet = BitStream::BeginPacket(kPacketGameplayEffect);
    packet.WriteI32(weapon->m_NetworkID);
    packet.WriteI32(owner);
    for (float v : {startTime, x, z})
        packet.WriteFloat(v);
    SendPacket(packet);
}

bool NetworkManager::ReceiveGameplayEffect(const uint8_t* data, std::size_t size)
{
    BitStream in(data, data != nullptr ? size : 0);
    uint8_t packetID = 0;
    int32_t weaponID = 0;
    int32_t owner = 0;
    if (size != kGameplayEffectPacketSize || !in.ReadU8(packetID) ||
        packetID != kPacketGameplayEffect || !in.ReadI32(weaponID) || !in.ReadI32(owner))
    {
        KS_LOG(WARNING, NetworkManager::ReceiveGameplayEffect, 1,
               "gameplay effect packet of %u bytes dropped", static_cast<unsigned>(in.GetSize()));
        return false;
    }
    float startTime = 0.0f;
    float x = 0.0f;
    float z = 0.0f;
    if (!in.ReadFiniteFloat(startTime) || !in.ReadFiniteFloat(x) || !in.ReadFiniteFloat(z))
    {
        KS_LOG(WARNING, NetworkManager::ReceiveGameplayEffect, 2,
               "gameplay effect with a number that is not finite dropped");
        return false;
    }
    WeaponManager* weapons = WeaponManager::Get();
    // With no weapon manager the weapon is null too, so that case ends in the same refusal as an
    // unknown id.
    Weapon* weapon = weapons != nullptr ? weapons->GetWeaponByNetworkID(weaponID) : nullptr;
    if (weapon == nullptr)
    {
        KS_LOG(WARNING, NetworkManager::ReceiveGameplayEffect, 3,
               "gameplay effect of unknown weapon %i dropped", weaponID);
        return false;
    }
    // The height is not part of the packet, so the point is placed at y = 0.
    Weapon::SpawnGameplayEffect(weapon, Keystone::Vector3{x, 0.0f, z}, startTime, owner, 1);
    return true;
}
