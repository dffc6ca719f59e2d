// Characters asking for targets: the characters in a cone, the best aim target, the nearest
// interactive or opposing character, the point that leads a moving target; and fading.
#include <cmath>
#include <vector>

#include "engine/geometry/MeshResource.h"
#include "engine/geometry/SkinModelInstance.h"
#include "engine/kernel/Lock.h"
#include "engine/physics/PhysicManager.h"
#include "engine/resources/Resource.h"
#include "game/actors/Character.h"
#include "game/combat/EffectEntity.h"
#include "game/combat/ShootManager.h"
#include "game/combat/Weapon.h"
#include "game/flow/Game.h"
#include "game/map/Map.h"
#include "game/map/MapRegistry.h"
#include "game/render/FiredMaterial.h"

using namespace Keystone;

namespace
{

// The tangent of a 45 degree half angle, so the cone of FindTargetsInCone is 90 degrees wide in
// all.
constexpr float kTan45 = 1.0f;
// The factor turns degrees into radians; the tangent is about 0.268.
const float kTan15 = std::tan(15.0f * 0.017453292f);

// The weapon's "FireConfiguration" 2: it affects only allies.
bool AffectsOnlyAllies(const Character* character)
{
    // A character without a weapon gives false and so looks for opponents.
    Resource* weapon = character != nullptr ? character->GetWeaponResource() : nullptr;
    return weapon != nullptr && weapon->Get("FireConfiguration").ToInt() == Character::FILTER_ALLIES_ONLY;
}

// Whether e (candidate - origin) lies in the cone along the direction whose half angle has the
// tangent: ahead, and strictly inside.
bool InCone(const Vector2& e, const Vector2& direction, float tangent)
{
    // The dot product is the part of e along the direction. The negated test rejects a candidate
    // behind, one exactly at the origin, and a NaN.
    const float t = direction.x * e.x + direction.y * e.y;
    if (!(t > 0.0f))
        return false;
    // Cross product over dot product is the tangent of the angle, and the direction's length
    // cancels out, so it need not be normalised. With e (3,4) and direction (0,1) this gives 3 / 4
    // = 0.75: inside the 45 degree cone, outside the 15 degree one.
    return std::fabs((e.x * direction.y - e.y * direction.x) / t) < tangent;
}

} // namespace

Resource* Character::GetWeaponResource() const
{
    return m_Weapon != nullptr ? m_Weapon->GetMaster() : nullptr;
}

// Fills the array with living, targetable characters, nearest first, and returns how many were
// found. Entries past that count are null. The radius is inclusive and measured on the ground
// plane from the origin, which need not be the searcher's position.
int32_t Character::FindTargetsInCone(const Character* searcher, Character** out, int32_t capacity,
                                     int32_t teamMode, const Vector2& origin, const Vector2& direction,
                                     float radius)
{
    if (out == nullptr || capacity <= 0)
        return 0;
    for (int32_t i = 0; i < capacity; ++i)
        out[i] = nullptr;
    Game* game = Game::Get();
    if (game == nullptr)
        return 0;
    // Squared distances of the kept characters, in the same order.
    constexpr int32_t kStackDistances = 32;
    // Up to 32 results need no heap allocation; a larger capacity moves the distances to the
    // vector.
    float stackDistances[kStackDistances];
    std::vector<float> heapDistances;
    float* distances = stackDistances;
    if (capacity > kStackDistances)
    {
        heapDistances.resize(static_cast<std::size_t>(capacity));
        distances = heapDistances.data();
    }
    const float radiusSquared = radius * radius;
    int32_t count = 0;
    // Character::IsSameTeam(searcher) of a candidate, from its place.
    const auto sameTeam = [searcher](const ActorPlace& place)
    {
        // Without a searcher every creature that is not a player's counts as the same side.
        if (searcher != nullptr)
            return place.team == searcher->m_TeamID;
        return !IsPlayerCreature(place.creatureType);
    };
    // Held for the whole walk, since the list of places may only be read under this lock.
    ScopedLock guard(game->GetActiveCharactersLock());
    // The places first (side by side in memory): the side, the reach and the cone are tested
    // there, and the rest of a character is touched only once they pass.
    for (const ActorPlace* place : game->GetActivePlacesLocked())
    {
        // A team mode of 0 or more keeps exactly that team, -1 keeps the other sides, and any
        // other negative value keeps the searcher's own side.
        if (teamMode >= 0 ? place->team != teamMode : sameTeam(*place) == (teamMode == -1))
            continue;
        const Vector2 e{place->x - origin.x, place->z - origin.y};
        const float distanceSquared = e.x * e.x + e.y * e.y;
        if (distanceSquared > radiusSquared || !InCone(e, direction, kTan45))
            continue;
        // A full array keeps only a nearer one.
        if (count == capacity && !(distances[count - 1] > distanceSquared))
            continue;
        Character* candidate = place->character;
        if (candidate->m_Dead || candidate->m_UnTargeteable || !(candidate->m_Health > 0.0f))
            continue;
        // Nearest first: insert in place, the farthest falls off a full array.
        int32_t at = count;
        // Strictly greater, so of two equal distances the one found first stays ahead.
        while (at > 0 && distances[at - 1] > distanceSquared)
            --at;
        if (at >= capacity)
            continue;
        // When the array is full the shift starts at the last entry and overwrites it. With
        // capacity 3 and squared distances 1, 4, 9, a candidate at 2 goes in at index 1 and leaves
        // 1, 2, 4.
        const int32_t last = count < capacity ? count : capacity - 1;
        for (int32_t i = last; i > at; --i)
        {
            out[i] = out[i - 1];
            distances[i] = distances[i - 1];
        }
        out[at] = candidate;
        distances[at] = distanceSquared;
        if (count < capacity)
            ++count;
    }
    return count;
}

