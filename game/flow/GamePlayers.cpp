// The player slots (filling, spawning, respawning, the lost mission) and the mission list
// (building it from the scripts, choosing the current mission, ending it).
#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "engine/kernel/Format.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Random.h"
#include "engine/scene/Camera.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "engine/script/ScriptManager.h"
#include "game/actors/Player.h"
#include "game/flow/AchievementsManager.h"
#include "game/flow/Game.h"
#include "game/frontend/GameGUI.h"
#include "game/map/Map.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

namespace
{

bool Alive(const Character* c)
{
    return c != nullptr && !c->IsDeleted();
}

} // namespace

// --- Slots -------------------------------------------------------------------------------------------

int32_t Game::CountPlayers()
{
    // The result is kept in m_PlayerCount, which AllPlayersDown and ResetPlayerSlots read without
    // counting again, so a change of occupancy needs a new call. A dead player's occupied slot
    // still counts.
    int32_t count = 0;
    for (int32_t i = 0; i < kPlayerSlotCount; ++i)
        count += m_PlayerSlots[i].IsOccupied() ? 1 : 0;
    m_PlayerCount = count;
    return count;
}

int32_t Game::GetPlayerSlotIndex(const Character* character) const
{
    // Slots without a character hold null, so a null argument would otherwise be compared equal to
    // one of them.
    if (character == nullptr)
        return -1;
    for (int32_t i = 0; i < kPlayerSlotCount; ++i)
    {
        if (m_PlayerSlots[i].character == character && !character->IsDeleted())
            return i;
    }
    return -1;
}

// Fills a slot and spawns its character. It returns 0, with the slot untouched, for an index out
// of range or for a new spawn (networkID 0) when the slot cannot respawn; a given ID skips that
// check. A character type below kFirstPlayer is replaced by one derived from the slot index.
int32_t Game::SetupPlayerSlot(int32_t slotIndex, int32_t inputDevice, int32_t characterType, int32_t team,
                              int32_t modelVariation, const Vector3& pos, int32_t lives, int32_t networkID,
                              uint64_t ownerId)
{
    if (slotIndex < 0 || slotIndex >= kPlayerSlotCount)
        return 0;
    PlayerSlot& slot = m_PlayerSlots[slotIndex];
    if (m_GameMode == GM_COOPERATIVE || IsSurvivalMode())
        team = 1;
    if (networkID == 0 && !slot.CanRespawn())
        return 0;
    // A slot given its character is in play: the respawn time its last death set here is spent
    // (a client's copy of another player comes back when that player's machine says so, by its
    // clock, not this one's).
    slot.respawnTimeUs = 0;
    // The fields are stored before the spawn because SpawnPlayerCharacter reads the team, model
    // variation, device and type from the slot.
    slot.team = team;
    slot.lives = lives;
    slot.modelVariation = modelVariation;
    slot.inputDevice = inputDevice;
    slot.characterType = characterType >= PlayerSlot::kFirstPlayer ? characterType
                                                                   : PlayerSlot::kFirstPlayer + (slotIndex & 9);
    const int32_t id = SpawnPlayerCharacter(pos, slotIndex, networkID);
    if (ownerId != 0)
        slot.ownerId = ownerId;
    CountPlayers();
    return id;
}

// Makes the player from the class prototype and links it to the slot, whose index the caller must
// have checked. The ID is returned even when no character could be made, so success shows in
// slot.character and not in the result.
int32_t Game::SpawnPlayerCharacter(const Vector3& pos, int32_t slotIndex, int32_t networkID)
{
    PlayerSlot& slot = m_PlayerSlots[slotIndex];
    slot.ultraCharge = 0.0f;
    slot.character = nullptr;
    SceneManager* scenes = SceneManager::Get();
    Scene* scene = scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
    PluginNode* prototype = Plugins::Get(ClassKeys::Player);
    auto* player = scene != nullptr && prototype != nullptr ? dynamic_cast<Player*>(prototype->Create()) : nullptr;
    if (networkID == 0)
    {
        NetworkManager* network = NetworkManager::Get();
        networkID = network != nullptr ? static_cast<int32_t>(network->TakeNextNetworkID()) : 1;
    }
    if (player == nullptr)
        return networkID;
    const bool playable = slot.characterType >= PlayerSlot::kFirstPlayer && slot.characterType <= PlayerSlot::kLastPlayer;
    // The script text runs first and the setters after it, so the setters' values are the ones
    // that last. The printed position keeps six significant digits, 1234.567 becoming 1234.57, and
    // SetPosValue then puts the exact one in place.
    const std::string init = Format("Pos = \"(%g,%g,%g)\"\nCreatureType = %i\n"
                                    "PhysicBody = gPhysicManager.Player\nPhysicBody.ColGroup=8\nPhysicBody.ColMask=63\n%s",
                                    pos.x, pos.y, pos.z, slot.characterType,
                                    playable ? "" : "Model = nil; Weapon = nil");
    player->SetName("Player");
    if (ScriptManager* scripts = ScriptManager::Get())
        scripts->RunNow(init.c_str(), player);
    player->SetPosValue(pos);
    player->Set("TeamID", SValue::FromInt(slot.team));
    player->Set("ModelVariation", SValue::FromInt(slot.modelVariation));
    player->Set("Saveable", SValue::FromBool(false));
    if (m_GameCamera != nullptr)
    {
        float yaw = 0.0f;
        float pitch = 0.0f;
        float roll = 0.0f;
        QuaternionToEuler(m_GameCamera->GetRot(), &yaw, &pitch, &roll);
        player->SetHeading(yaw);
    }
    player->SetNetworkID(networkID);
    player->SetController(slot.inputDevice);
    player->SetPlayerSlot(&slot);
    slot.character = player;
    scene->AddObject(player);
    return networkID;
}

