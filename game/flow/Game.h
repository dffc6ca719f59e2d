// Game: the gameplay plugin ("gGame" to scripts). It owns the state machine (menu, loading,
// play, ...), the mode and difficulty, the mission list, the player slots and their respawns,
// the game clock (microseconds of play, running only in GS_GAME), the registries of active
// characters and items under their two locks, the user record ("userdata.txt") and the
// conversion of outside text into the 8-bit text the game's fonts draw.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/CurrentInstance.h"
#include "engine/kernel/Lock.h"
#include "engine/kernel/Math.h"
#include "engine/kernel/PluginNode.h"

namespace Keystone
{
struct ActorPlace;
class Camera;
class Map;
}
class Character;
class GameGUI;
class CameraPath;
struct CameraPathInstance;
class GameActor;

// One of the four places a player takes in a game.
struct PlayerSlot
{
    static constexpr int32_t kEmpty = 128;      // character type of a free slot
    static constexpr int32_t kFirstPlayer = 96; // the playable characters: 96 to 104
    static constexpr int32_t kLastPlayer = 104;
    static constexpr int32_t kRandom = 105; // a choice not resolved yet

    int32_t team = 0;
    int32_t lives = 3;
    int32_t modelVariation = 0;
    int32_t inputDevice = 4;
    int32_t characterType = kEmpty;
    int32_t kills = 0;
    int32_t killCombo = 0;      // kills in the running combo
    int32_t lastComboCount = 0; // the combo after the latest kill
    int64_t score = 0;
    uint64_t lastKillClockUs = 0;  // game clock of the latest kill
    uint64_t firstKillClockUs = 0; // game clock of the combo's first kill
    uint64_t respawnTimeUs = 0;    // game clock at which the player may come back; 0 now
    float ultraCharge = 0.0f;      // 0 to 100
    Character* character = nullptr; // the living character, not counted
    uint64_t ownerId = 0;           // the network player owning the slot; 0 offline

    bool IsOccupied() const { return characterType != kEmpty; }
    // Kills and score count only on the local player's slot: its character present, not
    // deleted, carrying the local player's network id.
    bool IsLocal() const;

    // Adds the points times the game's difficulty factor (0.8, 1, 1.5, 3), truncated (local
    // slot only).
    void AddScore(int64_t points);
    // A kill (local slot only): a kill within "KILL_COMBO_TIME" of the last one adds to the combo.
    void AddKill();
    // The player died: a life is taken, the respawn time set (at once offline; in a network
    // game from "gGameplay.RespawnTime(%f,%i,%i)", where an answer in the past, below zero or
    // beyond any clock means at once) and the character let go.
    void ScheduleRespawn();
    // With at most one player: a life is left; else the respawn time has come.
    bool CanRespawn() const;
    // Closes a combo whose time ("KILL_COMBO_TIME" seconds after the latest kill) is over: combo
    // squared times "ComboPointsFactor" in points, and the combo achievements. A game clock
    // behind the latest kill (play started again) drops the combo unpaid.
    void EndKillCombo();
    // Ultra charge changes by the amount, kept within 0 to 100: reaching 100 shows the ready
    // billboards and voice, charging below it plays the charge sound.
    void AddUltraCharge(float amount);
    // A new mission: kills, combo and score start from nothing.
    void ResetScores();
};

// One mission of the map list.
struct MapListEntry
{
    std::string name;
    uint32_t modeMask = 0; // bit n: GameMode n may play it
    int32_t kind = 0;      // 0..2 campaign episodes, 3 survival, 4 the other modes
    int32_t number = 0;
};

