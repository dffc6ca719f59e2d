// The game flow between the machines of a network game: the mission start (INIT_GAME, the loaded
// reports, the player slots, the start event), the per-player values, the game events of the flow
// (start, character change, mission end, ending, watching) and the host's respawns.
//
// The host decides; a client takes these packets from its host only, and the host takes from a
// client only what concerns that client's own entry, slot or characters. Whatever a reader
// refuses is logged and, on the host, never relayed.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/kernel/Log.h"
#include "engine/kernel/ScriptValue.h"
#include "game/actors/Character.h"
#include "game/flow/Checkpoint.h"
#include "game/flow/Game.h"
#include "game/flow/ObjectiveSystem.h"
#include "game/frontend/GameGUI.h"
#include "game/map/Map.h"
#include "game/net/ActorPackets.h"
#include "game/net/BitStream.h"
#include "game/net/NetworkManager.h"
#include "platform/online/Client.h"

namespace
{
constexpr uint64_t kValueIntervalUs = 1000000;
constexpr int32_t kControllerLocal = 4;
constexpr int32_t kControllerRemote = 5;
constexpr int32_t kStartLives = 3;
constexpr int32_t kMaxLives = 99;
constexpr int32_t kMaxTeam = 4;
constexpr int32_t kMaxVariant = 2;
constexpr int32_t kMaxDifficulty = Game::DIFF_INSANE;
// Scores and kills arrive as floats: what an int32 holds.
constexpr float kMaxCount = 2147483520.0f;

bool Alive(const Character* character)
{
    return character != nullptr && !character->IsDeleted();
}

// Where a player (re)enters: a random point of a random checkpoint of the mode, else the origin.
Keystone::Vector3 SpawnPoint()
{
    return Game::StartPoint();
}

// The player character a waiting player watches, while it lives; null for anything else.
const Character* WatchedPlayerCharacter(int32_t networkID)
{
    if (networkID <= 0)
        return nullptr;
    GameActor* actor = Keystone::Map::FindGameActor(networkID);
    const Character* character = actor != nullptr ? actor->AsCharacter() : nullptr;
    if (character == nullptr || !character->IsPlayer() || character->IsDeleted() || character->IsDead())
        return nullptr;
    return character;
}

bool IsHostOnlyEvent(int32_t event)
{
    switch (event)
    {
        case 1:
        case 2:
        case 3:
        case 6:
        case 7:
        case 9:
        case 14:
        case 16:
        case 17:
            return true;
        default:
            return false;
    }
}
} // namespace

// --- Game events ------------------------------------------------------------------------------------

void NetworkManager::SendGameEvent(int32_t event, uint64_t argument)
{
    // Codes 5, 8, 10, 11 and those above 17 mean nothing to any reader.
    if (event < 0 || event > 17 || event == 5 || event == 8 || event == 10 || event == 11)
        return;
    BitStream stream = BitStream::BeginPacket(PACKET_GAME_EVENT);
    stream.WriteU8(static_cast<uint8_t>(event));
    stream.WriteU64(argument);
    // The host's mission end tells every player's numbers with it (a reader from before the
    // block stops at the argument).
    if (event == GAME_EVENT_MISSION_END && m_Server)
        WriteMissionResults(stream);
    SendPacket(stream);
}