void Game::ResetPlayerSlots()
{
    for (int32_t i = 0; i < kPlayerSlotCount; ++i)
    {
        PlayerSlot& slot = m_PlayerSlots[i];
        slot.ResetScores();
        slot.respawnTimeUs = 0;
        slot.inputDevice = 4;
        slot.lives = 3;
        slot.characterType = PlayerSlot::kEmpty;
    }
    // Must follow the loop, which would put the 3 lives back. The player count is the one
    // CountPlayers last stored.
    if (IsSurvivalMode() && (!IsNetworkGame() || m_PlayerCount <= 1))
        m_PlayerSlots[m_LocalPlayerSlot].lives = 1;
}

uint64_t Game::GetRespawnTimeLeft(uint64_t clockUs, const PlayerSlot& slot)
{
    // The comparison comes first because the unsigned difference would wrap once the time has
    // passed: clock 4,000,000 against 10,000,000 leaves 6,000,000, and clock 11,000,000 leaves 0.
    return clockUs < slot.respawnTimeUs ? slot.respawnTimeUs - clockUs : 0;
}

void Game::UpdateRespawns()
{
    CountPlayers();
    PlayerSlot& local = m_PlayerSlots[m_LocalPlayerSlot];
    if (IsNetworkGame())
    {
        NetworkManager* network = NetworkManager::Get();
        // A client returns here and so skips the mission-end check below as well: in a network
        // game this method leaves respawns and defeat to the host.
        if (network == nullptr || !network->IsServer())
            return;
        for (int32_t i = 0; i < kPlayerSlotCount; ++i)
        {
            if (m_PlayerSlots[i].IsOccupied() && !Alive(m_PlayerSlots[i].character))
            {
                network->RespawnLocalPlayer();
                break;
            }
        }
    }
    else if (local.IsOccupied() && Map::FindGameActor(m_LocalPlayerID) == nullptr && local.CanRespawn())
    {
        // Only a slot a player holds comes back (a game started by hand has none), where party
        // tracking last saw it (the origin when it never did).
        const Vector3 place = IsPositionKnown(m_LocalPlayerSlot) ? GetLastKnownPosition(m_LocalPlayerSlot) : Vector3{};
        // Network ID 0 makes the spawn take a fresh ID. SetLocalPlayer must learn it, or the next
        // update would look for the old character, miss it and could spawn again.
        const int32_t id = SetupPlayerSlot(0, local.inputDevice, local.characterType, local.team, local.modelVariation,
                                           place, local.lives, 0, 0);
        SetLocalPlayer(id, 0);
    }
    if (AllPlayersDown())
        RequestMissionEnd(false);
}

// Alone or offline, a player who can still respawn keeps the mission going. With two or more in a
// network game only living characters count: if both are dead the mission is lost whatever lives
// they have left. UpdateRespawns refreshes the player count before it calls this.
bool Game::AllPlayersDown()
{
    if (!IsNetworkGame() || m_PlayerCount <= 1)
    {
        const PlayerSlot& local = m_PlayerSlots[m_LocalPlayerSlot];
        return !Alive(local.character) && !local.CanRespawn();
    }
    for (int32_t i = 0; i < kPlayerSlotCount; ++i)
    {
        if (m_PlayerSlots[i].IsOccupied() && Alive(m_PlayerSlots[i].character))
            return false;
    }
    return true;
}