class Game : public Keystone::PluginNode
{
    KS_PLUGIN_CLASS(Game, Keystone::ClassKeys::Game)

public:
    enum GameState : int32_t
    {
        GS_NONE = 0,
        GS_MENU = 1,
        GS_WAITING_FOR_GAME = 2,
        GS_CONNECTING = 3,
        GS_LOADING = 4,
        GS_GAME = 5,
        GS_HIGH_SCORES = 6
    };
    enum GameMode : int32_t
    {
        GM_COOPERATIVE = 0,
        GM_DEATHMATCH = 1,
        GM_TEAM_DEATHMATCH = 2,
        GM_CTF = 3,
        GM_SURVIVAL = 4,
        GM_TIMED_SURVIVAL = 5
    };
    enum Difficulty : int32_t
    {
        DIFF_EASY = 0,
        DIFF_NORMAL = 1,
        DIFF_HARD = 2,
        DIFF_INSANE = 3
    };
    static constexpr int32_t kPlayerSlotCount = 4;
    static constexpr int32_t kGameTypeNetwork = 1;
    static constexpr int32_t kUpdatePriority = 20;
    // The longest frame a character's movement takes in one step.
    static constexpr float kMaxFrameSeconds = 0.033f;

    static Game* Get() { return Keystone::CurrentInstance<Game>::Get(); }

    Game();
    ~Game() override;

    int32_t GetPluginKind() const override { return Keystone::kPluginKindLifecycle; }
    const char* GetDescription() const override { return "Game"; }
    void onCreate() override;
    void Declare(const char* key) override;
    // The user record is read.
    void onInit() override;
    // The start: cameras, physics, configuration, the menu, the "start" script.
    void onAllPluginsInit() override;
    void Update() override;
    // Releases the effect templates' prototypes.
    void onPreUninit() override;
    // The user record is written.
    void onUninit() override;

    // What the first frame loads and keeps when "UsePrecache" is on: the always-needed resource
    // families, the effect ("fx") meshes and materials, the entries of "precache.txt", then the
    // effect templates' prototypes.
    static void Precache();

    // --- Language and text -------------------------------------------------------------------
    // The two-letter code of a language (Config::Language): "en", "po", "cz", "sp", "jp";
    // "en" for any other value.
    static const char* GetLanguageCode(int32_t language);
    // The code of the configured language ("en" without a configuration).
    static const char* GetLanguageCode();
    // Outside text as the game's 8-bit text: code points up to U+00FF as themselves, the Polish
    // and Czech letters the fonts keep at codes of their own, '?' for anything else (and for
    // broken UTF-8); a byte-order mark is dropped. Text past kMaxTextUnits UTF-16 units is cut.
    static constexpr std::size_t kMaxTextUnits = 8191;
    static std::string Utf8ToLocal(std::string_view utf8);
    static std::string WideToLocal(std::u16string_view wide);
    // The game's 8-bit code of one typed character (a UTF-16 unit), without the '?' stand-in:
    // false when the character map holds no entry for it.
    static bool LookupLocalCode(uint32_t unit, char& local);

    // --- User record ----------------------------------------------------------------------------
    // "userdata.txt" in the user data folder: "Name=" and "Score=" lines.
    void LoadUserData();
    bool SaveUserData();
    const std::string& GetUserName() const { return m_UserName; }
    // The name in the game's text; control characters are dropped.
    void SetUserName(const std::string& name);
    int32_t GetUserScore() const { return m_UserScore; }
    void SetUserScore(int32_t score) { m_UserScore = score; }

    // --- Scene loads ----------------------------------------------------------------------------
    void CountSceneLoad() { m_SceneLoads.fetch_add(1); }
    uint32_t GetSceneLoadCount() const { return m_SceneLoads.load(); }
    // The map standing in a scene, or null.
    Keystone::Map* GetCurrentMap() const;

    // --- Game camera ----------------------------------------------------------------------------
    // The camera the level is seen through (not counted: whoever places it clears it), or null.
    Keystone::Camera* GetGameCamera() const { return m_GameCamera; }
    void SetGameCamera(Keystone::Camera* camera) { m_GameCamera = camera; }
    // The game camera's frame step (Keystone::GameCamera::UpdateCamera), when there is one:
    // run by the local player's update, and by the game in a network game while that player
    // has no character.
    void UpdateGameCamera();
    // The cameras at a start point (the origin until checkpoints place them), 20 units up.
    void PlaceCamerasAtStart();
    // Checkpoints: a random point of a random checkpoint allowed in the mode; the origin without.
    static Keystone::Vector3 StartPoint();

