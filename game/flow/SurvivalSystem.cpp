/*
 * Drives the survival waves as a state machine that Update advances: a start delay, a running
 * phase that spawns batches, an idle moment while the script is asked for more, then the ending.
 * Control passes back and forth with Lua: Initialize and NextWave run script text, and the script
 * hands a wave back through LoadWave, which refills the wave data and starts the delay. The
 * deciding side sends game events from LoadWave and EndSurvival, and OnGameEvent turns them into
 * states on the clients. Creature types and remaining amounts are parallel vectors, so they must
 * keep equal lengths. Links must be resolved before the first wave is loaded, as spawning and box
 * filling go through them.
 */
#include "game/flow/SurvivalSystem.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/kernel/Format.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Random.h"
#include "engine/resources/EntityResource.h"
#include "engine/scene/Scene.h"
#include "engine/script/ScriptManager.h"
#include "game/actors/Character.h"
#include "game/combat/EffectEntity.h"
#include "game/flow/AchievementsManager.h"
#include "game/flow/CreatureSpawner.h"
#include "game/flow/Game.h"
#include "game/flow/LuaLiteral.h"
#include "game/flow/NamedLink.h"
#include "game/map/Map.h"
#include "game/map/Pickup.h"
#include "game/map/PickupsBox.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

namespace
{

// Not an owner: the first instance to join a scene puts itself here and takes itself out on
// leaving or in its destructor. Another instance already in the scene does not move up when that
// happens.
SurvivalSystem* g_Survival = nullptr;

// The game's own way: a new creature at the spawner's next ground candidate, linked to the system.
Character* SpawnAtSpawner(Entity* spawner, float yaw, int32_t creatureType, int32_t linkID)
{
    auto* at = dynamic_cast<CreatureSpawner*>(spawner);
    Game* game = Game::Get();
    // A null result does not stop the wave: SpawnSubWave still counts the creature as used.
    if (at == nullptr || game == nullptr)
        return nullptr;
    return game->SpawnCreature(at->GetSpawnPosition(), yaw, creatureType, 0, static_cast<uint32_t>(linkID));
}

SurvivalSystem::SpawnFunction g_Spawn = &SpawnAtSpawner;

constexpr float kEndingSeconds = 5.0f;
constexpr int32_t kItemWeapon = 7;
constexpr int32_t kEndAction = 15;
constexpr int32_t kStoppedAtEnd[5] = {17, 18, 20, 21, 25};

uint64_t ToMicroseconds(float seconds)
{
    // 0.25 seconds gives 250000. Zero, negative and NaN input give 0, which also keeps a negative
    // value out of the unsigned conversion.
    return seconds > 0.0f ? static_cast<uint64_t>(static_cast<double>(seconds) * 1e6) : 0;
}

const SValue* Element(const StructValue& table, int32_t index)
{
    // Lua arrays count from 1, so index 0 reads the key "1".
    return table.Get(std::to_string(index + 1));
}

std::vector<int32_t> Ints(const SValue* value)
{
    std::vector<int32_t> out;
    const StructValue* table = value != nullptr ? value->AsStruct() : nullptr;
    if (table == nullptr)
        return out;
    for (int32_t i = 0;; ++i)
    {
        // The first missing index ends the list; elements behind a gap are not read.
        const SValue* element = Element(*table, i);
        if (element == nullptr)
            break;
        out.push_back(element->ToInt());
    }
    return out;
}

bool IsNumber(const SValue* value)
{
    return value != nullptr && (value->GetType() == VT_INT || value->GetType() == VT_FLOAT);
}

Character* LocalCharacter(Game* game)
{
    // Without a game the slot is -1, which the range check below turns into null.
    const int32_t slot = game != nullptr ? game->GetLocalPlayerSlot() : -1;
    return slot >= 0 && slot < Game::kPlayerSlotCount ? game->GetPlayerSlot(slot).character : nullptr;
}

} // namespace

void SurvivalSystem::SetSpawnFunction(SpawnFunction spawn)
{
    g_Spawn = spawn != nullptr ? spawn : &SpawnAtSpawner;
}

SurvivalSystem* SurvivalSystem::Get()
{
    return g_Survival;
}

SurvivalSystem::SurvivalSystem() = default;

SurvivalSystem::~SurvivalSystem()
{
    // Covers an instance destroyed while still registered, so that Get never returns a dangling
    // pointer to it.
    if (g_Survival == this)
        g_Survival = nullptr;
}

