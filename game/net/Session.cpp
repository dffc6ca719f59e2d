// The session half of the network manager: hosting and joining, the connection handshake
// (REQUEST_CONNECTION, CONNECTION_ACCEPTED, DISCONNECT), the player table and PLAYER_INFO, pings
// and time-outs, the traffic counters, and leaving.
#include <algorithm>
#include <cinttypes>

#include "engine/kernel/Log.h"
#include "engine/kernel/ScriptValue.h"
#include "game/actors/Character.h"
#include "game/combat/CharacterActions.h"
#include "game/flow/Game.h"
#include "game/frontend/GameGUI.h"
#include "game/net/BitStream.h"
#include "game/net/ClientHits.h"
#include "game/net/NetworkManager.h"
#include "game/net/OnlinePacketSink.h"
#include "platform/online/Client.h"

namespace
{
// Counted in bytes, not characters; HandlePlayerInfo drops a packet with a longer name rather than
// cutting it.
constexpr int32_t kPlayerInfoNameBytes = 32;
constexpr int32_t kMaxPlayerState = 4;
constexpr int32_t kMaxTeam = 4;
constexpr int32_t kMaxVariant = 2;
constexpr int32_t kDeathAction = 13;
constexpr uint64_t kSecondUs = 1000000;
constexpr uint64_t kPingIntervalUs = 2 * kSecondUs;
} // namespace

// --- Player table ---------------------------------------------------------------------------------

NetworkManager::TableBoardEntry* NetworkManager::FindPlayer(uint64_t steamID)
{
    for (TableBoardEntry& entry : m_TableBoard)
    {
        if (entry.steamID == steamID)
            return &entry;
    }
    return nullptr;
}

// A full table or an id already in it gives false and changes nothing; an existing entry is not
// updated. On success the table is sorted, which also brings the sink's peers up to date.
bool NetworkManager::AddPlayer(const TableBoardEntry& entry)
{
    if (m_TableBoard.size() >= kMaxPlayers || FindPlayer(entry.steamID) != nullptr)
        return false;
    m_TableBoard.push_back(entry);
    SortTableBoard();
    return true;
}

// Puts the local user first, then players in the mission, then lower ids. With local id 7, player
// 9 in the mission and player 3 not, the order is 7, 9, 3. Entries move, so pointers and indexes
// taken before the call no longer fit.
void NetworkManager::SortTableBoard()
{
    const uint64_t local = m_LocalUserID;
    std::stable_sort(m_TableBoard.begin(), m_TableBoard.end(),
                     [local](const TableBoardEntry& a, const TableBoardEntry& b)
                     {
                         if ((a.steamID == local) != (b.steamID == local))
                             return a.steamID == local;
                         if (a.inMission != b.inMission)
                             return a.inMission;
                         return a.steamID < b.steamID;
                     });
    // Adding and removing players both end in a sort, so this one call keeps the sink in step with
    // the table.
    SyncSinkPeers();
}

// A host sends to all the others in the table, a client to its host alone. The client's branch
// needs only m_HostID, so the list is already right while the request for a connection is under
// way and the table is still empty. With neither role the list becomes empty.
void NetworkManager::SyncSinkPeers()
{
    if (!m_OnlineSink)
        return;
    std::vector<Keystone::Online::UserId> peers;
    if (m_Server)
    {
        for (const TableBoardEntry& entry : m_TableBoard)
        {
            if (entry.steamID != m_LocalUserID && entry.steamID != 0)
                peers.push_back(entry.steamID);
        }
    }
    else if (m_HostID != 0)
        peers.push_back(m_HostID);
    m_OnlineSink->SetPeers(std::move(peers));
}