    // --- States ---------------------------------------------------------------------------------
    GameState GetState() const { return m_State; }
    GameState GetPendingState() const { return m_PendingState; }
    // The one way to switch state: exit actions of the old one, entry actions of the new one.
    // The same state again does nothing.
    void ChangeState(GameState state);
    // The state by hand, without exit or entry actions (tests and tools that start play
    // themselves).
    void SetState(GameState state) { m_State = state; }
    // "Scene": the scene file of the current mission, without ".scene".
    std::string GetSceneName() const { return m_SceneName.c_str(); }
    void SetSceneName(const std::string& name) { m_SceneName = Keystone::String(name.c_str()); }
    // Play starts: session counted, players counted, the level restarted, the pause lifted.
    void StartGame();
    int32_t GetGameSessionID() const { return m_GameSessionID; }
    // The fade overlay of a timed state change (0 when none runs).
    float GetFadeAlpha() const { return m_FadeAlpha; }
    // Starts a timed change to the state: the screen darkens, the state changes at the midpoint.
    void FadeToState(GameState state, float seconds);

    // The game's GUI object: made when the plugins are up, gone when the game goes down.
    GameGUI* GetGUI() const { return m_GUI; }

    // --- Settings -------------------------------------------------------------------------------
    bool IsPaused() const { return m_Paused; }
    // The input update (Input::GetUpdateCount) during which the pause last opened or closed: a
    // press of that update has had its answer, and a reader that sees it later (the player
    // controller runs before the next input update) must not pause again with it.
    uint64_t GetPauseInputUpdate() const { return m_PauseInputUpdate; }
    void SetPaused(bool paused) { m_Paused = paused; }
    // "Paused" as the pause screen sets it: the screen follows.
    void SetPausedValue(bool paused);
    // The pause key: the game GUI opens its pause menu, which stops the world only in a local
    // game. A network game runs on behind the menu, so "Paused" is left as it is.
    void OpenPauseMenu();
    int32_t GetGameType() const { return m_GameType; }
    bool IsNetworkGame() const { return m_GameType == kGameTypeNetwork; }
    int32_t GetGameMode() const { return m_GameMode; }
    float GetPlayerSpeedFactor() const { return m_PlayerSpeedFactor; }
    float GetEnemiesSpeedFactor() const { return m_EnemiesSpeedFactor; }
    float GetGameplaySpeedFactor() const { return m_GameplaySpeedFactor; }
    bool GetSaveCharacters() const { return m_SaveCharacters; }
    // Pad stick units (of -32768..32767) read as no deflection.
    int32_t GetJoystickDeadzone() const { return m_JoystickDeadzone; }
    float GetJoystickAssistAngle() const { return m_JoystickAssistAngle; }
    float GetMouseWheelDeadZone() const { return m_MouseWheelDeadZone; }
    int32_t GetCheckpoint() const { return m_Checkpoint; }
    // Players at the start of a network game (the respawn rule counts them).
    int32_t GetPlayersAtStart() const { return m_PlayersAtStart; }
    void SetPlayersAtStart(int32_t count) { m_PlayersAtStart = count; }
    void SetGameMode(int32_t mode) { m_GameMode = mode; }
    bool IsSurvivalMode() const { return m_GameMode == GM_SURVIVAL || m_GameMode == GM_TIMED_SURVIVAL; }
    // What creatures' damage to players is multiplied by: the survival system's wave factor in
    // the survival modes, 1 in every other mode and while no survival system has set one.
    float GetSurvivalDamageFactor() const { return IsSurvivalMode() ? m_SurvivalDamageFactor : 1.0f; }
    // Set by the survival system for its current wave; back to 1 when it leaves play.
    void SetSurvivalDamageFactor(float factor) { m_SurvivalDamageFactor = factor; }
    // "GameDifficulty": DIFF_EASY 0 to DIFF_INSANE 3; points earned are scaled by its factor.
    int32_t GetDifficulty() const { return m_Difficulty; }
    void SetDifficulty(int32_t difficulty) { m_Difficulty = difficulty; }
    float GetDifficultyPointsFactor() const;
    // "KILL_COMBO_TIME" as the scripts last set it (seconds).
    float GetKillComboTime() const { return m_KillComboTime; }
    // Set when play starts in a network game on a machine that is not the host.
    bool IsNetworkClient() const { return m_NetworkClient; }