bool NetworkManager::HandleGameEvent(const ReceivedPacket& packet)
{
    // Id, event code, then the 64-bit argument.
    BitStream in(packet.data, packet.size);
    in.ReadBits(8);
    uint8_t code = 0;
    uint64_t argument = 0;
    if (!in.ReadU8(code) || !in.ReadU64(argument))
    {
        KS_LOG(WARNING, NetworkManager::HandleGameEvent, 1, "game event of %zu bytes cut short, dropped",
               packet.size);
        return false;
    }
    const int32_t event = code;
    // The mission's end from the host may carry the players' results; a damaged block leaves
    // them out, and the end itself stands.
    std::vector<MissionResult> results;
    if (event == GAME_EVENT_MISSION_END && !m_Server && !ReadMissionResults(in, results))
        results.clear();
    // What only the host decides is never taken from a client (nor passed on).
    if (m_Server && IsHostOnlyEvent(event))
    {
        LogDropOnce(packet.sender, PACKET_GAME_EVENT, "a host's game event from a client");
        return false;
    }
    // Events 4 and 6 count at any time, the others only in a running mission; the mission's end
    // and the ending also reach a player who joined while the mission ran and waits in the lobby.
    const bool toWaiting = !m_Server && (event == GAME_EVENT_MISSION_END || event == GAME_EVENT_ENDING);
    if (event != GAME_EVENT_CHANGE_CHARACTER && event != GAME_EVENT_PLAYER_DISCONNECTED && !toWaiting && !m_InGame)
        return false;
    // A client's body heat and refreshed actions name a character; it must be one the client
    // steers.
    if (m_Server && IsActorEvent(event) &&
        !ActorPackets::SenderControls(packet.sender, static_cast<uint32_t>(argument), m_LocalUserID))
    {
        LogDropOnce(packet.sender, PACKET_GAME_EVENT, "names a character the sender does not control");
        return false;
    }
    bool applied = false;
    if (IsActorEvent(event))
        applied = ActorPackets::ReceiveEvent(event, argument);
    else if (event == GAME_EVENT_PICKUP_TYPE || event == GAME_EVENT_PICKUP_ENABLED || IsLevelEvent(event))
        applied = ReceiveMapObjectPacket(packet.data, packet.size);
    else
        applied = ReceiveFlowEvent(packet.sender, event, argument);
    if (applied && event == GAME_EVENT_MISSION_END)
        TakeMissionResults(std::move(results));
    // The other clients hear of a client's event; the character change is answered with the
    // entry's PLAYER_INFO instead.
    if (applied && m_Server && event != GAME_EVENT_CHANGE_CHARACTER)
        SendPacket(packet.data, packet.size, packet.sender, true);
    return applied;
}

bool NetworkManager::ReceiveFlowEvent(uint64_t sender, int32_t event, uint64_t argument)
{
    Game* game = Game::Get();
    switch (event)
    {
        case GAME_EVENT_LOADED:
        {
            // Only the host counts the loaded reports, each for its sender's entry.
            TableBoardEntry* entry = m_Server ? FindPlayer(sender) : nullptr;
            if (entry == nullptr)
                return false;
            if (entry->state == 3)
                entry->state = 4;
            return true;
        }
        case GAME_EVENT_START:
            // Play starts on a mission that has loaded here, never over the menu.
            if (game == nullptr || game->GetState() != Game::GS_WAITING_FOR_GAME)
            {
                KS_LOG(WARNING, NetworkManager::HandleGameEvent, 4, "%s",
                       "start event without a loaded mission dropped");
                return false;
            }
            if (argument <= static_cast<uint64_t>(kMaxDifficulty))
                game->SetDifficulty(static_cast<int32_t>(argument));
            game->ChangeState(Game::GS_GAME);
            return true;
        case GAME_EVENT_CHANGE_CHARACTER:
        {
            TableBoardEntry* entry = m_Server ? FindPlayer(sender) : nullptr;
            if (entry == nullptr)
                return false;
            if (!ChoosesInLobby(*entry))
            {
                LogDropOnce(sender, PACKET_GAME_EVENT, "a character change during its mission");
                return false;
            }
            ChangeCharacter(*entry, argument != 0);
            SendPlayerInfo(*entry);
            return true;
        }
        case GAME_EVENT_PLAYER_DISCONNECTED:
            if (m_Server || argument == m_LocalUserID)
                return false;
            KS_LOG(INFO, NetworkManager::HandleGameEvent, 2, "%s", "got player disconnection");
            RemoveClient(argument);
            return true;
        case GAME_EVENT_MISSION_END:
            if (game == nullptr)
                return false;
            if (!m_InGame)
            {
                // Joined while the mission ran: from the lobby page to the others' mission-end
                // page, which shows the outcome the host told.
                if (game->GetState() != Game::GS_MENU || GetMenuState() != GameGUI::MMS_LOBBY)
                    return false;
                if (ObjectiveSystem* objectives = ObjectiveSystem::Get())
                    objectives->TakeOutcome(argument != 0);
                SetMenuState(GameGUI::MMS_MISSION_END);
                return true;
            }
            game->RequestMissionEnd(argument != 0);
            return true;
        case GAME_EVENT_ENDING:
            // A waiting player follows only from the mission-end page it was shown.
            if (!m_InGame && (game == nullptr || game->GetState() != Game::GS_MENU ||
                              GetMenuState() != GameGUI::MMS_MISSION_END))
                return false;
            SetMenuState(GameGUI::MMS_ENDING);
            return true;
        case GAME_EVENT_WATCHING:
        {
            // Whom a waiting player watches matters to the host's respawn only.
            TableBoardEntry* entry = m_Server ? FindPlayer(sender) : nullptr;
            if (entry == nullptr)
                return false;
            entry->watching = static_cast<int32_t>(static_cast<uint32_t>(argument));
            KS_LOG(INFO, NetworkManager::HandleGameEvent, 3, "Client %" PRIx64 " is watching %i", sender,
                   entry->watching);
            return true;
        }
        default:
            return false; // codes without a meaning are ignored
    }
}

