// NetworkManager: the multiplayer plugin (update priority 30). It joins up to four machines in
// a star around the host over the online layer's peer channels: lobbies to meet in, the
// connection handshake, the player table every machine keeps, pings and time-outs, and the packet
// loop with its one dispatch table (which ids each role takes from whom, which the host relays).
// It also numbers the level's actors (the next network id; loading and saving a game scene start
// it again at 1; giving an actor an id raises it above that id). Without a session this machine
// has authority over everything and the messages go nowhere.
//
// Everything runs on the main thread inside Update (the layer's callbacks included), except
// SendPacket, which the path-finding task may call while the main thread sends nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/CurrentInstance.h"
#include "engine/kernel/Math.h"
#include "engine/kernel/PluginNode.h"
#include "engine/kernel/Timer.h"
#include "game/net/RefusalLog.h"

class BitStream;
class Character;
class ClientHits;
class VoiceChat;
class Weapon;
// Online play and the statistics service.
class OnlinePacketSink;
namespace Keystone::Online
{
class Client;
class Matchmaking;
class Networking;
class UserStats;
struct ClientOptions;
struct StatsOptions;
}

// The part this machine plays: alone, hosting a network game, or a client of one.
enum class NetworkRole : int32_t
{
    Offline = 0,
    Host = 1,
    Client = 2
};

// Where the packets of a running session go (the transport installs one; none: nothing is sent).
// Packets are whole, their 8-bit id first, and go reliable on channel 0.
class IPacketSink
{
public:
    virtual ~IPacketSink() = default;
    // To one peer; false when it could not be queued.
    virtual bool SendTo(uint64_t peer, const uint8_t* data, std::size_t size) = 0;
    // To every peer of the session (a host's clients, a client's host) but `except` (0: none);
    // answers the copies sent.
    virtual std::size_t Broadcast(const uint8_t* data, std::size_t size, uint64_t except) = 0;
};

class NetworkManager : public Keystone::PluginNode
{
    KS_PLUGIN_CLASS(NetworkManager, Keystone::ClassKeys::NetworkManager)

public:
    static constexpr int32_t kUpdatePriority = 30;

    // The process-wide manager: the last one constructed.
    static NetworkManager* Get() { return Keystone::CurrentInstance<NetworkManager>::Get(); }

    int32_t GetPluginKind() const override { return Keystone::kPluginKindLifecycle; }
    const char* GetDescription() const override { return "NetworkManager"; }
    void onCreate() override;
    // The script face "gNetworkManager": host, list, join, leave, role, lag, lobbies, table.
    void Declare(const char* key) override;

    uint32_t GetNextNetworkID() const { return m_NextNetworkID.load(); }
    void SetNextNetworkID(uint32_t id) { m_NextNetworkID.store(id); }
    // The next id becomes id + 1 when that is larger (compared as unsigned numbers); it never
    // goes down.
    void RaiseNextNetworkID(uint32_t id);
    // Answers the next id and moves past it.
    uint32_t TakeNextNetworkID() { return m_NextNetworkID.fetch_add(1); }

    // --- Session ----------------------------------------------------------------------------
    // IsServer: this machine hosts. IsConnected: it takes part in a session (the host, or a
    // client the host accepted). A connecting client is neither.
    bool IsServer() const { return m_Server; }
    bool IsConnected() const { return m_Connected; }
    bool IsHost() const { return m_Server; }
    bool IsClientConnected() const { return m_Connected && !m_Server; }
    bool IsConnecting() const { return m_Connecting; }
    // A mission was started since hosting or joining began; most game packets need it.
    bool IsInGame() const { return m_InGame; }
    void SetInGame(bool inGame) { m_InGame = inGame; }
    void SetSession(bool server, bool connected)
    {
        m_Server = server;
        m_Connected = connected;
        PublishSendState();
    }
    // This machine decides outcomes: the host, or any machine without a session.
    static bool HasAuthority();
    NetworkRole GetRole() const
    {
        return !m_Connected ? NetworkRole::Offline : (m_Server ? NetworkRole::Host : NetworkRole::Client);
    }
    void SetRole(NetworkRole role) { SetSession(role == NetworkRole::Host, role != NetworkRole::Offline); }
    // The role of the process's manager (offline without one).
    static NetworkRole GetCurrentRole();
    void SetPacketSink(IPacketSink* sink)
    {
        m_PacketSink = sink;
        PublishSendState();
    }
    IPacketSink* GetPacketSink() const { return m_PacketSink; }
    // The host a client talks to (0: none).
    uint64_t GetHostSteamID() const { return m_HostID; }
    void SetHostSteamID(uint64_t id) { m_HostID = id; }

