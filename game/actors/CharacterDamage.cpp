// Characters taking hits: the handlers of each kind of shot, the damage factor of the weapon's
// target filter, the weapon hit (push, report to the other machines, hit reaction, blood), the
// damage itself with its order of factors and the rule of which machine applies it, body heat,
// death and blood.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Format.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Random.h"
#include "engine/physics/PhysicManager.h"
#include "engine/render/Material.h"
#include "engine/resources/Resource.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "game/actors/Character.h"
#include "game/actors/Inventory.h"
#include "game/actors/Player.h"
#include "game/actors/PowerUp.h"
#include "game/combat/ActionData.h"
#include "game/combat/EffectEntity.h"
#include "game/combat/MeshBullet.h"
#include "game/combat/ShootManager.h"
#include "game/combat/Weapon.h"
#include "game/flow/AchievementsManager.h"
#include "game/flow/CreatureSpawner.h"
#include "game/flow/Game.h"
#include "game/frontend/GUIInGame.h"
#include "game/frontend/GameGUI.h"
#include "game/map/FiredDecal.h"
#include "game/map/Map.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

namespace
{


// Weapon damage types. ApplyDamage switches on them for the lasting effect of a hit and uses the
// weapon's own type as the index into m_DamageTypeFactors, so renumbering them changes both. The
// value 4 has no name here and falls to the switch's default: plain damage without a further
// effect.
enum : int32_t
{
    DAMAGE_NORMAL = 0,
    DAMAGE_FIRE = 1,
    DAMAGE_FREEZE = 2,
    DAMAGE_ELECTRIC = 3,
    DAMAGE_BLEEDING = 5,
    DAMAGE_RADIOACTIVE = 6,
    DAMAGE_MELEE = 7,
    DAMAGE_KNOCK_BACK = 8,
};

constexpr int32_t kWeaponMelee = 6;
// Marks weapons that hit again and again while held. ApplyDamage and ApplyWeaponHit scale their
// damage, heat and push to a quarter, and the reach estimate further down uses the same quarter.
constexpr int32_t kTriggerContinuous = 2;
constexpr int32_t kFireType = 31; // the one creature fire hurts

// The direction of a vector, or (0, 0, 0) for one too short to have one.
Vector3 DirectionOf(const Vector3& v)
{
    // The negated comparison also turns away a NaN, which fails every ordering test, and the
    // finite test stops a square that overflowed. The limit corresponds to a length of 0.0001, so
    // the division below never sees zero.
    const float lengthSquared = LengthSquared(v);
    if (!(lengthSquared >= 1e-8f) || !std::isfinite(lengthSquared))
        return Vector3{};
    const float length = std::sqrt(lengthSquared);
    return Vector3{v.x / length, v.y / length, v.z / length};
}

// Degrees of a direction in the x-z plane, in [0, 360).
float YawDegrees(float x, float z)
{
    // With x first, the angle runs from +z towards +x: (1, 0) gives 90 and (-1, 0) gives -90,
    // which becomes 270. A zero vector gives 0.
    float angle = std::atan2(x, z) * Keystone::kRadToDeg;
    if (angle < 0.0f)
        angle += 360.0f;
    // A tiny negative angle plus 360 rounds to exactly 360 in a float, which would break the
    // half-open range, so it is folded back to 0.
    return angle >= 360.0f ? 0.0f : angle;
}

uint32_t FloatWord(float value)
{
    // Keeps the bit pattern rather than the number, because action parameters travel as raw words:
    // 1.0 becomes 0x3f800000, where a cast would give 1.
    return std::bit_cast<uint32_t>(value);
}

uint32_t IntWord(int32_t value)
{
    return static_cast<uint32_t>(value);
}

// Four 16-bit values in two words, low half first.
void PackHalves(uint32_t (&words)[2], int32_t a, int32_t b, int32_t c, int32_t d)
{
    // The masks keep a negative value inside its own half. Without them the sign bits of -1 would
    // overwrite the neighbour above it; with them it is stored as 0xffff.
    words[0] = (static_cast<uint32_t>(a) & 0xffffu) | ((static_cast<uint32_t>(b) & 0xffffu) << 16);
    words[1] = (static_cast<uint32_t>(c) & 0xffffu) | ((static_cast<uint32_t>(d) & 0xffffu) << 16);
}

bool IsClient()
{
    NetworkManager* network = NetworkManager::Get();
    // False without a network manager and while disconnected, so a game played alone takes the
    // same branches as a host.
    return network != nullptr && network->IsConnected() && !network->IsServer();
}

// The character a shot's network id names: a player slot's living character first, else any
// character the map holds under that id.
Character* FindAttacker(int32_t shooterID, int32_t* slotIndex)
{
    *slotIndex = -1;
    if (Game* game = Game::Get())
    {
        // The slot index is filled in for living slot characters and stays -1 otherwise, and the
        // handlers score a hit only when it is not negative. A slot character who has died since
        // firing can still be found by the map lookup below, but then scores nothing.
        for (int32_t i = 0; i < Game::kPlayerSlotCount; ++i)
        {
            Character* character = game->GetPlayerSlot(i).character;
            if (character != nullptr && !character->IsDead() && character->GetNetworkID() == shooterID)
            {
                *slotIndex = i;
                return character;
            }
        }
    }
    if (shooterID == -1)
        return nullptr;
    return dynamic_cast<Character*>(Map::FindGameActor(shooterID));
}

Player* FindPlayer(int32_t networkID)
{
    // Id 0 stands for nobody and is not looked up. An id that belongs to a creature gives null as
    // well, which is how the damage code tells a player's hit from any other.
    return networkID != 0 ? dynamic_cast<Player*>(Map::FindGameActor(networkID)) : nullptr;
}

// The weapon's damage effect at the point, turned against the shot and living at most 20 s;
// kept on the character (at its centre for a beam) when the weapon attaches it. A weapon that
// does not pile its effects up makes none while one of its kind is still attached.
void SpawnDamageEffect(Character& victim, Resource* resource, const Vector3& point, const Vector3& direction,
                       bool atCentre)
{
    auto* weapon = dynamic_cast<Weapon*>(resource);
    if (weapon == nullptr)
        return;
    Resource* effectTemplate = Weapon::MasterOf(weapon->m_DamageFX);
    // The check for an effect already attached comes before the spawn, so a rapid weapon does not
    // create an entity just to throw it away.
    if (effectTemplate == nullptr || (!weapon->m_AccumDamageFX && victim.HasFX(effectTemplate)))
        return;
    Quaternion rotation;
    // A direction too short to orient by leaves the default rotation. This happens for a shot
    // whose source lies on its target, for example.
    if (LengthSquared(direction) > 1e-6f)
    {
        const Vector3 back = direction * -1.0f;
        Weapon::GetImpactOrientation(rotation, back, back, weapon->m_DamageOrientation);
    }
    EffectEntity* effect = Weapon::SpawnDamageFX(weapon, point, rotation);
    if (effect == nullptr)
        return;
    // The limit is set before the attach test, so it also bounds an effect that stays free in the
    // world at the hit point.
    effect->SetMaxLifeTime(20.0f);
    if (!weapon->m_AttachDamageFX)
        return;
    // Becomes the world-to-character transform once inverted. If the inversion fails the effect
    // remains where it was spawned, unattached but still limited in life.
    Matrix4 toLocal = Matrix4FromRotationTranslation(victim.GetRot(), victim.GetPos());
    if (!Matrix4Invert(toLocal))
        return;
    const Vector3 offset = atCentre ? Vector3{} : Matrix4TransformPoint(toLocal, point);
    // The effect was oriented in world space, while an attachment is held relative to the
    // character. Combining its rotation with the inverted transform keeps the effect looking the
    // same at the moment it is attached.
    const Quaternion relative =
        MatrixToQuaternion(Matrix4Multiply(Matrix4FromRotationTranslation(rotation, Vector3{}), toLocal));
    victim.AttachFX(offset, effect, nullptr, relative, false);
}

// The local player's character id, 0 (nobody) without a game.
int32_t LocalPlayerID()
{
    Game* game = Game::Get();
    return game != nullptr ? game->GetLocalPlayerID() : 0;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Hits

float Character::OnHit(int32_t kind, const void* hit, const void*)
{
    // Answered before the null test because this query brings no record. It returns a radius, half
    // the character's width, and not a damage like the other kinds.
    if (kind == HIT_RADIUS_QUERY)
        return m_CharSize.x * 0.5f;
    // Each kind brings the shoot manager's record of the shot; a hit without one is no hit.
    if (hit == nullptr)
        return 0.0f;
    // The record arrives as an untyped pointer, so the kind alone decides the cast. A new kind
    // needs its own case with exactly the type its sender passes; an unknown kind counts as no
    // damage.
    switch (kind)
    {
        case HIT_EXPLOSION:
        {
            const auto* explosion = static_cast<const ExplosionHit*>(hit);
            return HitByExplosion(explosion->point, explosion->weapon, explosion->owner);
        }
        case HIT_BULLET:
        {
            const auto* bullet = static_cast<const BulletRecord*>(hit);
            return HitByBullet(bullet->position, bullet->direction, bullet->weapon, bullet->owner);
        }
        case HIT_BEAM:
        {
            const auto* beam = static_cast<const BeamRecord*>(hit);
            return HitByBeam(beam->source, beam->end, beam->weapon, beam->owner);
        }
        case HIT_SPRAY:
        {
            // A spray follows its holder's muzzle; one that lost it is taken as fired from here.
            const auto* spray = static_cast<const SprayRecord*>(hit);
            // With the character's own position as the source, HitBySpray gets a zero direction,
            // so such a hit does its damage without pushing anyone.
            return HitBySpray(spray->source != nullptr ? *spray->source : m_Pos, spray->weapon, spray->owner);
        }
        case HIT_MESH:
        {
            // A mesh projectile hands itself: where it is, how it flies, its weapon and owner.
            const auto* projectile = static_cast<const MeshBullet*>(hit);
            return HitByMesh(projectile->GetPos(), projectile->GetVelocity(), projectile->GetWeapon(),
                             projectile->GetOwnerNetworkID());
        }
        default:
            return 0.0f;
    }
}

// The answer is a multiplier on the weapon's damage. It is 0 for a resource that is no weapon or a
// victim the target filter excludes, the weapon's friendly fire factor within a team, and 1
// otherwise. A friendly fire factor of 0 therefore ends the hit just as the filter does.
float Character::GetDamageFactorFrom(Resource* weapon, Character* attacker, Character* victim)
{
    const Weapon::HitValues w = Weapon::ReadHitValues(weapon);
    if (!w.present)
        return 0.0f;
    if (!PassesTargetFilter(attacker, w.fireConfiguration, victim))
        return 0.0f;
    if (victim != nullptr && victim->IsSameTeam(attacker))
        return w.friendlyFireFactor;
    return 1.0f;
}

namespace
{

// The common head of the handlers: whether the character can be hit at all, the attacker and
// the filter's factor; 0 ends the hit.
struct HitStart
{
    // May be null, so the handlers test it before reading an id and report attacker 0, nobody, in
    // that case.
    Character* attacker = nullptr;
    int32_t slot = -1;
    float factor = 0.0f;
};

// Who dealt a hit on the victim and the factor it carries: factor 0 (the hit ends there) for a
// character that takes no hits, else what the damage filter answers.
HitStart StartHit(Character& victim, Resource* weapon, int32_t shooterID)
{
    HitStart start;
    const int32_t type = victim.GetCreatureType();
    // These tests need only the victim and come before the search for the attacker. The hit factor
    // belongs to the victim's actions, so an action can make its character untouchable by setting
    // it to 0; the negated form also rejects a NaN. Returning here leaves the factor at 0, which
    // every handler takes as the end of the hit.
    if (type == Character::kNoDamageType || type == -1 || !(victim.GetActions().hitFactor > 0.0f) ||
        victim.IsInvulnerable())
        return start;
    start.attacker = FindAttacker(shooterID, &start.slot);
    start.factor = Character::GetDamageFactorFrom(weapon, start.attacker, &victim);
    return start;
}

} // namespace

float Character::HitByExplosion(const Vector3& centre, Resource* weapon, int32_t shooterID)
{
    const HitStart start = StartHit(*this, weapon, shooterID);
    if (start.factor == 0.0f)
        return 0.0f;
    const Weapon::HitValues w = Weapon::ReadHitValues(weapon);
    // A blast reaches a tenth beyond the weapon's range, measured to the character's position and
    // not to its outline. A range of 5 gives 5.5, compared as squares (30.25) to spare the root.
    // Within reach the damage does not fall off with distance.
    const float reach = 1.1f * w.range;
    const Vector3 offset = m_Pos - centre;
    const float distanceSquared = LengthSquared(offset);
    if (distanceSquared > reach * reach)
        return 0.0f;
    // Closer than about 0.22 units to the centre, the offset is too small to give a meaningful
    // heading. The zero direction means no push, and Die then falls back to its default fall.
    const Vector3 direction = distanceSquared < 0.05f ? Vector3{} : DirectionOf(offset);
    const int32_t attackerID = start.attacker != nullptr ? start.attacker->GetNetworkID() : 0;
    const float damage = ApplyWeaponHit(start.factor, weapon, direction, attackerID, false, 0.0f, 0.0f);
    if (start.slot >= 0)
        ScoreHit(this, start.slot, damage);
    if (IsPlayer() && w.repelForce > 0.0f)
    {
        uint32_t params[2];
        PackHalves(params, static_cast<int32_t>(GetYaw()), 0, 0, 0);
        m_Actions.RequestWords(ACTION_KNOCKBACK, params);
    }
    return damage;
}

float Character::HitByBullet(const Vector3& position, const Vector3& direction, Resource* weapon,
                             int32_t shooterID)
{
    const HitStart start = StartHit(*this, weapon, shooterID);
    if (start.factor == 0.0f)
        return 0.0f;
    const Vector3 d = DirectionOf(direction);
    const int32_t attackerID = start.attacker != nullptr ? start.attacker->GetNetworkID() : 0;
    const float damage = ApplyWeaponHit(start.factor, weapon, d, attackerID, false, 0.0f, 0.0f);
    if (start.slot >= 0)
        ScoreHit(this, start.slot, damage);
    // The marks below do not depend on the damage returned. On a machine that leaves the damage to
    // the attacker's machine the call above gives 0, yet the impact is still seen here.
    SpawnDamageEffect(*this, weapon, position, d, false);
    SpawnBloodSplats(position, d);
    if (m_ImpactEffect != nullptr)
    {
        const Vector3 toCharacter = DirectionOf(m_Pos - position);
        SpawnImpactEffect(position,
                          QuaternionFromEulerDegrees(YawDegrees(toCharacter.x, toCharacter.z), 0, 0));
    }
    return damage;
}

float Character::HitByBeam(const Vector3& start_, const Vector3& end, Resource* weapon, int32_t shooterID)
{
    const HitStart start = StartHit(*this, weapon, shooterID);
    if (start.factor == 0.0f)
        return 0.0f;
    // The push goes from the beam's source to the character's centre, not along the beam, so a
    // grazing beam still drives its victim away from the shooter.
    const Vector3 d = DirectionOf(m_Pos - start_);
    const int32_t attackerID = start.attacker != nullptr ? start.attacker->GetNetworkID() : 0;
    // A continuous beam adds no effect while the character still reels from its last hit.
    const bool reeling =
        Weapon::ReadHitValues(weapon).triggerType == kTriggerContinuous && m_Actions.IsRunning(ACTION_HIT_REACTION);
    const float damage = ApplyWeaponHit(start.factor, weapon, d, attackerID, false, 0.0f, 0.0f);
    if (start.slot >= 0)
        ScoreHit(this, start.slot, damage);
    if (!reeling)
        SpawnDamageEffect(*this, weapon, m_Pos, end - start_, true);
    if (m_ImpactEffect != nullptr)
    {
        // On the character's outline, towards the beam's source: where a ray from just outside
        // meets its body, else half a radius in front of its centre.
        const float back = 0.6f * m_CharSize.x;
        const Vector2 centre{m_Pos.x, m_Pos.z};
        const Vector2 from{m_Pos.x - d.x * back, m_Pos.z - d.z * back};
        PhysicManager::RaycastResult result;
        PhysicManager* physics = PhysicManager::Get();
        if (physics != nullptr &&
            physics->RaycastClosest2D(from, centre, 32, 0xffff, &result, nullptr) != nullptr && result.hit)
        {
            // The physics plane holds world x and z, so the y of its points and normals is a world
            // z. The effect faces along the surface normal.
            const float yaw = YawDegrees(result.normal.x, result.normal.y);
            SpawnImpactEffect(Vector3{result.point.x, m_Pos.y + 1.0f, result.point.y},
                              QuaternionFromEulerDegrees(yaw, 0, 0));
        }
        else
        {
            const float half = 0.5f * m_CharSize.x;
            SpawnImpactEffect(Vector3{m_Pos.x - d.x * half, m_Pos.y, m_Pos.z - d.z * half},
                              QuaternionFromEulerDegrees(YawDegrees(d.x, d.z), 0, 0));
        }
    }
    return damage;
}

float Character::HitByMesh(const Vector3& position, const Vector3& velocity, Resource* weapon,
                           int32_t shooterID)
{
    const HitStart start = StartHit(*this, weapon, shooterID);
    if (start.factor == 0.0f)
        return 0.0f;
    const Vector3 d = DirectionOf(velocity);
    const int32_t attackerID = start.attacker != nullptr ? start.attacker->GetNetworkID() : 0;
    const float damage = ApplyWeaponHit(start.factor, weapon, d, attackerID, false, 0.0f, 0.0f);
    if (start.slot >= 0)
        ScoreHit(this, start.slot, damage);
    // The cross product with the up axis turns the effect sideways to the flight, in the
    // horizontal plane. A projectile flying straight up or down gives a zero vector, and the
    // effect then keeps its default rotation.
    SpawnDamageEffect(*this, weapon, m_Pos, Cross(d, Vector3{0.0f, 1.0f, 0.0f}), false);
    if (m_ImpactEffect != nullptr)
        SpawnImpactEffect(position, QuaternionFromEulerDegrees(YawDegrees(velocity.x, velocity.z), 0, 0));
    return damage;
}

// The plainest of the handlers: damage, push and score, with no damage effect, splat or impact
// effect of its own.
float Character::HitBySpray(const Vector3& source, Resource* weapon, int32_t shooterID)
{
    const HitStart start = StartHit(*this, weapon, shooterID);
    if (start.factor == 0.0f)
        return 0.0f;
    const Vector3 d = DirectionOf(m_Pos - source);
    const int32_t attackerID = start.attacker != nullptr ? start.attacker->GetNetworkID() : 0;
    const float damage = ApplyWeaponHit(start.factor, weapon, d, attackerID, false, 0.0f, 0.0f);
    if (start.slot >= 0)
        ScoreHit(this, start.slot, damage);
    return damage;
}

// ---------------------------------------------------------------------------------------
// Damage

float Character::ApplyWeaponHit(float factor, Resource* weapon, const Vector3& direction, int32_t attackerID,
                                bool forced, float forcedDamage, float forcedHealth)
{
    if (forced && (!std::isfinite(forcedDamage) || !std::isfinite(forcedHealth)))
    {
        // A peer's report is outside input: a broken value would leave the character dead with
        // a health that is no number.
        KS_LOG(ERROR, Character::ApplyWeaponHit, 1,
               "%s: a reported hit with damage %f and health %f is dropped", GetName().c_str(),
               double(forcedDamage), double(forcedHealth));
        return 0.0f;
    }
    // A forced hit skips these tests because the machine that reported it has already decided that
    // it landed. It may even come without a weapon.
    if (!forced && (m_CreatureType == kNoDamageType || m_CreatureType == -1 ||
                    !(m_Actions.hitFactor > 0.0f) || weapon == nullptr))
        return 0.0f;
    const Weapon::HitValues w = Weapon::ReadHitValues(weapon);
    // A broken direction costs the hit its push but not its damage. It must not get into m_Push,
    // which Die later uses to choose the fall.
    const Vector3 d = std::isfinite(direction.x) && std::isfinite(direction.y) && std::isfinite(direction.z)
                          ? direction
                          : Vector3{};
    Player* attackerPlayer = FindPlayer(attackerID);
    // Exactly one machine decides a hit: the attacking player's own for a player, the host for
    // creatures and everything else. On the host, another player's bullet is therefore neither a
    // local attack nor under its authority, and waits for that player's report.
    const bool authority = NetworkManager::HasAuthority() && attackerPlayer == nullptr;
    const bool continuous = w.triggerType == kTriggerContinuous;
    const int32_t localID = LocalPlayerID();
    const bool localAttacker = attackerID != 0 && attackerID == localID;
    bool send = true;
    Game* game = Game::Get();
    if (game != nullptr && game->IsNetworkGame())
    {
        if (!localAttacker && !authority)
        {
            // Leaves before m_Push, health or actions are touched, so the hit has no effect on the
            // character's state until the report arrives as a forced hit.
            if (!forced)
                return 0.0f; // the attacker's machine reports it
        }
        else if (!forced)
            send = false; // reported below as a weapon hit
    }

    const float repel = w.repelForce;
    // A weapon with next to no repel still records the plain direction, because the damage angle
    // below and the fall in Die are both read from m_Push. Its age starts at 10 where a real push
    // starts at 0. The negated test also sends a NaN repel this way.
    if (!(std::fabs(repel) > 0.1f))
    {
        m_Push = Vector2{d.x, d.z};
        m_PushAge = 10.0f;
    }
    else
    {
        // A repel of 2 pushes with 2, or with 0.5 for a continuous weapon, before the player's
        // push factor. A negative repel passes the test above and pulls the victim towards the
        // shooter.
        float scale = repel * (continuous ? 0.25f : 1.0f);
        if (attackerPlayer != nullptr)
            scale *= attackerPlayer->GetFactor(PowerUp::FACTOR_PUSH);
        m_Push = Vector2{d.x * scale, d.z * scale};
        m_PushAge = 0.0f;
    }
    if (NetworkManager::HasAuthority() && forced)
        send = false;
    // A reported damage already contains the friendly fire factor, so only a hit decided here is
    // multiplied by it.
    const float amount = forced ? forcedDamage : w.damage * factor;
    // Taken from the push and not from the shot, so for a pulling weapon it points back towards
    // the shooter. A zero push gives 0. m_Push must be set before this line, and before
    // ApplyDamage, which may call Die.
    const float angle = YawDegrees(m_Push.x, m_Push.y);
    const float damage =
        ApplyDamage(w.damageType, amount, angle, weapon, attackerID, continuous, forced, send, forcedHealth);
    if ((localAttacker || authority) && !forced)
    {
        // Sent after ApplyDamage because it carries the damage that was finally dealt and the
        // health that was left. A forced hit is not sent on from here, otherwise a report would
        // set off another one.
        if (NetworkManager* network = NetworkManager::Get())
            network->SendBloodFX(m_NetworkID, YawDegrees(d.x, d.z), w.networkID, damage, m_Health);
    }
    // Healing (negative damage) and hits reduced to nothing cause neither reaction nor blood.
    // Blood is also left out when the weapon brings a damage effect of its own.
    if (damage > 0.0f)
    {
        const uint32_t params[2] = {FloatWord(d.x), FloatWord(d.z)};
        m_Actions.RequestWords(ACTION_HIT_REACTION, params);
        if ((w.damageType == DAMAGE_NORMAL || w.damageType == DAMAGE_BLEEDING) && !w.hasDamageFX)
            SpawnBloodFX(d);
    }
    return damage;
}

float Character::ApplyDamage(int32_t damageType, float amount, float angle, Resource* weapon,
                             int32_t attackerID, bool continuous, bool forced, bool send, float forcedHealth)
{
    if (forced && (!std::isfinite(amount) || !std::isfinite(forcedHealth)))
    {
        KS_LOG(ERROR, Character::ApplyDamage, 1, "%s: reported damage %f with health %f is dropped",
               GetName().c_str(), double(amount), double(forcedHealth));
        return 0.0f;
    }
    Player* attackerPlayer = FindPlayer(attackerID);
    Character* attacker =
        attackerID != 0 ? dynamic_cast<Character*>(Map::FindGameActor(attackerID)) : nullptr;
    Game* game = Game::Get();
    const int32_t localID = LocalPlayerID();
    const bool localAttacker = attackerID != 0 && attackerID == localID;

    // The mark on the local player's screen comes before the test of who applies the hit, so it
    // can appear even if this machine then returns 0. It needs a living local character and a
    // scene with a camera.
    if (game != nullptr)
    {
        const int32_t slot = game->GetLocalPlayerSlot();
        Character* local =
            slot >= 0 && slot < Game::kPlayerSlotCount ? game->GetPlayerSlot(slot).character : nullptr;
        SceneManager* scenes = SceneManager::Get();
        Scene* scene = scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
        if (local == this && !m_Dead && scene != nullptr && scene->GetCamera() != nullptr)
        {
            if (GameGUI* gui = game->GetGUI(); gui != nullptr && gui->GetInGame() != nullptr)
                gui->GetInGame()->ShowDamageMark((180.0f - angle) * Keystone::kDegToRad, 0.5f);
        }
    }

    const Weapon::HitValues w = Weapon::ReadHitValues(weapon);
    // Fire takes no health from other creature types, yet it still warms them: the switch at the
    // end runs with the weapon's value even when the damage is 0.
    const bool noFireDamage = w.present && w.damageType == DAMAGE_FIRE && m_CreatureType != kFireType;
    float attackerFactor = 1.0f;
    if (w.present && attackerPlayer != nullptr)
        attackerFactor = attackerPlayer->GetFactor(
            w.weaponType == kWeaponMelee ? PowerUp::FACTOR_MELEE_DAMAGE : PowerUp::FACTOR_WEAPON_DAMAGE);
    const auto* self = dynamic_cast<Player*>(this);
    const float defence = self != nullptr ? self->GetFactor(PowerUp::FACTOR_DEFENCE) : 1.0f;
    float typeFactor = 1.0f;
    // Looked up by the weapon's type and not by the damageType argument. A type outside the table,
    // or a hit without a weapon, counts as 1.
    if (w.present)
        typeFactor = w.damageType >= 0 && w.damageType < kDamageTypeFactorCount
                         ? m_DamageTypeFactors[w.damageType]
                         : 1.0f;
    const float continuousFactor = continuous ? 0.25f : 1.0f;
    // Defence divides where everything else multiplies. For example, a hit factor of 1, defence 2,
    // a continuous weapon, type factor 1, attacker factor 1.5 and amount 40 give 1 / 2 * 0.25 * 1
    // * 1.5 * 40 = 7.5. GetLargestDamageFactor must follow this formula if it changes.
    float damage = m_Actions.hitFactor / defence * continuousFactor * typeFactor * attackerFactor * amount;
    // Survival modes scale what creatures do to players by the wave; without the survival
    // system the factor is 1.
    if (self != nullptr && attackerPlayer == nullptr)
    {
        if (const Game* game = Game::Get(); game != nullptr && game->IsSurvivalMode())
            damage *= game->GetSurvivalDamageFactor();
    }
    // A reported amount replaces the whole product, since the reporting machine has already
    // applied these factors and using them again would count them twice.
    if (forced)
        damage = amount;
    else if (noFireDamage)
        damage = 0.0f;
    // Players cannot hurt hostages. The test stands after the forced branch, so it zeroes a
    // reported amount too.
    if (attackerPlayer != nullptr && m_CreatureType == kHostage)
        damage = 0.0f;

    // The attacking player's machine, or the host for anything else, applies every hit.
    const bool authority = NetworkManager::HasAuthority() && attackerPlayer == nullptr;
    if (!localAttacker && !authority && !forced)
        return 0.0f;
    if (send && !forced)
    {
        if (NetworkManager* network = NetworkManager::Get())
            network->SendDamage(m_NetworkID, damageType, static_cast<float>(static_cast<int16_t>(angle)),
                                w.present ? w.networkID : -1, damage, m_Health - damage);
    }
    // Counted only on the machine whose player attacked, so that a hit is credited once however
    // many machines come to apply it. Negative damage is healing and is counted with its sign
    // turned.
    if (localAttacker)
    {
        AchievementsManager& achievements = AchievementsManager::Get();
        achievements.AddDamageDealt(damage);
        if (self != nullptr && attacker != this)
        {
            if (damage < 0.0f)
                achievements.AddHpHealed(-damage);
            achievements.AddDamageToPlayers(damage);
        }
    }

    const float before = m_Health;
    // A forced hit takes over the reported health instead of subtracting, so the machines agree
    // even if their values had drifted apart.
    m_Health = forced ? forcedHealth : m_Health - damage;
    // A character that is still spawning cannot be killed; whatever hits it leaves at least 1
    // health.
    if (m_Health <= 0.0f && m_Actions.IsRunning(ACTION_SPAWN))
        m_Health = 1.0f;
    // The old health makes death a single event. With health 10 and damage 15 the character goes
    // to -5 and dies; the next hit finds -5 as the old value and skips this branch, so Die and
    // ScoreKill are not repeated.
    if (before > 0.0f && m_Health <= 0.0f)
    {
        _LeaveSpawner();
        SetPhysicBodyCB(SValue::FromObject(nullptr), 0);
        Die(false, w.ultra);
        if (localAttacker)
            ScoreKill(m_CreatureType, damageType);
    }
    else if (m_MaxHealth > 0.0f)
        m_Health = std::min(m_Health, m_MaxHealth);

    // The strength of the lasting effect is the weapon's own value for it, separate from its
    // damage. Without a weapon the damage stands in for it.
    const float value = w.present ? w.damageTypeValue : damage;
    switch (damageType)
    {
        case DAMAGE_FIRE:
            ChangeBodyHeat(value * continuousFactor, true);
            m_Actions.Run(ACTION_BODY_HEAT, w.present ? w.damage : damage, static_cast<float>(attackerID));
            break;
        case DAMAGE_FREEZE:
            ChangeBodyHeat(-value * continuousFactor, true);
            m_Actions.Run(ACTION_BODY_HEAT, w.present ? w.damage : damage, static_cast<float>(attackerID));
            break;
        case DAMAGE_ELECTRIC:
            // A character already asked to play the shock is not asked again by further hits.
            if (!m_Actions.IsRequested(ACTION_ELECTRIFIED))
                m_Actions.RequestWords(ACTION_ELECTRIFIED);
            break;
        case DAMAGE_BLEEDING:
        {
            const uint32_t params[2] = {FloatWord(value), IntWord(attackerID)};
            m_Actions.RequestWords(ACTION_BLEEDING, params);
            break;
        }
        case DAMAGE_RADIOACTIVE:
            m_Actions.Run(ACTION_RADIATION, value);
            break;
        // Knock back is a melee hit with an extra action, hence the fall through to the hit
        // reaction, which still needs real damage.
        case DAMAGE_KNOCK_BACK:
        {
            const uint32_t params[2] = {FloatWord(angle), 0};
            m_Actions.RequestWords(ACTION_KNOCKBACK, params);
        }
            [[fallthrough]];
        case DAMAGE_MELEE:
            if (damage > 0.0f)
            {
                const uint32_t params[2] = {FloatWord(angle), 0};
                m_Actions.RequestWords(ACTION_HIT_REACTION, params);
            }
            break;
        default:
            break;
    }
    return damage;
}

// ---------------------------------------------------------------------------------------
// The reach of a character's hits

namespace
{

// A continuous beam or spray deals its quarter-damage hits on the shoot manager's damage tick.
constexpr float kContinuousHitsPerSecond = 1e6f / static_cast<float>(ShootManager::kDamageTickUs);
// Has to equal the continuous factor in ApplyDamage, or the estimate no longer matches the damage
// dealt.
constexpr float kContinuousFactor = 0.25f;
// A melee blow takes at least a quarter of a second; a charge strikes a victim once a run.
constexpr float kMeleeBlowsPerSecond = 4.0f;

// Keeps two figures: the heaviest single hit, and a rate that adds up the sources as if they were
// all used at the same time. The rate is thus a generous estimate.
void AddReach(Character::HitReach& reach, float hit, float perSecond)
{
    reach.largest = std::max(reach.largest, hit);
    reach.perSecond += perSecond;
}

// The weapon and what its impacts release (sub-weapons, as deep as they fire), fired
// `shotsPerSecond` times a second at the victim: each level's hit is its damage where its filter
// lets it strike the victim (at the fullest friendly fire of any difficulty on the attacker's
// side), each of its pellets, beams and sub-weapon shots a hit of its own.
void AddWeaponReach(Character::HitReach& reach, const Character& attacker, const Character& victim,
                    const Resource* resource, float shotsPerSecond, const Character::HitMeans& means,
                    float victimFactor)
{
    const auto* weapon = dynamic_cast<const Weapon*>(resource);
    float hitsPerShot = 1.0f;
    // The depth limit ends the walk even if sub-weapons refer to each other in a circle; a weapon
    // naming itself is stopped at the end of the loop.
    for (int32_t depth = 0; weapon != nullptr && depth <= Weapon::kMaxSubWeaponDepth; ++depth)
    {
        // A level that cannot strike the victim adds nothing, but the walk goes on, because a
        // sub-weapon it releases may have a different filter.
        float side = 0.0f;
        if (Character::PassesTargetFilter(&attacker, weapon->m_FireConfiguration, &victim))
            side = victim.IsSameTeam(&attacker)
                       ? std::max({weapon->m_FriendlyFireFactor, weapon->m_FriendlyFireFactorEasy,
                                   weapon->m_FriendlyFireFactorHard})
                       : 1.0f;
        const float boost = weapon->m_WeaponType == kWeaponMelee ? means.meleeFactor : means.weaponFactor;
        // Negative damage is taken as 0, so a healing weapon does not lower the estimate.
        const float hit = std::max(0.0f, weapon->m_Damage) * std::max(0.0f, side) * boost * victimFactor;
        int32_t pellets = 1;
        if (weapon->m_WeaponType == Weapon::WT_BULLET || weapon->m_WeaponType == Weapon::WT_MESH)
            pellets = std::max(1, weapon->m_BulletCount);
        else if (weapon->m_WeaponType == Weapon::WT_BEAM)
            pellets = std::max(1, weapon->m_BeamCount);
        // Grows from level to level, as each pellet releases its own sub-weapon shots. A shot of 8
        // pellets with hits of 10 at 2 shots a second adds 160 a second; with 3 sub-weapon shots
        // per impact the next level starts at 24 hits per shot.
        hitsPerShot *= static_cast<float>(pellets);
        const float hitsPerSecond = weapon->m_TriggerType == kTriggerContinuous
                                        ? kContinuousHitsPerSecond * kContinuousFactor * hitsPerShot
                                        : shotsPerSecond * hitsPerShot;
        // The largest hit is the full one even for a continuous weapon; only its rate carries the
        // quarter.
        AddReach(reach, hit, hit * hitsPerSecond);
        hitsPerShot *= static_cast<float>(std::max(1, weapon->m_SubWeaponShots));
        weapon = weapon->m_SubWeapon != weapon ? weapon->m_SubWeapon : nullptr;
    }
}

// Shots a second at the weapon's pace, at least one (a blast strikes once).
float ShotsPerSecond(const Resource* resource)
{
    const auto* weapon = dynamic_cast<const Weapon*>(resource);
    const float interval = weapon != nullptr ? weapon->GetFireInterval() : 0.0f;
    // An interval of 0.1 s gives 10 shots, one of 3 s is raised from a third to 1. A missing
    // weapon, or an interval that is zero, negative or not finite, also gives 1.
    return interval > 0.0f && std::isfinite(interval) ? std::max(1.0f, 1.0f / interval) : 1.0f;
}

// The ultra runs here, or the machine that steers the character reports it running.
bool RunsUltra(const CharacterActions& actions)
{
    constexpr uint64_t kUltras = (uint64_t(1) << ACTION_ULTRA) | (uint64_t(1) << ACTION_ULTRA_2);
    return ((actions.GetRunningMask() | actions.GetReceivedRequestMask()) & kUltras) != 0;
}

} // namespace

// Gathers what can change from moment to moment apart from the weapons. GetHitReach receives it as
// an argument, so the caller chooses which moment's power-ups and ultra are counted.
Character::HitMeans Character::GetHitMeans() const
{
    HitMeans means;
    means.ultra = RunsUltra(m_Actions);
    if (const auto* player = dynamic_cast<const Player*>(this))
    {
        means.weaponFactor = player->GetFactor(PowerUp::FACTOR_WEAPON_DAMAGE);
        means.meleeFactor = player->GetFactor(PowerUp::FACTOR_MELEE_DAMAGE);
    }
    return means;
}

Character::HitReach Character::GetHitReach(const Character& victim, const HitMeans& means) const
{
    HitReach reach;
    const float victimFactor = victim.GetLargestDamageFactor();
    // Melee blows pass over the attacker's own side; a charge strikes whatever it runs into.
    if (!victim.IsSameTeam(this))
    {
        // A melee damage of 20, a melee factor of 1.5 and a victim factor of 2 make a blow of 60,
        // and 240 a second at four blows.
        const float blow = std::max(0.0f, m_MeleeDamage) * means.meleeFactor * victimFactor;
        AddReach(reach, blow, blow * kMeleeBlowsPerSecond);
    }
    if (const Actions::ActionsManager* actions = Actions::ActionsManager::Get())
    {
        for (const int32_t type : {ACTION_CHARGE, ACTION_CHARGE_2})
        {
            if (const Actions::ActionData* data = actions->GetAction(type, m_CreatureType))
            {
                const float charge = std::max(0.0f, data->GetParam(3)) * means.meleeFactor * victimFactor;
                AddReach(reach, charge, charge);
            }
        }
    }
    // Each weapon is listed once. The one in hand may also sit in an inventory slot, and counting
    // it twice would double its share of the rate.
    std::vector<const Resource*> held;
    const auto hold = [&held](const Resource* weapon)
    {
        if (weapon != nullptr && std::find(held.begin(), held.end(), weapon) == held.end())
            held.push_back(weapon);
    };
    hold(Weapon::MasterOf(m_Weapon));
    hold(Weapon::MasterOf(m_Grenade));
    if (const auto* player = dynamic_cast<const Player*>(this))
    {
        if (const Inventory* inventory = player->GetInventory())
        {
            for (int32_t slot = 0; slot < 2; ++slot)
                hold(Inventory::FindWeapon(inventory->GetWeaponSlot(slot)));
        }
    }
    for (const Resource* weapon : held)
        AddWeaponReach(reach, *this, victim, weapon, ShotsPerSecond(weapon), means, victimFactor);
    // The ultra fires the weapon its script names, one of the ultra weapons, once.
    WeaponManager* weapons = means.ultra ? WeaponManager::Get() : nullptr;
    // Which ultra weapon the script fires is not known here, so all of them are added. The largest
    // hit then covers any of them, while the rate is their sum. Without a running ultra the
    // pointer is null and the loop does not start.
    for (std::size_t i = 0; weapons != nullptr && i < weapons->GetResourceCount(); ++i)
    {
        const auto* weapon = dynamic_cast<const Weapon*>(weapons->GetResourceAt(i));
        if (weapon != nullptr && weapon->m_UltraWeapon)
            AddWeaponReach(reach, *this, victim, weapon, 1.0f, means, victimFactor);
    }
    return reach;
}

// The worst case of the victim's part of ApplyDamage's formula, taken over all the actions of its
// creature type and not just the current one. A hit factor of 2, type factor of 1.5 and defence of
// 0.5 give 6. Each part is held at 1 or worse, so a good defence does not lower the result.
float Character::GetLargestDamageFactor() const
{
    float hit = std::max(1.0f, m_Actions.hitFactor);
    if (const Actions::ActionsManager* actions = Actions::ActionsManager::Get())
    {
        for (const Actions::ActionData* data : actions->GetSortedList(m_CreatureType))
        {
            if (data != nullptr)
                hit = std::max(hit, data->GetHitFactor());
        }
    }
    float type = 1.0f;
    for (const float factor : m_DamageTypeFactors)
        type = std::max(type, factor);
    float defence = 1.0f;
    if (const auto* player = dynamic_cast<const Player*>(this))
        defence = std::min(defence, player->GetFactor(PowerUp::FACTOR_DEFENCE));
    // Dividing by a defence of 0 has no upper bound, so the answer is infinity.
    if (!(defence > 0.0f))
        return std::numeric_limits<float>::infinity();
    return hit * type / defence;
}

// ---------------------------------------------------------------------------------------
// Body heat

namespace
{

// Body heat stays between -h0 and 2 h0 (ordered, whatever the sign of h0).
float ClampHeat(float heat, float initial)
{
    // An initial heat of 36 allows -36 to 72. For -10 the two ends swap to -20 and 10; the
    // ordering is needed because std::clamp requires the low end not to exceed the high one.
    const float low = std::min(-initial, 2.0f * initial);
    const float high = std::max(-initial, 2.0f * initial);
    return std::clamp(heat, low, high);
}

} // namespace

void Character::ChangeBodyHeat(float delta, bool direct)
{
    // A NaN would pass through the clamp and stay in the body heat for good.
    if (!std::isfinite(delta))
        return;
    // Hits change the heat at once, on whichever machine applies them. Other changes are collected
    // in m_PendingHeat until ApplyPendingHeat adds them in one step.
    if (direct)
    {
        m_BodyHeat = ClampHeat(m_BodyHeat + delta, m_InitialBodyHeat);
        return;
    }
    // The heat of creatures is the host's business; a client gathers it for players only.
    if (IsClient() && !IsPlayer())
        return;
    m_PendingHeat += delta;
}

void Character::ApplyPendingHeat()
{
    m_HeatTimer = 0.25f;
    m_BodyHeat = ClampHeat(m_BodyHeat + m_PendingHeat, m_InitialBodyHeat);
    // Cleared once it has been added, or the same heat would count again at the next call. The
    // value sent below is the clamped sum, not the change.
    m_PendingHeat = 0.0f;
    if (IsClient() && !IsPlayer())
        return;
    if (NetworkManager* network = NetworkManager::Get())
        network->SendBodyHeat(m_NetworkID, m_BodyHeat);
}

void Character::ResetBodyHeat()
{
    SetBodyHeatCB(SValue::FromFloat(m_InitialBodyHeat), 0);
    if (IsClient() && !IsPlayer())
        return;
    // Sent after the value was set, so the other machines receive the reset heat and not the old
    // one.
    if (NetworkManager* network = NetworkManager::Get())
        network->SendBodyHeat(m_NetworkID, m_BodyHeat);
}

// ---------------------------------------------------------------------------------------
// Death

void Character::Die(bool direct, bool ultra)
{
    // An initial heat of 0 cannot be divided by and is treated as normal temperature.
    const float heatRatio = m_InitialBodyHeat != 0.0f ? m_BodyHeat / m_InitialBodyHeat : 1.0f;
    const float pushSquared = m_Push.x * m_Push.x + m_Push.y * m_Push.y;
    m_Dead = true;
    ReleaseAIController();
    // A direct death asks for the action without choosing a style or sector, and does not repeat a
    // request that was already made.
    if (direct)
    {
        if (!m_Actions.IsRequested(ACTION_DIE))
            m_Actions.RequestWords(ACTION_DIE);
        return;
    }
    const bool electrified = m_Actions.IsRunning(ACTION_ELECTRIFIED);
    int32_t style = 1;
    int32_t sector = 0;
    bool directional = false;
    // The order decides between overlapping cases. With an initial heat of 36, anything below 7.2
    // dies frozen, electrified or not. Up to 36 the character falls by direction unless
    // electrified. A hotter or electrified one collapses on the spot if its push is shorter than
    // 0.2, and otherwise falls by direction too.
    if (heatRatio < 0.2f)
        style = 3; // frozen
    else if (heatRatio <= 1.0f && !electrified)
        directional = true;
    else if (pushSquared < 0.04f)
        style = electrified ? 4 : 2; // collapses on the spot
    else
        directional = true;
    if (directional)
    {
        style = 1;
        // A kill without a push (at an explosion's centre, or by melee) has no direction to fall
        // in: backwards, without looking for a wall.
        if (pushSquared > 0.0f && std::isfinite(pushSquared))
        {
            const float length = std::sqrt(pushSquared);
            Vector2 d{m_Push.x / length, m_Push.y / length};
            // The stored push becomes a unit vector. The reflection below changes only the local
            // copy, so m_Push keeps the original heading.
            m_Push = d;
            PhysicManager::RaycastResult result;
            PhysicManager* physics = PhysicManager::Get();
            const Vector2 from{m_Pos.x, m_Pos.z};
            const Vector2 to{m_Pos.x + d.x * 2.0f, m_Pos.z + d.y * 2.0f};
            if (physics != nullptr &&
                physics->RaycastClosest2D(from, to, 5, 0xffff, &result, this) != nullptr && result.hit)
            {
                // Falls away from the wall behind the push.
                const Vector2 n{result.normal.x, result.normal.y};
                const float dn = d.x * n.x + d.y * n.y;
                // Mirrors the heading at the wall: (1, 0) against the normal (-1, 0) has a dot
                // product of -1 and turns into (-1, 0). This relies on a normal of unit length.
                d = Vector2{d.x - 2.0f * dn * n.x, d.y - 2.0f * dn * n.y};
            }
            const Vector2 b{-m_Forward.x, -m_Forward.y};
            // The dot and cross products with the character's backward direction choose the
            // nearest of four sides: 0 backwards, 4 forwards, 2 and 6 sideways. Facing +z and
            // pushed towards -z gives a = 1 and sector 0; pushed towards +x gives a = 0, c = -1
            // and sector 6.
            const float a = b.x * d.x + b.y * d.y;
            const float c = d.x * b.y - d.y * b.x;
            if (std::fabs(a) >= std::fabs(c))
                sector = a >= 0.0f ? 0 : 4;
            else
                sector = c >= 0.0f ? 2 : 6;
        }
    }
    uint32_t params[2];
    // An ultra kill of style 1 in sector 6 packs into the words 0x00010001 and 6.
    PackHalves(params, style, ultra ? 1 : 0, sector, 0);
    m_Actions.RequestWords(ACTION_DIE, params);
}

void Character::OnDie()
{
    StopAllFX(1.0f);
    for (EntityRef& child : m_Children)
    {
        // Each child leaves its scene before the reference is dropped, since afterwards it could
        // no longer be reached from here.
        if (Entity* entity = child.Get(); entity != nullptr && entity->GetScene() != nullptr)
            entity->GetScene()->RemoveObject(entity);
        child.Assign(nullptr);
    }
    if (m_Scene != nullptr)
        m_Scene->RemoveObject(this);
    ReleaseAIController();
}

// ---------------------------------------------------------------------------------------
// Blood

namespace
{

// The blood code's random number: (rand() x rand()) mod 10000 over the engine's 15-bit
// generator, whose product stays inside 32 bits.
int32_t BloodRandom()
{
    // Widened to 64 bits before multiplying. The result runs from 0 to 9999 but is not even:
    // products favour multiples of small factors, so an even number is likelier than an odd one.
    const int64_t product = int64_t(Random()) * int64_t(Random());
    return static_cast<int32_t>(product % 10000);
}

} // namespace

namespace
{

// A blood mark of the splat material on the entity at the point, following it while it lasts.
void SplatDecal(Resource* material, Entity* target, const Vector3& point)
{
    FiredDecal* decal = CreateTempDecal(material);
    if (decal == nullptr)
        return;
    decal->Set("Radius", SValue::FromFloat(1.0f));
    decal->SetTimes(10.0f, 10.5f);
    decal->SetFollow(true);
    decal->SetPosValue(point);
    decal->SetTarget(target);
}

} // namespace

void Character::SpawnBloodSplats(const Vector3& position, const Vector3& direction)
{
    Resource* material = m_SplatMaterial != nullptr ? m_SplatMaterial->GetMaster() : nullptr;
    if (dynamic_cast<Material*>(material) == nullptr)
        return;
    // On the character, a little inside the point the bullet struck, at a random height near it.
    const float inside = 0.4f * m_CharSize.x;
    // Scaling by 0.0002 and subtracting 1 maps 0..9999 to -1..just under 1, so the height varies
    // by up to half a unit either way. The same mapping scatters the marks and the pool below.
    const float height = position.y + 0.5f * (float(BloodRandom()) * 0.0002f - 1.0f);
    SplatDecal(material, this,
               Vector3{position.x + inside * (m_Pos.x - position.x), height,
                       position.z + inside * (m_Pos.z - position.z)});
    // Behind it, on whatever the bullet would have reached next.
    PhysicManager* physics = PhysicManager::Get();
    if (physics == nullptr)
        return;
    const float jx = 0.5f * (float(BloodRandom()) * 0.0002f - 1.0f);
    const float jz = 0.5f * (float(BloodRandom()) * 0.0002f - 1.0f);
    const Vector2 from{position.x, position.z};
    // With a unit direction the ray runs 5 units on from the hit, its end shifted by up to half a
    // unit on each axis. The struck character is passed to the raycast so that the search is for
    // what stands behind it.
    const Vector2 to{position.x + 5.0f * direction.x + jx, position.z + 5.0f * direction.z + jz};
    PhysicManager::RaycastResult result;
    Entity* wall = physics->RaycastClosest2D(from, to, 0x120u, 0xffffu, &result, this);
    if (wall != nullptr && result.hit)
        SplatDecal(material, wall, Vector3{result.point.x, position.y, result.point.y}); // plane (x, z)
}

void Character::SpawnBloodFX(const Vector3& direction)
{
    ++m_BloodCount;
    const float yaw = std::atan2(direction.x, direction.z) * Keystone::kRadToDeg;
    // A rotation about the y axis as a quaternion takes the sine and cosine of half the angle.
    const float half = yaw * Keystone::kDegToRad * 0.5f;
    const Quaternion bloodRotation{0.0f, std::sin(half), 0.0f, std::cos(half)};
    SceneManager* scenes = SceneManager::Get();
    Scene* scene = scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
    Resource* bloodFX = m_BloodFX != nullptr ? m_BloodFX->GetMaster() : nullptr;
    if (bloodFX != nullptr)
    {
        if (EffectEntity* effect = SpawnEffect(bloodFX, "FX/BloodFX"))
        {
            // The conjugate is the inverse of a unit rotation. It cancels the character's own
            // turn, so the attached blood still points along the shot in the world.
            const Quaternion inverse{-m_Rot.x, -m_Rot.y, -m_Rot.z, m_Rot.w};
            const Quaternion relative = QuaternionMultiply(inverse, bloodRotation);
            // Switched on only once it is attached. If the effect exists but cannot be spawned or
            // attached, the particle below is not used instead; that is for characters without a
            // blood effect.
            if (AttachFX(Vector3{0.0f, m_CharSize.y * 0.5f, 0.0f}, effect, nullptr, relative, false))
                effect->Set("EffectActive", SValue::FromBool(true));
        }
    }
    else if (scene != nullptr)
    {
        if (auto* particle = dynamic_cast<Entity*>(CreateByClassKey("BloodParticle")))
        {
            scene->AddVolatileObject(particle);
            particle->Set("Effect", SValue::FromString("FX/Blood"));
            particle->SetPosValue(Vector3{m_Pos.x, m_Pos.y + m_CharSize.y * 0.5f, m_Pos.z});
            particle->SetRotValue(bloodRotation);
        }
    }
    // The pool on the ground needs a splat material and a scene, whichever kind of blood was made
    // above.
    if (m_SplatMaterial == nullptr || scene == nullptr)
        return;
    auto* pool = dynamic_cast<Entity*>(CreateByClassKey("GroundMesh"));
    if (pool == nullptr)
        return;
    scene->AddVolatileObject(pool);
    const float jx = direction.x + (float(BloodRandom()) * 0.0002f - 1.0f) * 0.5f;
    const float jz = direction.z + (float(BloodRandom()) * 0.0002f - 1.0f) * 0.5f;
    const float poolYaw = std::atan2(jx, jz) * Keystone::kRadToDeg - 90.0f;
    pool->SetName("FX/groundblood");
    pool->Set("Material", SValue::FromObject(m_SplatMaterial));
    // Puts the pool between 1 and just under 2 times the scattered direction away from the
    // character, so it lands beyond it along the shot and not beneath it.
    const float m = float(BloodRandom()) * 0.0001f + 1.0f;
    pool->SetPosValue(Vector3{m_Pos.x + m * jx, m_Pos.y + m * direction.y, m_Pos.z + m * jz});
    pool->SetRotValue(QuaternionFromEulerDegrees(poolYaw, 0.0f, 0.0f));
    // Gives a side of 1.8 up to just under 2.4.
    const float size = float(BloodRandom()) * 0.00006f + 1.8f;
    pool->Set("Size", SValue::FromVector2(Vector2{size, size}));
    pool->Set("LifeTime", SValue::FromFloat(5.0f));
    pool->Set("AutoBanish", SValue::FromBool(true));
}
