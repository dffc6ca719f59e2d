#include "game/flow/CreatureSpawner.h"

#include <algorithm>
#include <cmath>

#include "engine/kernel/Random.h"
#include "engine/kernel/Scriptable.h"
#include "engine/physics/PhysicManager.h"
#include "engine/resources/Loadable.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "game/actors/Character.h"
#include "game/combat/EffectEntity.h"
#include "game/flow/Game.h"
#include "game/flow/LevelObjects.h"
#include "game/map/Map.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;
using LevelObjects::PresentPlayer;

const char* const CreatureSpawner::kDistributionNames[5] = {"Radial", "Square", "Point", "NearPlayer", nullptr};

const char* const CreatureSpawner::kDefaultSpawnScript =
    "local s = this.GetSpawner()\n"
    "Health=Health*s.HealthFactor\n"
    "Speed = (Speed\t+ (0.2 * Speed * ( -1 + NetworkID % 3) ) ) * s.SpeedFactor \n"
    "TurnRate = (TurnRate + (0.2 * TurnRate * ( -1 + NetworkID % 3) ) ) * s.TurnRateFactor \n"
    "AwarenessRadius = (AwarenessRadius\t+ (0.2 * AwarenessRadius * ( -1 + NetworkID % 3) ) ) * s.AwarenessFactor \n"
    "Rot = s.UseSpawnerRotation and s.Rot or Quaternion(RandWithSeed(NetworkID*35, 0, 360),0,0)\n"
    "ShootRange = (ShootRange + (0.2 * ShootRange * ( -1 + NetworkID % 3) ) ) \n"
    "if s.TeamID >= 0 then TeamID=s.TeamID end\n"
    "if s.RallyPoint ~= '' then\n"
    "  local target = gSceneManager[s.RallyPoint]\n"
    "  if target then\n"
    "    GetAI().RunScript('GOTO,'..tostring(target.Pos.x)..','..tostring(target.Pos.z))\n"
    "  end\n"
    "end";

namespace
{

// The placement ray: the "Player" group against the first three groups, the level itself ignored.
constexpr uint32_t kPlacementRayGroup = 1;
constexpr uint32_t kPlacementRayMask = 7;
constexpr float kRayReach = 100.0f;
// Seconds "EndScript" waits after the spawner is finalised.
constexpr float kEndScriptDelay = 0.1f;

bool IsNetworkClient()
{
    Game* game = Game::Get();
    return game != nullptr && game->IsNetworkClient();
}

int32_t PlayerCount()
{
    Game* game = Game::Get();
    return game != nullptr ? game->GetPlayerCount() : 1;
}

// A limit scaled by the players beyond the first, truncated toward zero and compared unsigned.
uint32_t Scaled(int32_t value, float multiplier)
{
    const double factor = double(multiplier) * double(PlayerCount() - 1) + 1.0;
    const double scaled = std::trunc(double(value) * factor);
    // Out-of-range products (a designer's huge multiplier) saturate rather than wrap.
    if (!(scaled > -2147483648.0))
        return static_cast<uint32_t>(INT32_MIN);
    if (scaled > 2147483647.0)
        return static_cast<uint32_t>(INT32_MAX);
    return static_cast<uint32_t>(static_cast<int32_t>(scaled));
}

float SquaredDistance(const Vector3& a, const Vector3& b)
{
    const Vector3 d = a - b;
    return Dot(d, d);
}

// Two draws from 0 to 1999, centred: an offset in a 2000 x 2000 square.
void DrawOffsets(RandomStream& random, float& a, float& b)
{
    int32_t first = 0;
    int32_t second = 0;
    random.NextPair(first, second);
    // The draws are never negative: the remainder without a sign's correction.
    a = float(int32_t(static_cast<uint32_t>(first) % 2000u) - 1000);
    b = float(int32_t(static_cast<uint32_t>(second) % 2000u) - 1000);
}

} // namespace

CreatureSpawner::CreatureSpawner() = default;