void SurvivalSystem::Declare(const char* key)
{
    GameActor::Declare(key);
    // These names are also what script text uses: OnGameEvent assigns Title and the four modifiers
    // by name, so renaming one here means changing that text as well.
    Declarator d(this, key);
    d.Group("Survival");
    d.Attr("Script", &SurvivalSystem::m_Script, "");
    d.Attr("ScriptIfTimed", &SurvivalSystem::m_ScriptIfTimed, "");
    d.Attr("TimeLimit", &SurvivalSystem::m_TimeLimit, -1.0f);
    d.Attr("SpawnFX", &SurvivalSystem::m_SpawnFX, nullptr);
    d.Group("Wave spawners");
    d.Attr("Spawners", &SurvivalSystem::m_Spawners, "", &SurvivalSystem::SetSpawnersCB);
    d.Group("Wave Weapons");
    d.Attr("Weapons", &SurvivalSystem::m_Weapons, "", &SurvivalSystem::SetWeaponsCB);
    d.Group("Group Properties");
    d.Attr("GroupIndex", &SurvivalSystem::m_GroupIndex, 0);
    d.Attr("NumberOfWaves", &SurvivalSystem::m_NumberOfWaves, 0);
    d.Attr("HealthModifier", &SurvivalSystem::m_HealthModifier, 0.0f);
    d.Attr("SpeedModifier", &SurvivalSystem::m_SpeedModifier, 0.0f);
    d.Attr("ScaleModifier", &SurvivalSystem::m_ScaleModifier, 0.0f);
    d.Attr("DamageModifier", &SurvivalSystem::m_DamageModifier, 0.0f);
    d.Attr("MultiplayerFactor", &SurvivalSystem::m_MultiplayerFactor, 0.0f);
    d.Group("Wave Properties");
    d.Attr("WaveIndex", &SurvivalSystem::m_WaveIndex, 0);
    d.Attr("WaveNumber", &SurvivalSystem::m_WaveNumber, 0);
    d.Group("Sub Wave Properties");
    d.Attr("Title", &SurvivalSystem::m_Title, "");
    d.Attr("StartDelay", &SurvivalSystem::m_StartDelay, 0.0f);
    d.Attr("RespawnRate", &SurvivalSystem::m_RespawnRate, 0.0f);
    d.Attr("RespawnCount", &SurvivalSystem::m_RespawnCount, 0);
    d.Func<&SurvivalSystem::LoadWave>("LoadWave", "(STRUCT)", "NULL");
    d.Func<&SurvivalSystem::Finalize>("Finalize", "(INT)", "NULL");
}

// ---------------------------------------------------------------------------------------------
// Links

namespace
{

bool IsCreatureSpawner(const Entity* entity)
{
    return dynamic_cast<const CreatureSpawner*>(entity) != nullptr;
}

bool IsPickupsBox(const Entity* entity)
{
    return dynamic_cast<const PickupsBox*>(entity) != nullptr;
}

} // namespace

void SurvivalSystem::SetSpawnersCB(const SValue& value, uint32_t index)
{
    // An index past the array is ignored. Initialize resolves the links again before the first
    // wave.
    if (index < kSpawnerCount)
        AssignNamedLink(value, m_Spawners[index], m_SpawnerRefs[index], &IsCreatureSpawner);
}

void SurvivalSystem::SetWeaponsCB(const SValue& value, uint32_t index)
{
    if (index >= kWeaponBoxCount)
        return;
    AssignNamedLink(value, m_Weapons[index], m_BoxRefs[index], &IsPickupsBox);
    if (value.GetType() == VT_STRING)
        ResolveNamedLink(m_Weapons[index], m_BoxRefs[index], &IsPickupsBox); // at once for a name
}

// ---------------------------------------------------------------------------------------------
// Scene membership

void SurvivalSystem::onAddToScene(Scene* scene)
{
    // Without a script name of its own the system plays the waves written for its level: the
    // name of the scene it joins (the scene file's, as Survival.Levels keys them), else the
    // game's "Scene". The scene manager's own plugin name, which stood here, keyed every level
    // to the same waves.
    std::string level = scene != nullptr ? scene->GetSceneName() : std::string();
    if (level.empty())
        if (Game* game = Game::Get())
            level = game->GetSceneName();
    if (m_Script.IsEmpty())
        m_Script = String(level.c_str());
    if (m_ScriptIfTimed.IsEmpty())
        m_ScriptIfTimed = String(level.c_str());
    _RunNow("DoFile('survival_system.script')");
    // The map's registry takes it in GameActor::onAddToScene.
    if (g_Survival == nullptr)
    {
        g_Survival = this;
        m_Global = true;
    }
    // Paired with the Release in onRemoveFromScene; the two must stay balanced.
    AddRef();
    GameActor::onAddToScene(scene);
}