// --- Mission results -------------------------------------------------------------------------------

void NetworkManager::WriteMissionResults(BitStream& stream) const
{
    std::vector<MissionResult> results;
    Game* game = Game::Get();
    for (const TableBoardEntry& entry : m_TableBoard)
    {
        const PlayerSlot* slot =
            game != nullptr && entry.inMission ? game->FindPlayerSlotByNetID(entry.steamID) : nullptr;
        if (slot == nullptr || results.size() >= kMaxPlayers)
            continue;
        const auto clamp = [](int64_t value)
        { return static_cast<uint32_t>(std::clamp<int64_t>(value, 0, std::numeric_limits<uint32_t>::max())); };
        results.push_back({entry.steamID, clamp(slot->score), clamp(slot->kills)});
    }
    stream.WriteU8(static_cast<uint8_t>(results.size()));
    for (const MissionResult& result : results)
    {
        stream.WriteU64(result.player);
        stream.WriteU32(result.score);
        stream.WriteU32(result.kills);
    }
}

bool NetworkManager::ReadMissionResults(BitStream& in, std::vector<MissionResult>& results)
{
    results.clear();
    if (in.Remaining() == 0)
        return true;
    uint8_t count = 0;
    if (!in.ReadU8(count) || count > kMaxPlayers)
    {
        KS_LOG(WARNING, NetworkManager::ReadMissionResults, 1,
               "mission results for %u players, at most %zu: left out", unsigned(count), kMaxPlayers);
        return false;
    }
    for (uint8_t i = 0; i < count; ++i)
    {
        MissionResult result;
        if (!in.ReadU64(result.player) || !in.ReadU32(result.score) || !in.ReadU32(result.kills))
        {
            KS_LOG(WARNING, NetworkManager::ReadMissionResults, 2,
                   "mission results cut short after %u of %u players: left out", unsigned(i), unsigned(count));
            return false;
        }
        const bool twice = std::any_of(results.begin(), results.end(),
                                       [&](const MissionResult& r) { return r.player == result.player; });
        if (result.player == 0 || twice)
        {
            KS_LOG(WARNING, NetworkManager::ReadMissionResults, 3, "%s",
                   "mission results naming player 0 or a player twice: left out");
            return false;
        }
        results.push_back(result);
    }
    return true;
}

void NetworkManager::TakeMissionResults(std::vector<MissionResult> results)
{
    m_MissionResults = std::move(results);
    Game* game = Game::Get();
    if (game == nullptr)
        return;
    // This machine's own numbers are its own best; the others' are the host's, which heard them
    // last (a waiting player has no slots: its page reads the results).
    for (const MissionResult& result : m_MissionResults)
    {
        PlayerSlot* slot = result.player != m_LocalUserID ? game->FindPlayerSlotByNetID(result.player) : nullptr;
        if (slot == nullptr)
            continue;
        slot->score = result.score;
        slot->kills = static_cast<int32_t>(std::min<uint32_t>(result.kills, std::numeric_limits<int32_t>::max()));
    }
}

const NetworkManager::MissionResult* NetworkManager::FindMissionResult(uint64_t player) const
{
    for (const MissionResult& result : m_MissionResults)
    {
        if (result.player == player)
            return &result;
    }
    return nullptr;
}

bool NetworkManager::FindMissionNumbers(uint64_t player, int64_t& score, int32_t& kills) const
{
    Game* game = Game::Get();
    if (const PlayerSlot* slot = game != nullptr ? game->FindPlayerSlotByNetID(player) : nullptr)
    {
        score = slot->score;
        kills = slot->kills;
        return true;
    }
    if (const MissionResult* result = FindMissionResult(player))
    {
        score = result->score;
        kills = static_cast<int32_t>(std::min<uint32_t>(result->kills, std::numeric_limits<int32_t>::max()));
        return true;
    }
    return false;
}

