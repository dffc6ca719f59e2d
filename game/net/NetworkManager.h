// NetworkManager: the multiplayer plugin. What stands so far is its numbering of the level's
// actors (the next network id, the id the next registered actor receives; loading and saving a
// game scene start it again at 1; giving an actor an id raises it above that id), the session
// flags, and the messages characters send. Without a session (not connected) this machine has
// authority over everything and the messages go nowhere.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/CurrentInstance.h"
#include "engine/kernel/PluginNode.h"

class Character;
class VoiceChat;
class Weapon;
// Online play and the statistics service.
class OnlinePacketSink;
namespace Keystone::Online
{
class Client;
class UserStats;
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
class IPacketSink
{
public:
    virtual ~IPacketSink() = default;
    // The whole packet, its 8-bit id first.
    virtual void SendPacket(const std::vector<uint8_t>& packet, bool reliable) = 0;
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

    uint32_t GetNextNetworkID() const { return m_NextNetworkID.load(); }
    void SetNextNetworkID(uint32_t id) { m_NextNetworkID.store(id); }
    // The next id becomes id + 1 when that is larger (compared as unsigned numbers); it never
    // goes down.
    void RaiseNextNetworkID(uint32_t id);
    // Answers the next id and moves past it.
    uint32_t TakeNextNetworkID() { return m_NextNetworkID.fetch_add(1); }

    // --- Session ----------------------------------------------------------------------------
    bool IsServer() const { return m_Server; }
    bool IsConnected() const { return m_Connected; }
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
    // One player of the lobby's table board: its 64-bit id and its choice bytes (character,
    // team, ...).
    struct TableBoardEntry
    {
        uint64_t id = 0;
        uint8_t bytes[4] = {};
        // The player's name (8-bit text) and whether the player is ready to play; the HUD's
        // panels show them.
        std::string name;
        bool ready = true;
    };
    std::vector<TableBoardEntry>& GetTableBoard() { return m_TableBoard; }
    // The table board's byte layout: the character, the two bytes after it (team, ...), flags.
    enum TableBoardByte : int32_t
    {
        TABLE_CHARACTER = 0,
        TABLE_AFTER_CHARACTER = 1,
        TABLE_SECOND_AFTER_CHARACTER = 2,
        TABLE_FLAGS = 3,
    };
    // The local user's 64-bit id (0 until the online layer knows it).
    uint64_t GetLocalUserID() const { return m_LocalUserID; }
    void SetLocalUserID(uint64_t id) { m_LocalUserID = id; }
    // A table-board entry to the other players (player info); kept while recording.
    virtual void SendPlayerInfo(const TableBoardEntry& entry);
    const std::vector<TableBoardEntry>& GetSentPlayerInfo() const { return m_SentPlayerInfo; }
    // Leaves the lobby and the session.
    virtual void Disconnect();
    // Tells the lobby what is being played (nothing without a lobby).
    virtual void UpdateGameDescription() { ++m_GameDescriptionUpdates; }
    uint32_t GetGameDescriptionUpdates() const { return m_GameDescriptionUpdates; }
    // The host brings the local player back (the game's respawn rule decided it may).
    virtual void RespawnLocalPlayer() { ++m_LocalRespawns; }
    uint32_t GetLocalRespawnRequests() const { return m_LocalRespawns; }
    // Packet 6: damage a machine decided on a map actor.
    void SendMapActorDamage(int32_t networkID, float amount, float x, float y, float z, float repel);
    // Packet 14: the host gave a pickup's item to a character through that weapon slot.
    void SendItemPicked(int32_t pickupID, int32_t characterID, int32_t itemType, int32_t slot);
    // Packet 19: a power-up handed to the player slots of the mask (bit i: slot i).
    void SendPowerUp(int32_t powerUpType, uint8_t slotMask);
    // Any packet written elsewhere (packet 18 from a pickup box); its id is its first byte.
    void SendPacket(int32_t, const std::vector<uint8_t>& bytes) { SendPacket(bytes); }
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

    // --- Mesh projectiles (packet 22) --------------------------------------------------------
    // A whole packet (its id first) to the other machines; nothing goes out without a session.
    // Kept while recording is on.
    virtual void SendPacket(const std::vector<uint8_t>& bytes);
    // Packet 22 received (its id first): the host relays it, then the listed projectile of that
    // id ends at its next collision test (kind 0) or stops / sticks to the actor of the id that
    // follows (kind 1). A short packet, an unknown kind or id, or no map: dropped with a log
    // line; false then.
    bool ReceiveDestroyMeshBullet(const uint8_t* data, std::size_t size);

    // --- Objectives and survival: packet 17 and game events 9, 16 and 17 -------------------------
    static constexpr uint8_t PACKET_OBJECTIVE_LIST = 17;
    static bool IsLevelEvent(int32_t event) { return event == 9 || event == 16 || event == 17; }
    // A received packet 17 (its id byte first), on a client in a game: at most 256 ids and no
    // more than the bytes hold, else dropped (logged); the host relays it. False when dropped.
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
    // The packet loop: every game packet waiting on channel 0 is read and handed to
    // DispatchPacket, all in this frame (Update runs it after the callbacks).
    void ReadPackets();
    // One received game packet (its id byte first) to the reader of its id. Ids whose readers do
    // not exist yet are dropped quietly; ids outside the game's table are logged and dropped.
    // False when dropped.
    bool DispatchPacket(uint64_t sender, const uint8_t* data, std::size_t size);
    static constexpr std::size_t kReceiveBufferSize = 0x8000;

private:
    // Online layer.
    // Serves the peer channels until what was sent is acknowledged (at most 250 ms).
    void FlushOnline();
    std::unique_ptr<Keystone::Online::Client> m_Online;
    std::unique_ptr<OnlinePacketSink> m_OnlineSink;
    std::vector<uint8_t> m_ReceiveBuffer;
    std::shared_ptr<Keystone::Online::UserStats> m_UserStats; // statistics service
    std::atomic<uint32_t> m_NextNetworkID{1};
    std::vector<TableBoardEntry> m_TableBoard;
    std::vector<TableBoardEntry> m_SentPlayerInfo;
    uint64_t m_LocalUserID = 0;
    uint32_t m_GameDescriptionUpdates = 0;
    uint32_t m_LocalRespawns = 0;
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

private:
    // Senders build nothing without a session (recording aside).
    bool SendsActorPackets() const;
    mutable std::mutex m_AsyncSendMutex;
    IPacketSink* m_AsyncSink = nullptr; // guarded by m_AsyncSendMutex
    bool m_AsyncHost = false;           // guarded by m_AsyncSendMutex
    std::shared_ptr<VoiceChat> m_Voice; // shared: its deleter is made where VoiceChat is known
};