    // --- Players --------------------------------------------------------------------------------
    PlayerSlot& GetPlayerSlot(int32_t index) { return m_PlayerSlots[index]; }
    // Recounts the occupied slots among the first four.
    int32_t CountPlayers();
    int32_t GetPlayerCount() const { return m_PlayerCount; }
    // The slot whose living character has that network id, or null.
    PlayerSlot* FindPlayerSlotByOwner(int32_t networkID);
    // Offline the local slot; in a network game the slot of that owner, or null.
    PlayerSlot* FindPlayerSlotByNetID(uint64_t ownerId);
    // The slot index (0 to 3) of the character, or -1.
    int32_t GetPlayerSlotIndex(const Character* character) const;
    int32_t GetLocalPlayerID() const { return m_LocalPlayerID; }
    int32_t GetLocalPlayerSlot() const { return m_LocalPlayerSlot; }
    void SetLocalPlayer(int32_t networkID, int32_t slot)
    {
        m_LocalPlayerID = networkID;
        m_LocalPlayerSlot = slot;
    }
    int32_t GetLocalCharacterChoice() const { return m_LocalCharacterChoice; }
    void SetLocalCharacterChoice(int32_t type) { m_LocalCharacterChoice = type; }
    // Fills a slot and spawns its character; the character's network id, or 0 when the slot
    // may not come back (only asked when networkID is 0).
    int32_t SetupPlayerSlot(int32_t slot, int32_t inputDevice, int32_t characterType, int32_t team,
                            int32_t modelVariation, const Keystone::Vector3& pos, int32_t lives,
                            int32_t networkID, uint64_t ownerId);
    // The slot's player character made at the position; the network id used.
    int32_t SpawnPlayerCharacter(const Keystone::Vector3& pos, int32_t slot, int32_t networkID);
    // Every slot emptied for a new mission (lives 3, or 1 for a lone survivor).
    void ResetPlayerSlots();
    // Microseconds until the slot may come back at that clock.
    static uint64_t GetRespawnTimeLeft(uint64_t clockUs, const PlayerSlot& slot);
    // Per frame in play: dead players come back; the mission is lost when nobody can play on.
    void UpdateRespawns();
    bool AllPlayersDown();
    // A "random" character choice made real (the local player's, offline).
    void ResolveRandomCharacters();

    // --- Mission list and mission end -------------------------------------------------------------
    const std::vector<MapListEntry>& GetMapList() const { return m_MapList; }
    // Builds the list from script pairs: name, mode letters ("C", "D", "T", "F", "S", "X").
    void SetMapList(const Keystone::StructValue& table);
    // The current entry, or null with an empty list.
    const MapListEntry* GetCurrentMapEntry() const;
    uint32_t GetCurrentMapIndex() const { return m_CurrentMapIndex; }
    // The campaign of the current set-up: 3 in survival, 4 in timed survival, else the current
    // entry's campaign (0 with an empty list).
    int32_t GetLeaderboardKind() const;
    // The current entry's number within its campaign (0 with an empty list).
    int32_t GetCurrentMapNumber() const;
    // The list length wraps to 0; beyond, the last entry.
    void SetCurrentMapIndex(uint32_t index);
    // The first entry the current mode may play (index 0 and an error when none).
    void SetFirstMap();
    // The mission ends (won or lost) on the next frame.
    void RequestMissionEnd(bool won)
    {
        m_MissionEndRequested = true;
        m_MissionWon = won;
    }
    bool IsMissionEndRequested() const { return m_MissionEndRequested; }
    void EndMission(bool won);
    void QuitToMainMenu();
    // QuitToMainMenu at the next update: screens asked during their draw (the pause menu's exit
    // question) leave the mission from the game's own step, not in the middle of a frame.
    void RequestQuitToMainMenu() { m_QuitToMenuRequested = true; }
    bool IsQuitToMainMenuRequested() const { return m_QuitToMenuRequested; }