void NetworkManager::ChangeCharacter(TableBoardEntry& entry, bool next)
{
    Game* game = Game::Get();
    const bool deathmatch = game != nullptr && game->GetGameMode() == Game::GM_DEATHMATCH;
    constexpr int32_t first = PlayerSlot::kFirstPlayer;
    constexpr int32_t count = PlayerSlot::kRandom - PlayerSlot::kFirstPlayer + 1; // 96..105
    // Every character and variant is tried at most once; the last tried stands when all clash.
    for (int32_t tries = 0; tries < 3 * count; ++tries)
    {
        bool change = true;
        if (deathmatch)
        {
            entry.variant = static_cast<int8_t>(entry.variant + 1);
            change = entry.variant >= 3 || entry.character == PlayerSlot::kRandom;
            if (change)
                entry.variant = 0;
        }
        if (change)
        {
            int32_t index = std::clamp<int32_t>(entry.character, first, PlayerSlot::kRandom) - first;
            index = (index + (next ? 1 : count - 1)) % count;
            entry.character = static_cast<int8_t>(first + index);
        }
        if (!ChoiceClashes(entry.steamID, entry.character, entry.team, entry.variant))
            return;
    }
}

bool NetworkManager::ChoiceClashes(uint64_t steamID, int8_t character, int8_t team, int8_t variant) const
{
    if (character == PlayerSlot::kRandom)
        return false;
    const Game* game = Game::Get();
    const bool deathmatch = game != nullptr && game->GetGameMode() == Game::GM_DEATHMATCH;
    for (const TableBoardEntry& other : m_TableBoard)
    {
        if (other.steamID == steamID || other.character != character)
            continue;
        if (deathmatch ? other.variant == variant : other.team == team)
            return true;
    }
    return false;
}

bool NetworkManager::IsStartPending(uint64_t steamID) const
{
    return m_InGame && std::find(m_StartedPlayers.begin(), m_StartedPlayers.end(), steamID) != m_StartedPlayers.end();
}

bool NetworkManager::ChoosesInLobby(const TableBoardEntry& entry) const
{
    return !entry.inMission && !IsStartPending(entry.steamID);
}

bool NetworkManager::KeepHostsWord(const TableBoardEntry& current, TableBoardEntry& claim) const
{
    TableBoardEntry taken = claim;
    if (ChoosesInLobby(current))
    {
        // Joined and ready come and go; the mission's states come only with a start.
        if (taken.state > 2)
            taken.state = current.state <= 2 ? current.state : 1;
        taken.inMission = false;
        if (ChoiceClashes(taken.steamID, taken.character, taken.team, taken.variant))
        {
            taken.character = current.character;
            taken.team = current.team;
            taken.variant = current.variant;
        }
    }
    else
    {
        // The mission was started with this character and side. Its states go forward only:
        // started with the start, loaded with the loaded report (game event 0).
        const bool pending = IsStartPending(current.steamID);
        taken.character = current.character;
        taken.team = current.team;
        taken.variant = current.variant;
        taken.inMission = current.inMission || (pending && claim.inMission);
        const bool started = pending && claim.state == 3 && current.state <= 3;
        if (claim.state != current.state && !started)
            taken.state = current.state;
    }
    const bool kept = taken.state != claim.state || taken.character != claim.character || taken.team != claim.team ||
                      taken.variant != claim.variant || taken.inMission != claim.inMission;
    claim = taken;
    return kept;
}

// --- INIT_GAME and the start ------------------------------------------------------------------------