    // --- Gameplay effects (packet 21) --------------------------------------------------------------
    static constexpr uint8_t kPacketGameplayEffect = 21;
    static constexpr std::size_t kGameplayEffectPacketSize = 21;
    // On the host or a connected client with a sink: the weapon's "NetworkID", the owner, the start
    // time in seconds and the point's x and z.
    void SendGameplayEffect(const Weapon* weapon, float startTime, int32_t owner, float x, float z);
    // A received packet 21 (its id byte first): the weapon's gameplay effect, forced. Short or
    // long packets, another id, non-finite numbers and unknown weapons are dropped with a log
    // line; false then.
    bool ReceiveGameplayEffect(const uint8_t* data, std::size_t size);

    // --- Messages sent by characters (nothing without a session) -----------------------------
    // Packet 4: damage dealt to a character.
    void SendDamage(int32_t victimID, int32_t damageType, float angle, int32_t weaponID, float damage,
                    float healthAfter);
    // Packet 5: a weapon hit (blood).
    void SendBloodFX(int32_t victimID, float angle, int32_t weaponID, float damage, float healthAfter);
    // Packet 12: a character's body heat.
    void SendBodyHeat(int32_t networkID, float heat);

    // --- AI state (packet 2; nothing without a session) ------------------------------------------
    // The host's AI state records (game/ai/AIState.h) to the other machines.
    void SendAIState(const std::vector<uint8_t>& records);
    // --- Messages of the action state (nothing without a session; virtual so that tests record) -
    // Packet 3: the running action types of a character.
    virtual void SendActionState(int32_t networkID, uint64_t runningMask);
    // Packet 10: a game event with its 64-bit argument (13: actions refreshed).
    virtual void SendGameEvent(int32_t event, uint64_t argument);
    // Packet 1: a local player's position, motion and facing.
    virtual void SendCharacterState(Character* character);
    // A creature made here at run time (a deployed turret) to the peers: its id, its packed
    // value (turret type in the high 16 bits, team in the low 16), creature type, yaw and
    // position.
    virtual void SendSpawnCreature(int32_t networkID, uint32_t value, int32_t creatureType, float yaw,
                                   float x, float y, float z);
    // --- Spawning (packets 9 and 20; the host sends, clients make what they receive) -----------
    static constexpr uint8_t kPacketSpawnCreature = 9;
    static constexpr uint8_t kPacketSpawnDrop = 20;
    // Packet 20: a dropped pickup made here: its id, item type, type value, amount and (x, z).
    virtual void SendSpawnDrop(int32_t networkID, int32_t itemType, int32_t typeValue, int32_t amount, float x,
                               float z);
    // A received packet 9 or 20 (its id byte first): the creature or drop made with the host's id.
    // Short packets, ids of 0, types out of range and numbers that are not finite are dropped
    // with a log line, as is a spawn arriving at the host; false then.
    bool ReceiveSpawnPacket(const uint8_t* data, std::size_t size);
    // --- Map objects: props, pickups and boxes (nothing without a session) ---------------------
    // Every packet is written through a BitStream, its first byte the packet id; ids travel as
    // full 32-bit values.
    enum MapObjectPacket : int32_t
    {
        PACKET_MAPACTOR_EVENT = 6,
        PACKET_GAME_EVENT = 10,
        PACKET_ITEM_PICKED = 14,
        PACKET_PICKUP = 18,
        PACKET_POWERUP = 19,
    };
    enum MapObjectGameEvent : int32_t
    {
        GAME_EVENT_LOADED = 0,         // argument 0: this machine has loaded the mission
        GAME_EVENT_PICKUP_TYPE = 2,    // argument: id low, item type + 65536 x weapon high
        GAME_EVENT_PICKUP_ENABLED = 3, // argument: id low, 0 or 1 high
        GAME_EVENT_ACTOR_ENABLED = 3,  // the same for any map actor with "Enabled" (teleporters)
        GAME_EVENT_MISSION_END = 7,    // argument: 1 won, 0 lost
    };
    // One player of a network game, kept on every machine (at most four).
    struct TableBoardEntry
    {
        std::string name;
        int32_t state = 0;     // 0 new, 1 joined, 2 ready, 3 mission started, 4 mission loaded
        int8_t character = 0;  // 96 to 104, 105 for none or random
        int8_t team = 0;
        int8_t variant = 0;    // the character's second choice in deathmatch (0 to 2)
        float score = 0.0f;    // the player's saved total score
        int32_t watching = 0;  // network id of the character watched while waiting to respawn
        uint64_t steamID = 0;  // the key of the table
        int32_t ping = -1;     // milliseconds from PING to PONG; -1 before the first answer
        float pingTimer = -1.0f; // seconds since the outstanding PING; -1 when none
        bool inMission = false;
        // The player's own word (its PLAYER_INFO, or the host's copy of it) arrived. A host's
        // entry for a client it just accepted holds only the id until then, and is never sent:
        // a client would take it over its own entry.
        bool described = true;
    };
    std::vector<TableBoardEntry>& GetTableBoard() { return m_TableBoard; }
    const std::vector<TableBoardEntry>& GetTableBoard() const { return m_TableBoard; }
    static constexpr std::size_t kMaxPlayers = 4;
    TableBoardEntry* GetLocalPlayer() { return FindPlayer(m_LocalUserID); }
    TableBoardEntry* FindPlayer(uint64_t steamID);
    // Appends a copy and sorts the table (nothing once four players are in it: false).
    bool AddPlayer(const TableBoardEntry& entry);
    // The local player first, then players in the mission, then by id.
    void SortTableBoard();
    // Removes a player: its slots' characters die, the slots are emptied, the entry goes, and
    // the host tells the clients (game event 6).
    void RemoveClient(uint64_t steamID);
    // The local user's 64-bit id (0 until the online layer knows it).
    uint64_t GetLocalUserID() const { return m_LocalUserID; }
    void SetLocalUserID(uint64_t id) { m_LocalUserID = id; }
    // PLAYER_INFO (packet 15) of an entry, broadcast; kept while recording.
    virtual void SendPlayerInfo(const TableBoardEntry& entry);
    const std::vector<TableBoardEntry>& GetSentPlayerInfo() const { return m_SentPlayerInfo; }
    // Leaves any network game: DISCONNECT to the others (given time to arrive), sessions closed,
    // the lobby left, the table and the lobby list emptied, every flag and counter cleared.
    virtual void Disconnect();
    // The host's lobby description keys ("dmode", "dcamp", "depi", "ddiff", "davail").
    virtual void UpdateGameDescription();
    uint32_t GetGameDescriptionUpdates() const { return m_GameDescriptionUpdates; }
    // The host starts the mission on every machine: its entry in the mission, INIT_GAME to the
    // clients, the mission loading here. Once every player it started with that is still in the
    // table reported loaded (game event 0), the host hands out the player slots (PLAYER_SLOT)
    // and play begins everywhere (game event 1). Nothing on a client.
    void StartGame();
    // The host brings back the dead players whose slots may respawn (its own and every client's),
    // each with PLAYER_SLOT; nothing elsewhere.
    void RespawnPlayers();
    // The game's respawn step asks through here; counted for tests, then RespawnPlayers.
    virtual void RespawnLocalPlayer()
    {
        ++m_LocalRespawns;
        RespawnPlayers();
    }
    uint32_t GetLocalRespawnRequests() const { return m_LocalRespawns; }