void SurvivalSystem::onRemoveFromScene(Scene* scene)
{
    if (g_Survival == this)
    {
        g_Survival = nullptr;
        // LoadWave stores the damage factor in the game, where it would outlast this actor, so it
        // goes back to neutral here.
        if (Game* game = Game::Get())
            game->SetSurvivalDamageFactor(1.0f);
    }
    m_Global = false;
    GameActor::onRemoveFromScene(scene);
    // Kept last: this may give up the final reference, after which no member may be touched.
    Release();
}

void SurvivalSystem::Restart()
{
    // A level may carry its waves beside a campaign mission: they play only in a survival game.
    const Game* game = Game::Get();
    // With no game at all the check is passed and the waves are initialized.
    if (game != nullptr && !game->IsSurvivalMode())
    {
        m_State = STATE_IDLE;
        return;
    }
    if (Map* map = Map::GetCurrentMap())
        map->StopAllCreatures();
    Initialize();
}

bool SurvivalSystem::_IsConnectedClient()
{
    NetworkManager* network = NetworkManager::Get();
    // False for a host, for an unconnected game and when there is no network manager, so all of
    // these take the deciding path in Update and Finalize.
    return network != nullptr && !network->IsServer() && network->IsConnected();
}

void SurvivalSystem::_RunNow(const std::string& text)
{
    if (ScriptManager* scripts = ScriptManager::Get())
        scripts->RunNow(text.c_str(), this);
}

// ---------------------------------------------------------------------------------------------
// Waves

void SurvivalSystem::Initialize()
{
    // The reset comes before the script runs, so that values the script sets on this actor are not
    // wiped again. It also gives a restarted game its full time limit.
    m_GroupIndex = 0;
    m_WaveIndex = 0;
    m_WaveNumber = 0;
    m_StartDelay = 0.0f;
    m_RespawnRate = 0.0f;
    m_WaveCounter = 0;
    m_State = STATE_IDLE;
    m_StateTimer = 0;
    m_TimeLimitTimer = 0;
    // Must precede NextWave: LoadWave fills the boxes through these references, and the first
    // batch needs the spawners.
    for (int32_t i = 0; i < kSpawnerCount; ++i)
        ResolveNamedLink(m_Spawners[i], m_SpawnerRefs[i], &IsCreatureSpawner);
    for (int32_t i = 0; i < kWeaponBoxCount; ++i)
        ResolveNamedLink(m_Weapons[i], m_BoxRefs[i], &IsPickupsBox);
    const Game* game = Game::Get();
    const bool timed = game != nullptr && game->GetGameMode() == Game::GM_TIMED_SURVIVAL;
    _RunNow("Survival.Initialize(" + LuaLiteral((timed ? m_ScriptIfTimed : m_Script).c_str()) + ")");
    NextWave();
}

void SurvivalSystem::NextWave()
{
    // A client does not ask for waves; it stays as it is until a wave event arrives.
    if (NetworkManager::HasAuthority())
        _RunNow("Survival.NextWave()");
}

