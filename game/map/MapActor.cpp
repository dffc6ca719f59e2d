/*
 * Runs a map prop that can be hit, shed pieces, burn and blow up. Hits arrive in OnHit, which
 * reads the weapon's values and hands them to ApplyDamage; that settles whether this machine
 * applies the loss, lowers m_Health, then either breaks pieces through UpdateDestroyables or arms
 * a countdown that _UpdateExplosion runs down in later frames. Health, countdown, exploded flag
 * and collision group form one shared state, which RestoreDestroyables and Restart put back
 * together. Several attribute setters also restore the prop, so a changed setting starts from a
 * whole one.
 */
#include "game/map/MapActor.h"

#include <cmath>

#include "engine/geometry/MeshResource.h"
#include "engine/kernel/FastCast.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Random.h"
#include "engine/physics/PhysicBody.h"
#include "engine/physics/PhysicManager.h"
#include "engine/render/Material.h"
#include "engine/resources/Loadable.h"
#include "engine/resources/Resource.h"
#include "engine/scene/Scene.h"
#include "game/actors/Character.h"
#include "game/combat/EffectEntity.h"
#include "game/combat/MeshBullet.h"
#include "game/combat/ShootManager.h"
#include "game/combat/Weapon.h"
#include "game/flow/Game.h"
#include "game/flow/Objective.h"
#include "game/flow/ObjectiveSystem.h"
#include "game/frontend/GUIGameActorHealth.h"
#include "game/map/FiredDecal.h"
#include "game/map/Map.h"
#include "game/map/MapActorTemplate.h"
#include "game/net/NetworkManager.h"
#include "game/render/FiredMaterial.h"
#include "game/render/RendererTundra.h"

using namespace Keystone;

namespace
{

constexpr float kTwoPi = 6.28318530718f;

// A uniform value in [-1, 1) from two draws of the engine's generator.
float SignedDraw()
{
    // A remainder of 0 gives -1, 5000 gives 0 and 9999 gives 0.9998, so the result moves in steps
    // of 0.0002.
    return static_cast<float>((Random() * Random()) % 10000) * 0.0002f - 1.0f;
}

// An explosion that no weapon set off (a hit record without one) reaches 10 units and deals 100.
constexpr float kBareExplosionRange = 10.0f;
constexpr float kBareExplosionDamage = 100.0f;
// The weapon damage type that sets fire to what it hits.
constexpr int32_t kFireDamage = 1;

// The yaw of a direction's horizontal part, in degrees within [0, 360).
float YawDegrees(float x, float z)
{
    // The x argument comes first, so yaw is measured from +z towards +x: (0, 1) gives 0 and (1, 0)
    // gives 90. A zero vector gives 0.
    float yaw = std::atan2(x, z);
    // atan2 returns negative angles for negative x; a full turn lifts them into range, so (-1, 0)
    // goes from -90 to 270 degrees.
    if (yaw < 0.0f)
        yaw += kTwoPi;
    return yaw * Keystone::kRadToDeg;
}

// Accepts a shared resource as well as an instance of one. Null yields false, which is why the
// setters test for null first and let it through to clear a slot.
bool IsResourceObject(Scriptable* object)
{
    return dynamic_cast<Resource*>(object) != nullptr || dynamic_cast<ResourceInstance*>(object) != nullptr;
}

} // namespace

MapActor::MapActor() = default;

MapActor::~MapActor()
{
    // The renderer holds a raw pointer to the bar, so it has to be unregistered before the
    // unique_ptr frees it.
    _RemoveHealthBar();
    for (EffectEntity* fire : m_Fires)
        if (fire != nullptr)
            PluginNode::ReleaseNode(fire);
    m_Fires.clear();
}

// One setter body serves four slots, picked at compile time by the member pointer. A value that is
// not an object is passed on as null.
template <ResourceInstance* MapActor::*Slot>
void MapActor::SetOwnedCB(const SValue& value, uint32_t index)
{
    // The name must match the one given in Declare, since it is used to look up the attribute's
    // serial. Any slot not listed falls through to ToExplodeEffect, so a fifth slot needs its own
    // entry here.
    const char* name = Slot == &MapActor::m_BurnPath         ? "BurnPath"
                       : Slot == &MapActor::m_BurnedMaterial ? "BurnedMaterial"
                       : Slot == &MapActor::m_ExplodeWeapon  ? "ExplodeWeapon"
                                                             : "ToExplodeEffect";
    const Attribute* attribute = Scriptable::FindAttribute(this, name);
    ILoadable::SetInstance(this, this->*Slot, attribute != nullptr ? attribute->serial : 0,
                           static_cast<int32_t>(index),
                           value.GetType() == VT_OBJECT ? value.AsObject() : nullptr);
}