// The nearest character within 20 units and 15 degrees either side of the given direction. Sides
// are judged by creature type, not by team number as in FindNearestInCone.
Character* Character::FindAimTarget(const Character* character, float directionX, float directionZ)
{
    Game* game = Game::Get();
    if (character == nullptr || game == nullptr)
        return nullptr;
    const bool allies = AffectsOnlyAllies(character);
    const Vector2 direction{directionX, directionZ};
    Character* best = nullptr;
    float bestDistance = 20.0f * 20.0f;
    const Vector2 from{character->m_Pos.x, character->m_Pos.z};
    ScopedLock guard(game->GetActiveCharactersLock());
    const int32_t type = character->m_CreatureType;
    for (const ActorPlace* place : game->GetActivePlacesLocked())
    {
        // Enemies are kept for an ordinary weapon; a weapon that affects only allies turns the
        // choice round and skips them.
        if (AreEnemies(type, place->creatureType) == allies)
            continue;
        const Vector2 e{place->x - from.x, place->z - from.y};
        const float distanceSquared = e.x * e.x + e.y * e.y;
        // The first candidate may stand exactly at 20 units; after that only a strictly nearer one
        // replaces the best, so ties keep the earlier find.
        if (distanceSquared > bestDistance || (best != nullptr && !(distanceSquared < bestDistance)))
            continue;
        if (!InCone(e, direction, kTan15))
            continue;
        Character* candidate = place->character;
        if (candidate == character || candidate->m_Dead || candidate->m_UnTargeteable)
            continue;
        best = candidate;
        bestDistance = distanceSquared;
    }
    return best;
}

// Searches along the character's own facing, with angle and range from the caller. With
// interactiveOnly set the team is ignored and the candidate must be interactive instead.
Character* Character::FindNearestInCone(const Character* character, float halfAngleDegrees, float range,
                                        bool interactiveOnly)
{
    Game* game = Game::Get();
    if (character == nullptr || game == nullptr)
        return nullptr;
    const bool allies = AffectsOnlyAllies(character);
    // The half angle must stay below 90 degrees: beyond it the tangent turns negative and InCone
    // accepts nobody.
    const float tangent = std::tan(halfAngleDegrees * 0.017453292f);
    Character* best = nullptr;
    float bestDistance = range * range;
    const Vector2 from{character->m_Pos.x, character->m_Pos.z};
    ScopedLock guard(game->GetActiveCharactersLock());
    for (const ActorPlace* place : game->GetActivePlacesLocked())
    {
        // Every test only filters: the place's first, the character's after.
        if (!interactiveOnly && (place->team == character->m_TeamID) != allies)
            continue;
        const Vector2 e{place->x - from.x, place->z - from.y};
        const float distanceSquared = e.x * e.x + e.y * e.y;
        if (distanceSquared > bestDistance || (best != nullptr && !(distanceSquared < bestDistance)))
            continue;
        if (!InCone(e, character->m_Forward, tangent))
            continue;
        Character* candidate = place->character;
        if (candidate == character || candidate->IsDead() || candidate->m_UnTargeteable)
            continue;
        if (interactiveOnly && !candidate->m_Interactuable)
            continue;
        best = candidate;
        bestDistance = distanceSquared;
    }
    return best;
}