    // --- Network ids of objects made at run time (shots) -----------------------------------------
    // The slot's counter (0 to 7, 8 for none) advanced by 64 within 27 bits, the slot above it:
    // the low six bits of such ids are 0.
    uint32_t NewNetworkObjectID(int32_t slot);

    // --- Active characters (lock A) ---------------------------------------------------------------
    // False (with a warning) when listed already.
    bool RegisterActiveCharacter(Character* character);
    // False (with a warning) when not listed; the last one takes the place of the removed one.
    bool UnregisterActiveCharacter(Character* character);
    bool RegisterActiveEnemy(Character* character);
    bool UnregisterActiveEnemy(Character* character);
    // Copies taken under the list lock.
    std::vector<Character*> CopyActiveCharacters();
    std::vector<Character*> CopyActiveEnemies();
    Keystone::ICriticalSection& GetActiveCharactersLock() { return m_ActiveLock; }
    // The list itself, for searches that hold GetActiveCharactersLock() while they walk it.
    const std::vector<Character*>& GetActiveCharactersLocked() const { return m_ActiveCharacters; }
    const std::vector<Character*>& GetActiveEnemiesLocked() const { return m_ActiveEnemies; }
    // The same characters' places (GameActor::GetPlace), index for index: searches test the
    // places and touch only the characters that pass.
    const std::vector<const Keystone::ActorPlace*>& GetActivePlacesLocked() const { return m_ActivePlaces; }
    // Runs the text once per slot 0..3 with its living character as context (none when empty).
    void PlayersRunScript(const std::string& text);
    // Runs the text once per active character with it as context; the scripts may change the
    // list, so it is walked by index against its current size.
    void CharactersRunScript(const std::string& text);
    // Every active character stands still for the seconds.
    void PauseCreatures(float seconds);

    // --- Shots: bullet speed, game clock, id counters of spawned objects ----------------------
    float GetBulletsSpeedFactor() const { return m_BulletsSpeedFactor; }
    // Microseconds of play: 0 when play starts and ends, advanced only in GS_GAME by the
    // application's frame time, unlimited.
    uint64_t GetGameClock() const { return m_GameClockUs; }
    double GetGameClockSeconds() const { return double(m_GameClockUs) * 1e-6; }
    void SetGameClock(uint64_t microseconds) { m_GameClockUs = microseconds; }
    // The id counter of player slot 0 to 7, or 8 for objects of nobody.
    uint32_t& SlotIDCounter(int32_t slot) { return m_SlotIDCounters[slot]; }