void MapActor::Declare(const char* key)
{
    // The base declares first, because the lines after it hide and replace one of its attributes.
    GameActor::Declare(key);
    Declarator d(this, key);
    d.Hide("Resource"); // the actor's four slots give way to the prop's sixteen
    d.Group("Resources");
    d.Attr("Resource", &MapActor::m_Res, nullptr, &MapActor::SetResourceCB);
    d.Group("Effects");
    d.Attr("TestBurn", &MapActor::m_TestBurn, false, &MapActor::SetTestBurnCB);
    d.Attr("BurnPath", &MapActor::m_BurnPath, nullptr, &MapActor::SetOwnedCB<&MapActor::m_BurnPath>);
    d.Attr("BurnedMaterial", &MapActor::m_BurnedMaterial, nullptr,
           &MapActor::SetOwnedCB<&MapActor::m_BurnedMaterial>);
    d.Group("MapActor");
    d.Attr("Attach", &MapActor::m_Attach, true);
    d.Attr("AttachResources", &MapActor::m_AttachResources, false);
    d.Group("Destroyables");
    d.Attr("Restore", &MapActor::m_Restore, false, &MapActor::SetRestoreCB);
    d.Attr("Destroyable", &MapActor::m_Destroyable, false, &MapActor::SetDestroyableCB);
    d.Attr("KeepBase", &MapActor::m_KeepBase, false, &MapActor::SetKeepBaseCB);
    d.Attr("Explodable", &MapActor::m_Explodable, false);
    d.Attr("ExplodeDelay", &MapActor::m_ExplodeDelay, 2.0f);
    d.Attr("ExplodeWeapon", &MapActor::m_ExplodeWeapon, nullptr,
           &MapActor::SetOwnedCB<&MapActor::m_ExplodeWeapon>);
    d.Attr("ToExplodeEffect", &MapActor::m_ToExplodeEffect, nullptr,
           &MapActor::SetOwnedCB<&MapActor::m_ToExplodeEffect>);
    d.Attr("RepelFactor", &MapActor::m_RepelFactor, 100.0f);
    d.Attr("InitialHealth", &MapActor::m_InitialHealth, 100.0f, &MapActor::SetInitialHealthCB);
    d.Attr("Health", &MapActor::m_Health, 100.0f);
    d.Attr("ShowHealth", &MapActor::m_ShowHealth, false);
    d.Attr("DestroyablePhysicBody", &MapActor::m_DestroyablePhysicBody, nullptr,
           &MapActor::SetDestroyablePhysicBodyCB);
    d.Attr("DestroyableMesh", &MapActor::m_DestroyableMesh, nullptr, &MapActor::SetDestroyableMeshCB);
    d.Group("General");
    d.Attr("Template", &MapActor::m_Template, nullptr, &MapActor::SetTemplateCB);
}

// ---------------------------------------------------------------------------------------
// Setters

void MapActor::SetTestBurnCB(const SValue&, uint32_t)
{
    // A switch for designers' tests: it never stays on through the setter.
    m_TestBurn = false;
}

void MapActor::SetRestoreCB(const SValue&, uint32_t)
{
    // The value is ignored: any write to the attribute restores the prop, and the flag drops back
    // to false so that it works as a push button.
    RestoreDestroyables();
    m_Restore = false;
}

void MapActor::SetDestroyableCB(const SValue& value, uint32_t)
{
    // Restoring comes first, so the prop enters its new mode with full health, whole meshes and no
    // countdown running.
    RestoreDestroyables();
    m_Destroyable = value.ToBool();
}

void MapActor::SetKeepBaseCB(const SValue& value, uint32_t)
{
    m_KeepBase = value.ToBool();
    // Feeds each mesh back through its own setter. As the object is already in the slot, the
    // setter skips the replacement and only binds the helper again with the new base part.
    for (uint32_t i = 0; i < kDestroyableCount; ++i)
        if (m_DestroyableMesh[i] != nullptr)
            SetDestroyableMeshCB(SValue::FromObject(m_DestroyableMesh[i]), i);
}

void MapActor::SetInitialHealthCB(const SValue& value, uint32_t)
{
    RestoreDestroyables();
    m_InitialHealth = value.ToFloat();
    // RestoreDestroyables has just filled health from the old initial value, or returned early on
    // a prop that is not live, so the new value is written here in both cases.
    m_Health = m_InitialHealth;
}