// With a target, returns where to aim so that a shot meets it; without one, a point 100 units
// ahead of the shooter, raised to suit what lies there. Without a shooter it returns the origin.
Vector3 Character::PredictAimPoint(const Character* shooter, Entity* target, const Vector3& origin)
{
    if (shooter == nullptr)
        return origin;
    if (target != nullptr)
    {
        Resource* weapon = shooter->GetWeaponResource();
        // With no weapon there is no projectile speed to reckon with, so the target's plain
        // position is returned.
        if (weapon == nullptr)
            return target->GetPos();
        const Vector3 targetPos = target->GetPos();
        const float distance = Length(origin - targetPos);
        // Stays 0 for weapon types other than 0 and 3, and then a moving target gets no lead.
        float time = 0.0f;
        const int32_t type = weapon->Get("WeaponType").ToInt();
        if (type == 0)
        {
            const float speed = weapon->Get("BulletSpeed").ToFloat();
            // Speeds of 0.2 or less count as no travel time, which also avoids dividing by zero.
            time = speed > 0.2f ? distance / speed : 0.0f;
        }
        else if (type == 3)
        {
            const float speed = weapon->Get("MeshSpeed").ToVector3().z;
            time = speed > 0.2f ? distance / speed : 0.0f;
        }
        if (auto* character = dynamic_cast<Character*>(target))
        {
            const CharacterActions& actions = character->m_Actions;
            const Vector2 move = actions.moveDirection;
            const float lengthSquared = move.x * move.x + move.y * move.y;
            Vector2 lead;
            // Below this the target counts as standing still, and a division by a tiny length is
            // avoided.
            if (lengthSquared >= 0.1f)
            {
                const float length = std::sqrt(lengthSquared);
                // The flight time is taken to the target's present position and not refined for
                // its movement. At distance 20 and bullet speed 40 the time is 0.5; with factor 1
                // and Speed 4 the target travels 2 units, so a move of (0,3) gives a lead of
                // (0,2).
                const float travel = actions.translationFactor * character->m_Speed * time;
                lead = Vector2{move.x / length * travel, move.y / length * travel};
            }
            // The height is the middle of the body: the model offset is taken out and half the
            // character's height added, 0.9 for a height of 1.8.
            return Vector3{targetPos.x + lead.x,
                           targetPos.y - character->m_ModelOffset.y + character->m_CharSize.y * 0.5f,
                           targetPos.z + lead.y};
        }
        // Other entities are aimed at as high above their position as the origin is above the
        // shooter's, and they get no lead.
        return Vector3{targetPos.x, targetPos.y + origin.y - shooter->m_Pos.y, targetPos.z};
    }
    const Vector2 ahead{origin.x + shooter->m_Forward.x * 100.0f, origin.z + shooter->m_Forward.y * 100.0f};
    // Without a map the ground is taken to be level with the shooter.
    const float ground =
        Map::GetCurrentMap() != nullptr ? Map::GetTerrainHeight(ahead.x, ahead.y) : shooter->m_Pos.y;
    Vector3 point{ahead.x, ground + 1.0f, ahead.y};
    if (PhysicManager* physics = PhysicManager::Get())
    {
        PhysicManager::RaycastResult result;
        // A hit changes only the height; x and z stay 100 units ahead. With the origin at 1.5, the
        // shooter at 0 and a hit at height 3, the point's height becomes 4.5.
        Entity* hit = physics->RaycastClosest(origin, point, 32, 0xffff, &result, nullptr);
        // Map actors that keep the aim height join with the map actors.
        if (hit != nullptr && result.hit)
            point.y = origin.y + result.point.y - shooter->m_Pos.y;
    }
    return point;
}