// The table is positional: start delay, title, creature types, amounts, batch size, respawn rate,
// item names. Success returns 1 and starts the delay; any refusal returns 0, and a refused table
// on the deciding side also leaves the system idle.
SValue SurvivalSystem::LoadWave(const SValue& wave)
{
    if (!NetworkManager::HasAuthority())
        return SValue::FromInt(0);
    // Only these fields fall back to defaults. Types, amounts and items keep the previous wave's
    // content until their own element turns out to be a table.
    m_Title = "";
    m_StartDelay = 0.0f;
    m_RespawnRate = 0.0f;
    m_RespawnCount = 0;
    const StructValue* table = wave.AsStruct();
    std::size_t elements = 0;
    if (table != nullptr)
    {
        const Game* game = Game::Get();
        const int32_t players = game != nullptr ? std::max(game->GetPlayerCount(), 1) : 1;
        // Counts the unbroken run of elements from the first; the count is both the loop's next
        // index and the length checked below.
        for (const SValue* e = Element(*table, 0); e != nullptr; e = Element(*table, static_cast<int32_t>(elements)))
            ++elements;
        if (const SValue* e = Element(*table, 0); IsNumber(e))
            m_StartDelay = e->ToFloat();
        // The counter goes up only once the wave is accepted, so 1 is added here to show the
        // number it will have: the first wave's title ends in " 1".
        if (const SValue* e = Element(*table, 1); e != nullptr && e->GetType() == VT_STRING)
            m_Title = (e->ToStdString() + Format(" %u", m_WaveCounter + 1)).c_str();
        if (const SValue* e = Element(*table, 2); e != nullptr && e->AsStruct() != nullptr)
            m_CreatureTypes = Ints(e);
        if (const SValue* e = Element(*table, 3); e != nullptr && e->AsStruct() != nullptr)
        {
            // The player bonus grows in whole steps. With a factor of 0.5, two players give
            // trunc(0.5) + 1 = 1, and four give trunc(1.5) + 1 = 2, so an amount of 10 becomes 20.
            const float factor = std::trunc(static_cast<float>(players - 1) * m_MultiplayerFactor) + 1.0f;
            m_Remaining.clear();
            for (int32_t amount : Ints(e))
            {
                // A negative amount would never be used up: none of that type.
                const float scaled = static_cast<float>(std::max(amount, 0)) * factor;
                // A non-finite product counts as none, and the cap of one million keeps the
                // conversion to int32_t in range.
                m_Remaining.push_back(std::isfinite(scaled) && scaled > 0.0f
                                          ? static_cast<int32_t>(std::min(scaled, 1e6f))
                                          : 0);
            }
        }
        if (const SValue* e = Element(*table, 4); IsNumber(e))
            m_RespawnCount = e->ToInt();
        if (const SValue* e = Element(*table, 5); IsNumber(e))
            m_RespawnRate = e->ToFloat();
        if (const SValue* e = Element(*table, 6); e != nullptr && e->AsStruct() != nullptr)
        {
            m_WaveItems.clear();
            const StructValue* items = e->AsStruct();
            for (int32_t i = 0; const SValue* item = Element(*items, i); ++i)
                m_WaveItems.push_back(item->ToStdString());
        }
    }
    // SpawnSubWave uses one index for both vectors, so unequal lengths would read outside the
    // shorter one.
    if (m_CreatureTypes.size() != m_Remaining.size())
    {
        KS_LOG_BARE_ERROR("Survival loading error. Wave's creature types/amounts differ while trying to load "
                          "group %i wave %i. Fix and restart",
                          m_GroupIndex, m_WaveIndex);
        m_State = STATE_IDLE;
        return SValue::FromInt(0);
    }
    // All seven elements are required. Update does nothing in the idle state, so after a refusal
    // no further wave is requested until something else starts one.
    if (elements < 7)
    {
        m_State = STATE_IDLE;
        return SValue::FromInt(0);
    }
    ++m_WaveCounter;
    // The state timer is not reset here. Initialize and the end of the running phase zero it
    // before they call NextWave, and the new delay counts from there.
    m_State = STATE_START_DELAY;
    if (Game* game = Game::Get())
        game->SetSurvivalDamageFactor(m_DamageModifier);
    ArmWeaponBoxes();
    // Four 16-bit fields, highest first: group 1, wave 2, number 3 and counter 4 give
    // 0x0001000200030004. The masks stop a large or negative value from spilling into its
    // neighbour, so values above 65535 wrap. OnGameEvent unpacks in the same order.
    if (NetworkManager* network = NetworkManager::Get())
        network->SendGameEvent(kGameEventWave, (static_cast<uint64_t>(m_GroupIndex & 0xFFFF) << 48) |
                                                   (static_cast<uint64_t>(m_WaveIndex & 0xFFFF) << 32) |
                                                   (static_cast<uint64_t>(m_WaveNumber & 0xFFFF) << 16) |
                                                   (m_WaveCounter & 0xFFFFu));
    CheckWaveAchievements();
    return SValue::FromInt(1);
}

// Works in two steps. The first call starts the ending through EndSurvival; a call made while the
// ending runs closes it and has the script end the game. Update makes that second call when the
// ending time is over, and a script that calls twice cuts the wait short.
int32_t SurvivalSystem::Finalize(int32_t)
{
    if (_IsConnectedClient())
        return 0;
    if (m_State == STATE_ENDING)
    {
        m_Title = "";
        m_State = STATE_ENDED;
        if (ScriptManager* scripts = ScriptManager::Get())
            scripts->Run("gGame.EndGame()", nullptr, false, 0.1f);
    }
    else
        EndSurvival();
    return 0;
}