// Checks the type before the index: a wrong object is logged and refused, an index past the last
// slot is dropped silently, and null goes through to SetResource.
void MapActor::SetResourceCB(const SValue& value, uint32_t index)
{
    Scriptable* object = value.GetType() == VT_OBJECT ? value.AsObject() : nullptr;
    if (object != nullptr && !IsResourceObject(object))
    {
        KS_LOG(ERROR, MapActor::SetResourceCB, 1174, "%s",
               Format("Trying to set a non EntityResource to an Entity (%s)", GetName().c_str()));
        return;
    }
    if (index >= kResourceCount)
        return;
    const Attribute* attribute = Scriptable::FindAttribute(this, "Resource");
    SetResource(m_Res[index], object, attribute != nullptr ? attribute->serial : 0,
                static_cast<int32_t>(index));
}

void MapActor::SetDestroyableMeshCB(const SValue& value, uint32_t index)
{
    Scriptable* object = value.GetType() == VT_OBJECT ? value.AsObject() : nullptr;
    if (object != nullptr && !IsResourceObject(object))
    {
        KS_LOG(ERROR, MapActor::SetDestroyableMeshCB, 1247, "%s",
               Format("Trying to set a non EntityResource to an Entity (%s)", GetName().c_str()));
        return;
    }
    // A resource of another kind is refused without a log line; only a mesh or a mesh instance can
    // be broken into parts.
    if (object != nullptr && dynamic_cast<MeshResource*>(object) == nullptr &&
        dynamic_cast<MeshResourceInstance*>(object) == nullptr)
        return;
    if (index >= kDestroyableCount)
        return;
    // An instance already in the slot is put back through the helper only.
    if (object == nullptr || object != m_DestroyableMesh[index])
    {
        const Attribute* attribute = Scriptable::FindAttribute(this, "DestroyableMesh");
        SetResource(m_DestroyableMesh[index], object, attribute != nullptr ? attribute->serial : 0,
                    static_cast<int32_t>(index));
    }
    // Reads the slot again instead of using the argument, because the caller may have passed a
    // MeshResource while the helper works on a MeshResourceInstance. An emptied slot gives the
    // helper null.
    m_Destroyables[index].SetMesh(dynamic_cast<MeshResourceInstance*>(m_DestroyableMesh[index]), this);
    // Part 0 is the base that stays when KeepBase is on; -1 names no part.
    m_Destroyables[index].SetBasePart(m_KeepBase ? 0 : -1);
}

void MapActor::SetDestroyablePhysicBodyCB(const SValue& value, uint32_t index)
{
    Scriptable* object = value.GetType() == VT_OBJECT ? value.AsObject() : nullptr;
    if (object != nullptr && !IsResourceObject(object))
    {
        KS_LOG(ERROR, MapActor::SetDestroyablePhysicBodyCB, 1210, "%s",
               Format("Trying to set a non EntityResource to an Entity (%s)", GetName().c_str()));
        return;
    }
    if (object != nullptr && dynamic_cast<PhysicBody*>(object) == nullptr &&
        dynamic_cast<PhysicBodyInstance*>(object) == nullptr)
        return;
    const Attribute* attribute = Scriptable::FindAttribute(this, "DestroyablePhysicBody");
    SetResource(m_DestroyablePhysicBody, object, attribute != nullptr ? attribute->serial : 0,
                static_cast<int32_t>(index));
    // A live prop takes this path so that the new body gets the standing collision group and the
    // helpers get its ColMask.
    RestoreDestroyables();
}

void MapActor::SetTemplateCB(const SValue& value, uint32_t index)
{
    Scriptable* object = value.GetType() == VT_OBJECT ? value.AsObject() : nullptr;
    // The template's data is run on this actor before the slot is filled. An object of another
    // type, or null, skips this step but is still handed to SetInstance.
    if (auto* source = dynamic_cast<MapActorTemplate*>(object))
        RunTemplateData(this, source);
    const Attribute* attribute = Scriptable::FindAttribute(this, "Template");
    ILoadable::SetInstance(this, m_Template, attribute != nullptr ? attribute->serial : 0,
                           static_cast<int32_t>(index), object);
}

// Callers pass 4 while the prop stands and 0 once it is wholly broken or disabled. Without a body
// there is nothing to switch.
void MapActor::SetBodyCollisionGroup(int32_t group)
{
    if (m_DestroyablePhysicBody == nullptr)
        return;
    m_DestroyablePhysicBody->Set("ColGroup", SValue::FromInt(group));
}

// ---------------------------------------------------------------------------------------
// Damage