CreatureSpawner::~CreatureSpawner()
{
    // The creatures outlive their spawner: they forget it and are never saved.
    for (Character* creature : m_Creatures)
    {
        creature->SetSpawner(nullptr);
        creature->Set("Saveable", SValue::FromBool(false));
    }
    m_Creatures.clear();
}

void CreatureSpawner::Declare(const char* key)
{
    MapActor::Declare(key);
    Declarator d(this, key);
    d.Group("Spawner attributes");
    d.Attr("InitialState", &CreatureSpawner::m_InitialState, false);
    d.Attr("Enabled", &CreatureSpawner::m_Enabled, false, &CreatureSpawner::SetEnabledCB);
    d.Attr("Finalized", &CreatureSpawner::m_Finalized, false);
    d.Attr("FirstEnemyAtCenter", &CreatureSpawner::m_FirstEnemyAtCenter, false);
    d.Attr("UseSpawnerRotation", &CreatureSpawner::m_UseSpawnerRotation, false);
    d.Attr("StartInmediately", &CreatureSpawner::m_StartInmediately, false);
    d.Attr("TimerThreashold", &CreatureSpawner::m_TimerThreashold, 1.0f);
    d.Attr("MaxCreaturesAtOnce", &CreatureSpawner::m_MaxCreaturesAtOnce, 1, &CreatureSpawner::SetMaxCreaturesAtOnceCB);
    d.Attr("MinSpawnedThreshold", &CreatureSpawner::m_MinSpawnedThreshold, 1);
    d.Attr("MaxCreaturesToSpawn", &CreatureSpawner::m_MaxCreaturesToSpawn, -1);
    d.Attr("RallyPoint", &CreatureSpawner::m_RallyPoint, "", &CreatureSpawner::SetRallyPointCB);
    d.Attr("EndScript", &CreatureSpawner::m_EndScript, "");
    d.Group("Distribution things");
    d.Attr("SpawnRadius", &CreatureSpawner::m_SpawnRadius, 4.0f);
    d.Attr("AreaSize", &CreatureSpawner::m_AreaSize, 4.0f);
    d.Attr("Granularity", &CreatureSpawner::m_Granularity, 16.0f, &CreatureSpawner::SetGranularityCB);
    d.Attr(VT_ENUM, "DistributionType", &CreatureSpawner::m_DistributionType, 0,
           &CreatureSpawner::SetDistributionTypeCB);
    d.Attr("NearPlayerKillRadius", &CreatureSpawner::m_NearPlayerKillRadius, 30.0f);
    d.Group("Multiplayer settings");
    d.Attr("MaxCreaturesMultiplier", &CreatureSpawner::m_MaxCreaturesMultiplier, 0.0f);
    d.Attr("MaxAtOnceMultiplier", &CreatureSpawner::m_MaxAtOnceMultiplier, 0.0f);
    d.Group("Visual");
    d.Attr("SpawnFX", &CreatureSpawner::m_SpawnFX, nullptr, &CreatureSpawner::SetSpawnFXCB);
    d.Group("Creature things");
    d.Attr(VT_ENUM, "CreatureType", &CreatureSpawner::m_CreatureType, 5, &CreatureSpawner::SetCreatureTypeCB);
    d.Attr("TeamID", &CreatureSpawner::m_TeamID, -1);
    d.Attr("HealthFactor", &CreatureSpawner::m_HealthFactor, 1.0f);
    d.Attr("SpeedFactor", &CreatureSpawner::m_SpeedFactor, 1.0f);
    d.Attr("TurnRateFactor", &CreatureSpawner::m_TurnRateFactor, 1.0f);
    d.Attr("AwarenessFactor", &CreatureSpawner::m_AwarenessFactor, 1.0f);
    d.Attr("SpawnScript", &CreatureSpawner::m_SpawnScript, kDefaultSpawnScript);
    d.Group("Utils");
    d.Func("SpawnCreature", "NULL", "BOOL", 0,
           [](Scriptable* self, SValue& result, uint32_t, const SValue*) -> SValue&
           {
               result = SValue::FromBool(static_cast<CreatureSpawner*>(self)->SpawnCreatureScript());
               return result;
           });
    d.Func("Reset", "NULL", "VOID", 0,
           [](Scriptable* self, SValue& result, uint32_t, const SValue*) -> SValue&
           {
               static_cast<CreatureSpawner*>(self)->Reset();
               result = SValue::FromInt(0);
               return result;
           });
}