void SurvivalSystem::Update()
{
    const float dt = static_cast<float>(Game::GetUnlimitedFrameSeconds());
    // A connected client leaves here, so the spawning and wave requests below run only on the
    // deciding side.
    if (_IsConnectedClient())
    {
        ClientUpdate(dt);
        return;
    }
    Game* game = Game::Get();
    const bool paused = game != nullptr && game->IsPaused();
    if (m_State == STATE_START_DELAY || m_State == STATE_RUNNING)
        UpdateTimeLimit(true, dt);
    // Relies on the order of the enum: start delay, running and ending lie next to each other,
    // with idle and ended outside.
    if (m_State >= STATE_START_DELAY && m_State <= STATE_ENDING && game != nullptr)
    {
        AchievementResource* score = AchievementsManager::Get().FindAchievement("Achievement/Survival/GetScoreN");
        const int32_t slot = game->GetLocalPlayerSlot();
        if (score != nullptr && !score->IsCompleted() && slot >= 0 && slot < Game::kPlayerSlotCount &&
            static_cast<double>(static_cast<uint64_t>(game->GetPlayerSlot(slot).score)) >= score->GetTargetFlt())
            score->SetCompleted(true);
    }
    switch (m_State)
    {
        case STATE_START_DELAY:
            if (!paused)
                m_StateTimer += ToMicroseconds(dt);
            // Pausing holds this timer, so the delay resumes where it stopped.
            if (m_StateTimer > ToMicroseconds(m_StartDelay))
            {
                m_State = STATE_RUNNING;
                m_StateTimer = 0;
                SpawnSubWave();
            }
            break;
        case STATE_RUNNING:
        {
            if (!paused)
                m_StateTimer += ToMicroseconds(dt);
            const bool none = CountSurvivalEnemies() == 0;
            int64_t left = 0;
            for (int32_t amount : m_Remaining)
                left += amount;
            if (left > 0)
            {
                // The next batch comes when the respawn time has passed, or at once when the last
                // living survival creature is gone.
                if (m_StateTimer > ToMicroseconds(m_RespawnRate) || none)
                {
                    m_StateTimer = 0;
                    SpawnSubWave();
                }
            }
            else if (none)
            {
                // Idle is set before the request, not after it: when LoadWave runs inside NextWave
                // it sets the start delay state, which a later assignment would overwrite.
                m_State = STATE_IDLE;
                m_StateTimer = 0;
                NextWave();
            }
            break;
        }
        case STATE_ENDING:
            // Unlike the two states above, the ending also counts while the game is paused.
            m_StateTimer += ToMicroseconds(dt);
            if (m_StateTimer > ToMicroseconds(kEndingSeconds))
                Finalize(0);
            break;
        default:
            break;
    }
}

void SurvivalSystem::SpawnSubWave()
{
    if (!NetworkManager::HasAuthority())
        return;
    std::vector<Entity*> spawners;
    for (int32_t i = 0; i < kSpawnerCount; ++i)
    {
        // Resolved anew for every batch, so slots that are empty or whose entity is gone are left
        // out of the rotation.
        if (m_SpawnerRefs[i].Resolve())
            spawners.push_back(m_SpawnerRefs[i].Get());
    }
    if (spawners.empty())
        return;
    for (int32_t i = 0; i < m_RespawnCount; ++i)
    {
        int64_t left = 0;
        for (int32_t amount : m_Remaining)
            left += amount;
        // Also protects the search below, which ends only if some amount is above zero. LoadWave
        // stores no negative amounts, so a positive sum guarantees one.
        if (left <= 0 || m_CreatureTypes.empty())
            break;
        // With three spawners and the rotation at 1, a batch of four uses spawners 1, 2, 0 and 1.
        // The rotation moves by one per batch, so successive batches start at different places.
        Entity* spawner = spawners[static_cast<std::size_t>(m_SpawnerRotation + i) % spawners.size()];
        // Types alternate by position in the batch, and a used-up type passes its turn on. With
        // amounts 0 and 3, position 0 starts at type 0, finds it empty and takes type 1.
        std::size_t d = m_CreatureTypes.size() >= 2 ? static_cast<std::size_t>(i) % m_CreatureTypes.size() : 0;
        while (m_Remaining[d] <= 0)
            d = (d + 1) % m_Remaining.size();
        const float yaw = static_cast<float>(Random() % 360);
        if (g_Spawn != nullptr)
        {
            // The mark is what CountSurvivalEnemies looks for; without it the field would seem
            // empty and the next batch would come at once.
            if (Character* creature = g_Spawn(spawner, yaw, m_CreatureTypes[d], m_NetworkID))
                creature->SetSurvivalCreature(true);
        }
        // Used up even if nothing was spawned, so a failing spawner cannot hold the wave open for
        // ever.
        m_Remaining[d] -= 1;
    }
    ++m_SpawnerRotation;
}

