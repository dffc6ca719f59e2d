// SurvivalSystem: the level actor that plays the survival modes in waves. The waves are written
// in Lua ("survival_system.script" and the level's survival script); this actor runs them: the
// script hands each sub-wave over through "LoadWave", the start delay counts down, creatures come
// in batches through up to ten wave spawners until the sub-wave's amounts are used up, the next
// wave is asked for when no survival creature is left, the pickup boxes are filled with the
// wave's weapons and the creatures grow stronger wave by wave. "Finalize" (or the time limit)
// ends the survival: five seconds later "gGame.EndGame()" runs. The host (or an offline game)
// decides everything; clients follow game events 16 (a sub-wave) and 17 (the end).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/Math.h"
#include "engine/kernel/String.h"
#include "engine/scene/EntityRef.h"
#include "game/actors/GameActor.h"

class Character;

class SurvivalSystem : public GameActor
{
    KS_PLUGIN_CLASS(SurvivalSystem, Keystone::ClassKeys::SurvivalSystem)
    KS_PROTOTYPE(SurvivalSystem)

public:
    enum SurvivalState : int32_t
    {
        STATE_IDLE = 0,
        STATE_START_DELAY = 1,
        STATE_RUNNING = 2,
        STATE_ENDING = 3,
        STATE_ENDED = 4,
    };
    static constexpr int32_t kSpawnerCount = 10;
    static constexpr int32_t kWeaponBoxCount = 20;
    static constexpr int32_t kGameEventWave = 16;
    static constexpr int32_t kGameEventState = 17;

    // How a wave creature comes into play: at a place the spawner chooses, with that heading, of
    // that creature type, linked to the system's id. The game's creature spawning at the spawner's
    // next ground candidate unless another is installed (null restores it).
    using SpawnFunction = Character* (*)(Keystone::Entity* spawner, float yaw, int32_t creatureType,
                                         int32_t linkID);
    static void SetSpawnFunction(SpawnFunction spawn);

    // The one survival system in play (the first to join the scene), or null.
    static SurvivalSystem* Get();

    SurvivalSystem();
    ~SurvivalSystem() override;
    const char* GetDescription() const override { return "SurvivalSystem"; }
    void Declare(const char* key) override;
    void onAddToScene(Keystone::Scene* scene) override;
    void onRemoveFromScene(Keystone::Scene* scene) override;
    void Restart() override;
    void Update() override;

    // Script methods.
    Keystone::SValue LoadWave(const Keystone::SValue& wave);
    int32_t Finalize(int32_t unused);

    void Initialize();
    void NextWave();
    void SpawnSubWave();
    int32_t CountSurvivalEnemies() const;
    void ApplyWaveModifiers(Character* creature) const;
    void ArmWeaponBoxes();
    void CheckWaveAchievements();
    void UpdateTimeLimit(bool endingAllowed, float frameSeconds);
    void EndSurvival();
    void ClientUpdate(float frameSeconds);
    void OnGameEvent(int32_t event, uint64_t argument);
    bool PlaySpawnFX(const Keystone::Vector3& position);

    SurvivalState GetState() const { return m_State; }
    uint32_t GetWaveCounter() const { return m_WaveCounter; }
    const std::vector<int32_t>& GetCreatureTypes() const { return m_CreatureTypes; }
    const std::vector<int32_t>& GetRemaining() const { return m_Remaining; }
    float GetStartDelay() const { return m_StartDelay; }
    float GetDamageModifier() const { return m_DamageModifier; }
    const Keystone::String& GetTitle() const { return m_Title; }
    // The timed survival's length in seconds (<= 0: none) and the play it has counted so far.
    float GetTimeLimit() const { return m_TimeLimit; }
    uint64_t GetTimeLimitTimerUs() const { return m_TimeLimitTimer; }

    void SetSpawnersCB(const Keystone::SValue& value, uint32_t index);
    void SetWeaponsCB(const Keystone::SValue& value, uint32_t index);

private:
    void _RunNow(const std::string& text);
    static bool _IsConnectedClient();

    // Attributes.
    Keystone::String m_Script;
    Keystone::String m_ScriptIfTimed;
    float m_TimeLimit = -1.0f;
    Keystone::Scriptable* m_SpawnFX = nullptr;
    Keystone::String m_Spawners[kSpawnerCount];
    Keystone::String m_Weapons[kWeaponBoxCount];
    int32_t m_GroupIndex = 0;
    int32_t m_NumberOfWaves = 0;
    float m_HealthModifier = 0.0f;
    float m_SpeedModifier = 0.0f;
    float m_ScaleModifier = 0.0f;
    float m_DamageModifier = 0.0f;
    float m_MultiplayerFactor = 0.0f;
    int32_t m_WaveIndex = 0;
    int32_t m_WaveNumber = 0;
    Keystone::String m_Title;
    float m_StartDelay = 0.0f;
    float m_RespawnRate = 0.0f;
    int32_t m_RespawnCount = 0;
    // Runtime.
    SurvivalState m_State = STATE_IDLE;
    uint64_t m_StateTimer = 0;
    uint64_t m_TimeLimitTimer = 0;
    std::vector<int32_t> m_CreatureTypes;
    std::vector<int32_t> m_Remaining;
    std::vector<std::string> m_WaveItems;
    Keystone::EntityRef m_SpawnerRefs[kSpawnerCount];
    Keystone::EntityRef m_BoxRefs[kWeaponBoxCount];
    int32_t m_SpawnerRotation = 0;
    int32_t m_BoxRotation = 0;
    uint32_t m_WaveCounter = 0;
    bool m_Global = false;
};