    // --- Game flow: per-player values (7), player slots (8), INIT_GAME (11) --------------------
    // Packet 7: a per-player value of the character's slot: kind 0 score, 1 kills, 2 ultra charge.
    void SendTableBoardValue(int32_t characterID, int32_t kind, float value);
    // Packet 8: a player slot filled by the host (the character's id, its owner, its choice,
    // place, lives and slot index).
    void SendPlayerSlot(uint64_t steamID, int32_t characterID, int32_t character, int32_t team, int32_t variant,
                        const Keystone::Vector3& position, int32_t lives, int32_t slot);
    // Packet 11: the host's difficulty, current map index and that scene.
    void InitGameSend(const std::string& scene);
    // The frame step of the game flow (Update step 6): the host's start check while waiting for
    // the players, the local player's changed values once a second in play.
    void UpdateGameFlow(uint64_t stepUs);
    // The steam ids the host started the mission with (still waiting for their loaded reports
    // while it waits for the game).
    const std::vector<uint64_t>& GetStartedPlayers() const { return m_StartedPlayers; }
    // Packet 7's kinds.
    enum TableBoardValueKind : int32_t
    {
        VALUE_SCORE = 0,
        VALUE_KILLS = 1,
        VALUE_ULTRA = 2,
    };
    // Game events of the game flow.
    static constexpr int32_t GAME_EVENT_START = 1;
    static constexpr int32_t GAME_EVENT_CHANGE_CHARACTER = 4;
    static constexpr int32_t GAME_EVENT_ENDING = 14;
    static constexpr int32_t GAME_EVENT_WATCHING = 15;
    // What each player of the mission scored, as the host counted it when the mission ended. The
    // host's game event 7 carries it after its argument, so that a player who waited in the lobby
    // while the mission ran (it has no player slots) shows the others' numbers on the mission-end
    // page; a client that played takes the other players' numbers from it too.
    struct MissionResult
    {
        uint64_t player = 0;
        uint32_t score = 0;
        uint32_t kills = 0;
    };
    // The results of the last mission end heard of (empty: none, or a host that sends none).
    const std::vector<MissionResult>& GetMissionResults() const { return m_MissionResults; }
    // That player's, or null.
    const MissionResult* FindMissionResult(uint64_t player) const;
    // A player's score and kills of the mission as this machine knows them: the player's slot
    // here, else the host's results of the mission's end; false when it has neither.
    bool FindMissionNumbers(uint64_t player, int64_t& score, int32_t& kills) const;
    // Packet 6: damage a machine decided on a map actor.
    void SendMapActorDamage(int32_t networkID, float amount, float x, float y, float z, float repel);
    // Packet 14: the host gave a pickup's item to a character through that weapon slot.
    void SendItemPicked(int32_t pickupID, int32_t characterID, int32_t itemType, int32_t slot);
    // Packet 19: a power-up handed to the player slots of the mask (bit i: slot i).
    void SendPowerUp(int32_t powerUpType, uint8_t slotMask);
    // Hands a received map-object packet (6, 10 with events 2 and 3, 14, 18, 19) to its reader;
    // false when it was dropped (cut short, unknown ids, values out of range: logged).
    bool ReceiveMapObjectPacket(const uint8_t* data, std::size_t size);
    // The packets handed over while recording, bytes as written (tests; no session needed).
    const std::vector<std::vector<uint8_t>>& GetSentPackets() const { return m_SentPackets; }
    // The drop counter numbering dropped pickups: ids beyond every placed actor's.
    uint32_t TakeDropID() { return TakeNextNetworkID(); }