int32_t SurvivalSystem::CountSurvivalEnemies() const
{
    Game* game = Game::Get();
    if (game == nullptr)
        return 0;
    // Held for the whole walk, as the list is read in place and not copied.
    ScopedLock guard(game->GetActiveCharactersLock());
    int32_t count = 0;
    // Both flags read without a branch: dead creatures and others are mixed in the list.
    for (const Character* character : game->GetActiveCharactersLocked())
    {
        const int32_t live = character->IsDead() ? 0 : 1;
        const int32_t survival = character->IsSurvivalCreature() ? 1 : 0;
        count += live & survival;
    }
    return count;
}

// Scales the creature's current values, so it must run once per creature: a second call would
// multiply health and speed again.
void SurvivalSystem::ApplyWaveModifiers(Character* creature) const
{
    if (creature == nullptr)
        return;
    // Wave number 0 gives no wave bonus, though the awareness radius and the variation below still
    // apply.
    const float w = static_cast<float>(m_WaveNumber);
    // Scale grows by addition, equally on each axis, whereas health and speed are multiplied.
    const float e = w * m_ScaleModifier;
    if (auto* model = dynamic_cast<TransformableEntityResourceInstance*>(creature->GetModel()); model != nullptr && e != 0.0f)
    {
        const Vector3 scale = model->GetScale();
        model->SetScaleCB(SValue::FromVector3(Vector3{scale.x + e, scale.y + e, scale.z + e}), 0);
    }
    // Called right after the creature's values are applied: its health is still the template's.
    const float health = (w * m_HealthModifier + 1.0f) * creature->GetHealth();
    creature->SetHealth(health, health);
    creature->Set("Speed", SValue::FromFloat(creature->Get("Speed").ToFloat() * (w * m_SpeedModifier + 1.0f)));
    creature->Set("AwarenessRadius", SValue::FromFloat(1000.0f));
    // For ids from 0 up this gives -1, 0 or 1, hence factors of 0.8, 1.0 and 1.2. Coming from the
    // id and not from a random number, it is the same for a given creature each time. Speed gets
    // this on top of its wave factor.
    const int32_t g = (creature->GetNetworkID() % 3) - 1;
    const float variation = 1.0f + 0.2f * static_cast<float>(g);
    for (const char* name : {"Speed", "TurnRate", "ShootRange"})
        creature->Set(name, SValue::FromFloat(creature->Get(name).ToFloat() * variation));
}

void SurvivalSystem::ArmWeaponBoxes()
{
    // Holds the positions of the non-empty names, so that blanks in the script's list take no box
    // slot.
    std::vector<std::size_t> named;
    for (std::size_t i = 0; i < m_WaveItems.size() && i < kWeaponBoxCount; ++i)
    {
        if (!m_WaveItems[i].empty())
            named.push_back(i);
    }
    // Leaves the boxes as the last wave set them, and keeps the modulo below from dividing by
    // zero.
    if (named.empty())
        return;
    std::size_t k = 0;
    for (int32_t b = 0; b < kWeaponBoxCount; ++b)
    {
        auto* box = dynamic_cast<PickupsBox*>(m_BoxRefs[b].Resolve() ? m_BoxRefs[b].Get() : nullptr);
        if (box == nullptr)
            continue;
        for (uint32_t j = 0; j < 4; ++j)
        {
            // The names are dealt out in turn across all boxes. With three names and rotation 0
            // the first box gets 0, 1, 2, 0 and the second goes on with 1, 2, 0, 1; the next
            // arming starts one name later. Missing boxes use up no names.
            const std::string& name = m_WaveItems[named[(k + static_cast<std::size_t>(m_BoxRotation)) % named.size()]];
            ++k;
            // A number in the text serves as the weapon value unless the whole name equals a
            // weapon key, whose index then wins. Text that is neither gives 0.
            int32_t value = std::atoi(name.c_str());
            for (int32_t w = 0; w < PickupeableActor::kWeaponKeyCount; ++w)
            {
                if (name == PickupeableActor::kWeaponKeys[w])
                    value = w;
            }
            box->Set("ItemType", SValue::FromInt(kItemWeapon), j);
            box->Set("WeaponType", SValue::FromInt(value), j);
        }
        // Switched on only after all four slots hold the new wave's weapons.
        if (!box->IsEnabled())
            box->SetEnabledValue(true);
    }
    ++m_BoxRotation;
}