void NetworkManager::StartGame()
{
    if (!m_Server)
    {
        KS_LOG(WARNING, NetworkManager::StartGame, 1, "%s", "StartGame: only the host starts a mission");
        return;
    }
    if (Keystone::Online::Matchmaking* matchmaking = GetMatchmaking(); matchmaking != nullptr && m_LobbyID != 0)
        matchmaking->SetLobbyData(m_LobbyID, "ingame", "true");
    if (TableBoardEntry* local = GetLocalPlayer())
    {
        local->inMission = true;
        local->state = 3;
        SendPlayerInfo(*local);
    }
    m_InGame = true;
    m_MissionResults.clear();
    m_StartedPlayers.clear();
    for (TableBoardEntry& entry : m_TableBoard)
    {
        m_StartedPlayers.push_back(entry.steamID);
        // Loaded counts from this start's report on: a state left from an earlier mission must
        // not start this one before that player loaded.
        entry.state = 3;
    }
    KS_LOG(INFO, NetworkManager::StartGame, 2, "StartGame with %d players", static_cast<int32_t>(m_TableBoard.size()));
    Game* game = Game::Get();
    if (game != nullptr)
    {
        // The clients load the list's entry by its name: the scene is that entry's. A random
        // choice is settled before any slot is handed out (settling twice changes nothing).
        if (const MapListEntry* entry = game->GetCurrentMapEntry())
            game->SetSceneName(entry->name);
        game->ResolveRandomCharacters();
        InitGameSend(game->GetSceneName());
        game->Set("GameType", Keystone::SValue::FromInt(Game::kGameTypeNetwork));
        game->ChangeState(Game::GS_LOADING);
    }
    UpdateGameDescription();
}

void NetworkManager::InitGameSend(const std::string& scene)
{
    Game* game = Game::Get();
    const int32_t difficulty = game != nullptr ? game->GetDifficulty() : 0;
    const uint32_t map = game != nullptr ? game->GetCurrentMapIndex() : 0;
    KS_LOG(INFO, NetworkManager::InitGameSend, 1, "InitGameSend -> %s [map=%u | lvl=%d]", scene.c_str(), map,
           difficulty);
    BitStream packet = BitStream::BeginPacket(PACKET_INIT_GAME);
    packet.WriteU32(static_cast<uint32_t>(difficulty));
    packet.WriteU32(map);
    packet.WriteString(scene);
    SendPacket(packet);
}

bool NetworkManager::HandleInitGame(const ReceivedPacket& packet)
{
    BitStream in(packet.data, packet.size);
    in.ReadBits(8);
    uint32_t difficulty = 0;
    uint32_t map = 0;
    std::string scene;
    if (!in.ReadU32(difficulty) || !in.ReadU32(map) || !in.ReadString(scene))
    {
        KS_LOG(WARNING, NetworkManager::HandleInitGame, 1, "INIT_GAME of %zu bytes cut short, dropped", packet.size);
        LeaveUnplayableMission();
        return false;
    }
    Game* game = Game::Get();
    if (game == nullptr)
        return false;
    // The mission must be one of this machine's list, under that entry's own scene. One that is
    // not cannot be played here: the host would wait for this machine's loaded report forever.
    const std::vector<MapListEntry>& list = game->GetMapList();
    if (difficulty > static_cast<uint32_t>(kMaxDifficulty) || map >= list.size() || list[map].name != scene)
    {
        KS_LOG(WARNING, NetworkManager::HandleInitGame, 2,
               "INIT_GAME dropped: difficulty %u, map %u of %zu or its scene does not match", difficulty, map,
               list.size());
        LeaveUnplayableMission();
        return false;
    }
    KS_LOG(INFO, NetworkManager::HandleInitGame, 3, "InitGameReceive -> %s [map=%u | lvl=%u]", scene.c_str(), map,
           difficulty);
    game->SetDifficulty(static_cast<int32_t>(difficulty));
    game->Set("GameType", Keystone::SValue::FromInt(Game::kGameTypeNetwork));
    game->SetCurrentMapIndex(map);
    game->SetSceneName(scene);
    game->ChangeState(Game::GS_LOADING);
    if (TableBoardEntry* local = GetLocalPlayer())
    {
        local->inMission = true;
        local->state = 3;
        SendPlayerInfo(*local);
    }
    m_InGame = true;
    m_MissionResults.clear();
    return true;
}

void NetworkManager::LeaveUnplayableMission()
{
    // Only a client's own host starts its missions; the host hears the DISCONNECT and starts
    // without this machine.
    if (m_Server || !IsClientConnected())
        return;
    KS_LOG(WARNING, NetworkManager::LeaveUnplayableMission, 1, "%s",
           "the host's mission is not one this game has: leaving the lobby");
    Disconnect();
    Game* game = Game::Get();
    if (game != nullptr && game->GetState() == Game::GS_MENU && GetMenuState() == GameGUI::MMS_LOBBY)
        SetMenuState(GameGUI::MMS_JOIN_GAME);
    else
    {
        SetMenuState(GameGUI::MMS_MENU);
        if (game != nullptr && game->GetState() != Game::GS_MENU)
            game->ChangeState(Game::GS_MENU);
    }
    ClosePopup();
    ShowPopup("MissionNotAvailable", false, nullptr);
}