    // The messages above as handed over, kept while recording is on (tests; no session needed).
    struct SentMessage
    {
        int32_t packet = 0;
        int32_t networkID = 0;
        int32_t damageType = 0;
        int32_t weaponID = -1;
        float angle = 0.0f;
        float damage = 0.0f;
        float health = 0.0f; // health after the damage, or the body heat
    };
    void SetRecording(bool on)
    {
        m_Recording = on;
        m_Sent.clear();
        m_SentPackets.clear();
        m_SentPlayerInfo.clear();
    }
    const std::vector<SentMessage>& GetSent() const { return m_Sent; }

    // --- Sending ------------------------------------------------------------------------------
    // A whole packet (its id first) as a broadcast; kept while recording is on.
    void SendPacket(const std::vector<uint8_t>& bytes) { SendPacket(bytes.data(), bytes.size(), 0, true); }
    // The star rule. Broadcast on the host: to every client but `peer` (and never itself); on a
    // connected client: to the host whatever `peer` names; elsewhere nothing. Not broadcast: to
    // `peer` unless it is this machine. Packets sent counts once per send that left, bytes sent
    // each copy. Any thread (the AI state leaves from the path-finding task).
    virtual void SendPacket(const uint8_t* data, std::size_t size, uint64_t peer, bool broadcast);
    // A finished packet writer (BitStream::BeginPacket) as a broadcast.
    void SendPacket(BitStream& packet);
    // A subsystem's finished stream as a packet of that id: on the host or a connected client in
    // a game (always while recording).
    void SendStreamAsPacket(const BitStream& stream, int32_t packetID);
    // The main thread's send buffer, under every packet writer.
    static uint8_t* GetSendBuffer();

    // --- Mesh projectiles (packet 22) --------------------------------------------------------
    // Packet 22 received (its id first): the listed projectile of that
    // id ends at its next collision test (kind 0) or stops / sticks to the actor of the id that
    // follows (kind 1). A short packet, an unknown kind or id, or no map: dropped with a log
    // line; false then.
    bool ReceiveDestroyMeshBullet(const uint8_t* data, std::size_t size);

    // --- Objectives and survival: packet 17 and game events 9, 16 and 17 -------------------------
    static constexpr uint8_t PACKET_OBJECTIVE_LIST = 17;
    static bool IsLevelEvent(int32_t event) { return event == 9 || event == 16 || event == 17; }
    // A received packet 17 (its id byte first), on a client in a game: at most 256 ids and no
    // more than the bytes hold, else dropped (logged). False when dropped.
    bool ReceiveObjectiveList(const uint8_t* data, std::size_t size);
    // A received game event 9, 16 or 17 to the objective or survival system; false when dropped.
    static bool ReceiveLevelEvent(int32_t event, uint64_t argument);

    // --- Notices: packet 16 (text, style), a broadcast HUD notice to the other machines ---------
    static constexpr uint8_t PACKET_NOTICE = 16;
    // The notice stream's size: a longer text goes out cut to fit.
    static constexpr std::size_t kNoticeStreamBytes = 4096;
    // Sends the notice in a network game (nothing otherwise); the style is clamped to 0..16.
    void SendNotice(const std::string& text, int32_t style);
    // A received packet 16 (its id byte first): shown for 5 s, not broadcast again. Cut short,
    // a style above 16 or bytes after the style drop it (logged); false then.
    bool ReceiveNotice(const uint8_t* data, std::size_t size);

    // --- Chat and the network overlay's figures ------------------------------------------------
    // Packet 0: a chat line to the other machines (cut to kMaxChatLength bytes); nothing unless
    // connected. A received line is shown in the in-game chat, never taken as a command.
    static constexpr uint8_t kPacketChat = 0;
    static constexpr std::size_t kMaxChatLength = 256;
    void SendChat(const std::string& text);
    // What the overlay shows of the traffic: totals of the last full second and the highest such
    // totals since the session began, in bytes.
    struct TrafficFigures
    {
        uint32_t sentPerSecond = 0;
        uint32_t receivedPerSecond = 0;
        uint32_t mostSentPerSecond = 0;
        uint32_t mostReceivedPerSecond = 0;
    };
    TrafficFigures GetTrafficFigures() const;
    // Tests and tools stand in for measured figures.
    void SetTrafficFigures(const TrafficFigures& figures);
    void SetLag(int32_t milliseconds) { m_Lag = milliseconds; }
    // The last ping of a table-board player in milliseconds; -1 while none was measured.
    int32_t GetPeerPing(uint64_t id) const;
    void SetPeerPing(uint64_t id, int32_t milliseconds);
    // The host's 64-bit id on a client (this machine's own on the host); 0 when unknown.
    uint64_t GetHostID() const { return m_Server ? m_LocalUserID : m_HostID; }
    void SetHostID(uint64_t id) { m_HostID = id; }