void SurvivalSystem::CheckWaveAchievements()
{
    // Not only a check: this raises the start delay to at least one second, for LoadWave on the
    // host as well as for clients following a wave event.
    if (m_StartDelay < 1.0f)
        m_StartDelay = 1.0f;
    const double t = static_cast<double>(m_TimeLimitTimer) * 1e-6;
    NetworkManager* network = NetworkManager::Get();
    const int32_t m = network != nullptr ? static_cast<int32_t>(network->GetTableBoard().size()) : 0;
    Game* game = Game::Get();
    AchievementsManager& achievements = AchievementsManager::Get();
    std::vector<const char*> met;
    // An achievement's integer target is a number of waves and its float target a number of
    // minutes: 10 means 600 seconds on the time limit timer. That timer advances only in timed
    // survival with a limit, so elsewhere the time test sees 0.
    const auto check = [&](const char* name, bool needTime, bool extra) {
        AchievementResource* a = achievements.FindAchievement(name);
        if (a == nullptr || a->IsCompleted() || !extra)
            return;
        // The counter already includes the wave just loaded. A negative target is raised to 0, as
        // the unsigned conversion would make it huge.
        const bool w = m_WaveCounter >= static_cast<uint32_t>(std::max(a->GetTargetInt(), 0));
        const bool timeOk = t >= static_cast<double>(a->GetTargetFlt()) * 60.0;
        if (w && (!needTime || timeOk))
            met.push_back(name);
    };
    // A missing game counts as local, which is what lets the other branch use the game pointer
    // without a test.
    const bool local = game == nullptr || game->GetGameType() == 0 || m < 2;
    if (local)
    {
        check("Achievement/Survival/SP/Untouchable", false, achievements.GetDamageToPlayers() <= 0.0f);
        check("Achievement/Survival/SP/PrematureDeaths", true, true);
        check("Achievement/Survival/SP/AllByMyself", false, true);
    }
    else
    {
        check("Achievement/Survival/NinjaSquad", true, true);
        bool allLives = true;
        for (int32_t i = 0; i < Game::kPlayerSlotCount; ++i)
        {
            const PlayerSlot& slot = game->GetPlayerSlot(i);
            // One occupied slot with any other number of lives rules out the three team
            // achievements below.
            if (slot.IsOccupied() && slot.lives != 3)
                allLives = false;
        }
        if (allLives)
        {
            check("Achievement/Survival/FantasticFour", false, m == 4);
            check("Achievement/Survival/TriForce", false, m == 3);
            check("Achievement/Survival/DynamicDuo", false, m == 2);
        }
    }
    check("Achievement/Survival/HolidaySurvivors", false, game != nullptr && game->GetSceneName() == "survival_santa");
    // Completed only after all checks are done, so that no completion can influence a later check.
    for (const char* name : met)
    {
        KS_LOG_BARE_INFO("|Achievements Completed achievement: '%s'", name);
        achievements.FindAchievement(name)->SetCompleted(true);
    }
    achievements.RequestStore();
}

void SurvivalSystem::UpdateTimeLimit(bool endingAllowed, float frameSeconds)
{
    const Game* game = Game::Get();
    // Outside timed survival, or without a positive limit, the timer stands still.
    if (m_TimeLimit <= 0.0f || game == nullptr || game->GetGameMode() != Game::GM_TIMED_SURVIVAL)
        return;
    m_TimeLimitTimer += ToMicroseconds(frameSeconds);
    if (m_TimeLimitTimer >= ToMicroseconds(m_TimeLimit))
    {
        if (endingAllowed)
            EndSurvival();
        // Held at the limit, so the reported time never runs past it. The host has left the
        // counted states by then; a client stays at the limit until the end event comes.
        m_TimeLimitTimer = ToMicroseconds(m_TimeLimit);
    }
}