void NetworkManager::UpdateGameFlow(uint64_t stepUs)
{
    Game* game = Game::Get();
    if (game == nullptr)
        return;
    if (game->GetState() == Game::GS_WAITING_FOR_GAME && m_Server)
        UpdateMissionStart();
    else if (game->GetState() == Game::GS_GAME && game->IsNetworkGame() && (m_Server || IsClientConnected()))
    {
        m_ValueTimerUs += stepUs;
        if (m_ValueTimerUs > kValueIntervalUs)
        {
            m_ValueTimerUs = 0;
            SendChangedValues();
        }
    }
}

void NetworkManager::UpdateMissionStart()
{
    Game* game = Game::Get();
    TableBoardEntry* host = GetLocalPlayer();
    if (game == nullptr || host == nullptr)
        return;
    host->state = 4;
    // Everyone the mission started with must have loaded; a player who left since is not waited
    // for (the count of the start alone would never be reached).
    for (const uint64_t id : m_StartedPlayers)
    {
        const TableBoardEntry* entry = FindPlayer(id);
        if (entry != nullptr && entry->state != 4)
            return;
    }
    KS_LOG(INFO, NetworkManager::UpdateMissionStart, 1, "%s", "every player loaded: the mission starts");
    const bool alone = m_TableBoard.size() <= 1;
    const int32_t hostLives = game->IsSurvivalMode() && alone ? 1 : kStartLives;
    const Keystone::Vector3 hostPlace = SpawnPoint();
    const int32_t hostID = game->SetupPlayerSlot(0, kControllerLocal, host->character, host->team, host->variant,
                                                 hostPlace, hostLives, 0, m_LocalUserID);
    game->SetLocalPlayer(hostID, 0);
    SendPlayerSlot(m_LocalUserID, hostID, host->character, host->team, host->variant, hostPlace, kStartLives, 0);
    int32_t slot = 1;
    for (const TableBoardEntry& entry : m_TableBoard)
    {
        if (entry.steamID == m_LocalUserID || !entry.inMission || slot >= Game::kPlayerSlotCount)
            continue;
        const Keystone::Vector3 place = SpawnPoint();
        const int32_t id = game->SetupPlayerSlot(slot, kControllerRemote, entry.character, entry.team, entry.variant,
                                                 place, kStartLives, 0, entry.steamID);
        SendPlayerSlot(entry.steamID, id, entry.character, entry.team, entry.variant, place, kStartLives, slot);
        ++slot;
    }
    m_StartedPlayers.clear();
    SendGameEvent(GAME_EVENT_START, static_cast<uint64_t>(std::max(game->GetDifficulty(), 0)));
    game->ChangeState(Game::GS_GAME);
}

// --- PLAYER_SLOT ------------------------------------------------------------------------------------

void NetworkManager::SendPlayerSlot(uint64_t steamID, int32_t characterID, int32_t character, int32_t team,
                                    int32_t variant, const Keystone::Vector3& position, int32_t lives, int32_t slot)
{
    BitStream packet = BitStream::BeginPacket(PACKET_PLAYER_SLOT);
    packet.WriteU32(static_cast<uint32_t>(characterID));
    packet.WriteU64(steamID);
    packet.WriteU8(static_cast<uint8_t>(character));
    packet.WriteU8(static_cast<uint8_t>(team));
    packet.WriteU8(static_cast<uint8_t>(variant));
    packet.WriteFloat(position.x);
    packet.WriteFloat(position.y);
    packet.WriteFloat(position.z);
    packet.WriteU32(static_cast<uint32_t>(lives));
    packet.WriteU32(static_cast<uint32_t>(slot));
    SendPacket(packet);
}