// Takes a player out of the game and the table; an id not in the table does nothing beyond the log
// line. The player's slots are cleared first, then the entry goes, and a host tells the rest at
// the end.
void NetworkManager::RemoveClient(uint64_t steamID)
{
    KS_LOG(INFO, NetworkManager::RemoveClient, 1, "RemoveClient [%" PRIx64 "]", steamID);
    // The iterator is used again for the erase after the slot loop, so nothing in that loop may
    // change m_TableBoard.
    auto it = std::find_if(m_TableBoard.begin(), m_TableBoard.end(),
                           [steamID](const TableBoardEntry& entry) { return entry.steamID == steamID; });
    if (it == m_TableBoard.end())
        return;
    if (Game* game = Game::Get())
    {
        // The loop does not stop at the first match: all slots with this owner are cleared.
        for (int32_t i = 0; i < Game::kPlayerSlotCount; ++i)
        {
            PlayerSlot& slot = game->GetPlayerSlot(i);
            if (slot.ownerId != steamID)
                continue;
            // The player's character dies at once where it stands.
            if (slot.character != nullptr)
            {
                CharacterActions& actions = slot.character->GetActions();
                // A copy of another machine's player runs only what that machine reports, and a
                // departed machine reports nothing more: its death is taken as if reported, and
                // the copy stops where it is.
                if (actions.IsRemote())
                {
                    actions.SetReceivedMotion(Keystone::Vector2{}, actions.GetReceivedFacing(), false);
                    // One bit per action: 1 shifted by 13 is 0x2000, the death action alone.
                    actions.SetReceivedRequestMask(uint64_t(1) << kDeathAction);
                }
                actions.Request(kDeathAction);
                // A step of zero seconds takes up the request without moving time on. It has to
                // happen before the slot lets go of the character below.
                actions.Update(0.0f, true);
            }
            KS_LOG(INFO, NetworkManager::RemoveClient, 2, "Reset table board slot %d", i);
            slot.inputDevice = 4;
            slot.characterType = PlayerSlot::kEmpty;
            slot.lives = 3;
            slot.score = 0;
            slot.kills = 0;
            slot.respawnTimeUs = 0;
            slot.character = nullptr;
            slot.ownerId = 0;
        }
    }
    m_TableBoard.erase(it);
    // The sort also drops the departed peer from the sink, so it is off the list before the event
    // below goes out.
    SortTableBoard();
    if (m_ClientHits)
        m_ClientHits->Forget(steamID);
    if (m_Server)
    {
        KS_LOG(INFO, NetworkManager::RemoveClient, 3, "%s", "sending player disconnection");
        SendGameEvent(GAME_EVENT_PLAYER_DISCONNECTED, steamID);
    }
}

// Writes one table entry for all peers. The order and width of the fields must match what
// HandlePlayerInfo reads: id byte, steam id, name, four single bytes, score and one bit. The small
// numbers go out as unsigned bytes, so a negative one would arrive as a large value and be
// refused.
void NetworkManager::SendPlayerInfo(const TableBoardEntry& entry)
{
    if (m_Recording)
        m_SentPlayerInfo.push_back(entry);
    BitStream packet = BitStream::BeginPacket(PACKET_PLAYER_INFO);
    packet.WriteU64(entry.steamID);
    packet.WriteString(entry.name);
    packet.WriteU8(static_cast<uint8_t>(entry.state));
    packet.WriteU8(static_cast<uint8_t>(entry.character));
    packet.WriteU8(static_cast<uint8_t>(entry.team));
    packet.WriteU8(static_cast<uint8_t>(entry.variant));
    packet.WriteFloat(entry.score);
    packet.WriteBit(entry.inMission);
    packet.Finish();
    // The recorder keeps the entry, not its bytes.
    Transmit(packet.GetData(), packet.GetLength(), 0, true);
}

// --- Hosting, joining, leaving ----------------------------------------------------------------------

namespace
{
void SetNetworkGame(Game* game)
{
    if (game != nullptr)
        game->Set("GameType", Keystone::SValue::FromInt(Game::kGameTypeNetwork));
}
} // namespace