void SurvivalSystem::EndSurvival()
{
    // Guards the one-time part: the state change, the event and the stopping of creatures. The
    // part below runs on every call, and a client told of the ending gets there with the state
    // already set.
    if (m_State != STATE_ENDING)
    {
        m_State = STATE_ENDING;
        m_StateTimer = 0;
        if (NetworkManager::HasAuthority())
        {
            if (NetworkManager* network = NetworkManager::Get())
                network->SendGameEvent(kGameEventState, STATE_ENDING);
            if (Map* map = Map::GetCurrentMap())
                map->StopAllCreatures();
        }
    }
    Game* game = Game::Get();
    if (game == nullptr)
        return;
    const int32_t localSlot = game->GetLocalPlayerSlot();
    const int64_t localScore =
        localSlot >= 0 && localSlot < Game::kPlayerSlotCount ? game->GetPlayerSlot(localSlot).score : 0;
    bool best = true;
    for (int32_t i = 0; i < Game::kPlayerSlotCount; ++i)
    {
        const PlayerSlot& slot = game->GetPlayerSlot(i);
        // Only a strictly higher score beats the local player, so a tie for first place counts as
        // best on each side.
        if (slot.IsOccupied() && slot.score > localScore)
            best = false;
    }
    Character* character = LocalCharacter(game);
    // Each machine handles just its own player's character; without one there is nothing to
    // animate.
    if (character == nullptr || character->IsDeleted())
        return;
    for (int32_t type : kStoppedAtEnd)
        character->GetActions().Stop(type);
    character->GetActions().Run(kEndAction, best ? 1 : 2, 1, 0);
}

void SurvivalSystem::ClientUpdate(float frameSeconds)
{
    // A wave event puts a client in this state, and it stays there until the next event, so for a
    // client it covers the whole wave and not just the delay.
    if (m_State == STATE_START_DELAY)
        UpdateTimeLimit(false, frameSeconds);
    else if (m_State == STATE_ENDING)
    {
        m_StateTimer += ToMicroseconds(frameSeconds);
        if (m_StateTimer > ToMicroseconds(kEndingSeconds))
            Finalize(0);
    }
}

void SurvivalSystem::OnGameEvent(int32_t event, uint64_t argument)
{
    if (event == kGameEventWave)
    {
        // Mirrors the packing in LoadWave. Only the low 16 bits of the counter travel, so the
        // client's copy wraps after 65535.
        m_GroupIndex = static_cast<int32_t>((argument >> 48) & 0xFFFF);
        m_WaveIndex = static_cast<int32_t>((argument >> 32) & 0xFFFF);
        m_WaveNumber = static_cast<int32_t>((argument >> 16) & 0xFFFF);
        m_WaveCounter = static_cast<uint32_t>(argument & 0xFFFF);
        // Cleared before the script sets them, so that a failing script leaves neutral modifiers
        // and not the previous group's.
        m_HealthModifier = m_SpeedModifier = m_ScaleModifier = m_DamageModifier = 0.0f;
        // The client builds its values from its own copy of the level script, so the event needs
        // to carry only indices. The title is taken from the second wave option and numbered with
        // the counter, as on the host.
        _RunNow(Format("local ss=Survival.Script\n"
                       "local gp=ss[%u].GroupProperties\n"
                       "Title=(Texts[ss[%u].WaveOptions[%u][2]].txt)..' %u'\n"
                       "HealthModifier=gp.HealthModifier\n"
                       "SpeedModifier=gp.SpeedModifier\n"
                       "ScaleModifier=gp.ScaleModifier\n"
                       "DamageModifier=gp.DamageModifier\n",
                       static_cast<unsigned>(m_GroupIndex), static_cast<unsigned>(m_GroupIndex),
                       static_cast<unsigned>(m_WaveIndex), m_WaveCounter));
        m_State = STATE_START_DELAY;
        CheckWaveAchievements();
    }
    else if (event == kGameEventState && argument <= STATE_ENDED)
    {
        m_State = static_cast<SurvivalState>(argument);
        // The state is already the ending here, so EndSurvival skips its one-time part and goes
        // straight to the local character's final action.
        if (m_State == STATE_ENDING)
            EndSurvival();
    }
}

bool SurvivalSystem::PlaySpawnFX(const Vector3& position)
{
    if (m_SpawnFX == nullptr)
        return false;
    // The attribute may hold an instance or the master itself; the effect is spawned from the
    // master in either case.
    auto* instance = dynamic_cast<ResourceInstance*>(m_SpawnFX);
    Scriptable* master = instance != nullptr ? instance->GetMaster() : m_SpawnFX;
    EffectEntity* effect = SpawnEffect(master, "SurvivalSpawnFX");
    if (effect == nullptr)
        return false;
    effect->SetPosValue(position);
    // Turned by a random whole number of degrees below 360, so repeated effects do not all face
    // the same way.
    effect->SetRotValue(QuaternionFromEulerDegrees(static_cast<float>(Random() % 360), 0.0f, 0.0f));
    return true;
}