    // --- Character camera paths ----------------------------------------------------------------
    // The ".cam" file of a stage (0 mission failed, 1 mission won, 2 the special attack; a
    // boss's spawn, stage changes and death) for a creature type; empty when it has none.
    static std::string CharacterCameraPathFile(int32_t stage, int32_t creatureType);
    // The path loaded afresh from its file and cached (a path cached before is dropped from the
    // cache; whoever still plays it keeps it); null when the type has no path or the file is
    // missing or refused. A path given by code for the stage and type answers in its place.
    std::shared_ptr<CameraPath> LoadCharacterCameraPath(int32_t stage, int32_t creatureType);
    // A path given by code in place of the file (tools, tests); null takes it back.
    void AddCharacterCameraPath(int32_t stage, int32_t creatureType, std::shared_ptr<CameraPath> path);
    std::size_t GetCachedCameraPathCount() const { return m_CameraPathCache.size(); }
    // Starts the run on the path-flying camera node for the character (null stops it); refused
    // (false) without a character or game camera, and while a run of a character of a higher
    // creature type plays (a boss does not cut into a player's path).
    bool SetCharacterCameraPath(Character* character, std::shared_ptr<CameraPathInstance> instance);
    // Advances the running path when it is the character's; true then.
    bool UpdateCharacterCameraPath(Character* character);
    CameraPathInstance* GetCharacterCameraPath(const Character* character) const
    {
        return character != nullptr && character == m_CameraPathOwner ? m_CameraPathInstance.get() : nullptr;
    }
    // The running path stopped and its camera node handed back (mission end, leaving play).
    void StopCharacterCameraPath();

    // --- Notices ----------------------------------------------------------------------------------
    // Style 0 (ShowNotice) or 2 (ShowEnemyNotice) on the HUD; broadcast goes to the other
    // players when this machine hosts.
    void ShowNotice(const std::string& text, float seconds, int32_t style, bool broadcast);
    // A notice in the style of a player's character (types 96..104 give 3..11): from a random
    // slot, at most 10 tries, the first occupied slot with a character that may play; 1 when
    // shown.
    int32_t ShowPlayerNotice(const std::string& text, float seconds);

    // A turret character under the name in the current scene, its init script run with it as
    // context; null without a scene.
    GameActor* CreateTurretActor(const std::string& name, const std::string& initScript);
    // --- Objectives and items (map objects) ------------------------------------------------------
    // Factor of a player's damage on a map actor a "Protect" objective lists.
    float GetMapActorProtectFriendlyFire() const { return m_MapActorProtectFriendlyFire; }
    // Pickups and pickup boxes in the level, each listed once (lock B).
    void RegisterItem(Keystone::PluginNode* item);
    void UnRegisterItem(Keystone::PluginNode* item);
    // A copy taken under lock B.
    std::vector<Keystone::PluginNode*> GetItems();
    Keystone::ICriticalSection& GetItemsLock() { return m_ItemsLock; }
    // A new pickup queued into the current scene under the name; null without a scene.
    static Keystone::PluginNode* CreatePickupActor(const char* name);

    // --- Frame clock ----------------------------------------------------------------------------
    // Seconds of the current frame for everything that keeps real time (effects, projectiles,
    // weapons, timers): the fixed step when one is set (tests, benchmarks), else the application's
    // frame time, not limited, so that a slow machine plays at the game clock's pace.
    static float GetFrameSeconds();
    // The same in double precision: what the game clock advances by.
    static double GetUnlimitedFrameSeconds();
    // The character step: the frame time at most kMaxFrameSeconds, so that one long frame cannot
    // carry a character through a wall (the fixed step, when set, stands as given).
    static float GetCharacterStepSeconds();
    // Seconds of the current frame as the clock on the wall sees it: the fixed step when one is
    // set, else the application's timer step, not scaled by its time factor (what the menus
    // animate by, so that they still move while a paused game's time stands still).
    static float GetRealFrameSeconds();
    static void SetFixedFrameSeconds(float seconds);

    // --- Party tracking: where the players are as a group ----------------------------------------
    // Every field of the record back to 0 (loading starts, play ends).
    void ResetPartyTracking();
    // Per frame of play: last known places, the camera-weighted party position, the centre of
    // the players' box and their mean facing.
    void UpdatePartyPosition();
    const Keystone::Vector3& GetPartyPos() const { return m_Party.position; }
    const Keystone::Vector3& GetPartyCenter() const { return m_Party.center; }
    const Keystone::Vector3& GetPreviousPartyCenter() const { return m_Party.previousCenter; }
    const Keystone::Vector2& GetPartyFacing() const { return m_Party.facing; }
    const Keystone::Vector3& GetLastKnownPosition(int32_t slot) const { return m_Party.lastKnown[slot & 3]; }
    bool IsPositionKnown(int32_t slot) const { return m_Party.known[slot & 3]; }