// ---------------------------------------------------------------------------------------
// Attribute callbacks

void CreatureSpawner::SetEnabledCB(const SValue& value, uint32_t)
{
    const bool enabled = value.ToBool();
    if (enabled != m_Enabled)
        m_SpawnTimerUs = m_StartInmediately ? static_cast<uint64_t>(std::max(m_TimerThreashold, 0.0f) * 1e6) : 0;
    m_Enabled = enabled;
}

void CreatureSpawner::SetEnabled(bool enabled)
{
    SetEnabledCB(SValue::FromBool(enabled), 0);
}

void CreatureSpawner::SetMaxCreaturesAtOnceCB(const SValue& value, uint32_t)
{
    m_MaxCreaturesAtOnce = value.ToInt();
    m_MinSpawnedThreshold = m_MaxCreaturesAtOnce;
}

void CreatureSpawner::SetGranularityCB(const SValue& value, uint32_t)
{
    // Whole grid rows only: the largest square number of cells not above the value.
    const double root = std::sqrt(std::max(double(value.ToFloat()), 0.0));
    const double n = std::isfinite(root) ? std::floor(std::min(root, 46340.0)) : 0.0;
    m_Granularity = static_cast<float>(n * n);
}

void CreatureSpawner::SetRallyPointCB(const SValue& value, uint32_t)
{
    m_RallyPoint = String(value.ToStdString().c_str());
    SceneManager* scenes = SceneManager::Get();
    Scene* scene = scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
    m_RallyPointRef.Assign(scene != nullptr && !m_RallyPoint.IsEmpty() ? scene->FindObject(m_RallyPoint.c_str())
                                                                       : nullptr);
}

void CreatureSpawner::SetSpawnFXCB(const SValue& value, uint32_t index)
{
    const Attribute* attribute = Scriptable::FindAttribute(this, "SpawnFX");
    ILoadable::SetInstance(this, m_SpawnFX, attribute != nullptr ? attribute->serial : 0, static_cast<int32_t>(index),
                           value.GetType() == VT_OBJECT ? value.AsObject() : nullptr);
}

void CreatureSpawner::SetDistributionTypeCB(const SValue& value, uint32_t)
{
    m_DistributionType = value.ToEnum(kDistributionNames);
}

void CreatureSpawner::SetCreatureTypeCB(const SValue& value, uint32_t)
{
    m_CreatureType = value.ToEnum(Character::kCreatureTypeNames);
}

// ---------------------------------------------------------------------------------------
// Life cycle

void CreatureSpawner::onInit()
{
    MapActor::onInit();
    // The spawner works whether or not anyone sees it.
    SetActivationTypeValue(ACTIVATION_ALWAYS_ACTIVE);
}

void CreatureSpawner::onAddToScene(Scene* scene)
{
    MapActor::onAddToScene(scene);
    // What the scene file said of "Enabled" counts for nothing: the level's restart gives
    // "InitialState".
    SetEnabled(false);
    m_Finalized = false;
    m_SpawnTimerUs = static_cast<uint64_t>(std::max(m_TimerThreashold, 0.0f) * 1e6);
}

void CreatureSpawner::Restart()
{
    SetEnabled(m_InitialState);
    m_Finalized = false;
    m_SpawnedCount = 0;
    m_KilledCount = 0;
}