// Opens a session as host: the old one ends, the table starts with the host alone, and a lobby is
// requested for others to find.
bool NetworkManager::StartServer(bool friendsOnly)
{
    // First of all, because it clears the flags and the table that are filled in below.
    Disconnect();
    KS_LOG(INFO, NetworkManager::StartServer, 1, "%s", "StartServer()");
    KS_LOG(INFO, NetworkManager::StartServer, 2, "Network: starting server on %" PRIx64 ".", m_LocalUserID);
    Game* game = Game::Get();
    SetNetworkGame(game);
    m_LobbyToJoin = 0;
    m_Server = true;
    // A host has no handshake to wait for and counts as connected at once.
    m_Connected = true;
    // Where this session code changes m_Server or m_Connected, PublishSendState follows; a new
    // change of either flag needs the same call.
    PublishSendState();
    m_TableBoard.clear();
    TableBoardEntry host;
    host.name = game != nullptr ? game->GetUserName() : m_Name;
    host.steamID = m_LocalUserID;
    host.state = 2;
    host.character = PlayerSlot::kRandom;
    host.team = 1;
    host.score = game != nullptr ? static_cast<float>(game->GetUserScore()) : 0.0f;
    AddPlayer(host);
    if (m_LobbyID != 0)
        return true;
    return CreateLobby(friendsOnly);
}

// Only prepares the join: it remembers the lobby and asks for the list. The request to the host
// goes out later, in BeginConnecting.
void NetworkManager::StartClient(uint64_t lobbyID)
{
    Disconnect();
    SetNetworkGame(Game::Get());
    KS_LOG(INFO, NetworkManager::StartClient, 1, "%s", "StartClient()");
    KS_LOG(INFO, NetworkManager::StartClient, 2, "Network: starting client on %" PRIx64 ".", m_LocalUserID);
    m_Server = false;
    PublishSendState();
    m_LobbyToJoin = lobbyID;
    RequestLobbyList();
}

// Ends whatever session there is and resets its state; starting a server or a client goes through
// here first. The steps depend on each other: the goodbye needs the role flags and the peers,
// closing needs the table and m_HostID, and only then are those cleared.
void NetworkManager::Disconnect()
{
    KS_LOG(INFO, NetworkManager::Disconnect, 1, "%s", "NetworkManager::Disconnect()");
    m_Lag = 0;
    std::fill(std::begin(m_PingHistory), std::end(m_PingHistory), 0);
    m_HistoryIndex = 0;
    // A client that is still connecting sends no goodbye here; JoinCancelled sends its own before
    // it calls this.
    if (m_Server || IsClientConnected())
    {
        const uint8_t bye = PACKET_DISCONNECT;
        SendPacket(&bye, 1, 0, true);
        // What the session sent (the goodbye last) reaches the peers before the sessions close.
        FlushOnline(250);
    }
    if (Keystone::Online::Networking* networking = GetNetworking())
    {
        for (const TableBoardEntry& entry : m_TableBoard)
        {
            if (entry.steamID != m_LocalUserID)
                networking->CloseP2PSessionWithUser(entry.steamID);
        }
        // While connecting, the host is not in the table yet, so the loop above missed its
        // session.
        if (m_HostID != 0 && FindPlayer(m_HostID) == nullptr)
            networking->CloseP2PSessionWithUser(m_HostID);
    }
    StopVoice();
    LobbyLogout();
    m_TableBoard.clear();
    m_LobbyList.clear();
    m_HostID = 0;
    m_LobbyID = 0;
    m_Server = false;
    m_Connected = false;
    m_Connecting = false;
    PublishSendState();
    m_InGame = false;
    m_MissionResults.clear();
    m_ConnectTimer = 0.0f;
    m_PacketsSent = 0;
    m_BytesSent = 0;
    m_PacketsReceived = 0;
    m_BytesReceived = 0;
    // Tallies end with the session, so the first refusal in the next one is written at once.
    m_Refusals.Clear();
    m_ClientHits.reset();
    // With m_Server false and m_HostID 0 this empties the sink's list, so it must come after both
    // are reset.
    SyncSinkPeers();
}

// The client's way out when its host is gone, whether by a goodbye, a time-out or a failed link.
// From the lobby page the player returns to the list of games, from anywhere else to the main
// page, leaving a running game if there is one.
void NetworkManager::HostDisconnected()
{
    if (!IsClientConnected())
        return;
    KS_LOG(INFO, NetworkManager::HostDisconnected, 1, "%s", "HostDisconnected()");
    Disconnect();
    Game* game = Game::Get();
    if (game != nullptr && game->GetState() == Game::GS_MENU && GetMenuState() == GameGUI::MMS_LOBBY)
    {
        KS_LOG(INFO, NetworkManager::HostDisconnected, 2, "%s", "BACK TO LOBBY");
        SetMenuState(GameGUI::MMS_JOIN_GAME);
    }
    else
    {
        KS_LOG(INFO, NetworkManager::HostDisconnected, 3, "%s", "BACK TO MENU!");
        SetMenuState(GameGUI::MMS_MENU);
        if (game != nullptr && game->GetState() != Game::GS_MENU)
            game->ChangeState(Game::GS_MENU);
    }
    // A popup still open from before is closed first, so the message takes its place.
    ClosePopup();
    ShowPopup("HostDisconnected", false, nullptr);
}

