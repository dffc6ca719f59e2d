#include "game/combat/ShootManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Random.h"
#include "engine/physics/PhysicManager.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/Material.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/Renderer.h"
#include "engine/resources/Resource.h"
#include "engine/scene/Entity.h"
#include "engine/scene/EntityRef.h"
#include "game/actors/Character.h"
#include "game/actors/GameActor.h"
#include "game/combat/EffectEntity.h"
#include "game/combat/Weapon.h"
#include "game/flow/Game.h"
#include "game/map/Map.h"

using namespace Keystone;

namespace
{

constexpr float kPi = 3.14159265f;
constexpr float kDegrees = 0.017453292f;
constexpr int32_t kTriangleList = PRIM_TRIANGLELIST;

void ReleaseWeapon(Weapon*& weapon)
{
    Weapon* old = weapon;
    weapon = nullptr;
    if (old != nullptr)
        PluginNode::ReleaseNode(old);
}

template <class T>
void ReleaseCounted(T*& node)
{
    T* old = node;
    node = nullptr;
    if (old != nullptr)
        PluginNode::ReleaseNode(old);
}

void TakeWeapon(Weapon*& slot, Weapon* weapon)
{
    if (weapon != nullptr)
        weapon->AddRef();
    ReleaseWeapon(slot);
    slot = weapon;
}

void StopEffect(EffectEntity* effect, float fade)
{
    if (effect != nullptr && !effect->IsDeleted())
        effect->_Stop(fade);
}

// The immediate renderer as a geometry sink.
class ImmediateSink : public IShotGeometrySink
{
public:
    void Begin(int32_t primitiveType) override
    {
        if (ImmediateRenderer* immediate = ImmediateRenderer::Get())
            immediate->Begin(primitiveType);
    }
    void Color(float r, float g, float b, float a) override
    {
        if (ImmediateRenderer* immediate = ImmediateRenderer::Get())
            immediate->Color(r, g, b, a);
    }
    void TexCoord(float u, float v) override
    {
        if (ImmediateRenderer* immediate = ImmediateRenderer::Get())
            immediate->TexCoord0(u, v);
    }
    void Vertex(const Vector3& p) override
    {
        if (ImmediateRenderer* immediate = ImmediateRenderer::Get())
            immediate->Vertex3(p);
    }
    void End() override
    {
        if (ImmediateRenderer* immediate = ImmediateRenderer::Get())
            immediate->End();
    }
};

ImmediateSink g_ImmediateSink;

Resource* FindMaterialByName(const char* name)
{
    if (auto* materials = dynamic_cast<ResourceManager*>(Plugins::Get(MaterialManager::ClassKey)))
        return materials->FindResource(name);
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Network object ids

int32_t NewNetworkObjectID(int32_t slot)
{
    const uint32_t index = static_cast<uint32_t>(slot) > 7u ? 8u : static_cast<uint32_t>(slot);
    static uint32_t s_Fallback[9] = {};
    Game* game = Game::Get();
    uint32_t& counter =
        game != nullptr ? game->SlotIDCounter(static_cast<int32_t>(index)) : s_Fallback[index];
    counter = (counter + 64u) % (1u << 27);
    return static_cast<int32_t>(index * (1u << 27) + counter);
}

int32_t SlotOfOwner(int32_t owner)
{
    Game* game = Game::Get();
    if (game != nullptr && owner != -1 && owner == game->GetLocalPlayerID())
        return game->GetLocalPlayerSlot();
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Life cycle

ShootManager::ShootManager()
{
    const Vector3 minimum{-10000.0f, -10000.0f, -10000.0f};
    const Vector3 maximum{10000.0f, 10000.0f, 10000.0f};
    ComputeBoxCorners(minimum, maximum, m_Box);
    m_RenderMask = kRenderMask;
    m_SortKey = kSortKey;
}

ShootManager::~ShootManager()
{
    ClearAll();
    for (DelayedShot& shot : m_DelayedShots)
        ReleaseWeapon(shot.weapon);
    m_DelayedShots.clear();
    ReleaseCounted(m_LaserMaterial);
    ReleaseCounted(m_CaseMaterial);
    if (m_DecalIB != nullptr)
        m_DecalIB->Destroy();
}

void ShootManager::Declare(const char* key)
{
    PluginNode::Declare(key);
    Declarator d(this, key);
    d.Attr("Debug", &ShootManager::m_Debug, false);
    d.Func<&ShootManager::Explode>("Explode", "(VECTOR3,OBJECT,OBJECT)", "VOID");
}

void ShootManager::onCreate()
{
    SetUpdatePriority(kUpdatePriority);
}

void ShootManager::onInit()
{
    PluginNode::onInit();
    SetTypeName(ClassKey);
    SetName(ClassKey);
    m_RenderMask = kRenderMask;
    m_SortKey = kSortKey;
    m_BulletCounter.store(1);
    m_CaseCounter.store(1);
    m_TrailCounter.store(1);
    m_BeamCounter.store(1);
    m_SprayCounter.store(1);
    m_Pass = PASS_LASERS;
    m_TickAccumulatorUs = 0;
    m_DecalWrite = 0;
}

void ShootManager::onAllPluginsInit()
{
    Renderer* renderer = Renderer::Get();
    if (renderer != nullptr && renderer->GetDefaultRenderScene() != nullptr)
        renderer->GetDefaultRenderScene()->AddObject(this);
    auto bind = [](Resource*& slot, const char* name)
    {
        Resource* material = FindMaterialByName(name);
        if (material != nullptr)
            material->AddRef();
        ReleaseCounted(slot);
        slot = material;
    };
    bind(m_LaserMaterial, "FX/Weapons/Laser");
    bind(m_CaseMaterial, "FX/Weapons/BulletCase");
    if (m_DecalIB == nullptr)
    {
        m_DecalIB = renderer != nullptr ? renderer->CreateIndexBuffer(kDecalIndexCount, CF_DYNAMIC, nullptr)
                                        : new RenderBuffer(RenderBuffer::kIndexBuffer, kDecalIndexCount, 0,
                                                           CF_DYNAMIC, nullptr);
    }
}

void ShootManager::onPreUninit()
{
    if (m_DecalIB != nullptr)
    {
        m_DecalIB->Destroy();
        m_DecalIB = nullptr;
    }
    ReleaseCounted(m_LaserMaterial);
    ReleaseCounted(m_CaseMaterial);
}

void ShootManager::onUninit()
{
    if (m_Scene != nullptr)
        m_Scene->RemoveObject(this);
    PluginNode::onUninit();
}

void ShootManager::SetCaseMaterial(Resource* material)
{
    if (material != nullptr)
        material->AddRef();
    ReleaseCounted(m_CaseMaterial);
    m_CaseMaterial = material;
}

// ---------------------------------------------------------------------------------------------
// Rings

uint32_t ShootManager::_Claim(std::atomic<uint32_t>& counter, uint32_t mask)
{
    return counter.fetch_add(1, std::memory_order_relaxed) & mask;
}

void ShootManager::_FreeBullet(BulletRecord& bullet)
{
    bullet.lifeLeft = -1.0f;
    bullet.owner = -1;
    ReleaseWeapon(bullet.weapon);
    bullet.trail = nullptr;
    bullet.materialID = 0;
}

void ShootManager::_FreeSpray(SprayRecord& spray)
{
    spray.owner = -1;
    spray.timeLeft = -1.0f;
    spray.source = nullptr;
    spray.target = nullptr;
    ReleaseWeapon(spray.weapon);
    ReleaseCounted(spray.tracking);
}

BulletRecord* ShootManager::AddBullet(Weapon* weapon, const Vector3& from, const Vector3& to, float divisor,
                                      const Vector3* caseOrigin)
{
    if (weapon == nullptr)
        return nullptr;
    const uint32_t slot = _Claim(m_BulletCounter, kBulletCount - 1);
    m_BulletFlags[slot] = 1;
    BulletRecord& bullet = m_Bullets[slot];
    // The oldest bullet gives its slot up. A slot that held the same weapon keeps its reference:
    // under fire from several threads the weapon's count is the one line they would all share.
    Weapon* kept = nullptr;
    if (bullet.lifeLeft > 0.0f || bullet.weapon != nullptr)
    {
        if (bullet.weapon == weapon)
            std::swap(kept, bullet.weapon);
        _FreeBullet(bullet);
    }
    bullet.materialID = Weapon::MaterialIDOf(weapon->m_BulletMaterial);
    if (kept != nullptr)
        bullet.weapon = kept;
    else
        TakeWeapon(bullet.weapon, weapon);
    bullet.position = from;
    // No draw for a weapon without a random speed part.
    bullet.speed = weapon->m_BulletSpeedRand != 0.0f
                       ? weapon->m_BulletSpeedRand * RandomUnit() + weapon->m_BulletSpeed
                       : weapon->m_BulletSpeed;
    bullet.direction = Vector3Normalized(to - from);
    bullet.owner = -1;
    bullet.trail = nullptr;
    if (caseOrigin != nullptr)
    {
        const uint32_t caseSlot = _Claim(m_CaseCounter, kCaseCount - 1);
        m_CaseFlags[caseSlot] = 1;
        BulletCaseRecord& shell = m_Cases[caseSlot];
        shell.lifeLeft = 5.0f;
        shell.position = *caseOrigin;
        shell.yaw = std::atan2(bullet.direction.x, bullet.direction.z);
        shell.shell = static_cast<uint8_t>(weapon->m_Shell);
        const float u = 1.0f + 0.5f * RandomUnit();
        shell.velocity =
            Vector3{0.5f * u * bullet.direction.z, 3.0f + RandomUnit(), -0.5f * u * bullet.direction.x};
    }
    if (weapon->m_Dispersion > 0.0f)
    {
        float angle = std::atan2(bullet.direction.z, bullet.direction.x);
        if (angle < 0.0f)
            angle += 2.0f * kPi;
        angle += RandomSigned() * 0.5f / divisor * weapon->m_Dispersion * kDegrees;
        bullet.direction.x = std::cos(angle);
        bullet.direction.z = std::sin(angle);
    }
    bullet.hitConsumed = 0;
    bullet.lifeLeft = weapon->m_Range > 0.0f && weapon->m_BulletSpeed > 0.0f
                          ? weapon->m_Range / weapon->m_BulletSpeed
                          : 1.0f;
    bullet.hits = 0;
    if (weapon->m_BulletTrailMaterial != nullptr && weapon->m_BulletTrailLifeTime > 0.0f)
    {
        const uint32_t trailSlot = _Claim(m_TrailCounter, kTrailCount - 1);
        m_TrailFlags[trailSlot] = 1;
        TrailRecord& trail = m_Trails[trailSlot];
        trail.head = from;
        trail.tail = from;
        trail.totalLife = weapon->m_BulletTrailLifeTime;
        trail.lifeLeft = weapon->m_BulletTrailLifeTime;
        trail.width = weapon->m_BulletTrailSize;
        trail.materialID = Weapon::MaterialIDOf(weapon->m_BulletTrailMaterial);
        bullet.trail = &trail;
    }
    return &bullet;
}

BeamRecord* ShootManager::AddBeam(const Vector3& aim, const Vector3& source, Weapon* weapon, float divisor)
{
    if (weapon == nullptr)
        return nullptr;
    Vector3 clamped = aim;
    const Vector3 offset = aim - source;
    const float distance = Length(offset);
    if (distance > weapon->m_Range && distance > 0.0f)
        clamped = source + offset * (weapon->m_Range / distance);
    const uint32_t slot = _Claim(m_BeamCounter, kBeamCount - 1);
    m_BeamFlags[slot] = 1;
    BeamRecord& beam = m_Beams[slot];
    if (beam.timeLeft > 0.0f || beam.weapon != nullptr)
        _ResetBeam(beam);
    _SetBeamSource(Weapon::MasterOf(weapon->m_BeamMaterial), beam);
    TakeWeapon(beam.weapon, weapon);
    beam.source = source;
    const float jitter = divisor != 0.0f ? weapon->m_Dispersion / divisor : 0.0f;
    beam.end = clamped;
    beam.end.x += jitter * RandomSigned();
    beam.end.y += jitter * RandomSigned();
    beam.end.z += jitter * RandomSigned();
    beam.timeLeft =
        weapon->m_TriggerType == Weapon::TRIGGER_CONTINUOUS ? kContinuousTime : weapon->m_BeamDuration;
    Game* game = Game::Get();
    beam.phase = static_cast<float>(game != nullptr ? game->GetGameClock() : 0.0) +
                 static_cast<float>(Random() % 1000) * 0.001f;
    return &beam;
}

SprayRecord* ShootManager::AddSpray(Weapon* weapon)
{
    if (weapon == nullptr)
        return nullptr;
    const uint32_t slot = _Claim(m_SprayCounter, kSprayCount - 1);
    m_SprayFlags[slot] = 1;
    SprayRecord& spray = m_Sprays[slot];
    if (spray.timeLeft > 0.0f || spray.weapon != nullptr)
        _FreeSpray(spray);
    TakeWeapon(spray.weapon, weapon);
    spray.timeLeft =
        weapon->m_TriggerType == Weapon::TRIGGER_CONTINUOUS ? kContinuousTime : weapon->m_SprayDuration;
    return &spray;
}

void ShootManager::ApplyExplosion(Weapon* weapon, const Vector3& point, int32_t owner, bool playSound)
{
    if (weapon == nullptr)
        return;
    {
        ExplosionHit hit{point, weapon, owner};
        ScopedLock guard(Map::GetRegistryLock());
        // A receiver may leave the registry while it is hit: walk a copy, skipping actors gone.
        const std::vector<GameActor*> actors = Map::CopyGameActors();
        for (GameActor* actor : actors)
        {
            if (actor->IsActive())
                actor->OnHit(HIT_EXPLOSION, &hit, nullptr);
        }
    }
    if (weapon->GetSubWeapon() != nullptr)
    {
        const int32_t networkID = NewNetworkObjectID(SlotOfOwner(owner));
        Weapon::FireSubWeapon(weapon, point, Quaternion{}, owner, networkID);
    }
    if (weapon->m_Effect != 0)
        Weapon::SpawnGameplayEffect(weapon, point, -1.0f, owner, 0);
    if (playSound)
        Weapon::PlaySoundLink(weapon->m_ShootSound, &point);
}

void ShootManager::Explode(const Vector3& point, Scriptable* weaponObject, Scriptable* ownerObject)
{
    auto* weapon = dynamic_cast<Weapon*>(weaponObject);
    if (weapon == nullptr)
        return;
    auto* ownerActor = dynamic_cast<GameActor*>(ownerObject);
    const int32_t owner = ownerActor != nullptr ? ownerActor->GetNetworkID() : 0;
    ApplyExplosion(weapon, point, owner, false);
    if (EffectEntity* flash = Weapon::SpawnFlashFX(weapon, point, Quaternion{}))
        flash->SetMaxLifeTime(5.0f);
    Weapon::PlaySoundLink(weapon->m_ShootSound, &point);
}

PluginNode* ShootManager::LaunchMeshBullet(const Vector3&, Weapon* weapon, const Vector3&)
{
    // Mesh projectiles are entities of their own; without their class nothing is launched.
    (void)weapon;
    return nullptr;
}

void ShootManager::QueueDelayedShot(const Quaternion& rotation, const Vector3& point, Weapon* weapon,
                                    int32_t owner, float delay, int32_t networkID)
{
    if (weapon == nullptr)
        return;
    weapon->AddRef();
    DelayedShot shot;
    shot.weapon = weapon;
    shot.delay = delay;
    shot.point = point;
    shot.rotation = rotation;
    shot.owner = owner;
    shot.networkID = networkID;
    m_DelayedShots.push_back(shot);
}

void ShootManager::ClearAll()
{
    std::memset(m_BulletFlags, 0, sizeof(m_BulletFlags));
    std::memset(m_CaseFlags, 0, sizeof(m_CaseFlags));
    std::memset(m_TrailFlags, 0, sizeof(m_TrailFlags));
    std::memset(m_BeamFlags, 0, sizeof(m_BeamFlags));
    std::memset(m_SprayFlags, 0, sizeof(m_SprayFlags));
    for (BulletRecord& bullet : m_Bullets)
        _FreeBullet(bullet);
    for (TrailRecord& trail : m_Trails)
    {
        trail.lifeLeft = -1.0f;
        trail.materialID = 0;
    }
    for (BeamRecord& beam : m_Beams)
        _ResetBeam(beam);
    for (SprayRecord& spray : m_Sprays)
        _FreeSpray(spray);
    for (BulletCaseRecord& shell : m_Cases)
        shell.lifeLeft = 0.0f;
}

int32_t ShootManager::FillDecalIB(uint32_t count, const uint16_t* indices)
{
    if (count > kDecalIndexCount)
    {
        KS_LOG(ERROR, ShootManager::FillDecalIB, 110, "%s", "count > Index buffer size");
        return kDecalFailed;
    }
    if (m_DecalWrite + count > kDecalIndexCount)
        m_DecalWrite = 0;
    if (m_DecalIB == nullptr || (count > 0 && indices == nullptr))
        return kDecalFailed;
    const int32_t flags = kMapWrite | (m_DecalWrite == 0 ? kMapDiscard : kMapNooverwrite);
    void* target = m_DecalIB->Map(m_DecalWrite, m_DecalWrite + count, flags);
    if (target == nullptr)
        return kDecalFailed; // nothing copied: the write position stays
    if (count > 0)
        std::memcpy(target, indices, count * sizeof(uint16_t));
    m_DecalIB->Unmap();
    const int32_t start = static_cast<int32_t>(m_DecalWrite);
    m_DecalWrite += count;
    if (Renderer* renderer = Renderer::Get())
        renderer->SetIndexBuffer(m_DecalIB);
    return start;
}

// ---------------------------------------------------------------------------------------------
// Beam records

void ShootManager::_ResetBeam(BeamRecord& beam)
{
    beam.owner = -1;
    beam.timeLeft = -1.0f;
    ReleaseWeapon(beam.weapon);
    ReleaseCounted(beam.material);
    ReleaseCounted(beam.tracking);
    beam.trackedSource = nullptr;
    beam.trackedEnd = nullptr;
    beam.firstCharacterHit = nullptr;
    _ClearBeamHits(beam);
}

void ShootManager::_ClearBeamHits(BeamRecord& beam)
{
    StopEffect(beam.endEffect, 1.0f);
    ReleaseCounted(beam.endEffect);
    for (BeamRecord::HitPair& pair : beam.hitPairs)
    {
        StopEffect(pair.effect, 1.0f);
        ReleaseCounted(pair.target);
        ReleaseCounted(pair.effect);
    }
    beam.hitPairs.clear();
}

void ShootManager::_AddBeamHit(PluginNode* target, EffectEntity* effect, BeamRecord& beam)
{
    if (target == nullptr || effect == nullptr)
        return;
    target->AddRef();
    effect->AddRef();
    beam.hitPairs.push_back({target, effect});
}

void ShootManager::_PruneBeamHits(BeamRecord& beam, const std::vector<PluginNode*>& stillHit)
{
    std::size_t i = 0;
    while (i < beam.hitPairs.size())
    {
        BeamRecord::HitPair& pair = beam.hitPairs[i];
        const bool targetAlive = pair.target != nullptr && !pair.target->IsDeleted();
        const bool effectGone = pair.effect == nullptr || pair.effect->IsDeleted();
        bool keep = false;
        if (targetAlive && !effectGone)
            keep = std::find(stillHit.begin(), stillHit.end(), pair.target) != stillHit.end();
        if (keep)
        {
            ++i;
            continue;
        }
        if (!(targetAlive && effectGone))
            StopEffect(pair.effect, 1.0f);
        ReleaseCounted(pair.target);
        ReleaseCounted(pair.effect);
        pair = beam.hitPairs.back(); // the last pair takes the place and is examined next
        beam.hitPairs.pop_back();
    }
}

void ShootManager::_SetBeamSource(Scriptable* material, BeamRecord& beam)
{
    ReleaseCounted(beam.material);
    if (auto* resource = dynamic_cast<Material*>(material))
    {
        resource->AddRef();
        beam.material = resource;
    }
}

void ShootManager::_SetBeamEnd(BeamRecord& beam, const Vector3& point)
{
    beam.end = point;
    if (beam.endEffect != nullptr && !beam.endEffect->IsDeleted())
        beam.endEffect->Set("Pos", SValue::FromVector3(point));
}

// ---------------------------------------------------------------------------------------------
// Update

void ShootManager::Update()
{
    Game* game = Game::Get();
    if (game != nullptr && game->IsPaused())
        return;
    const float frame = Game::GetFrameSeconds();
    float dt = frame;
    if (game != nullptr)
        dt *= game->GetBulletsSpeedFactor() * game->GetGameplaySpeedFactor();
    m_TickAccumulatorUs += static_cast<uint64_t>(static_cast<double>(frame) * 1000000.0 + 0.5);
    const bool tick = m_TickAccumulatorUs >= kDamageTickUs;
    if (tick)
        m_TickAccumulatorUs = 0;
    (void)tick; // beams and sprays hurt on the tick once their hit passes exist
    _UpdateBullets(dt);
    _UpdateTrails(dt);
    _UpdateBeams(dt);
    _UpdateSprays(dt);
    _UpdateCases(frame);
    _UpdateDelayedShots(dt);
}

void ShootManager::_KillBullet(uint32_t slot)
{
    m_BulletFlags[slot] = 0;
    BulletRecord& bullet = m_Bullets[slot];
    if (Weapon* weapon = bullet.weapon)
    {
        if (bullet.hitConsumed == 0 && weapon->m_BulletImpactsOnLifeEnds)
        {
            const Quaternion rotation = QuaternionFromForwardUp(bullet.direction, Vector3{0.0f, 1.0f, 0.0f});
            if (EffectEntity* effect = Weapon::SpawnImpactFX(weapon, bullet.position, rotation))
                effect->SetMaxLifeTime(20.0f);
        }
        if (weapon->m_Effect != 0)
            Weapon::SpawnGameplayEffect(weapon, bullet.position, -1.0f, bullet.owner, 0);
    }
    _FreeBullet(bullet);
}

void ShootManager::_UpdateBullets(float dt)
{
    Game* game = Game::Get();
    const bool hasMap = Map::GetCurrentMap() != nullptr;
    PhysicManager* physics = PhysicManager::Get();
    for (uint32_t slot = 0; slot < kBulletCount; ++slot)
    {
        if (m_BulletFlags[slot] == 0)
            continue;
        BulletRecord& bullet = m_Bullets[slot];
        if (bullet.lifeLeft <= -1.0f)
            continue;
        bullet.lifeLeft -= dt;
        if (bullet.hits != 0 || bullet.lifeLeft <= 0.0f || bullet.weapon == nullptr)
        {
            _KillBullet(slot);
            continue;
        }
        Weapon* weapon = bullet.weapon;
        const Vector3 old = bullet.position;
        bullet.position = bullet.position + bullet.direction * (bullet.speed * dt);
        if (bullet.trail != nullptr)
            bullet.trail->head = bullet.position;
        // The ground: the bullet stops where it was and its sub-weapon fires there.
        if (hasMap && Map::GetTerrainHeight(bullet.position.x, bullet.position.z) >= bullet.position.y)
        {
            bullet.hits += 1;
            bullet.position = old;
            if (bullet.trail != nullptr)
                bullet.trail->head = old;
            const Vector3 normal = Map::GetTerrainNormal(bullet.position.x, bullet.position.z);
            const int32_t networkID = NewNetworkObjectID(SlotOfOwner(bullet.owner));
            Quaternion rotation;
            Weapon::GetImpactOrientation(rotation, Vector3Normalized(bullet.direction), normal,
                                         weapon->m_ImpactOrientation);
            Weapon::FireSubWeapon(weapon, bullet.position, rotation, bullet.owner, networkID);
            continue;
        }
        if (physics == nullptr)
            continue;
        const Vector3 reach = bullet.position + bullet.direction * weapon->m_BulletSize.y;
        PhysicManager::RaycastResult result;
        EntityRef struck(physics->RaycastClosest2D(Vector2{old.x, old.z}, Vector2{reach.x, reach.z}, 32,
                                                   0xFFFF, &result, nullptr));
        Entity* entity = struck.Get();
        const bool alive = entity != nullptr && !entity->IsDeleted();
        if (alive)
        {
            if (auto* victim = dynamic_cast<Character*>(entity))
            {
                Character* attacker = nullptr;
                PlayerSlot* slotOfOwner =
                    game != nullptr ? game->FindPlayerSlotByOwner(bullet.owner) : nullptr;
                if (slotOfOwner != nullptr)
                    attacker = slotOfOwner->character;
                else if (bullet.owner != -1)
                    attacker = dynamic_cast<Character*>(Map::FindGameActor(bullet.owner));
                if (Character::GetDamageFactorFrom(weapon, attacker, victim) == 0.0f)
                    continue; // friendly: the bullet flies on
            }
        }
        if (!result.hit && !alive)
            continue;
        bullet.hits += 1;
        if (result.hit)
        {
            // The 2D hit point is (x, z) in the result's x and y.
            bullet.position = Vector3{result.point.x, old.y, result.point.y};
            if (bullet.trail != nullptr)
                bullet.trail->head = bullet.position;
        }
        else
            bullet.position = old;
        if (auto* actor = dynamic_cast<GameActor*>(entity); actor != nullptr && alive)
            bullet.hitConsumed = actor->OnHit(HIT_BULLET, &bullet, nullptr) != 0.0f ? 1 : 0;
    }
}

void ShootManager::_UpdateTrails(float dt)
{
    for (uint32_t slot = 0; slot < kTrailCount; ++slot)
    {
        if (m_TrailFlags[slot] == 0)
            continue;
        TrailRecord& trail = m_Trails[slot];
        trail.lifeLeft -= dt;
        if (trail.lifeLeft <= 0.0f)
            m_TrailFlags[slot] = 0;
    }
}

void ShootManager::_UpdateBeams(float dt)
{
    // Beams age here; their hit passes join with their drawing.
    for (uint32_t slot = 0; slot < kBeamCount; ++slot)
    {
        if (m_BeamFlags[slot] == 0)
            continue;
        BeamRecord& beam = m_Beams[slot];
        if (beam.timeLeft < 0.0f)
            continue;
        beam.timeLeft -= dt;
        if (beam.timeLeft <= 0.0f)
        {
            m_BeamFlags[slot] = 0;
            _ResetBeam(beam);
        }
    }
}

void ShootManager::_UpdateSprays(float dt)
{
    for (uint32_t slot = 0; slot < kSprayCount; ++slot)
    {
        if (m_SprayFlags[slot] == 0)
            continue;
        SprayRecord& spray = m_Sprays[slot];
        if (spray.timeLeft < 0.0f)
            continue;
        spray.timeLeft -= dt;
        if (spray.timeLeft <= 0.0f)
        {
            m_SprayFlags[slot] = 0;
            _FreeSpray(spray);
        }
    }
}

void ShootManager::_UpdateCases(float t)
{
    if (t == 0.0f)
        return;
    const bool hasMap = Map::GetCurrentMap() != nullptr;
    for (uint32_t slot = 0; slot < kCaseCount; ++slot)
    {
        if (m_CaseFlags[slot] == 0)
            continue;
        BulletCaseRecord& shell = m_Cases[slot];
        if (!(shell.lifeLeft > 0.0f))
            continue;
        shell.lifeLeft -= t;
        shell.position = shell.position + shell.velocity * t;
        const float ground = hasMap ? Map::GetTerrainHeight(shell.position.x, shell.position.z) : 0.0f;
        if (hasMap && ground > shell.position.y)
        {
            shell.position.y = ground + 0.01f;
            shell.velocity.y *= -0.20000005f;
            shell.velocity.x *= 0.2f;
            shell.velocity.z *= 0.2f;
            shell.lifeLeft -= 1.0f; // each bounce costs a second
        }
        else
            shell.velocity.y -= 9.8f * t;
        if (shell.lifeLeft <= 0.0f)
            m_CaseFlags[slot] = 0;
    }
}

void ShootManager::_UpdateDelayedShots(float dt)
{
    std::vector<DelayedShot> shots;
    shots.swap(m_DelayedShots); // shots queued while these fire wait for the next frame
    for (DelayedShot& shot : shots)
    {
        shot.delay -= dt;
        if (shot.delay <= 0.0f)
        {
            Weapon::_FireSubWeaponNow(shot.weapon, shot.point, shot.rotation, shot.owner, shot.networkID);
            ReleaseWeapon(shot.weapon);
        }
        else
            m_DelayedShots.push_back(shot);
    }
}

// ---------------------------------------------------------------------------------------------
// Drawing

const Matrix4* ShootManager::GetWorldMatrix(Matrix4& scratch)
{
    scratch = Matrix4::Identity();
    return &scratch;
}

Resource* ShootManager::_FindMaterial(uint32_t id)
{
    if (m_MaterialSource)
        return m_MaterialSource(id);
    if (auto* materials = dynamic_cast<ResourceManager*>(Plugins::Get(MaterialManager::ClassKey)))
        return materials->FindResourceByID(id);
    return nullptr;
}

IShotGeometrySink& ShootManager::_Sink()
{
    return m_Sink != nullptr ? *m_Sink : g_ImmediateSink;
}

void ShootManager::_RenderRun(Resource* resource, int32_t firstSlot)
{
    auto* material = dynamic_cast<Material*>(resource);
    if (material == nullptr)
        return;
    material->SetIdleTime(0.0f);
    material->Render(nullptr, this, firstSlot);
}

void ShootManager::Render()
{
    Renderer* renderer = Renderer::Get();
    if (renderer != nullptr)
        renderer->Set("ForceCullMode", SValue::FromInt(0));
    // Bullets: one run per stretch of equal materials.
    m_Pass = PASS_BULLETS;
    uint32_t current = 0xffffffffu;
    for (uint32_t slot = 0; slot < kBulletCount; ++slot)
    {
        if (m_BulletFlags[slot] == 0 || m_Bullets[slot].materialID == current)
            continue;
        const BulletRecord& bullet = m_Bullets[slot];
        if (bullet.lifeLeft < 0.0f || bullet.weapon == nullptr || bullet.materialID == 0)
        {
            current = 0xffffffffu;
            continue;
        }
        if (Resource* material = _FindMaterial(bullet.materialID))
        {
            material->LoadIfNeeded();
            _RenderRun(material, static_cast<int32_t>(slot));
            current = bullet.materialID;
        }
    }
    // Trails.
    m_Pass = PASS_TRAILS;
    current = 0xffffffffu;
    for (uint32_t slot = 0; slot < kTrailCount; ++slot)
    {
        if (m_TrailFlags[slot] == 0 || m_Trails[slot].materialID == current)
            continue;
        const TrailRecord& trail = m_Trails[slot];
        if (trail.lifeLeft < 0.0f || trail.materialID == 0)
        {
            current = 0xffffffffu;
            continue;
        }
        if (Resource* material = _FindMaterial(trail.materialID))
        {
            if (!material->IsLoaded())
                material->RequestLoad();
            _RenderRun(material, static_cast<int32_t>(slot));
            current = trail.materialID;
        }
    }
    // Beams are drawn as strips by their own pass once it exists.
    // Bullet cases: one run draws them all.
    m_Pass = PASS_CASES;
    if (m_CaseMaterial != nullptr)
    {
        for (uint32_t slot = 0; slot < kCaseCount; ++slot)
        {
            if (m_CaseFlags[slot] != 0 && m_Cases[slot].lifeLeft >= 0.0f)
            {
                if (!m_CaseMaterial->IsLoaded())
                    m_CaseMaterial->RequestLoad();
                _RenderRun(m_CaseMaterial, static_cast<int32_t>(slot));
                break;
            }
        }
    }
    m_Pass = PASS_LASERS;
    if (renderer != nullptr)
        renderer->Set("ForceCullMode", SValue::FromInt(-1));
}

void ShootManager::DrawGeometry(int32_t part)
{
    if (part < 0)
        return;
    const uint32_t first = static_cast<uint32_t>(part);
    switch (m_Pass)
    {
        case PASS_BULLETS:
            _DrawBullets(first);
            break;
        case PASS_TRAILS:
            _DrawTrails(first);
            break;
        case PASS_CASES:
            _DrawCases(first);
            break;
        default:
            break;
    }
}

void ShootManager::_DrawBullets(uint32_t first)
{
    if (first >= kBulletCount)
        return;
    IShotGeometrySink& sink = _Sink();
    const uint32_t id = m_Bullets[first].materialID;
    sink.Begin(kTriangleList);
    sink.Color(1.0f, 1.0f, 1.0f, 1.0f);
    for (uint32_t slot = first; slot < kBulletCount; ++slot)
    {
        if (m_BulletFlags[slot] == 0)
            continue;
        const BulletRecord& bullet = m_Bullets[slot];
        if (bullet.materialID != id)
            break;
        if (bullet.lifeLeft < 0.0f || bullet.weapon == nullptr || bullet.materialID == 0 || bullet.hits != 0)
            continue;
        const Vector3 n = Vector3Normalized(bullet.direction);
        const float width = bullet.weapon->m_BulletSize.x;
        const float length = bullet.weapon->m_BulletSize.y;
        const Vector3 side = Vector3{n.z, 0.0f, -n.x} * width;
        const Vector3& p = bullet.position;
        sink.TexCoord(0.0f, 0.0f);
        sink.Vertex(p - side + n * length);
        sink.TexCoord(1.0f, 0.0f);
        sink.Vertex(p + side + n * length);
        sink.TexCoord(0.5f, 1.0f);
        sink.Vertex(p);
    }
    sink.End();
}

void ShootManager::_DrawTrails(uint32_t first)
{
    if (first >= kTrailCount)
        return;
    IShotGeometrySink& sink = _Sink();
    const uint32_t id = m_Trails[first].materialID;
    sink.Begin(kTriangleList);
    for (uint32_t slot = first; slot < kTrailCount; ++slot)
    {
        if (m_TrailFlags[slot] == 0)
            continue;
        const TrailRecord& trail = m_Trails[slot];
        if (trail.materialID != id)
            break;
        if (trail.lifeLeft < 0.0f || trail.materialID == 0)
            continue;
        const Vector3 n = Vector3Normalized(trail.head - trail.tail);
        const Vector3 side = Vector3{n.z, 0.0f, -n.x} * trail.width;
        const float alpha = trail.totalLife > 0.0f ? trail.lifeLeft / trail.totalLife : 0.0f;
        sink.Color(1.0f, 1.0f, 1.0f, alpha);
        sink.TexCoord(0.0f, 0.0f);
        sink.Vertex(trail.tail - side);
        sink.TexCoord(1.0f, 0.0f);
        sink.Vertex(trail.tail + side);
        sink.TexCoord(0.0f, 1.0f);
        sink.Vertex(trail.head - side);
        sink.TexCoord(1.0f, 0.0f);
        sink.Vertex(trail.tail + side);
        sink.TexCoord(0.0f, 1.0f);
        sink.Vertex(trail.head - side);
        sink.TexCoord(1.0f, 1.0f);
        sink.Vertex(trail.head + side);
    }
    sink.End();
}

void ShootManager::_DrawCases(uint32_t first)
{
    IShotGeometrySink& sink = _Sink();
    sink.Begin(kTriangleList);
    sink.Color(1.0f, 1.0f, 1.0f, 1.0f);
    for (uint32_t slot = first; slot < kCaseCount; ++slot)
    {
        if (m_CaseFlags[slot] == 0)
            continue;
        const BulletCaseRecord& shell = m_Cases[slot];
        if (!(shell.lifeLeft > 0.0f) || shell.shell == 0)
            continue;
        const float angle = shell.yaw + 0.01f * shell.velocity.y;
        const Vector3 a = Vector3{std::sin(angle), 0.0f, std::cos(angle)} * 0.2f;
        const Vector3 b = Vector3{std::cos(angle), 0.0f, -std::sin(angle)} * 0.2f;
        const float u = static_cast<float>(shell.shell - 1) * 0.125f;
        const Vector3& p = shell.position;
        sink.TexCoord(u, 0.0f);
        sink.Vertex(p - a - b);
        sink.TexCoord(u, 1.0f);
        sink.Vertex(p - a + b);
        sink.TexCoord(u + 0.125f, 0.5f);
        sink.Vertex(p + a);
    }
    sink.End();
}