// Offline the local choice alone is drawn. In a network game the shared board is filled in place,
// so a character drawn for one entry counts as taken for the entries after it.
void Game::ResolveRandomCharacters()
{
    KS_LOG(DEBUG, Game::ResolveRandomCharacters, 6, "%s", "resolving random characters");
    if (!IsNetworkGame())
    {
        if (m_LocalCharacterChoice != PlayerSlot::kRandom)
            return;
        const int32_t count = PlayerSlot::kLastPlayer - PlayerSlot::kFirstPlayer + 1;
        m_LocalCharacterChoice = PlayerSlot::kFirstPlayer + static_cast<int32_t>(Random() % count);
        m_PlayerSlots[m_LocalPlayerSlot].characterType = m_LocalCharacterChoice;
        return;
    }
    NetworkManager* network = NetworkManager::Get();
    if (!network)
        return;
    using Entry = NetworkManager::TableBoardEntry;
    std::vector<Entry>& board = network->GetTableBoard();
    // Two players may share a character only when they differ on the side: the team (in
    // deathmatch the character's second choice).
    const bool byVariant = m_GameMode == GM_DEATHMATCH;
    auto side = [byVariant](const Entry& entry) { return byVariant ? entry.variant : entry.team; };
    for (Entry& entry : board)
    {
        if (entry.character != PlayerSlot::kRandom)
            continue;
        // With 96 and 98 taken on a side, free holds 97, 99, 100, 101, 102 and 103; a draw of 8
        // gives index 8 % 6 = 2, character 100.
        std::vector<int8_t> free;
        // The ninth character is the local game's alone: a network game picks among 96..103.
        for (int32_t c = PlayerSlot::kFirstPlayer; c < PlayerSlot::kLastPlayer; ++c)
        {
            bool taken = false;
            for (const Entry& other : board)
                taken = taken || (other.character == c && side(other) == side(entry));
            if (!taken)
                free.push_back(static_cast<int8_t>(c));
        }
        if (free.empty())
        {
            // More players on one side than characters: a repeat beats an unresolved choice.
            KS_LOG(WARNING, Game::ResolveRandomCharacters, 6, "%s",
                   "every character is taken on this side; picking one already taken");
            for (int32_t c = PlayerSlot::kFirstPlayer; c < PlayerSlot::kLastPlayer; ++c)
                free.push_back(static_cast<int8_t>(c));
        }
        entry.character = free[static_cast<std::size_t>(Random()) % free.size()];
        network->SendPlayerInfo(entry);
    }
    for (const Entry& entry : board)
    {
        if (entry.steamID != network->GetLocalUserID())
            continue;
        m_LocalCharacterChoice = entry.character;
        m_PlayerSlots[m_LocalPlayerSlot].characterType = m_LocalCharacterChoice;
    }
}

// --- Mission list ------------------------------------------------------------------------------------

void Game::SetMapList(const StructValue& table)
{
    // Keys 1, 3, 5 and so on hold names, and the key after each holds its mode letters; the first
    // missing odd key ends the list. The counters start at zero with each call, so the numbering
    // follows the table's order.
    m_MapList.clear();
    struct Letter
    {
        int32_t mode;
        int32_t counter;
    };
    std::map<char, Letter> letters = {{'C', {GM_COOPERATIVE, 0}}, {'D', {GM_DEATHMATCH, 0}},
                                      {'T', {GM_TEAM_DEATHMATCH, 0}}, {'F', {GM_CTF, 0}},
                                      {'S', {GM_SURVIVAL, 0}}, {'X', {GM_TIMED_SURVIVAL, 0}}};
    for (int32_t k = 1;; k += 2)
    {
        const SValue* name = table.Get(std::to_string(k));
        if (name == nullptr)
            break;
        MapListEntry entry;
        if (const SValue* modes = table.Get(std::to_string(k + 1)))
        {
            for (const char c : modes->ToStdString())
            {
                // Another character is a mode-0 letter with a counter of its own.
                Letter& letter = letters.try_emplace(c, Letter{GM_COOPERATIVE, 0}).first->second;
                entry.modeMask |= 1u << letter.mode;
                if (letter.mode == GM_COOPERATIVE)
                {
                    // Campaign entries come in groups of three: the eighth has counter 7, so kind
                    // 2 and number 1. Each letter overwrites kind and number, so with several the
                    // last one decides, while modeMask collects them all.
                    entry.kind = letter.counter / 3;
                    entry.number = letter.counter % 3;
                }
                else
                {
                    entry.kind = letter.mode == GM_SURVIVAL ? 3 : 4;
                    entry.number = letter.counter;
                }
                ++letter.counter;
            }
        }
        entry.name = name->ToStdString();
        m_MapList.push_back(std::move(entry));
    }
    if (m_GUI != nullptr)
        m_GUI->SetLobbyMaps(m_MapList);
}