void CreatureSpawner::Update()
{
    Game* game = Game::Get();
    if (m_Enabled && game != nullptr && !game->IsPaused() && !game->IsNetworkClient())
    {
        m_SpawnTimerUs += LevelObjects::FrameMicroseconds();
        if (LevelObjects::TimerElapsedAtLeast(m_SpawnTimerUs, m_TimerThreashold))
        {
            TrySpawn(false);
            m_SpawnTimerUs = 0;
        }
    }
    if (m_DistributionType == DISTRIBUTION_NEAR_PLAYER && NetworkManager::HasAuthority())
        _RemoveStragglers();
    MapActor::Update();
}

// ---------------------------------------------------------------------------------------
// Limits and attempts

uint32_t CreatureSpawner::GetTotalLimit() const
{
    return Scaled(m_MaxCreaturesToSpawn, m_MaxCreaturesMultiplier);
}

uint32_t CreatureSpawner::GetAtOnceLimit() const
{
    return Scaled(m_MaxCreaturesAtOnce, m_MaxAtOnceMultiplier);
}

uint32_t CreatureSpawner::GetRefillThreshold() const
{
    return Scaled(m_MinSpawnedThreshold, m_MaxAtOnceMultiplier);
}

bool CreatureSpawner::TrySpawn(bool force)
{
    const auto alive = static_cast<uint32_t>(m_Creatures.size());
    const bool totalReached = m_MaxCreaturesToSpawn >= 0 && m_SpawnedCount >= GetTotalLimit();
    const bool atOnceReached = m_MaxCreaturesAtOnce >= 0 && alive >= GetAtOnceLimit();
    if (!m_Refilling)
        m_Refilling = m_MinSpawnedThreshold < 0 || alive <= GetRefillThreshold();
    if (!force && (atOnceReached || totalReached || !m_Refilling))
    {
        m_Refilling = false;
        // A run whose last attempts made nothing has nobody left to finish it by a removal.
        if (totalReached && m_Creatures.empty() && m_MaxCreaturesToSpawn > 0 && !m_Finalized)
            _Finalize();
        return false;
    }
    ++m_SpawnedCount;
    if (m_DistributionType != DISTRIBUTION_NEAR_PLAYER)
    {
        SpawnAt(m_FirstEnemyAtCenter && m_SpawnedCount == 1 ? GetPos() : GetSpawnPosition());
        return true;
    }
    const Vector3 p = GetSpawnPosition();
    if (SquaredDistance(p, GetPos()) < m_SpawnRadius * m_SpawnRadius)
    {
        const float reach = m_NearPlayerKillRadius * m_NearPlayerKillRadius;
        for (int32_t i = 0; i < Game::kPlayerSlotCount; ++i)
        {
            Character* player = PresentPlayer(i);
            if (player != nullptr && SquaredDistance(p, player->GetPos()) <= reach)
            {
                SpawnAt(p);
                break;
            }
        }
    }
    // The attempt counts whether or not it made anything; when it was the last of the run and
    // nobody is left, the run is over now.
    if (m_MaxCreaturesToSpawn > 0 && m_SpawnedCount >= GetTotalLimit() && m_Creatures.empty() && !m_Finalized)
        _Finalize();
    return true;
}

bool CreatureSpawner::SpawnCreatureScript()
{
    if (IsNetworkClient())
        return false;
    return TrySpawn(true);
}

void CreatureSpawner::Reset()
{
    SetEnabled(false);
    m_SpawnedCount = 0;
    m_KilledCount = 0;
    // Dying creatures may leave the list under the walk.
    const std::vector<Character*> creatures = m_Creatures;
    for (Character* creature : creatures)
        creature->Die(true, false);
    Restart();
}

void CreatureSpawner::_Finalize()
{
    SetEnabled(false);
    m_Finalized = true;
    LevelObjects::RunLevelScript(m_EndScript.c_str(), this, false, kEndScriptDelay);
}

