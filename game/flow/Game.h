// Game: the game-flow plugin. What stands so far: the count of scene loads, the current map,
// and the loading sequence around a scene load (physics paused and switched off while the
// scene loads, switched on once it has loaded, and play entered, the pause lifted, on a later
// frame once the physics step has no body work left); the state and settings characters read
// ("Paused", "GameType", "GameMode", the speed factors, "SaveCharacters"); the four player
// slots and the local player; the lists of active characters and enemies under their lock;
// the power-up table handed over by "SetPowerUps"; and the frame clock of the game's actors.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <string>
#include <vector>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/CurrentInstance.h"
#include "engine/kernel/Lock.h"
#include "engine/kernel/PluginNode.h"

namespace Keystone
{
struct ActorPlace;
class Camera;
class Map;
}
class Character;
class CameraPath;
struct CameraPathInstance;
class GameActor;

// One of the four places a player takes in a game.
struct PlayerSlot
{
    int32_t id = -1;                // the player's id, -1 while the slot is free
    Character* character = nullptr; // the living character, not counted
    int32_t team = 0;
    int32_t inputDevice = -1;
    float ultraCharge = 0.0f; // 0 to 100

    // --- Score and kills ---
    int64_t score = 0;
    int32_t kills = 0;
    // Adds the points times the game's difficulty factor (0.8, 1, 1.5, 3), truncated.
    void AddScore(int64_t points);
    void AddKill() { ++kills; }

    // --- Lives, respawn and kill combos ---
    int32_t lives = 3;
    uint64_t respawnTimeUs = 0;   // game-clock time at which the player may come back
    int32_t killCombo = 0;        // kills in the running combo
    uint64_t lastKillClockUs = 0; // game clock of the latest kill
    // The player died: a life is taken, the respawn time set (at once offline; in a network
    // game from "gGameplay.RespawnTime(%f,%i,%i)") and the character let go.
    void ScheduleRespawn();
    // Closes a combo whose time ("KILL_COMBO_TIME" seconds after the latest kill) is over: combo
    // squared times "ComboPointsFactor" in points.
    void EndKillCombo();
    // --- Ultra charge (pickups) ---
    // Ultra charge rises by the amount, kept within 0 to 100.
    void AddUltraCharge(float amount);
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
    static constexpr int32_t kPlayerSlotCount = 4;
    static constexpr int32_t kGameTypeNetwork = 1;
    static constexpr int32_t kUpdatePriority = 20;

    static Game* Get() { return Keystone::CurrentInstance<Game>::Get(); }

    int32_t GetPluginKind() const override { return Keystone::kPluginKindLifecycle; }
    const char* GetDescription() const override { return "Game"; }
    void onCreate() override;
    void Declare(const char* key) override;
    void Update() override;
    // Releases the effect templates' prototypes.
    void onPreUninit() override;

    // --- First-frame precache ---------------------------------------------------------------------
    // The start: the configuration's "UsePrecache" goes on whatever it said, so the first frame
    // precaches.
    void onAllPluginsInit() override;
    // What the first frame builds when "UsePrecache" is on: the effect templates' prototypes.
    static void Precache();

    // --- Language -------------------------------------------------------------------------------
    // The two-letter code of a language (Config::Language): "en", "po", "cz", "sp", "jp";
    // "en" for any other value.
    static const char* GetLanguageCode(int32_t language);

    // --- Scene loads ----------------------------------------------------------------------------
    void CountSceneLoad() { m_SceneLoads.fetch_add(1); }
    uint32_t GetSceneLoadCount() const { return m_SceneLoads.load(); }
    // The map standing in a scene, or null.
    Keystone::Map* GetCurrentMap() const;

    // --- Game camera ----------------------------------------------------------------------------
    // The camera the level is seen through (not counted: whoever places it clears it), or null.
    Keystone::Camera* GetGameCamera() const { return m_GameCamera; }
    void SetGameCamera(Keystone::Camera* camera) { m_GameCamera = camera; }
    // The per-frame follow step, run by the local player's update: the game camera's current
    // node, when it follows the player, looks down at the character from its height and offset
    // and the game camera takes the node's pose.
    void UpdateGameCamera(Character* localPlayer);
    uint32_t GetCameraFollowCount() const { return m_CameraFollows; }