const MapListEntry* Game::GetCurrentMapEntry() const
{
    // An empty list, or an index left past the end of a shorter new one, gives null, which callers
    // must check.
    return m_CurrentMapIndex < m_MapList.size() ? &m_MapList[m_CurrentMapIndex] : nullptr;
}

int32_t Game::GetLeaderboardKind() const
{
    // The two survival modes are settled by the game mode, because an entry's kind comes from its
    // last letter and may belong to another mode.
    if (m_GameMode == GM_SURVIVAL)
        return 3;
    if (m_GameMode == GM_TIMED_SURVIVAL)
        return 4;
    const MapListEntry* entry = GetCurrentMapEntry();
    return entry != nullptr ? entry->kind : 0;
}

int32_t Game::GetCurrentMapNumber() const
{
    const MapListEntry* entry = GetCurrentMapEntry();
    return entry != nullptr ? entry->number : 0;
}

void Game::SetCurrentMapIndex(uint32_t index)
{
    // The index one past the end wraps to 0 so that stepping forward cycles; a larger one stops at
    // the last entry. With five entries, 5 gives 0 and 7 gives 4.
    const auto count = static_cast<uint32_t>(m_MapList.size());
    if (count == 0 || index == count)
        m_CurrentMapIndex = 0;
    else
        m_CurrentMapIndex = std::min(index, count - 1);
}

void Game::SetFirstMap()
{
    SetCurrentMapIndex(0);
    const std::size_t count = m_MapList.size();
    const uint32_t bit = 1u << (static_cast<uint32_t>(m_GameMode) & 31u);
    // Steps forward from entry 0 until one offers the mode. The number of tries bounds the search,
    // since the index wraps around and would otherwise circle without end.
    for (std::size_t tries = 0; tries <= count && count > 0; ++tries)
    {
        if ((m_MapList[m_CurrentMapIndex].modeMask & bit) != 0)
            return;
        SetCurrentMapIndex(m_CurrentMapIndex + 1);
    }
    m_CurrentMapIndex = 0;
    KS_LOG(ERROR, Game::SetFirstMap, 7, "%s", "Can't find any maps for this game mode");
}

void Game::EndMission(bool won)
{
    // In GS_MENU the mission is already over, so a second call neither sends the event nor informs
    // the achievements again.
    if (m_State == GS_MENU)
        return;
    NetworkManager* network = NetworkManager::Get();
    if (IsNetworkGame() && network != nullptr && network->IsServer())
        network->SendGameEvent(NetworkManager::GAME_EVENT_MISSION_END, won ? 1 : 0);
    AchievementsManager& achievements = AchievementsManager::Get();
    const MapListEntry* entry = GetCurrentMapEntry();
    if (IsSurvivalMode())
        achievements.OnSurvivalEnd();
    else if (m_GameMode == GM_COOPERATIVE && entry != nullptr)
        achievements.OnCampaignMissionEnd(won, entry->kind, entry->number);
    // Character camera paths: the run on the path-flying node ends with the mission.
    StopCharacterCameraPath();
    ChangeState(GS_MENU);
    // Kind 2, number 2 is the ninth campaign entry (2 * 3 + 2 = 8, counted from 0). Where the
    // campaign stat exists, its nine low bits must also be set: 0x1FF passes, while 0x1FE leads to
    // the ordinary mission-end menu.
    bool ending = m_GameMode == GM_COOPERATIVE && entry != nullptr && entry->kind == 2 && entry->number == 2;
    if (ending && achievements.HasStat("Stat/Progress/Campaign"))
        ending = (achievements.GetStat("Stat/Progress/Campaign") & 0x1FF) == 0x1FF;
    GameGUI::SetMenuState(ending ? GameGUI::MMS_ENDING : GameGUI::MMS_MISSION_END);
    if (network != nullptr)
        network->UpdateGameDescription();
}

// Unlike EndMission this tells the achievements nothing and drops a live connection. After a
// disconnect the main menu follows, otherwise the mission-end menu.
void Game::QuitToMainMenu()
{
    if (m_State == GS_MENU)
        return;
    NetworkManager* network = NetworkManager::Get();
    // Sent before the Disconnect below, while the clients can still be reached; the 0 marks the
    // mission as not won.
    if (IsNetworkGame() && network != nullptr && network->IsServer())
        network->SendGameEvent(NetworkManager::GAME_EVENT_MISSION_END, 0);
    ChangeState(GS_MENU);
    if (network != nullptr && network->IsConnected())
    {
        network->Disconnect();
        GameGUI::SetMenuState(GameGUI::MMS_MENU);
    }
    else
        GameGUI::SetMenuState(GameGUI::MMS_MISSION_END);
    if (network != nullptr)
        network->UpdateGameDescription();
}