// Acts only while an answer is awaited; once the host has accepted, m_Connecting is false and a
// late cancel changes nothing.
void NetworkManager::JoinCancelled()
{
    KS_LOG(INFO, NetworkManager::JoinCancelled, 1, "%s", "Join CANCELLED");
    if (!m_Connecting || m_HostID == 0)
        return;
    // Sent by hand, because Disconnect says goodbye only for a host or a connected client.
    SendByte(m_HostID, PACKET_DISCONNECT);
    FlushOnline(250);
    Disconnect();
}

void NetworkManager::ConnectionFailed()
{
    ClosePopup();
    ShowPopup("ConnectionFailed", false, nullptr);
}

// Asks the lobby's owner for a connection. From here the join ends in one of four ways:
// HandleConnectionAccepted, the time-out, a failed link or a cancel.
void NetworkManager::BeginConnecting()
{
    Keystone::Online::Matchmaking* matchmaking = GetMatchmaking();
    const int32_t members = matchmaking != nullptr ? matchmaking->GetNumLobbyMembers(m_LobbyID) : 0;
    const uint64_t owner = matchmaking != nullptr ? matchmaking->GetLobbyOwner(m_LobbyID) : 0;
    // Without matchmaking the owner stays 0, so that case fails here too. A lobby owned by the
    // local user has no other host that could answer.
    if (members >= 5 || owner == 0 || owner == m_LocalUserID)
    {
        LobbyLogout();
        ConnectionFailed();
        return;
    }
    // The host id and m_Connecting are set before the request leaves: the sink's list is built
    // from the one, and HandleConnectionAccepted refuses an answer without the other.
    m_HostID = owner;
    m_ConnectTimer = 0.0f;
    m_Connecting = true;
    SyncSinkPeers();
    const uint8_t request = PACKET_REQUEST_CONNECTION;
    SendPacket(&request, 1, owner, false);
}

// Sends a packet that is nothing but its id byte to one peer. Id 0 and the local user are passed
// over, and the byte is counted only if the sink took it.
void NetworkManager::SendByte(uint64_t peer, uint8_t id)
{
    if (m_PacketSink != nullptr && peer != 0 && peer != m_LocalUserID && m_PacketSink->SendTo(peer, &id, 1))
        m_BytesSent.fetch_add(1);
}

// --- Frame steps -----------------------------------------------------------------------------------

void NetworkManager::UpdateConnectTimeout(float dt)
{
    if (!m_Connecting || m_Server)
        return;
    m_ConnectTimer += dt;
    // Disconnect clears m_Connecting, so the message appears once and not again in the next frame.
    if (m_ConnectTimer > kTimeout)
    {
        KS_LOG(WARNING, NetworkManager::Update, 1, "%s", "Network: no answer from the host; giving up");
        Disconnect();
        ConnectionFailed();
    }
}