    // --- Loading sequence -------------------------------------------------------------------------
    // Enters the loading state: physics paused and switched off.
    void EnterLoading();
    GameState GetState() const { return m_State; }
    bool IsPhysicsOnForLoad() const { return m_PhysicsOn; }

    // The state by hand (start of play in tests and tools).
    void SetState(GameState state) { m_State = state; }

    // --- Settings -------------------------------------------------------------------------------
    bool IsPaused() const { return m_Paused; }
    void SetPaused(bool paused) { m_Paused = paused; }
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
    // Slots whose player takes part (an id or a character).
    int32_t CountPlayers() const;
    // "GameDifficulty": DIFF_EASY 0 to DIFF_INSANE 3; points earned are scaled by its factor.
    int32_t GetDifficulty() const { return m_Difficulty; }
    void SetDifficulty(int32_t difficulty) { m_Difficulty = difficulty; }
    float GetDifficultyPointsFactor() const;

    // --- Players --------------------------------------------------------------------------------
    PlayerSlot& GetPlayerSlot(int32_t index) { return m_PlayerSlots[index]; }
    // The slot whose living character has that network id, or null.
    PlayerSlot* FindPlayerSlotByOwner(int32_t networkID);
    // The slot index (0 to 3) of the character, or -1.
    int32_t GetPlayerSlotIndex(const Character* character) const;
    int32_t GetLocalPlayerID() const { return m_LocalPlayerID; }
    int32_t GetLocalPlayerSlot() const { return m_LocalPlayerSlot; }
    void SetLocalPlayer(int32_t networkID, int32_t slot)
    {
        m_LocalPlayerID = networkID;
        m_LocalPlayerSlot = slot;
    }

    // --- Network ids of objects made at run time (shots) -----------------------------------------
    // The slot's counter (0 to 7, 8 for none) advanced by 64 within 27 bits, the slot above it:
    // the low six bits of such ids are 0.
    uint32_t NewNetworkObjectID(int32_t slot);

    // --- Active characters ----------------------------------------------------------------------
    void RegisterActiveCharacter(Character* character);
    void UnregisterActiveCharacter(Character* character);
    void RegisterActiveEnemy(Character* character);
    void UnregisterActiveEnemy(Character* character);
    // Copies taken under the list lock.
    std::vector<Character*> CopyActiveCharacters();
    std::vector<Character*> CopyActiveEnemies();
    Keystone::ICriticalSection& GetActiveCharactersLock() { return m_ActiveLock; }
    // The list itself, for searches that hold GetActiveCharactersLock() while they walk it.
    const std::vector<Character*>& GetActiveCharactersLocked() const { return m_ActiveCharacters; }
    // The same characters' places (GameActor::GetPlace), index for index: searches test the
    // places and touch only the characters that pass.
    const std::vector<const Keystone::ActorPlace*>& GetActivePlacesLocked() const { return m_ActivePlaces; }

    // --- Shots: bullet speed, game clock, id counters of spawned objects ----------------------
    float GetBulletsSpeedFactor() const { return m_BulletsSpeedFactor; }
    // Seconds of game time (advanced by Update, at most 0.033 s a frame, not while paused).
    double GetGameClock() const { return m_GameClock; }
    void SetGameClock(double seconds) { m_GameClock = seconds; }
    // The id counter of player slot 0 to 7, or 8 for objects of nobody.
    uint32_t& SlotIDCounter(int32_t slot) { return m_SlotIDCounters[slot]; }