    // --- Statistics service: the local user's statistics, achievements and leaderboards --------
    // Started by its first user (the achievements manager); a second start keeps the first.
    // Its callbacks and call results run in Update, once a frame.
    static constexpr uint32_t kAppID = 1;
    bool StartUserStats(const Keystone::Online::StatsOptions& options);
    void StopUserStats() { m_UserStats.reset(); }
    Keystone::Online::UserStats* GetUserStats() const { return m_UserStats.get(); }
    // The service started with a valid local user.
    bool IsSteamReady() const;

    // --- Online layer: the client's start, its callbacks once a frame, the session's transport --
    NetworkManager();
    ~NetworkManager() override;
    // Whether the manager starts the online client once the settings are read (StartOnline).
    // The game's entry point turns it on; plugin trees of tests and tools stay offline unless
    // they ask, so that none of them opens sockets or reaches a lobby directory.
    static void SetOnlineAtStart(bool on);
    static bool GetOnlineAtStart();
    void onAllPluginsInit() override;
    // Runs the online client's and the statistics service's callbacks (every callback and call
    // result of the layer arrives here, on the main thread, once a frame).
    void Update() override;
    // Leaves the session, then shuts the online client down.
    void onUninit() override;
    // Starts the online client of the user's profile: identity and friends from the user folder,
    // peer channels at the setting "NetworkAddress", the lobby calls over the directory named by
    // "-lobby HOST:PORT", else EMBERTIDE_LOBBY, else the setting "LobbyDirectory". The client's
    // peer channels become the session's packet sink. False (logged) when no client could start:
    // the game then plays offline. Starting again replaces the client.
    bool StartOnline();
    // Ends the online client (its peers told, the identity released); the sink goes with it.
    void StopOnline();
    // The online client, or null (offline).
    Keystone::Online::Client* GetOnlineClient() const { return m_Online.get(); }
    // The transport over the client's peer channels, or null; the session names its peers.
    OnlinePacketSink* GetOnlineSink() const { return m_OnlineSink.get(); }
    // A start over given options (tests: memory peers and lobbies); the rest as StartOnline.
    // `lobbyDirectory` is where the options' lobby backend looks ("HOST:PORT"), for what the
    // player is told when it does not answer.
    bool StartOnline(Keystone::Online::ClientOptions options, std::string lobbyDirectory = {});
    // Where the lobby calls go ("HOST:PORT" as -lobby, EMBERTIDE_LOBBY, the setting or the
    // default gave it); empty before the online client started.
    const std::string& GetLobbyDirectory() const { return m_LobbyDirectory; }
    // True from a lobby list that could not be read (no directory answers) until one is read.
    bool IsLobbyDirectoryMissing() const { return m_LobbyDirectoryMissing; }
    // The packet loop: every game packet waiting on channel 0 is read into the receive buffer
    // and handed to DispatchPacket, all in this frame (Update runs it last).
    void ReadPackets();
    // One received packet (its id byte first) through the dispatch table: ids outside it are
    // logged and dropped; a sender the id does not admit is dropped (logged once per sender and
    // id); an id handled only in a game is dropped unread outside one; the host relays what the
    // table relays (never back to the sender), then the reader runs. False when dropped.
    bool DispatchPacket(uint64_t sender, const uint8_t* data, std::size_t size);
    static constexpr std::size_t kReceiveBufferSize = 0x8000;