void CreatureSpawner::_RemoveStragglers()
{
    const float reach = m_NearPlayerKillRadius * m_NearPlayerKillRadius;
    std::vector<Character*> behind;
    for (Character* creature : m_Creatures)
    {
        bool near = false;
        for (int32_t i = 0; i < Game::kPlayerSlotCount && !near; ++i)
        {
            Character* player = PresentPlayer(i);
            near = player != nullptr && SquaredDistance(creature->GetPos(), player->GetPos()) <= reach;
        }
        if (!near && !creature->IsDead())
            behind.push_back(creature);
    }
    // Marked dead, out of the AI, the death asked for; each leaves the list as it leaves play.
    for (Character* creature : behind)
        creature->Die(true, false);
}

// ---------------------------------------------------------------------------------------
// Creatures

void CreatureSpawner::AddCreature(Character* creature)
{
    if (creature == nullptr || std::find(m_Creatures.begin(), m_Creatures.end(), creature) != m_Creatures.end())
        return;
    m_Creatures.push_back(creature);
    creature->SetSpawner(this);
    creature->Set("Saveable", SValue::FromBool(false));
}

void CreatureSpawner::OnCreatureRemoved(Character* creature)
{
    const auto found = std::find(m_Creatures.begin(), m_Creatures.end(), creature);
    if (found == m_Creatures.end())
        return;
    ++m_KilledCount;
    if (m_Creatures.size() == 1 && m_MaxCreaturesToSpawn > 0 && m_SpawnedCount >= GetTotalLimit() && !m_Finalized)
        _Finalize();
    m_Creatures.erase(found);
}

void CreatureSpawner::ForgetCreature(Character* creature)
{
    m_Creatures.erase(std::remove(m_Creatures.begin(), m_Creatures.end(), creature), m_Creatures.end());
}

bool CreatureSpawner::PlaySpawnFX(const Vector3& position)
{
    if (m_SpawnFX == nullptr)
        return false;
    EffectEntity* effect = SpawnEffect(m_SpawnFX->GetMaster(), GetName().c_str());
    if (effect == nullptr)
        return false;
    effect->SetPosValue(position);
    effect->SetRotValue(QuaternionFromEulerDegrees(float(Random() % 360), 0.0f, 0.0f));
    return true;
}

// ---------------------------------------------------------------------------------------
// Placement

Vector3 CreatureSpawner::GetSpawnPosition()
{
    // The most common placement first, through one jump: it reads its own inputs, so nothing
    // is kept in this frame across its ray.
    if (m_DistributionType == DISTRIBUTION_RADIAL)
        return _RadialSpawnPosition();
    return _TriedSpawnPosition();
}

Vector3 CreatureSpawner::_TriedSpawnPosition()
{
    const Vector3 home = GetPos();
    Map* map = Map::GetCurrentMap();
    PhysicManager* physics = PhysicManager::Get();
    for (int32_t tries = 0; tries < kPlacementTries; ++tries)
    {
        Vector3 c = home;
        switch (m_DistributionType)
        {
            case DISTRIBUTION_SQUARE:
            {
                const auto n = static_cast<int32_t>(std::sqrt(std::max(m_Granularity, 0.0f)));
                if (n <= 1)
                    return home;
                const int32_t cell = m_PlacementRandom.Next() % (n * n);
                const float size = std::sqrt(std::max(m_AreaSize, 0.0f) / float(n * n));
                c.x = home.x + (float(cell % n) - float(n) * 0.5f + 0.5f) * size;
                c.z = home.z + (float(cell / n) - float(n) * 0.5f + 0.5f) * size;
                break;
            }
            case DISTRIBUTION_NEAR_PLAYER:
            {
                Character* players[Game::kPlayerSlotCount] = {};
                int32_t count = 0;
                for (int32_t i = 0; i < Game::kPlayerSlotCount; ++i)
                    if (Character* player = PresentPlayer(i))
                        players[count++] = player;
                Game* game = Game::Get();
                if (count == 0)
                    c = game != nullptr ? game->GetPreviousPartyCenter() : home;
                else
                    c = players[m_PlacementRandom.Next() % count]->GetPos();
                float a = 0.0f;
                float b = 0.0f;
                DrawOffsets(m_PlacementRandom, a, b);
                const float len = std::sqrt(a * a + b * b);
                const float k = len < 1000.0f ? 0.001f : (2.0f - len * 0.001f) * 0.001f;
                c.x += a * k * m_NearPlayerKillRadius * 0.5f;
                c.z += b * k * m_NearPlayerKillRadius * 0.5f;
                break;
            }
            default:
                break;
        }
        PhysicManager::RaycastResult hit;
        Entity* struck = physics != nullptr
                             ? physics->RaycastClosest(Vector3{c.x, c.y + kRayReach, c.z}, Vector3{c.x, c.y - kRayReach, c.z},
                                                       kPlacementRayGroup, kPlacementRayMask, &hit, map)
                             : nullptr;
        if (hit.hit && struck != map)
            continue;
        if (m_DistributionType == DISTRIBUTION_SQUARE)
        {
            const float side = std::sqrt(std::max(m_AreaSize, 0.0f));
            if (std::fabs(c.x - home.x) > side || std::fabs(c.z - home.z) > side)
                return home;
        }
        return c;
    }
    return home;
}