bool MapActor::IsPlayerCharacterID(int32_t attackerID)
{
    if (attackerID == 0)
        return false;
    auto* character = dynamic_cast<Character*>(Map::FindGameActor(attackerID));
    if (character == nullptr)
        return false;
    const int32_t type = character->GetCreatureType();
    // Player characters are the creature types 96 to 104, both ends included.
    return type >= 96 && type <= 104;
}

// Picks the one machine whose word counts for a hit. The local player's own hits are decided here,
// host or not; hits by creatures, by the map or with attacker id 0 are decided by the authority; a
// host does not decide for another machine's player.
bool MapActor::_ThisMachineDecides(int32_t attackerID, bool attackerIsPlayer) const
{
    Game* game = Game::Get();
    const bool localPlayer = game != nullptr && attackerID != 0 && attackerID == game->GetLocalPlayerID();
    return localPlayer || (NetworkManager::HasAuthority() && !attackerIsPlayer);
}

// Returns the damage taken, or 0 when it was refused. With remote set, the amount was settled
// elsewhere, so it is neither scaled nor sent again, and it is applied even where this machine
// would not decide.
float MapActor::ApplyDamage(float amount, const Vector3& point, float repel, int32_t attackerID, bool remote,
                            bool send)
{
    if (!m_Destroyable)
        return 0.0f;
    const bool attackerIsPlayer = IsPlayerCharacterID(attackerID);
    Game* game = Game::Get();
    ObjectiveSystem* objectives = ObjectiveSystem::Get();
    // Players hurt a prop they are meant to protect by a scaled amount. Remote damage is left out
    // because the sender scaled it before sending; scaling here too would apply the factor twice.
    if (attackerIsPlayer && !remote && game != nullptr && objectives != nullptr)
        for (Objective* objective : objectives->GetActiveList())
            if (objective->GetType() == OBJECTIVE_PROTECT && objective->IsLinkedMapActor(this))
            {
                amount *= game->GetMapActorProtectFriendlyFire();
                // Stops at the first match, so a prop linked to two protect objectives is still
                // scaled once.
                break;
            }
    if (_ThisMachineDecides(attackerID, attackerIsPlayer))
    {
        if (send && !remote && game != nullptr && game->IsNetworkGame())
            if (NetworkManager* network = NetworkManager::Get())
                network->SendMapActorDamage(m_NetworkID, amount, point.x, point.y, point.z, repel);
    }
    else if (!remote)
        return 0.0f; // the attacker's machine decides and sends it
    if (!IsLive())
        return 0.0f;
    // Only the objective at the front of the active list makes its prop flash; _UpdateDamageFlash
    // fades the value afterwards.
    if (objectives != nullptr && !objectives->GetActiveList().empty() &&
        objectives->GetActiveList().front()->IsLinkedMapActor(this))
        m_DamageFlash = 1.0f;
    m_Health -= amount;
    if (m_Health > 0.0f)
    {
        // An explodable prop sheds nothing while it is being worn down; its pieces break when it
        // goes off.
        if (!m_Explodable)
            UpdateDestroyables(repel);
        return amount;
    }
    if (!m_Explodable)
        UpdateDestroyables(repel);
    else if (!m_Exploded && m_ExplodeCountdown == kNoCountdown)
    {
        // A delay of zero or less becomes 0.001, so the countdown still starts above zero and the
        // next _UpdateExplosion carries it out.
        m_ExplodeCountdown = m_ExplodeDelay > 0.0f ? m_ExplodeDelay : 0.001f;
        if (m_ToExplodeEffect != nullptr)
            if (EffectEntity* effect = SpawnEffect(m_ToExplodeEffect->GetMaster(), GetName().c_str()))
            {
                effect->SetPosValue(m_Pos);
                // Outlasts the countdown by a second: with the default delay of 2 the effect may
                // live for 3.
                effect->SetMaxLifeTime(m_ExplodeDelay + 1.0f);
            }
    }
    return amount;
}

// Entry for hits that come without a weapon. The impact effect is shown whether or not the damage
// is accepted, and the actor's own position serves as the hit point with no repel force.
void MapActor::ApplyHit(MapActor* actor, const Vector3& position, const Quaternion& rotation, float amount,
                        int32_t attackerID)
{
    if (actor == nullptr)
        return;
    actor->SpawnImpactEffect(position, rotation);
    actor->ApplyDamage(amount, actor->GetPos(), 0.0f, attackerID, false, true);
}

int32_t MapActor::_AttackerOfShot(int32_t owner) const
{
    // The network id of the character that fired; 0 when it is gone or no character.
    if (owner == 0 || owner == -1)
        return 0;
    // A player is recognised by a slot that holds a character; other owners count only if the map
    // finds a Character under that id. The resulting 0 makes ApplyDamage treat the hit as the
    // authority's to decide.
    if (Game* game = Game::Get())
        if (PlayerSlot* slot = game->FindPlayerSlotByOwner(owner))
            if (slot->character != nullptr)
                return owner;
    return dynamic_cast<Character*>(Map::FindGameActor(owner)) != nullptr ? owner : 0;
}