bool NetworkManager::HandlePlayerSlot(const ReceivedPacket& packet)
{
    BitStream in(packet.data, packet.size);
    in.ReadBits(8);
    uint32_t characterID = 0;
    uint64_t steamID = 0;
    uint8_t character = 0;
    uint8_t team = 0;
    uint8_t variant = 0;
    Keystone::Vector3 position;
    uint32_t lives = 0;
    uint32_t slot = 0;
    if (!in.ReadU32(characterID) || !in.ReadU64(steamID) || !in.ReadU8(character) || !in.ReadU8(team) ||
        !in.ReadU8(variant) || !in.ReadFloat(position.x) || !in.ReadFloat(position.y) || !in.ReadFloat(position.z) ||
        !in.ReadU32(lives) || !in.ReadU32(slot))
    {
        KS_LOG(WARNING, NetworkManager::HandlePlayerSlot, 1, "PLAYER_SLOT of %zu bytes cut short, dropped",
               packet.size);
        return false;
    }
    const bool finite = std::isfinite(position.x) && std::isfinite(position.y) && std::isfinite(position.z);
    if (slot >= static_cast<uint32_t>(Game::kPlayerSlotCount) || character < PlayerSlot::kFirstPlayer ||
        character > PlayerSlot::kRandom || team > kMaxTeam || variant > kMaxVariant || !finite || lives > kMaxLives ||
        characterID == 0 || characterID > 0x7FFFFFFFu)
    {
        KS_LOG(WARNING, NetworkManager::HandlePlayerSlot, 2,
               "PLAYER_SLOT dropped: slot %u, character %u, team %u, variant %u, lives %u or id %u out of range",
               slot, unsigned(character), unsigned(team), unsigned(variant), lives, characterID);
        return false;
    }
    Game* game = Game::Get();
    if (game == nullptr)
        return false;
    const auto index = static_cast<int32_t>(slot);
    const auto id = static_cast<int32_t>(characterID);
    // The same slot told twice (a repeated packet) makes one character.
    const PlayerSlot& current = game->GetPlayerSlot(index);
    if (Alive(current.character) && current.character->GetNetworkID() == id)
        return true;
    const bool local = steamID == m_LocalUserID;
    game->SetupPlayerSlot(index, local ? kControllerLocal : kControllerRemote, character, team, variant, position,
                          static_cast<int32_t>(lives), id, steamID);
    if (local)
        game->SetLocalPlayer(id, index);
    RaiseNextNetworkID(characterID);
    return true;
}

// --- TABLEBOARD_VALUE -------------------------------------------------------------------------------

void NetworkManager::SendTableBoardValue(int32_t characterID, int32_t kind, float value)
{
    BitStream packet = BitStream::BeginPacket(PACKET_TABLEBOARD_VALUE);
    packet.WriteU32(static_cast<uint32_t>(characterID));
    packet.WriteU8(static_cast<uint8_t>(kind));
    packet.WriteFloat(value);
    SendPacket(packet);
}

void NetworkManager::SendChangedValues()
{
    Game* game = Game::Get();
    if (game == nullptr || m_LocalUserID == 0)
        return;
    for (int32_t i = 0; i < Game::kPlayerSlotCount; ++i)
    {
        const PlayerSlot& slot = game->GetPlayerSlot(i);
        if (slot.ownerId != m_LocalUserID || !Alive(slot.character))
            continue;
        const float values[3] = {static_cast<float>(std::max<int64_t>(slot.score, 0)),
                                 static_cast<float>(std::max(slot.kills, 0)), slot.ultraCharge};
        for (int32_t kind = 0; kind < 3; ++kind)
        {
            if (values[kind] == m_SentValues[kind])
                continue;
            m_SentValues[kind] = values[kind];
            SendTableBoardValue(slot.character->GetNetworkID(), kind, values[kind]);
        }
        return;
    }
}