// An entry's pingTimer has two meanings: below zero no PING is outstanding, from zero up it is the
// seconds since one was sent. A new PING waits for the answer to the last, so a silent peer's
// timer keeps growing until it passes kTimeout.
void NetworkManager::UpdatePings(float dt)
{
    if (!m_Server && !IsClientConnected())
        return;
    const bool send = m_PingTimerUs > kPingIntervalUs;
    if (send)
        m_PingTimerUs = 0;
    // A client measures its host alone; the other clients in its table are never pinged or timed
    // out from here.
    auto candidate = [this](const TableBoardEntry& entry)
    { return entry.steamID != m_LocalUserID && (m_Server || entry.steamID == m_HostID); };
    for (TableBoardEntry& entry : m_TableBoard)
    {
        if (!candidate(entry))
            continue;
        if (entry.pingTimer >= 0.0f)
            entry.pingTimer += dt;
        else if (send)
        {
            SendByte(entry.steamID, PACKET_PING);
            entry.pingTimer = 0.0f;
        }
    }
    // Time-outs: a host drops the silent client (and scans again), a client its host.
    for (bool removed = true; removed;)
    {
        removed = false;
        for (const TableBoardEntry& entry : m_TableBoard)
        {
            if (!candidate(entry) || entry.pingTimer <= kTimeout)
                continue;
            if (!m_Server)
            {
                HostDisconnected();
                // HostDisconnected has cleared the table, so neither the entry nor the loop may be
                // used any more.
                return;
            }
            // Copied out, because RemoveClient erases the entry this reference points to.
            const uint64_t id = entry.steamID;
            KS_LOG(WARNING, NetworkManager::Update, 2, "Network: %s timed out.", SenderName(id));
            if (Keystone::Online::Networking* networking = GetNetworking())
                networking->CloseP2PSessionWithUser(id);
            RemoveClient(id);
            removed = true;
            // The erase and the sort have spoiled the loop's iterators, so the scan starts again
            // from the top until it finds nobody to drop.
            break;
        }
    }
}

// Once a second it turns the running byte counts into the last second's figures and averages the
// pings.
void NetworkManager::UpdateTraffic()
{
    if ((!m_Server && !IsClientConnected()) || m_StatisticsTimerUs <= kSecondUs)
        return;
    m_StatisticsTimerUs = 0;
    m_BytesReceivedPerSecond = m_BytesReceived;
    // Read and cleared in one step: bytes that another thread adds meanwhile go into the next
    // second instead of being lost.
    m_BytesSentPerSecond = m_BytesSent.exchange(0);
    m_BytesReceived = 0;
    m_MostBytesSent = std::max(m_MostBytesSent, m_BytesSentPerSecond);
    m_MostBytesReceived = std::max(m_MostBytesReceived, m_BytesReceivedPerSecond);
    int64_t total = 0;
    int32_t count = 0;
    for (const TableBoardEntry& entry : m_TableBoard)
    {
        // The local user and players whose ping is negative stay out of the average.
        if (entry.steamID != m_LocalUserID && entry.ping >= 0)
        {
            total += entry.ping;
            ++count;
        }
    }
    if (count > 0)
    {
        // Pings of 40 and 60 store 50. The index runs 0, 1, 2, 3 and back to 0, so the newest
        // value replaces the oldest; a second without a measured ping stores nothing.
        m_PingHistory[m_HistoryIndex] = static_cast<int32_t>(total / count);
        m_HistoryIndex = (m_HistoryIndex + 1) % 4;
    }
    // Disconnect leaves the history at zero, so the lag climbs over the first four samples: 50, 0,
    // 0, 0 gives 12 in whole numbers.
    m_Lag = (m_PingHistory[0] + m_PingHistory[1] + m_PingHistory[2] + m_PingHistory[3]) / 4;
}

// --- Connection packets ----------------------------------------------------------------------------

bool NetworkManager::HandleRequestConnection(const ReceivedPacket& packet)
{
    if (!m_Server)
        return false;
    KS_LOG(INFO, NetworkManager::HandleRequestConnection, 1, "Got Packet::REQUEST_CONNECTION from [%s]",
           SenderName(packet.sender));
    // A sender already in the table passes even when the table is full: a repeated request is
    // accepted again and adds no second entry.
    if (FindPlayer(packet.sender) == nullptr && m_TableBoard.size() >= kMaxPlayers)
    {
        KS_LOG(WARNING, NetworkManager::HandleRequestConnection, 2, "Network: connection attempt from %s rejected.",
               SenderName(packet.sender));
        if (Keystone::Online::Networking* networking = GetNetworking())
            networking->CloseP2PSessionWithUser(packet.sender);
        RemoveClient(packet.sender);
        return false;
    }
    KS_LOG(INFO, NetworkManager::HandleRequestConnection, 3, "Network: new connection from %s accepted.",
           SenderName(packet.sender));
    const uint8_t accepted = PACKET_CONNECTION_ACCEPTED;
    // The acceptance leaves before any PLAYER_INFO, so the client has set up its table by the time
    // descriptions reach it.
    SendPacket(&accepted, 1, packet.sender, false);
    if (FindPlayer(packet.sender) == nullptr)
    {
        // Only the id is known until the client's PLAYER_INFO: no character chosen yet (none
        // or random, the value every reader takes), and nothing of it sent.
        TableBoardEntry entry;
        entry.steamID = packet.sender;
        entry.character = PlayerSlot::kRandom;
        entry.described = false;
        AddPlayer(entry);
    }
    // These go to all peers, not just the new one; for the others they repeat what is known and
    // update the entry in place.
    for (std::size_t i = 0; i < m_TableBoard.size(); ++i)
    {
        if (m_TableBoard[i].described)
            SendPlayerInfo(m_TableBoard[i]);
    }
    return true;
}