// The kind tells what hit points to, so each case must cast to exactly the type the sender passed;
// a mismatch would read unrelated memory. The result is the damage dealt, except for sprays, which
// report 0 even when they hurt.
float MapActor::OnHit(int32_t kind, const void* hit, const void*)
{
    if (kind == HIT_RADIUS_QUERY || hit == nullptr)
        return 0.0f;
    // Refuses hits on props that are not live, not destroyable, told to ignore hits or held
    // invulnerable by an objective, before any effect is shown.
    if (!IsLive() || !m_Destroyable || m_IgnoreHits || m_ObjectiveInvulnerable || kind < HIT_EXPLOSION ||
        kind > HIT_SPRAY)
        return 0.0f;
    switch (kind)
    {
        case HIT_EXPLOSION:
        {
            const auto* explosion = static_cast<const ExplosionHit*>(hit);
            if (m_ExplodeCountdown >= 0.0f)
                return 0.0f; // already going off
            const Weapon::HitValues w = Weapon::ReadHitValues(explosion->weapon);
            const float range = w.present ? w.range : kBareExplosionRange;
            // The reach is stretched by a tenth and measured to the prop's position, not its
            // surface: the bare range of 10 reaches 11 units. Within it the damage is full, with
            // no falloff.
            if (Length(m_Pos - explosion->point) > 1.1f * range)
                return 0.0f;
            // Whoever decided the explosion sends its damage (a host's barrel chain too).
            return ApplyDamage(w.present ? w.damage : kBareExplosionDamage, explosion->point,
                               m_RepelFactor + w.repelForce, explosion->owner, false, true);
        }
        case HIT_BULLET:
        {
            const auto* bullet = static_cast<const BulletRecord*>(hit);
            const Weapon::HitValues w = Weapon::ReadHitValues(bullet->weapon);
            const float dealt =
                ApplyDamage(w.damage, bullet->position, w.repelForce, _AttackerOfShot(bullet->owner), false, true);
            const Quaternion rotation =
                QuaternionFromEulerDegrees(YawDegrees(bullet->direction.x, bullet->direction.z), 0.0f, 0.0f);
            // Impact and hole do not depend on the damage dealt, so a machine that leaves the
            // decision to another still shows them at once.
            _SpawnShotImpact(bullet->weapon, bullet->position, rotation);
            _MarkBulletHole(bullet->weapon, bullet->position);
            return dealt;
        }
        case HIT_BEAM:
        {
            const auto* beam = static_cast<const BeamRecord*>(hit);
            const Weapon::HitValues w = Weapon::ReadHitValues(beam->weapon);
            const float dealt =
                ApplyDamage(w.damage, beam->source, w.repelForce, _AttackerOfShot(beam->owner), false, true);
            // Height is dropped since only yaw is used. From (0, 0, 0) to (3, 5, 4) the flat part
            // is 5 long, the direction (0.6, 0, 0.8) and the yaw about 37 degrees.
            Vector3 dir{beam->end.x - beam->source.x, 0.0f, beam->end.z - beam->source.z};
            const float length = Length(dir);
            // A vertical or empty beam has length 0; dividing by 1 instead leaves a zero
            // direction, which YawDegrees turns into 0.
            dir = dir * (1.0f / (length > 0.0f ? length : 1.0f));
            const Quaternion rotation = QuaternionFromEulerDegrees(YawDegrees(dir.x, dir.z), 0.0f, 0.0f);
            // The effect goes at the prop's position, as the code takes only the beam's two ends
            // from the record.
            _SpawnShotImpact(beam->weapon, m_Pos, rotation);
            return dealt;
        }
        case HIT_MESH:
        {
            // A mesh projectile hands itself: where it is, how it flies, its weapon and owner.
            const auto* projectile = static_cast<const MeshBullet*>(hit);
            Weapon* weapon = projectile->GetWeapon();
            const Vector3 at = projectile->GetPos();
            const Weapon::HitValues w = Weapon::ReadHitValues(weapon);
            const float dealt = ApplyDamage(w.damage, at, w.repelForce,
                                            _AttackerOfShot(projectile->GetOwnerNetworkID()), false, true);
            const Vector3& velocity = projectile->GetVelocity();
            _SpawnShotImpact(weapon, at,
                             QuaternionFromEulerDegrees(YawDegrees(velocity.x, velocity.z), 0.0f, 0.0f));
            return dealt;
        }
        case HIT_SPRAY:
        {
            const auto* spray = static_cast<const SprayRecord*>(hit);
            const Weapon::HitValues w = Weapon::ReadHitValues(spray->weapon);
            ApplyDamage(w.damage, m_Pos, w.repelForce, _AttackerOfShot(spray->owner), false, true);
            // Ignition ignores what ApplyDamage returned, so a fire spray can light the prop even
            // where its damage was refused. Both ends of the spray are needed to find the nearest
            // spot.
            if (w.damageType == kFireDamage && spray->source != nullptr && spray->target != nullptr)
                _IgniteNearestToSegment(*spray->source, *spray->target);
            return 0.0f;
        }
        default:
            return 0.0f;
    }
}