bool NetworkManager::HandleTableBoardValue(const ReceivedPacket& packet)
{
    BitStream in(packet.data, packet.size);
    in.ReadBits(8);
    uint32_t characterID = 0;
    uint8_t kind = 0;
    float value = 0.0f;
    if (!in.ReadU32(characterID) || !in.ReadU8(kind) || !in.ReadFloat(value))
    {
        KS_LOG(WARNING, NetworkManager::HandleTableBoardValue, 1, "TABLEBOARD_VALUE of %zu bytes cut short, dropped",
               packet.size);
        return false;
    }
    if (!std::isfinite(value))
    {
        KS_LOG(WARNING, NetworkManager::HandleTableBoardValue, 2, "%s",
               "TABLEBOARD_VALUE with a value that is not finite dropped");
        return false;
    }
    Game* game = Game::Get();
    PlayerSlot* slot = game != nullptr ? game->FindPlayerSlotByOwner(static_cast<int32_t>(characterID)) : nullptr;
    if (slot == nullptr)
    {
        KS_LOG(WARNING, NetworkManager::HandleTableBoardValue, 3, "%s", "!warning: player not found in tableboard.");
        return false;
    }
    // A player reports its own values only.
    if (m_Server && slot->ownerId != packet.sender)
    {
        LogDropOnce(packet.sender, PACKET_TABLEBOARD_VALUE, "another player's value");
        return false;
    }
    switch (kind)
    {
        case VALUE_SCORE:
            slot->score = static_cast<int64_t>(std::clamp(value, 0.0f, kMaxCount));
            break;
        case VALUE_KILLS:
            slot->kills = static_cast<int32_t>(std::clamp(value, 0.0f, kMaxCount));
            break;
        case VALUE_ULTRA:
            slot->ultraCharge = std::clamp(value, 0.0f, 100.0f);
            break;
        default:
            return false; // other kinds are ignored
    }
    if (m_Server)
        SendPacket(packet.data, packet.size, packet.sender, true);
    return true;
}

// --- Respawns ---------------------------------------------------------------------------------------

void NetworkManager::RespawnPlayers()
{
    Game* game = Game::Get();
    if (!m_Server || game == nullptr)
        return;
    game->CountPlayers();
    const int32_t mode = game->GetGameMode();
    // The place a slot comes back: beside the player its owner watched while waiting, while that
    // one lives; else where the party last saw it, else the origin. In the versus modes a random
    // checkpoint's point instead when there is one.
    auto place = [&](int32_t index, int32_t watching)
    {
        Keystone::Vector3 position =
            game->IsPositionKnown(index) ? game->GetLastKnownPosition(index) : Keystone::Vector3{};
        if (const Character* watched = WatchedPlayerCharacter(watching))
            position = watched->GetPos();
        if (mode >= Game::GM_DEATHMATCH && mode <= Game::GM_CTF)
        {
            if (Checkpoint* checkpoint = GetRandomCheckpoint())
                position = GetRandomPointInArea(*checkpoint);
        }
        return position;
    };
    const int32_t localIndex = game->GetLocalPlayerSlot();
    if (localIndex >= 0 && localIndex < Game::kPlayerSlotCount)
    {
        PlayerSlot& slot = game->GetPlayerSlot(localIndex);
        const TableBoardEntry* host = GetLocalPlayer();
        if (host != nullptr && slot.IsOccupied() && !Alive(slot.character) && slot.CanRespawn())
        {
            const Keystone::Vector3 position = place(localIndex, host->watching);
            const int32_t id = game->SetupPlayerSlot(localIndex, kControllerLocal, host->character, host->team,
                                                     host->variant, position, slot.lives, 0, m_LocalUserID);
            if (id != 0)
            {
                game->SetLocalPlayer(id, localIndex);
                SendPlayerSlot(m_LocalUserID, id, host->character, host->team, host->variant, position, slot.lives,
                               localIndex);
            }
        }
    }
    for (const TableBoardEntry& entry : m_TableBoard)
    {
        if (entry.steamID == m_LocalUserID || !entry.inMission)
            continue;
        int32_t index = -1;
        for (int32_t i = 0; i < Game::kPlayerSlotCount && index < 0; ++i)
        {
            if (game->GetPlayerSlot(i).ownerId == entry.steamID)
                index = i;
        }
        if (index < 0)
        {
            KS_LOG(ERROR, NetworkManager::RespawnPlayers, 1, "Error, client [%" PRIx64 "] not found on player boards",
                   entry.steamID);
            continue;
        }
        PlayerSlot& slot = game->GetPlayerSlot(index);
        if (!slot.IsOccupied() || Alive(slot.character) || !slot.CanRespawn())
            continue;
        const Keystone::Vector3 position = place(index, entry.watching);
        const int32_t id = game->SetupPlayerSlot(index, kControllerRemote, entry.character, entry.team, entry.variant,
                                                 position, slot.lives, 0, entry.steamID);
        if (id != 0)
            SendPlayerSlot(entry.steamID, id, entry.character, entry.team, entry.variant, position, slot.lives, index);
    }
}
