// Melee swings (ACTION_MELEE, ACTION_MELEE_2 to ACTION_MELEE_4): an optional wind-up, a swing
// with a lunge, one hit sweep at the strike moment that damages characters in a cone in front
// of the attacker and strikes map objects, and an optional recovery. Bosses have their own
// variant (second table) that differs where noted.
//
// Sub-states: 21 swing before the strike, 22 after it, 23 recovery. Parameter word 0 is the
// yaw of the request, word 1 the lunge distance left; aux word 0 flags the strike effect.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/kernel/Lock.h"
#include "engine/kernel/FastCast.h"
#include "engine/kernel/Random.h"
#include "engine/physics/PhysicManager.h"
#include "game/actors/Character.h"
#include "game/combat/ActionData.h"
#include "game/combat/actions/ActionEffects.h"
#include "game/combat/actions/ActionSupport.h"
#include "game/combat/actions/Implementations.h"
#include "game/flow/Game.h"
#include "game/map/Map.h"
#include "game/map/MapActor.h"
#include "game/map/MapRegistry.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

namespace Actions
{

namespace
{

constexpr int32_t kSwing = 21;
constexpr int32_t kStruck = 22;
constexpr int32_t kRecovery = 23;

float Length2(const Vector2& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y);
}

bool IsLocalPlayer(Character& c)
{
    Game* game = Game::Get();
    return game != nullptr && c.GetNetworkID() == game->GetLocalPlayerID();
}

// Whether this machine decides a hit by the attacker.
bool DecidesHit(Character& c)
{
    if (Character::IsPlayerCreature(c.GetCreatureType()))
        return IsLocalPlayer(c);
    return NetworkManager::HasAuthority();
}

Quaternion RotationOfNormal(const Vector3& normal)
{
    const float yaw = std::atan2(-normal.x, -normal.z) * Keystone::kRadToDeg;
    return QuaternionFromEulerDegrees(yaw, 0.0f, 0.0f);
}

void StrikeMapActor(Character& c, MapActor* actor, bool boss)
{
    PhysicManager* physics = PhysicManager::Get();
    if (physics == nullptr)
        return;
    const Vector2 f = c.GetForward();
    const float length = c.GetCharSize().x * 0.5f + c.GetMeleeRange();
    const Vector2 from{c.GetPos().x, c.GetPos().z};
    const Vector2 to{from.x + f.x * length, from.y + f.y * length};
    PhysicManager::RaycastResult result;
    if (physics->RaycastClosest2D(from, to, 32, 0xffff, &result, &c) == nullptr || !result.hit)
        return;
    const Quaternion rotation = RotationOfNormal(result.normal);
    if (boss || DecidesHit(c))
        MapActor::ApplyHit(actor, result.point, rotation, c.GetMeleeDamage(), c.GetNetworkID());
    else
        actor->SpawnImpactEffect(result.point, rotation);
}

void Bleed(Character& owner, Character& victim)
{
    Vector3 direction = victim.GetPos() - owner.GetPos();
    const float length =
        std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
    direction = length > 1e-6f ? direction * (1.0f / length) : Vector3{};
    victim.SpawnBloodFX(direction);
}

// The hit sweep: every character of another side and every map actor within reach in the cone
// in front of where the lunge began.
void Sweep(CharacterActions& actions, ActionInstance& instance, const Vector2& dir, bool boss)
{
    Character& c = *actions.GetOwner();
    RunActionScript(instance, c);
    const float p1 = Param(instance, 1);
    const float p2 = Param(instance, 2);
    const float travelled = p1 - instance.param.GetFloat(1);
    const Vector2 origin{c.GetPos().x - travelled * dir.x, c.GetPos().z - travelled * dir.y};
    const bool limited = p2 > 0.0f && p2 < 89.0f;
    const float limit = limited ? std::tan(p2 * Keystone::kDegToRad) : 0.0f;
    const int32_t kind = Param(instance, 4) > 0.0f ? 8 : 7;
    const float reach = c.GetMeleeRange();
    const float own = c.GetCharSize().x * 0.5f;
    ScopedLock guard(Map::GetRegistryLock());
    // A copy: the blows may add or remove actors. Its storage is kept from sweep to sweep (a
    // sweep started from within a blow finds none kept and makes its own). The actors' places
    // lie side by side: the cone and the side are tested on them, and a character is touched
    // only once they pass.
    static std::vector<const ActorPlace*> s_Kept;
    std::vector<const ActorPlace*> places;
    places.swap(s_Kept);
    Map::CopyActorPlaces(places);
    struct KeepStorage
    {
        std::vector<const ActorPlace*>& places;
        ~KeepStorage()
        {
            places.clear();
            s_Kept.swap(places);
        }
    } keep{places};
    const std::size_t count = places.size();
    std::size_t next = 0;
    for (;;)
    {
        // The scan to the next actor a blow may fall on: no calls, so what it compares against
        // stays in registers, and a character is touched only once its place is in the cone
        // and of another side. It resumes after every blow, so everything a blow may change (the
        // attacker's place, side and facing, the victims' state) is read afresh, as each actor
        // is reached. The side test comes before the reach test: both only read, and a friend
        // is passed over whatever its distance. The places keep each character's team equal to
        // its "TeamID". With limit >= 0, |lateral| < limit * forward holds only ahead.
        const Vector2 d = dir;
        const float atX = c.GetPos().x;
        const float atZ = c.GetPos().z;
        const int32_t team = c.GetTeamID();
        const ActorPlace* place = nullptr;
        for (; next < count; ++next)
        {
            const ActorPlace* candidate = places[next];
            const float ox = candidate->x - origin.x;
            const float oz = candidate->z - origin.y;
            if (limited && !(std::fabs(ox * d.y - oz * d.x) < limit * (ox * d.x + oz * d.y)))
                continue;
            if (candidate->actor == &c)
                continue;
            const Character* victim = candidate->character;
            if (victim != nullptr)
            {
                if (candidate->team == team)
                    continue;
                // Character::IsWithinReach for a character, its class already known.
                const float theirs = victim->GetCharSize().x * 0.5f;
                const float r = std::max(theirs + own, theirs + reach) + 0.2f;
                const float dx = candidate->x - atX;
                const float dz = candidate->z - atZ;
                if (!(dx * dx + dz * dz < r * r) || victim->IsDead())
                    continue;
            }
            place = candidate;
            break;
        }
        if (place == nullptr)
            break;
        ++next;
        GameActor* actor = place->actor;
        const Vector2 offset{place->x - origin.x, place->z - origin.y};
        Character* victim = place->character;
        if (victim == nullptr)
        {
            // A map actor within reach is struck; any other actor is passed over.
            MapActor* prop = FastCast<MapActor>(actor);
            if (prop != nullptr && c.IsWithinReach(actor, reach))
                StrikeMapActor(c, prop, boss);
            continue;
        }
        float angle = std::atan2(offset.x, offset.y) * Keystone::kRadToDeg;
        if (angle < 0.0f)
            angle += 360.0f;
        angle += 180.0f;
        if (boss)
        {
            if (victim->IsInvulnerable())
            {
                Bleed(c, *victim);
                continue;
            }
            if (victim->ApplyDamage(kind, c.GetMeleeDamage(), angle, nullptr, c.GetNetworkID(), false, false, true, 0.0f) > 0.0f)
                Bleed(c, *victim);
            continue;
        }
        if (!victim->IsInvulnerable() && DecidesHit(c))
            victim->ApplyDamage(kind, c.GetMeleeDamage(), angle, nullptr, c.GetNetworkID(), false, false, true, 0.0f);
        Bleed(c, *victim);
    }
}

void PlaySlot(Character& c, const ActionInstance& instance, int32_t index, bool loop)
{
    const ActionData* data = instance.data;
    c.PlayAnimation(data != nullptr ? data->GetChannel() : 0, AnimationAt(instance, index),
                    data != nullptr ? data->GetBlendTime() : 0.0f, loop, instance.animationTime);
}

void BlendSlot(Character& c, const ActionInstance& instance, int32_t index, bool loop)
{
    const ActionData* data = instance.data;
    c.BlendAnimation(data != nullptr ? data->GetChannel() : 0, AnimationAt(instance, index), 1.0f,
                     data != nullptr ? data->GetBlendTime() : 0.0f, loop, instance.animationTime);
}

bool Swing(CharacterActions& actions, ActionInstance& instance, bool boss)
{
    Character& c = *actions.GetOwner();
    const int32_t count = AnimationCount(instance);
    const float p0 = Param(instance, 0);
    const float p1 = Param(instance, 1);
    const float p3 = Param(instance, 3);
    const bool recovery = boss ? count > 1 : count == 3;
    if (boss && p1 > 0.0f)
        actions.moveDirection = Vector2{};
    if (boss && instance.state <= kStruck)
        actions.Ban(Bit(ACTION_HIT_REACTION) | Bit(ACTION_KNOCKBACK));

    switch (instance.state)
    {
        case ActionInstance::kStarted:
        {
            if (!boss)
                actions.Stop(ACTION_CARRY);
            if (instance.param.GetFloat(1) == 0.0f)
            {
                const bool lunges =
                    !boss || (instance.data != nullptr && instance.data->GetTranslationFactor() > 0.0f);
                instance.param.SetFloat(1, lunges ? p1 : 0.0f);
            }
            if (!boss && Character::IsPlayerCreature(c.GetCreatureType()) && !IsLocalPlayer(c))
                c.SetHeading(instance.param.GetFloat(0));
            LaunchActionFX(instance, kActionFXBone, 1, 10.0f, c);
            int32_t index = 0;
            if (!boss && count != 3 && count >= 2)
                index = Random() % count;
            instance.animation = index;
            PlaySlot(c, instance, index, false);
            instance.duration = AnimationLength(c, AnimationAt(instance, index));
            instance.elapsed = 0.0f;
            instance.state = ActionInstance::kRunning;
            if (count != 3)
            {
                // The strike lands p3 seconds in: the swing plays at p0 / p3 (skipped with p0 of 0,
                // which would make the swing endless).
                if (p3 > 0.0f && p0 > 0.0f)
                {
                    const float factor = p0 / p3;
                    SetAnimationSpeed(c, AnimationAt(instance, index), factor);
                    instance.duration /= factor;
                }
                instance.state = kSwing;
            }
            return true;
        }
        case ActionInstance::kRunning:
            // The wind-up (three animations only).
            actions.translationFactor = 0.0f;
            if (instance.elapsed >= instance.duration)
            {
                const int32_t next = instance.animation + 1;
                const float length = AnimationLength(c, AnimationAt(instance, next));
                BlendSlot(c, instance, next, length < p3);
                instance.animation = next;
                instance.duration = std::max(length, p3);
                instance.elapsed = 0.0f;
                instance.state = kSwing;
            }
            return true;
        case kSwing:
        case kStruck:
        {
            // The lunge: along the request's yaw until its distance is used up.
            Vector2 dir = DirectionOfYaw(instance.param.GetFloat(0));
            if (boss && instance.data != nullptr && instance.data->GetRotationFactor() > 0.0f)
                dir = c.GetForward();
            float left = instance.param.GetFloat(1);
            if (left > 0.0f)
            {
                actions.moveDirection = dir;
                actions.facing = dir;
                const Vector2 moved = c.GetVelocity();
                left = std::max(0.0f, left - (moved.x * dir.x + moved.y * dir.y));
                instance.param.SetFloat(1, left);
            }
            else
            {
                actions.facing = c.GetForward();
            }
            const float strike = p3 > 0.0f ? p3 : p0;
            const bool ends = instance.elapsed >= instance.duration;
            if (instance.state == kSwing && (instance.elapsed >= strike || ends))
            {
                instance.state = kStruck;
                if (instance.aux[0] == 0)
                {
                    instance.aux[0] = 1;
                    LaunchActionFX(instance, kActionFXBone, 2, 10.0f, c);
                }
                Sweep(actions, instance, Length2(dir) > 0.0f ? dir : c.GetForward(), boss);
            }
            if (ends)
            {
                StopActionFX(1, 0.0f, instance, c);
                if (recovery)
                {
                    const int32_t next = std::min(instance.animation + 1, count - 1);
                    BlendSlot(c, instance, next, false);
                    instance.animation = next;
                    instance.duration = AnimationLength(c, AnimationAt(instance, next));
                    instance.elapsed = 0.0f;
                    instance.state = kRecovery;
                }
                else
                {
                    instance.Finish();
                }
            }
            return true;
        }
        case kRecovery:
            if (instance.elapsed >= instance.duration)
                instance.Finish();
            return true;
        default:
            return false;
    }
}

} // namespace

bool MeleeAction(CharacterActions& actions, ActionInstance& instance)
{
    return Swing(actions, instance, false);
}

bool BossMeleeAction(CharacterActions& actions, ActionInstance& instance)
{
    return Swing(actions, instance, true);
}

} // namespace Actions