// Empty slots and resources of other kinds are skipped by the casts, so it can be called whatever
// the character carries.
void Character::SetAlphaFactor(float alpha)
{
    // The model and the weapon model fade through their game material instances (a model that
    // has none takes its resource's material first); a misc resource only ever dims.
    for (ResourceInstance* model : {m_aModel, m_WeaponModel})
        if (dynamic_cast<SkinModelInstance*>(model) != nullptr)
            FiredMaterialInstance::FadeModel(model, alpha);
    for (ResourceInstance* misc : m_MiscRes)
        if (dynamic_cast<MeshResourceInstance*>(misc) != nullptr)
            FiredMaterialInstance::FadeModel(misc, alpha, true);
    // Keeps the list of attached effects from changing while it is walked.
    ScopedRecursiveSpinLock guard(m_FXLock);
    for (AttachedFX& record : m_AttachedFX)
        record.effect->SetAlpha(alpha);
}

// Fires the weapon passed in, not the one the character holds, though from the same weapon bone.
// Anything that is not a Weapon is ignored.
void Character::ShootUltra(Scriptable* weaponObject)
{
    auto* weapon = dynamic_cast<Weapon*>(weaponObject);
    if (weapon == nullptr)
        return;
    // The character's own position serves as the start when the bone transform has no "Pos".
    Vector3 start = m_Pos;
    const StructValue bone = GetBoneTransform(m_WeaponBone.c_str());
    if (const SValue* position = bone.Get("Pos"))
        start = position->ToVector3();
    // Ten units along the facing, at the height of the character's position and not of the weapon
    // bone.
    const Vector3 aim{m_Pos.x + 10.0f * m_Forward.x, m_Pos.y, m_Pos.z + 10.0f * m_Forward.y};
    // Only players are recorded as owners; shots of other characters carry -1.
    const int32_t shooterID = IsPlayer() ? m_NetworkID : -1;
    ShootManager* shots = ShootManager::Get();

    // The aim point itself for one shot; several spread evenly about it in the ground plane.
    const int32_t count = weapon->m_BulletCount < 2 ? 1 : weapon->m_BulletCount;
    std::vector<Vector3> targets;
    if (count == 1)
        targets.push_back(aim);
    else
    {
        const Vector3 offset = aim - start;
        const float distance = Length(offset);
        // The weapon's spread is the angle in degrees between neighbouring shots, not the width of
        // the whole fan.
        const float spread = static_cast<float>(weapon->m_BulletSpread) * 0.017453292f;
        // Half the fan is taken off so that it is centred on the aim: 3 shots at 10 degrees go to
        // -10, 0 and 10, and 4 shots to -15, -5, 5 and 15, with none straight ahead.
        const float base = std::atan2(offset.z, offset.x) - spread * static_cast<float>(count - 1) * 0.5f;
        for (int32_t i = 0; i < count; ++i)
        {
            const float angle = base + static_cast<float>(i) * spread;
            targets.push_back(
                Vector3{start.x + distance * std::cos(angle), aim.y, start.z + distance * std::sin(angle)});
        }
    }

    // Without a shot manager nothing is launched, but the sound below still plays.
    if (shots != nullptr)
    {
        switch (weapon->m_WeaponType)
        {
            case Weapon::WT_BULLET:
                for (const Vector3& target : targets)
                {
                    // The owner is written after the bullet is made, and only when AddBullet
                    // returned a record.
                    if (BulletRecord* bullet = shots->AddBullet(weapon, start, target, 1.0f, nullptr))
                        bullet->owner = shooterID;
                }
                break;
            case Weapon::WT_MESH:
                for (const Vector3& target : targets)
                    shots->LaunchMeshBullet(start, weapon, target);
                break;
            case Weapon::WT_EXPLOSION:
                // Goes off once at the start point, whatever the bullet count; the targets worked
                // out above are not used.
                shots->ApplyExplosion(weapon, start, shooterID, false);
                break;
            default:
                break;
        }
    }
    // Played once for each call, not for each bullet, and for every weapon type.
    Weapon::PlaySoundLink(weapon->m_ShootSound, &start);
}