// The most common placement on its own: the fewest values live across the ray.
Vector3 CreatureSpawner::_RadialSpawnPosition()
{
    const Vector3 home = GetPos();
    const Map* map = Map::GetCurrentMap();
    PhysicManager* physics = PhysicManager::Get();
    const float scale = m_SpawnRadius * 0.001f;
    const float reach = m_SpawnRadius * m_SpawnRadius;
    // The draws go straight to the spawner's stream, its state read and written once a
    // candidate. A copy on the stack kept back at the end cost more than it saved: the draws
    // wrote its state in halves and the copy back read it whole, a load that cannot take its
    // value from the pending stores and waits for them to reach the cache, on the chain every
    // next placement's draws depend on.
    for (int32_t tries = 0; tries < kPlacementTries; ++tries)
    {
        int32_t first = 0;
        int32_t second = 0;
        m_PlacementRandom.NextPair(first, second);
        // What DrawOffsets gives, kept in integers for the test below.
        const int32_t ia = int32_t(static_cast<uint32_t>(first) % 2000u) - 1000;
        const int32_t ib = int32_t(static_cast<uint32_t>(second) % 2000u) - 1000;
        const float a = float(ia);
        const float b = float(ib);
        // The offsets scaled to the radius: inside the disc of 1000 the distance from the
        // spawner is the offset's own length, so the scale is the same for every candidate there
        // and needs no root or division (both offsets 0 give the spawner's place). The square's
        // corners fold back inside: len stays below 1415, so the remainder by 1000 is len - 1000
        // and 2000 - len is exact in floats. The squared length is below 2^24, exact in floats
        // as in integers; tested in integers it is known a few steps sooner, which is what the
        // ray waits for when the guess of the branch was wrong.
        const int32_t len2 = ia * ia + ib * ib;
        float s = scale;
        if (len2 >= 1000 * 1000)
        {
            const float len = std::sqrt(float(len2));
            s *= (2000.0f - len) / len;
        }
        const Vector3 c{home.x + s * a, home.y, home.z + s * b};
        if (physics != nullptr)
        {
            PhysicManager::RaycastResult hit;
            const Entity* struck = physics->RaycastClosest(Vector3{c.x, c.y + kRayReach, c.z},
                                                           Vector3{c.x, c.y - kRayReach, c.z}, kPlacementRayGroup,
                                                           kPlacementRayMask, &hit, map);
            if (hit.hit && struck != map)
                continue;
        }
        return SquaredDistance(c, home) > reach ? home : c;
    }
    return home;
}

Character* CreatureSpawner::SpawnAt(const Vector3& position)
{
    Game* game = Game::Get();
    if (game == nullptr)
        return nullptr;
    float yaw = 0.0f;
    QuaternionToEuler(GetRot(), &yaw, nullptr, nullptr);
    Character* creature =
        game->SpawnCreature(position, yaw, m_CreatureType, 0, static_cast<uint32_t>(GetNetworkID()));
    if (creature != nullptr)
        AddCreature(creature);
    return creature;
}