void MapActor::_SpawnShotImpact(Weapon* weapon, const Vector3& position, const Quaternion& rotation)
{
    // The prop's own impact look wins over the weapon's.
    if (m_ImpactEffect != nullptr)
        SpawnImpactEffect(position, rotation);
    else if (weapon != nullptr)
        Weapon::SpawnImpactFX(weapon, position, rotation);
}

// Returns null when the weapon has no decal or none could be created. OnHit drops the result, so
// the actor keeps no pointer to the hole.
FiredDecal* MapActor::_MarkBulletHole(Weapon* weapon, const Vector3& position)
{
    Resource* material =
        weapon != nullptr && weapon->m_Decal != nullptr ? weapon->m_Decal->GetMaster() : nullptr;
    if (material == nullptr)
        return nullptr;
    FiredDecal* decal = CreateTempDecal(material);
    if (decal == nullptr)
        return nullptr;
    // Scattered about the hit point, more in height than across: holes in a row look wrong.
    const float x = SignedDraw() * 0.1f;
    const float y = SignedDraw() * 0.3f;
    const float z = SignedDraw() * 0.1f;
    decal->Set("Radius", SValue::FromFloat(weapon->m_DecalRadius));
    decal->SetTimes(5.0f, 5.5f);
    decal->SetPosValue(position + Vector3{x, y, z});
    decal->SetTarget(this);
    return decal;
}

// ---------------------------------------------------------------------------------------
// Breaking, restoring, exploding

void MapActor::UpdateDestroyables(float repel)
{
    if (!IsLive() || !m_Destroyable)
        return;
    // The break point lies half a unit above the prop's position and up to a quarter unit off to
    // each side, so pieces do not fly the same way every time.
    const Vector3 breakPoint = m_Pos + Vector3{SignedDraw() * 0.25f, 0.5f, SignedDraw() * 0.25f};
    for (DestroyableMeshHelper& helper : m_Destroyables)
    {
        if (m_Health <= 0.0f)
        {
            helper.Break(0, breakPoint, repel);
            helper.Update(0.0f);
            continue;
        }
        const int32_t total = helper.GetPartCount();
        // A mesh not loaded yet, or no health to measure against: nothing to shed in stages.
        if (total <= 0 || !(m_InitialHealth > 0.0f))
            continue;
        // Compares the share of parts still standing with the share of health left. With 10 parts,
        // 2 broken and 65 of 100 health, that is 0.8 against 0.65, so n is 1.5 and one part
        // breaks.
        const float remaining =
            1.0f - static_cast<float>(helper.GetBrokenCount()) / static_cast<float>(total);
        const float fraction = m_Health / m_InitialHealth;
        if (remaining <= fraction)
            continue;
        const float n = (remaining - fraction) * static_cast<float>(total);
        // Less than a whole part is left to build up over later hits. In the example 0.7 then
        // stands against 0.65, n is 0.5 and nothing more falls.
        if (n > 1.0f)
        {
            helper.Break(static_cast<int32_t>(n), breakPoint, repel + m_RepelFactor);
            helper.Update(0.0f);
        }
    }
    if (m_DestroyablePhysicBody == nullptr)
    {
        m_AllDestroyed = false;
        return;
    }
    // Helpers without a mesh do not hold the result back; one mesh with a part still standing
    // does.
    bool all = true;
    for (DestroyableMeshHelper& helper : m_Destroyables)
        if (helper.GetMesh() != nullptr && !helper.IsAllBroken())
            all = false;
    // Acts only on the change to wholly broken, so the body is switched off once and not on every
    // later hit.
    if (all && !m_AllDestroyed)
        SetBodyCollisionGroup(0);
    m_AllDestroyed = all;
}