    // --- Packet ids ----------------------------------------------------------------------------
    enum PacketID : int32_t
    {
        PACKET_CHAT = 0,
        PACKET_CHARACTER_INPUT = 1,
        PACKET_AI_STATE = 2,
        PACKET_ACTOR_FLAGS = 3,
        PACKET_DAMAGE = 4,
        PACKET_BLOOD_FX = 5,
        PACKET_TABLEBOARD_VALUE = 7,
        PACKET_PLAYER_SLOT = 8,
        PACKET_INIT_GAME = 11,
        PACKET_PLAYER_INFO = 15,
        PACKET_DESTROY_MESH_BULLET = 22,
        PACKET_REQUEST_CONNECTION = 23,
        PACKET_CONNECTION_ACCEPTED = 24,
        PACKET_DISCONNECT = 25,
        PACKET_PING = 26,
        PACKET_PONG = 27,
        PACKET_COUNT = 28,
    };
    static constexpr int32_t GAME_EVENT_PLAYER_DISCONNECTED = 6;
    // Who sent a packet, as the receiver sees it.
    enum SenderKind : uint8_t
    {
        SENDER_HOST = 1,     // a client's own host
        SENDER_CLIENT = 2,   // on the host: a player of its table
        SENDER_MEMBER = 4,   // on the host: a member of its lobby without a table entry
        SENDER_STRANGER = 8, // anyone else (this machine included)
    };
    enum class Handled : uint8_t
    {
        Always,
        InGame
    };
    enum class Relay : uint8_t
    {
        Never,
        Always,
        InGame,
        Checked // the reader relays what it accepted
    };
    struct ReceivedPacket
    {
        uint64_t sender = 0;
        const uint8_t* data = nullptr;
        std::size_t size = 0;
    };
    using PacketHandler = bool (NetworkManager::*)(const ReceivedPacket& packet);
    struct PacketRule
    {
        PacketHandler handler = nullptr; // none yet: a known id dropped quietly
        Handled handled = Handled::InGame;
        Relay relay = Relay::Never;
        uint8_t senders = 0; // SenderKind bits admitted
    };
    // The table by id (0 to 27); ids 12 and 13 have no rule.
    static const PacketRule* GetPacketRule(int32_t id);
    // What this machine takes the sender for.
    SenderKind ClassifySender(uint64_t sender) const;
    // Whether the id is a member of this machine's lobby (the layer's member list).
    virtual bool IsLobbyMember(uint64_t id) const;

    // --- Hosting and joining -------------------------------------------------------------------
    // Starts hosting: the table holds the host's entry; a lobby is asked for when not in one
    // (its result arrives later). True.
    bool StartServer(bool friendsOnly);
    // Starts joining that lobby as a client (the lobby list is asked for too).
    void StartClient(uint64_t lobbyID);
    // The cancel of the "JoiningGame" popup.
    void JoinCancelled();
    // A client lost its host: back to the join page (from the lobby page) or the main menu.
    void HostDisconnected();
    // The local user's id; the player's name as the manager sends it.
    const std::string& GetPlayerName() const { return m_Name; }
    uint64_t GetLocalSteamID() const { return m_LocalUserID; }

    // --- Pings and traffic ---------------------------------------------------------------------
    static constexpr float kPingInterval = 2.0f;
    static constexpr float kTimeout = 30.0f;
    // How long the peer channels wait on a silent peer before they drop it. The channels are
    // served from the main thread, so a peer whose frame or level load stalls falls silent for
    // as long: ENet's own minimum (5 s) lost players whose loads ran slow on a busy machine.
    static constexpr uint32_t kPeerLinkTimeoutMs = 15000;
    int32_t GetLag() const { return m_Lag; }
    uint32_t GetPacketsSent() const { return m_PacketsSent.load(); }
    uint32_t GetPacketsReceived() const { return m_PacketsReceived; }
    uint32_t GetBytesSentPerSecond() const { return m_BytesSentPerSecond; }
    uint32_t GetBytesReceivedPerSecond() const { return m_BytesReceivedPerSecond; }
    uint32_t GetMostBytesSentPerSecond() const { return m_MostBytesSent; }
    uint32_t GetMostBytesReceivedPerSecond() const { return m_MostBytesReceived; }
    // The frame clock of the timers (tests inject a fake one).
    void SetClock(const Keystone::Timer::Clock& clock);

    // --- Lobbies -------------------------------------------------------------------------------
    struct LobbyRecord
    {
        std::string name;
        uint64_t owner = 0;
        uint64_t lobbyID = 0;
        int32_t map = 0;
        int32_t mode = 0;
    };
    const std::vector<LobbyRecord>& GetLobbyList() const { return m_LobbyList; }
    int32_t GetLobbyListVersion() const { return m_LobbyListVersion; }
    uint64_t GetLobbyID() const { return m_LobbyID; }
    bool CreateLobby(bool friendsOnly);
    void LobbyLogout();
    void RequestLobbyList();
    // False for lobby 0 and for a lobby with more than three members.
    bool JoinLobby(uint64_t lobbyID);
    // Joins from an invitation or the command line: to the main menu, StartClient, the
    // "JoiningGame" popup, then the lobby.
    void JoinGame(uint64_t lobbyID);
    // "+connect_lobby <id>" of the command line, once a run.
    void CheckCommandLineJoin();
    static constexpr int32_t kMaxGameMode = 5;

private:
    // Online layer.
    // Serves the peer channels until what was sent is acknowledged (at most `ms`).
    void FlushOnline(uint32_t ms = 250);
    void RegisterCallbacks();
    // The game's player name: the online persona's, else "USER".
    void SetPlayerName();
    Keystone::Online::Matchmaking* GetMatchmaking() const;
    Keystone::Online::Networking* GetNetworking() const;
    // Frame steps.
    void UpdateConnectTimeout(float dt);
    void UpdatePings(float dt);
    void UpdateTraffic();
    // The sink's peers follow the table: a host's clients, a client's host.
    void SyncSinkPeers();
    void SendByte(uint64_t peer, uint8_t id);
    // SendPacket's star rule and counters, without the recorder.
    void Transmit(const uint8_t* data, std::size_t size, uint64_t peer, bool broadcast);
    // A refused packet: its line is written once for the sender, id and reason, and repeats at
    // most once an interval with their count (RefusalLog).
    void LogDropOnce(uint64_t sender, int32_t id, const char* why);
    // The lines owed for repeats whose interval ran out without a new refusal to carry them.
    void WriteDueRefusals();
    const char* SenderName(uint64_t sender);
    // Front end: popups and pages.
    static void ShowPopup(const char* key, bool cancel, void (*onCancel)());
    static void ClosePopup();
    static void SetMenuState(int32_t state);
    static int32_t GetMenuState();
    void ConnectionFailed();
    // A client whose host started a mission this game cannot play leaves, saying why.
    void LeaveUnplayableMission();
    void BeginConnecting();
    int32_t ReadLobbyInt(uint64_t lobby, const char* key) const;