// The client's half of the handshake: it checks the lobby's mode and map, then enters the host and
// itself in the table and sends its own description to the host.
bool NetworkManager::HandleConnectionAccepted(const ReceivedPacket& packet)
{
    if (m_Server)
        return false;
    // Valid only as the answer to a request that is still open; a second acceptance ends the
    // session.
    if (IsClientConnected() || !m_Connecting)
    {
        KS_LOG(WARNING, NetworkManager::HandleConnectionAccepted, 1, "%s",
               "Network: CONNECTION_ACCEPTED out of turn; leaving");
        Disconnect();
        return false;
    }
    KS_LOG(INFO, NetworkManager::HandleConnectionAccepted, 2, "Got Packet::CONNECTION_ACCEPTED from [%s]",
           SenderName(packet.sender));
    // The lobby's description is the owner's word: a mode or a map outside the game's lists ends
    // the join rather than starting a game that cannot load.
    Game* game = Game::Get();
    const int32_t mode = ReadLobbyInt(m_LobbyID, "mode");
    const int32_t map = ReadLobbyInt(m_LobbyID, "map");
    const int32_t maps = game != nullptr ? static_cast<int32_t>(game->GetMapList().size()) : 0;
    // With 12 maps, index 11 passes and 12 does not. Map 0 passes even when the list is empty or
    // there is no Game.
    if (mode < 0 || mode > kMaxGameMode || map < 0 || (map >= maps && map != 0))
    {
        KS_LOG(WARNING, NetworkManager::HandleConnectionAccepted, 3,
               "Network: the lobby's mode %d or map %d is out of range; leaving", mode, map);
        Disconnect();
        ConnectionFailed();
        return false;
    }
    TableBoardEntry host;
    host.steamID = packet.sender;
    host.character = PlayerSlot::kRandom;
    host.described = false; // until the host's PLAYER_INFO
    AddPlayer(host);
    SetMenuState(GameGUI::MMS_LOBBY);
    ClosePopup();
    m_HostID = packet.sender;
    m_Connected = true;
    PublishSendState();
    m_Connecting = false;
    m_ConnectTimer = 0.0f;
    KS_LOG(INFO, NetworkManager::HandleConnectionAccepted, 4, "Setting game mode to %d", mode);
    KS_LOG(INFO, NetworkManager::HandleConnectionAccepted, 5, "Setting current map to %d", map);
    if (game != nullptr)
    {
        game->SetGameMode(mode);
        game->SetCurrentMapIndex(static_cast<uint32_t>(map));
    }
    const auto before = static_cast<int32_t>(m_TableBoard.size());
    TableBoardEntry local;
    local.name = game != nullptr ? game->GetUserName() : m_Name;
    local.steamID = m_LocalUserID;
    local.state = 1;
    local.character = PlayerSlot::kRandom;
    // The table's size stands in for the join order. With the host alone in it, before is 1: mode
    // 0 gives team 1, mode 1 gives 3, other modes give 1 for an odd size and 2 for an even one.
    local.team = static_cast<int8_t>(mode == 0 ? 1 : mode == 1 ? before + 2 : (before % 2 == 1 ? 1 : 2));
    local.score = game != nullptr ? static_cast<float>(game->GetUserScore()) : 0.0f;
    AddPlayer(local);
    // AddPlayer refreshes the peers only when it really adds, so this call makes sure of them
    // before the description goes out.
    SyncSinkPeers();
    if (const TableBoardEntry* entry = GetLocalPlayer())
        SendPlayerInfo(*entry);
    return true;
}