// Puts back health, countdown, meshes and collision, but leaves fires and the damage flash alone;
// Restart covers those too. A prop that is not live is left untouched.
void MapActor::RestoreDestroyables()
{
    if (!IsLive())
        return;
    m_Health = m_InitialHealth;
    m_ExplodeCountdown = kNoCountdown;
    m_Exploded = false;
    for (DestroyableMeshHelper& helper : m_Destroyables)
    {
        helper.Reset();
        // Reset is followed by the body's mask each time, so the base part collides with the same
        // things as the body.
        if (m_DestroyablePhysicBody != nullptr)
            helper.SetBaseCollisionMask(m_DestroyablePhysicBody->Get("ColMask").ToInt());
    }
    if (m_DestroyablePhysicBody != nullptr)
        SetBodyCollisionGroup(4);
    m_AllDestroyed = false;
}

void MapActor::Restart()
{
    if (!IsLive())
        return;
    m_Health = m_InitialHealth;
    m_ExplodeCountdown = kNoCountdown;
    // A restored prop must be able to go off again.
    m_Exploded = false;
    m_AllDestroyed = false;
    m_FullyBurned = false;
    m_BurnAmount = 0.0f;
    m_DamageFlash = 0.0f;
    if (m_DestroyablePhysicBody != nullptr)
    {
        // A prop without an Enabled attribute counts as enabled. One that has it and is switched
        // off must stay passable after a restart, so its body gets group 0.
        const bool hasEnabled = Scriptable::FindAttribute(this, "Enabled") != nullptr;
        SetBodyCollisionGroup(!hasEnabled || Get("Enabled").ToBool() ? 4 : 0);
    }
    for (DestroyableMeshHelper& helper : m_Destroyables)
    {
        helper.Reset();
        if (m_DestroyablePhysicBody != nullptr)
            helper.SetBaseCollisionMask(m_DestroyablePhysicBody->Get("ColMask").ToInt());
    }
    // Fires are stopped before the blend returns to 0, and props that never burned skip both
    // steps.
    if (!m_BurnFlags.empty() || !m_Fires.empty())
    {
        _StopFires();
        _SetBurnBlend(0.0f);
    }
    m_QueuedPoints.clear();
}

// Runs once per onUpdate. It does nothing until ApplyDamage arms the countdown.
void MapActor::_UpdateExplosion()
{
    if (!m_Explodable || !IsLive() || m_ExplodeCountdown == kNoCountdown)
        return;
    if (m_IgnoreHits && m_ExplodeCountdown > 0.0f)
        m_ExplodeCountdown = 0.0f; // cancelled until the next restart
    if (m_ExplodeCountdown > 0.0f)
    {
        // A delay of 0.001 and a frame of 0.016 seconds leave -0.015, so such a prop goes off in
        // this same call.
        m_ExplodeCountdown -= Game::GetFrameSeconds();
        if (m_ExplodeCountdown > 0.0f)
            return;
    }
    if (m_IgnoreHits)
        return;
    // State is settled before the blast is sent out. The blast may reach this prop again through
    // OnHit, and with m_Exploded already set ApplyDamage cannot arm a second countdown.
    m_ExplodeCountdown = kNoCountdown;
    m_Exploded = true;
    ++m_ExplosionCount;
    // Health has run out by the time the countdown is armed, so this call takes the branch that
    // breaks without counting stages.
    UpdateDestroyables(m_RepelFactor);
    auto* weapon = m_ExplodeWeapon != nullptr ? FastCast<Weapon>(m_ExplodeWeapon->GetMaster()) : nullptr;
    // Without a weapon the prop still breaks apart, but there is no blast and no flash.
    if (weapon == nullptr)
        return;
    if (ShootManager* shots = ShootManager::Get())
        shots->ApplyExplosion(weapon, m_Pos, -1, true);
    if (EffectEntity* flash = Weapon::SpawnFlashFX(weapon, m_Pos, Quaternion{}))
        flash->SetMaxLifeTime(5.0f);
}

// ---------------------------------------------------------------------------------------
// Frame

FiredMaterialInstance* MapActor::GameMaterialOf(ResourceInstance* slot)
{
    auto* mesh = dynamic_cast<MeshResourceInstance*>(slot);
    if (mesh == nullptr)
        return nullptr;
    // A mesh instance never given a material of its own draws with its mesh's first one.
    if (mesh->Get("Material").AsObject() == nullptr)
        if (auto* master = FastCast<MeshResource>(mesh->GetMaster()))
            if (ILoadable* own = master->GetMaterial(0))
                mesh->Set("Material", SValue::FromObject(own));
    // Reads the attribute again after the fallback, so the cast sees what the mesh now holds.
    return dynamic_cast<FiredMaterialInstance*>(mesh->Get("Material").AsObject());
}