    // Callbacks of the layer.
    void OnLobbyCreated(int32_t result, uint64_t lobby);
    void OnLobbyEnter(uint64_t lobby, int32_t response);
    void OnLobbyMatchList(uint32_t count, bool failed);
    void OnP2PSessionRequest(uint64_t remote);
    void OnP2PSessionConnectFail(uint64_t remote);

    // Readers of the dispatch table.
    bool HandleMapObject(const ReceivedPacket& packet);
    bool HandleGameEvent(const ReceivedPacket& packet);
    bool HandleSpawn(const ReceivedPacket& packet);
    bool HandleNotice(const ReceivedPacket& packet);
    bool HandleObjectiveList(const ReceivedPacket& packet);
    bool HandleGameplayEffect(const ReceivedPacket& packet);
    bool HandleDestroyMeshBullet(const ReceivedPacket& packet);
    bool HandlePlayerInfo(const ReceivedPacket& packet);
    bool HandleRequestConnection(const ReceivedPacket& packet);
    bool HandleConnectionAccepted(const ReceivedPacket& packet);
    bool HandleDisconnect(const ReceivedPacket& packet);
    bool HandlePing(const ReceivedPacket& packet);
    bool HandlePong(const ReceivedPacket& packet);
    bool HandleChat(const ReceivedPacket& packet);
    bool HandleActorPacket(const ReceivedPacket& packet);
    bool HandleTableBoardValue(const ReceivedPacket& packet);
    bool HandlePlayerSlot(const ReceivedPacket& packet);
    bool HandleInitGame(const ReceivedPacket& packet);
    // Game flow (GameFlowPackets.cpp).
    bool ReceiveFlowEvent(uint64_t sender, int32_t event, uint64_t argument);
    void ChangeCharacter(TableBoardEntry& entry, bool next);
    // Whether another player of the table has that character on the same side (the team; in
    // deathmatch the variant). The none-or-random choice clashes with nobody.
    bool ChoiceClashes(uint64_t steamID, int8_t character, int8_t team, int8_t variant) const;
    // Whether a mission started for that player and waits for its loaded report (host).
    bool IsStartPending(uint64_t steamID) const;
    // Whether the entry's choices are still its player's to change: no mission runs for it.
    bool ChoosesInLobby(const TableBoardEntry& entry) const;
    // A client's word about its own entry, cut to what is the client's to change (host): in the
    // lobby its ready mark and a character that clashes with nobody; in its mission only the
    // mission's states, in order. True when the host kept something of its own.
    bool KeepHostsWord(const TableBoardEntry& current, TableBoardEntry& claim) const;
    void UpdateMissionStart();
    void SendChangedValues();
    // The results block of the host's game event 7: u8 n (at most four), then n x (u64 player;
    // u32 score; u32 kills), one for each player of the table in the mission with a slot.
    void WriteMissionResults(BitStream& stream) const;
    // Reads the block after the event's argument: false (logged) for a block cut short, of more
    // than four players, or naming a player twice or player 0; true with nothing read when the
    // packet ends at the argument (a host that sends none).
    static bool ReadMissionResults(BitStream& in, std::vector<MissionResult>& results);
    // Keeps the results for the mission-end page and gives the other players' slots here their
    // numbers.
    void TakeMissionResults(std::vector<MissionResult> results);
    static const PacketRule kPacketRules[PACKET_COUNT];