    // --- Spawning of creatures, turrets and drops -------------------------------------------------
    static constexpr int32_t kTurretCreatureType = 22;
    // A creature (a turret for type 22) on the ground at (x, z), turned by the yaw (degrees).
    // networkID 0 takes a new id, which only this machine may do unless it is a network client;
    // link: a turret's packed team (low 16 bits) and turret type (high 16), else the network id
    // of the spawner that made it. Null when nothing was made.
    Character* SpawnCreature(const Keystone::Vector3& pos, float yaw, int32_t creatureType, int32_t networkID,
                             uint32_t link);
    // A creature a spawn packet made here joins play at the scene's next update, but the packets
    // the host sent about it next may come in the same frame: until it joins, the creature of
    // that network id is found here (main thread; null for any other id).
    Character* FindArrivingCreature(int32_t networkID) const;
    // Called as a creature joins play or goes: it is no longer arriving.
    void ForgetArrivingCreature(const Character* creature);
    // A dropped pickup on the ground at (x, z); null when nothing was made.
    Keystone::PluginNode* SpawnDropItem(const Keystone::Vector3& pos, int32_t networkID, int32_t itemType,
                                        int32_t amount, int32_t typeValue);
    // A creature character under the name in the current scene, its init script run with it as
    // context; null without a scene.
    GameActor* CreateCreatureActor(const std::string& name, const std::string& initScript);
    // A new pickup queued into the current scene under the name, its init script run with it as
    // context first; null without a scene.
    static Keystone::PluginNode* CreatePickupActor(const char* name, const std::string& initScript);

private:
    void SetStateCB(const SValue& value, uint32_t index);
    void SetPausedCB(const SValue& value, uint32_t index);
    void SetCheckpointCB(const SValue& value, uint32_t index);
    static SValue& SetState_f(Keystone::Scriptable* self, SValue& result, uint32_t argCount, const SValue* args);
    static SValue& PlayersRunScript_f(Keystone::Scriptable* self, SValue& result, uint32_t argCount,
                                      const SValue* args);
    static SValue& CharactersRunScript_f(Keystone::Scriptable* self, SValue& result, uint32_t argCount,
                                         const SValue* args);
    SValue GetPlayersValues();
    // Spawning: "Spawn" and "SpawnDrop", whose type arguments are names of their lists.
    static SValue& Spawn_f(Keystone::Scriptable* self, SValue& result, uint32_t argCount, const SValue* args);
    static SValue& SpawnDrop_f(Keystone::Scriptable* self, SValue& result, uint32_t argCount, const SValue* args);
    // Switches physics the way game code does: the requested state, then the real one.
    static void SwitchPhysics(bool on);
    void _ExitState(GameState old);
    void _EnterState(GameState state);
    // Marks this input update as the one whose press opened or closed the pause menu.
    void _NotePauseInput();
    void _UpdateState();
    void _UpdateStateFade();
    void _UpdateLoading();
    // The level loaded and the local player placed: whether the first frame of play can draw in
    // full (see _UpdateLoading).
    bool _FirstFrameReady();
    void ResetGameCamera();
    void ActivateGameCamera();
    static std::string UserDataPath();