void MapActor::_UpdateDamageFlash()
{
    if (m_DamageFlash == 0.0f)
        return;
    // Fades per call and not per second: 1 becomes 0.9, then 0.81, and falls below a tenth after
    // 22 calls.
    m_DamageFlash *= 0.9f;
    // The first breakable mesh is preferred, as it is what a destroyable prop shows; others flash
    // on their first resource.
    ResourceInstance* shown = m_DestroyableMesh[0] != nullptr ? m_DestroyableMesh[0] : m_Res[0];
    FiredMaterialInstance* material = GameMaterialOf(shown);
    if (material == nullptr)
        return;
    // The indicator is attached on first need and an existing blend material is kept, so only the
    // factor changes from frame to frame.
    if (material->GetBlendMaterial() == nullptr)
        if (MaterialManager* materials = MaterialManager::Get())
            if (Resource* indicator = materials->FindResource("FX/DamageIndicator"))
                material->SetBlendMaterial(indicator);
    material->SetBlendFactor(m_DamageFlash);
}

void MapActor::_UpdateFlashAndHealthBar()
{
    _UpdateDamageFlash();
    if (m_ShowHealth)
    {
        if (m_Health <= 0.0f)
            m_ShowHealth = false; // the bar still stands this frame
        const Vector3& lo = GetBoundingBoxMin();
        const Vector3& hi = GetBoundingBoxMax();
        if (m_HealthBar == nullptr)
        {
            // The bar is sized by the wider side of the footprint: a prop 2 by 3 units passes 192.
            const float extent = std::fmax(hi.x - lo.x, hi.z - lo.z);
            m_HealthBar = std::make_unique<GUIGameActorHealth>(this, 64.0f * extent, "");
            // The renderer gets a bare pointer while m_HealthBar keeps ownership, so both must be
            // let go together, as _RemoveHealthBar does.
            RendererTundra::AddWorldGUI(Vector3{}, m_HealthBar.get());
        }
        // Floats 1.5 units above the top of the bounds, taking hi.y as an offset from the
        // position: at height 10 with hi.y of 2 the bar sits at 13.5.
        const Vector3 anchor{m_Pos.x, m_Pos.y + hi.y + 1.5f, m_Pos.z};
        m_HealthBar->SetWorldPosition(anchor);
        RendererTundra::SetWorldGUIPosition(m_HealthBar.get(), anchor);
    }
    else
        _RemoveHealthBar();
}

void MapActor::_RemoveHealthBar()
{
    if (m_HealthBar == nullptr)
        return;
    RendererTundra::RemoveWorldGUI(m_HealthBar.get());
    m_HealthBar.reset();
}

void MapActor::onUpdate()
{
    GameActor::onUpdate();
    _UpdateFlashAndHealthBar();
    _UpdateExplosion();
}

void MapActor::Update()
{
    // Destroyable props stay active even when unseen, so countdowns and falling pieces go on.
    // Others under manual activation follow visibility, and the setter is called only when the two
    // differ.
    if (m_Destroyable)
        SetActivationTypeValue(ACTIVATION_ALWAYS_ACTIVE);
    else if (GetActivationType() == ACTIVATION_MANUAL && IsActive() != IsVisible())
        SetActiveValue(IsVisible());
    GameActor::Update();
    _UpdateBurning();
    // Moves the pieces on by the frame's time; the breaking code itself updates them with a step
    // of zero.
    if (IsActive() && m_Destroyable)
        for (DestroyableMeshHelper& helper : m_Destroyables)
            helper.Update(Game::GetFrameSeconds());
}

void MapActor::onAddToScene(Scene* scene)
{
    GameActor::onAddToScene(scene);
    // Manual activation is what lets Update tie activity to visibility; a prop already set to be
    // always active keeps that.
    if (GetActivationType() != ACTIVATION_ALWAYS_ACTIVE)
        SetActivationTypeValue(ACTIVATION_MANUAL);
    SetActiveValue(true);
    // Set here as well because Restart returns early on a prop that is not live.
    m_Health = m_InitialHealth;
    Restart();
}

void MapActor::onRemoveFromScene(Scene* scene)
{
    // The bar is registered with the renderer and not with the scene, so leaving the scene would
    // not take it down.
    _RemoveHealthBar();
    _StopFires();
    GameActor::onRemoveFromScene(scene);
}

void MapActor::SaveUserXML(IXMLElement* element)
{
    // Health is a declared attribute, so it is filled up first to keep damage from play out of the
    // saved data. This changes the live field, not a copy.
    m_Health = m_InitialHealth;
    GameActor::SaveUserXML(element);
}