    std::unique_ptr<Keystone::Online::Client> m_Online;
    std::unique_ptr<OnlinePacketSink> m_OnlineSink;
    std::vector<uint32_t> m_CallbackIDs;
    std::vector<uint8_t> m_ReceiveBuffer;
    std::shared_ptr<Keystone::Online::UserStats> m_UserStats; // statistics service
    std::atomic<uint32_t> m_NextNetworkID{1};
    std::vector<TableBoardEntry> m_TableBoard;
    std::vector<TableBoardEntry> m_SentPlayerInfo;
    std::string m_Name;
    std::vector<LobbyRecord> m_LobbyList;
    std::string m_LobbyDirectory;
    bool m_LobbyDirectoryMissing = false;
    uint64_t m_LocalUserID = 0;
    uint64_t m_HostID = 0;
    uint64_t m_LobbyID = 0;
    uint64_t m_LobbyToJoin = 0;
    bool m_CommandLineJoinPending = true;
    bool m_Connecting = false;
    bool m_InGame = false;
    int32_t m_Lag = 0;
    int32_t m_PingHistory[4] = {};
    int32_t m_HistoryIndex = 0;
    std::unique_ptr<Keystone::Timer> m_Timer;
    Keystone::Timer::Clock m_Clock = Keystone::Timer::MonotonicClock();
    uint64_t m_LobbyRefreshUs = 0;
    uint64_t m_PingTimerUs = 0;
    uint64_t m_ValueTimerUs = 0;
    uint64_t m_StatisticsTimerUs = 0;
    float m_ConnectTimer = 0.0f;
    std::atomic<uint32_t> m_PacketsSent{0};
    std::atomic<uint32_t> m_BytesSent{0};
    uint32_t m_PacketsReceived = 0;
    uint32_t m_BytesReceived = 0;
    uint32_t m_BytesSentPerSecond = 0;
    uint32_t m_BytesReceivedPerSecond = 0;
    uint32_t m_MostBytesSent = 0;
    uint32_t m_MostBytesReceived = 0;
    int32_t m_LobbyListVersion = 0;
    // Each sender's refusals by packet id and reason (fixed texts), and when they were written.
    RefusalLog m_Refusals;
    uint32_t m_GameDescriptionUpdates = 0;
    uint32_t m_LocalRespawns = 0;
    std::vector<uint64_t> m_StartedPlayers; // the host's players at the mission start
    std::vector<MissionResult> m_MissionResults;
    float m_SentValues[3] = {-1.0f, -1.0f, -1.0f}; // the local player's values last sent
    bool m_Server = false;
    bool m_Connected = false;
    bool m_Recording = false;
    std::vector<SentMessage> m_Sent;
    std::vector<std::vector<uint8_t>> m_SentPackets;
    IPacketSink* m_PacketSink = nullptr;
    Keystone::CurrentInstance<NetworkManager> m_Current{this};

    // =============================================================================================
    // Actor replication (ActorPackets.cpp) and voice chat (VoiceChat.cpp, NetworkVoice.cpp)
public:
    // Game events 12 (body heat) and 13 (refreshed actions) travel like the others.
    static bool IsActorEvent(int32_t event) { return event == 12 || event == 13; }
    // Whether SendAIState would send now (any thread): this machine hosts a session with a sink.
    bool CanSendAIState() const;
    // Copies the session's role and sink where senders on other threads read them, under a lock;
    // every change of either calls it.
    void PublishSendState();
    // The voice chat of the session, made at the first call.
    VoiceChat& GetVoiceChat();
    // Once a frame with the online client: the speakers follow the table board, push-to-talk
    // (Control or pad 0's left stick button) starts and stops recording, and the voice packets
    // of channel 1 are read, played and relayed; the local voice goes out.
    void UpdateVoice();
    // The session ends: the voices stop and every speaker is marked gone.
    void StopVoice();
    // Push-to-talk held by a script as by the keys (an open microphone); it stays held until
    // released the same way.
    void SetScriptTalk(bool held) { m_ScriptTalk = held; }
    bool IsScriptTalking() const { return m_ScriptTalk; }
    // A reader refusing the packet it reads: while the packet loop dispatches a peer's packet,
    // through the refusal log under that sender and the packet's id (write the line only when
    // told, with the suffix naming the sender and the repeats since); elsewhere always written.
    struct RefusalNote
    {
        bool write = true;
        std::string suffix;
    };
    static RefusalNote NoteRefusal(int32_t packet, const char* reason);
    // Microseconds on the manager's clock (SetClock), for the refusal log and the hit budgets.
    uint64_t GetClockUs() const;

private:
    // On the host, a client's report of its own character's hit (packet 4 or 5): taken when its
    // damage is within what that character can deal the victim now and within its budget, then
    // applied and passed on with the health after the hit counted here from the victim's health.
    bool HandleClientHit(const ReceivedPacket& packet);
    void NoteClientUltra(uint64_t sender);
    // The packet the loop is dispatching, for NoteRefusal.
    struct Reading
    {
        bool active = false;
        uint64_t sender = 0;
        int32_t packet = 0;
    };
    Reading m_Reading;
    std::unique_ptr<ClientHits> m_ClientHits; // made at the first client hit
    // Senders build nothing without a session (recording aside).
    bool SendsActorPackets() const;
    mutable std::mutex m_AsyncSendMutex;
    IPacketSink* m_AsyncSink = nullptr; // guarded by m_AsyncSendMutex
    bool m_AsyncHost = false;           // guarded by m_AsyncSendMutex
    std::shared_ptr<VoiceChat> m_Voice; // shared: its deleter is made where VoiceChat is known
    bool m_ScriptTalk = false;
};