    // --- Character camera paths and deployed turrets (least form; the game cameras and the
    // turret spawners bring the rest) ---------------------------------------------------------
    // The camera path of a kind for a creature type, or null. Paths are registered by whoever
    // loads them (not owned).
    CameraPath* LoadCharacterCameraPath(int32_t kind, int32_t creatureType) const;
    void AddCharacterCameraPath(int32_t kind, int32_t creatureType, CameraPath* path);
    // The game camera takes the character's path instance (null ends it); true when it took it
    // (there is a game camera). The instance is not owned.
    bool SetCharacterCameraPath(Character* character, CameraPathInstance* instance);
    // Advances the instance the game camera holds for the character by the frame time.
    void UpdateCharacterCameraPath(Character* character);
    CameraPathInstance* GetCharacterCameraPath(const Character* character) const
    {
        return character == m_CameraPathOwner ? m_CameraPathInstance : nullptr;
    }
    // A turret character under the name in the current scene, its init script run with it as
    // context; null without a scene.
    GameActor* CreateTurretActor(const std::string& name, const std::string& initScript);
    // --- Objectives and items (map objects) ------------------------------------------------------
    // An active objective as the map objects read it: its type ("Protect", ...) and the map
    // actors it lists.
    struct Objective
    {
        std::string type;
        std::vector<const Keystone::PluginNode*> mapActors;
        bool Lists(const Keystone::PluginNode* actor) const
        {
            return std::find(mapActors.begin(), mapActors.end(), actor) != mapActors.end();
        }
    };
    std::vector<Objective>& GetActiveObjectives() { return m_ActiveObjectives; }
    // Factor of a player's damage on a map actor a "Protect" objective lists.
    float GetMapActorProtectFriendlyFire() const { return m_MapActorProtectFriendlyFire; }
    // Pickups and pickup boxes in the level, each listed once.
    void RegisterItem(Keystone::PluginNode* item);
    void UnRegisterItem(Keystone::PluginNode* item);
    const std::vector<Keystone::PluginNode*>& GetItems() const { return m_Items; }
    // A new pickup queued into the current scene under the name; null without a scene.
    static Keystone::PluginNode* CreatePickupActor(const char* name);

    // --- Frame clock ----------------------------------------------------------------------------
    // Seconds of the current frame for the game's actors: the fixed step when one is set (tests,
    // benchmarks), else the application's frame time.
    static float GetFrameSeconds();
    static void SetFixedFrameSeconds(float seconds);

private:
    // Switches physics the way game code does: the requested state, then the real one.
    static void SwitchPhysics(bool on);
    void _EnterGame();

    bool m_FirstFrame = true; // the precache step has not run yet
    std::atomic<uint32_t> m_SceneLoads{0};
    GameState m_State = GS_NONE;
    bool m_PhysicsOn = false; // switched on again since the load finished
    bool m_Paused = false;
    int32_t m_GameType = 0;
    int32_t m_GameMode = GM_COOPERATIVE;
    float m_SurvivalDamageFactor = 1.0f;
    float m_PlayerSpeedFactor = 1.0f;
    float m_EnemiesSpeedFactor = 1.0f;
    float m_GameplaySpeedFactor = 1.0f;
    int32_t m_JoystickDeadzone = 8000;
    float m_JoystickAssistAngle = 0.0f;
    bool m_SaveCharacters = false;
    float m_BulletsSpeedFactor = 1.0f;
    double m_GameClock = 0.0;
    uint32_t m_SlotIDCounters[9] = {};
    int32_t m_Difficulty = 1;
    int32_t m_LocalPlayerID = 0;
    int32_t m_LocalPlayerSlot = -1;
    PlayerSlot m_PlayerSlots[kPlayerSlotCount];
    uint32_t m_ObjectIDCounters[9] = {};
    Keystone::ICriticalSection m_ActiveLock;
    std::vector<Character*> m_ActiveCharacters;
    std::vector<const Keystone::ActorPlace*> m_ActivePlaces; // beside m_ActiveCharacters
    std::vector<Character*> m_ActiveEnemies;
    Keystone::Camera* m_GameCamera = nullptr;
    uint32_t m_CameraFollows = 0;
    int32_t m_PlayersAtStart = 1;
    std::map<std::pair<int32_t, int32_t>, CameraPath*> m_CharacterCameraPaths;
    Character* m_CameraPathOwner = nullptr;
    CameraPathInstance* m_CameraPathInstance = nullptr;
    std::vector<Objective> m_ActiveObjectives;
    float m_MapActorProtectFriendlyFire = 0.01f;
    std::vector<Keystone::PluginNode*> m_Items;
    Keystone::CurrentInstance<Game> m_Current{this};
};