    bool m_FirstFrame = true; // the precache step has not run yet
    GameGUI* m_GUI = nullptr; // owned
    float m_KillComboTime = 0.0f; // "KILL_COMBO_TIME", read every frame
    std::atomic<uint32_t> m_SceneLoads{0};
    Keystone::Camera* m_GameCamera = nullptr;
    Keystone::PluginNode* m_GameCameraNode = nullptr;
    Keystone::PluginNode* m_UltraCameraNode = nullptr;
    float m_FrameTime = 1.0f / 33.0f;
    GameState m_State = GS_NONE;
    GameState m_PendingState = GS_GAME;
    // The mission's scene waits to be loaded: the scene was still loading another one (the main
    // menu's backdrop) when loading began, and a scene takes one load at a time.
    bool m_MissionLoadPending = false;
    // The level is loaded and the loading screen stays while what the first frame of play draws
    // is made ready: since which drawn frame and which application time.
    bool m_PreparingPlay = false;
    uint64_t m_PreparingSinceFrame = 0;
    double m_PreparingSince = 0.0;
    float m_FadeDuration = 0.0f;
    float m_FadeTimeLeft = 0.0f;
    float m_FadeAlpha = 0.0f;
    uint64_t m_GameClockUs = 0;
    PlayerSlot m_PlayerSlots[8];
    int32_t m_PlayerCount = 0;
    int32_t m_PlayersAtStart = 1;
    std::string m_UserName;
    int32_t m_UserScore = 0;
    // Attributes.
    int32_t m_Checkpoint = 0;
    int32_t m_JoystickDeadzone = 8000;
    float m_JoystickAssistAngle = 0.0f;
    float m_MouseWheelDeadZone = 1.0f;
    int32_t m_StateAttribute = GS_MENU;
    bool m_Paused = false;
    uint64_t m_PauseInputUpdate = ~uint64_t(0);
    bool m_QuitToMenuRequested = false;
    Keystone::String m_SceneName{"<none>"};
    int32_t m_GameType = 0;
    int32_t m_GameMode = GM_COOPERATIVE;
    int32_t m_Difficulty = DIFF_NORMAL;
    int32_t m_GameSessionID = 0;
    bool m_SaveCharacters = false;
    float m_PlayerSpeedFactor = 1.0f;
    float m_EnemiesSpeedFactor = 1.0f;
    float m_BulletsSpeedFactor = 1.0f;
    float m_GameplaySpeedFactor = 1.0f;
    float m_MapActorProtectFriendlyFire = 0.01f;
    // Flags.
    bool m_MissionEndRequested = false;
    bool m_MissionWon = false;
    bool m_NetworkClient = false;
    float m_SurvivalDamageFactor = 1.0f;
    Keystone::ICriticalSection m_ActiveLock; // lock A
    std::vector<Character*> m_ActiveEnemies;
    std::vector<Character*> m_ActiveCharacters;
    std::vector<const Keystone::ActorPlace*> m_ActivePlaces; // beside m_ActiveCharacters
    std::vector<Character*> m_ArrivingCreatures; // made by spawn packets, not yet in play
    Keystone::ICriticalSection m_ItemsLock; // lock B
    std::vector<Keystone::PluginNode*> m_Items;
    int32_t m_LocalPlayerID = 0;
    int32_t m_LocalPlayerSlot = 0;
    int32_t m_LocalCharacterChoice = PlayerSlot::kFirstPlayer;
    std::vector<MapListEntry> m_MapList;
    uint32_t m_CurrentMapIndex = 0;
    uint32_t m_ObjectIDCounters[9] = {};
    uint32_t m_SlotIDCounters[9] = {};
    // Character camera paths: the cache by stage x 65536 + creature type, paths given by code,
    // and the run the path-flying node plays.
    std::map<uint32_t, std::shared_ptr<CameraPath>> m_CameraPathCache;
    std::map<uint32_t, std::shared_ptr<CameraPath>> m_GivenCameraPaths;
    Character* m_CameraPathOwner = nullptr;
    std::shared_ptr<CameraPathInstance> m_CameraPathInstance;
    // Party tracking.
    struct PartyTracking
    {
        Keystone::Vector3 position;
        Keystone::Vector3 lastKnown[4];
        Keystone::Vector3 center;
        Keystone::Vector3 previousCenter;
        Keystone::Vector2 facing;
        bool known[4] = {};
    };
    PartyTracking m_Party;
    Keystone::CurrentInstance<Game> m_Current{this};
};