// A host loses one client, a connected client loses its whole session. A client still waiting for
// an answer returns false and keeps waiting until the time-out.
bool NetworkManager::HandleDisconnect(const ReceivedPacket& packet)
{
    if (m_Server)
    {
        KS_LOG(INFO, NetworkManager::HandleDisconnect, 1, "Network: %s disconnected.", SenderName(packet.sender));
        if (Keystone::Online::Networking* networking = GetNetworking())
            networking->CloseP2PSessionWithUser(packet.sender);
        RemoveClient(packet.sender);
        return true;
    }
    if (IsClientConnected())
    {
        HostDisconnected();
        return true;
    }
    return false;
}

bool NetworkManager::HandlePing(const ReceivedPacket& packet)
{
    // Pings are not counted as packets.
    if (m_PacketsReceived > 0)
        --m_PacketsReceived;
    SendByte(packet.sender, PACKET_PONG);
    return true;
}

bool NetworkManager::HandlePong(const ReceivedPacket& packet)
{
    if (m_PacketsReceived > 0)
        --m_PacketsReceived;
    TableBoardEntry* entry = FindPlayer(packet.sender);
    // Only an answer to an outstanding PING measures anything.
    if (entry == nullptr || entry->pingTimer < 0.0f)
        return false;
    // Seconds to milliseconds: 0.25 becomes 250. The timer grows only in UpdatePings, so the
    // result is no finer than a frame.
    entry->ping = static_cast<int32_t>(entry->pingTimer * 1000.0f);
    // Below zero means no PING is outstanding, which lets UpdatePings send the next one.
    entry->pingTimer = -1.0f;
    return true;
}

// Takes in one player's description on either side. The packet is read and checked in full before
// the table is touched, so a refused one leaves no half-changed entry. A host then limits what the
// client may change and passes the result on; a client takes the host's word for any player,
// itself included.
bool NetworkManager::HandlePlayerInfo(const ReceivedPacket& packet)
{
    BitStream in(packet.data, packet.size);
    in.ReadBits(8);
    TableBoardEntry info;
    uint8_t state = 0;
    uint8_t character = 0;
    uint8_t team = 0;
    uint8_t variant = 0;
    float score = 0.0f;
    if (!in.ReadU64(info.steamID) || !in.ReadString(info.name) || !in.ReadU8(state) || !in.ReadU8(character) ||
        !in.ReadU8(team) || !in.ReadU8(variant) || !in.ReadFiniteFloat(score))
    {
        LogDropOnce(packet.sender, PACKET_PLAYER_INFO, "cut short or unreadable");
        return false;
    }
    info.inMission = in.ReadBit();
    // The cast to unsigned keeps the bytes of non-ASCII letters: as signed chars they would be
    // negative and pass for control characters.
    const bool cleanName = info.name.size() <= kPlayerInfoNameBytes &&
                           std::none_of(info.name.begin(), info.name.end(), [](char c)
                                        { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    // ReadBit hands back only the bit, so a packet that ends before it is caught here by Failed.
    if (in.Failed() || info.steamID == 0 || state > kMaxPlayerState || character < PlayerSlot::kFirstPlayer ||
        character > PlayerSlot::kRandom || team > kMaxTeam || variant > kMaxVariant || !cleanName)
    {
        LogDropOnce(packet.sender, PACKET_PLAYER_INFO, "a value out of range");
        return false;
    }
    // A client speaks only for itself.
    if (m_Server && info.steamID != packet.sender)
    {
        LogDropOnce(packet.sender, PACKET_PLAYER_INFO, "another player's entry from a client");
        return false;
    }
    TableBoardEntry* entry = FindPlayer(info.steamID);
    // Only a new player needs room; a known one can still be updated in a full table.
    if (entry == nullptr && m_TableBoard.size() >= kMaxPlayers)
    {
        LogDropOnce(packet.sender, PACKET_PLAYER_INFO, "a fifth player");
        return false;
    }
    info.state = state;
    info.character = static_cast<int8_t>(character);
    info.team = static_cast<int8_t>(team);
    info.variant = static_cast<int8_t>(variant);
    info.score = score;
    // The host takes of a client's word what is the client's to change; the others hear the
    // word as it came, or, when the host kept something, the entry as the host holds it.
    bool answer = false;
    if (m_Server)
    {
        // A player not in the table yet is measured against an empty entry with the random
        // character.
        TableBoardEntry blank;
        blank.steamID = info.steamID;
        blank.character = static_cast<int8_t>(PlayerSlot::kRandom);
        // The call may change info, so the table below is filled from info and not from the
        // packet. The packet's own bytes can be passed on only when nothing was changed.
        answer = KeepHostsWord(entry != nullptr ? *entry : blank, info);
        // A player keeps the name it joined with: its chat lines must begin with it, and a new
        // one could be another player's.
        if (entry != nullptr && entry->described && info.name != entry->name)
        {
            info.name = entry->name;
            answer = true;
        }
        if (answer)
            LogDropOnce(packet.sender, PACKET_PLAYER_INFO, "a change that is not the client's to make");
        else
            SendPacket(packet.data, packet.size, packet.sender, true);
    }
    // Read back from info, since the host's rules may have replaced the character that came in the
    // packet.
    character = static_cast<uint8_t>(info.character);
    if (entry != nullptr)
    {
        entry->name = info.name;
        entry->state = info.state;
        entry->character = info.character;
        entry->team = info.team;
        entry->variant = info.variant;
        entry->score = info.score;
        entry->inMission = info.inMission;
        // From now on HandleRequestConnection includes this entry in what it sends out.
        entry->described = true;
        // The local player's own choice follows the table, so a correction from the host also
        // reaches the game and its slot.
        if (info.steamID == m_LocalUserID)
        {
            if (Game* game = Game::Get())
            {
                game->SetLocalCharacterChoice(character);
                game->GetPlayerSlot(game->GetLocalPlayerSlot()).characterType = character;
            }
        }
        // Sorting moves the entries, so the pointer is stale from here on; the answer below looks
        // the player up again.
        SortTableBoard();
    }
    else
        AddPlayer(info);
    if (answer)
    {
        // Sent after the table is updated, and to all peers: the sender learns what was kept, and
        // the others get this entry in place of the packet that was not passed on.
        if (const TableBoardEntry* held = FindPlayer(info.steamID))
            SendPlayerInfo(*held);
    }
    return true;
}

// Only a host with room in its table opens a channel, and only to a member of its lobby; other
// requests are left without an answer.
void NetworkManager::OnP2PSessionRequest(uint64_t remote)
{
    if (!m_Server || m_TableBoard.size() >= kMaxPlayers || !IsLobbyMember(remote))
        return;
    KS_LOG(INFO, NetworkManager::OnP2PSessionRequest, 1, "%s", "Network: accepting new p2p connection.");
    if (Keystone::Online::Networking* networking = GetNetworking())
        networking->AcceptP2PSessionWithUser(remote);
}

// A host drops the player behind the broken link, which does nothing for an id it does not know. A
// client cares only about its host: connected, it leaves the session; still connecting, it gives
// up the join without waiting for the time-out.
void NetworkManager::OnP2PSessionConnectFail(uint64_t remote)
{
    if (m_Server)
        RemoveClient(remote);
    else if (IsClientConnected())
    {
        if (remote == m_HostID)
            HostDisconnected();
    }
    else if (m_Connecting && remote == m_HostID)
    {
        ConnectionFailed();
        Disconnect();
    }
}

// --- Front end -------------------------------------------------------------------------------------
// The network's popups and page changes, in one place: the game GUI keeps the request until the
// main menu shows popups of its own.

void NetworkManager::ShowPopup(const char* key, bool cancel, void (*onCancel)())
{
    GameGUI::ShowPopup(key, cancel, onCancel);
}

void NetworkManager::ClosePopup()
{
    GameGUI::CloseFrontEndPopup();
}

void NetworkManager::SetMenuState(int32_t state)
{
    GameGUI::SetMenuState(state);
}

int32_t NetworkManager::GetMenuState()
{
    return GameGUI::GetMenuState();
}
