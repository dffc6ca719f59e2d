// Running attacks (ACTION_CHARGE, ACTION_CHARGE_2): the creature runs straight ahead in its
// facing and hits every character and map object it passes, each at most once per charge.
// Hit mode p2: 0 no hits; 1 hits react (damage kind 7) and the first contact ends the run; 2
// or more hits knock back (kind 8) and the charge runs through. p0 is the speed the run was
// authored at, p1 the length of the run in animation lengths, p3 the damage of a hit.
//
// The network ids already hit are held in the instance's owning slot (never in a parameter
// word, which the network sends), made at the first hit and freed when the action ends or
// leaves its pool. Parameter word 0 is the yaw of the request.
//
// Sub-states: 20 the run, 21 the slowing second animation, 23 a boss's standing wind-up.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/physics/PhysicManager.h"
#include "engine/scene/SceneManager.h"
#include "game/actors/Character.h"
#include "game/combat/ActionData.h"
#include "game/combat/actions/ActionEffects.h"
#include "game/combat/actions/ActionSupport.h"
#include "game/combat/actions/Implementations.h"
#include "game/map/MapActor.h"

using namespace Keystone;

namespace Actions
{

namespace
{

constexpr int32_t kRun = 20;
constexpr int32_t kSlowing = 21;
constexpr int32_t kWindUp = 23;
constexpr uint32_t kRayGroup = 32;
constexpr uint32_t kRayMask = 0xffff;

// The network ids struck by one charge.
class ChargeHitSet : public ActionOwned
{
public:
    static ChargeHitSet& Of(ActionInstance& instance)
    {
        auto* set = dynamic_cast<ChargeHitSet*>(instance.owned.get());
        if (set == nullptr)
        {
            auto made = std::make_unique<ChargeHitSet>();
            set = made.get();
            instance.owned = std::move(made);
        }
        return *set;
    }
    static void Destroy(ActionInstance& instance) { instance.owned.reset(); }

    // False when the id was struck already; else remembers it.
    bool Add(int32_t networkID)
    {
        if (std::find(m_IDs.begin(), m_IDs.end(), networkID) != m_IDs.end())
            return false;
        m_IDs.push_back(networkID);
        return true;
    }

private:
    std::vector<int32_t> m_IDs;
};

// The run's speed over the speed the animation was authored at.
float SpeedFactor(Character& c, const ActionInstance& instance)
{
    const float p0 = Param(instance, 0);
    if (!(p0 > 0.0f))
        return 1.0f;
    const float translation = instance.data != nullptr ? instance.data->GetTranslationFactor() : 1.0f;
    return c.GetSpeed() * translation / p0;
}

// A map object (or an invulnerable character) in the way: the point the charge strikes is found
// by a ray ahead over half the attacker's width plus its melee reach.
void StrikeAhead(Character& c, float damage)
{
    PhysicManager* physics = PhysicManager::Get();
    if (physics == nullptr)
        return;
    const Vector2 f = c.GetForward();
    const float length = c.GetCharSize().x * 0.5f + c.GetMeleeRange();
    const Vector2 from{c.GetPos().x, c.GetPos().z};
    const Vector2 to{from.x + f.x * length, from.y + f.y * length};
    PhysicManager::RaycastResult result;
    Entity* hit = physics->RaycastClosest2D(from, to, kRayGroup, kRayMask, &result, &c);
    auto* actor = dynamic_cast<MapActor*>(hit);
    if (actor == nullptr || !result.hit)
        return;
    const float yaw = std::atan2(-result.normal.x, -result.normal.z) * Keystone::kRadToDeg;
    MapActor::ApplyHit(actor, result.point, QuaternionFromEulerDegrees(yaw, 0.0f, 0.0f), damage,
                       c.GetNetworkID());
}

// The three rays of one step and what they strike; true on a contact with a character or a map
// object (on every machine, whether or not it is damaged here).
bool ChargeHits(CharacterActions& actions, ActionInstance& instance, float mode)
{
    Character& c = *actions.GetOwner();
    PhysicManager* physics = PhysicManager::Get();
    if (physics == nullptr)
        return false;
    const float size = c.GetCharSize().x;
    const Vector2 f = c.GetForward();
    const Vector2 from{c.GetPos().x, c.GetPos().z};
    const Vector2 ahead{f.x * size, f.y * size};
    std::vector<ID> ids = physics->RaycastMulti2D(from, from + ahead, kRayGroup, kRayMask, &c);
    if (size > 1.0f)
    {
        // Half the width to each side.
        const Vector2 side{-f.y * size * 0.5f, f.x * size * 0.5f};
        for (const Vector2& start : {from + side, from - side})
        {
            const std::vector<ID> more =
                physics->RaycastMulti2D(start, start + ahead, kRayGroup, kRayMask, &c);
            ids.insert(ids.end(), more.begin(), more.end());
        }
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    SceneManager* scenes = SceneManager::Get();
    if (scenes == nullptr)
        return false;
    const int32_t kind = mode >= 2.0f ? 8 : 7;
    const float damage = Param(instance, 3);
    const bool decides = DecidesHits(c);
    bool contact = false;
    for (const ID& id : ids)
    {
        Entity* entity = nullptr;
        scenes->FindObjectByID(id.value, &entity);
        auto* actor = dynamic_cast<GameActor*>(entity);
        if (actor == nullptr || actor == &c)
            continue;
        Character* victim = actor->AsCharacter();
        if (victim == nullptr && dynamic_cast<MapActor*>(actor) == nullptr)
            continue;
        contact = true;
        if (!decides || !ChargeHitSet::Of(instance).Add(actor->GetNetworkID()))
            continue;
        if (victim != nullptr && !victim->IsInvulnerable())
            victim->ApplyDamage(kind, damage, DamageAngle(c, *victim), nullptr, c.GetNetworkID(), false,
                                false, true, 0.0f);
        else
            StrikeAhead(c, damage);
    }
    return contact;
}

// The run is over: cooldown when "Cooldown" is positive, else ending; the hit set goes.
void EndRun(ActionInstance& instance)
{
    instance.End();
    ChargeHitSet::Destroy(instance);
}

// The run or its slowing phase ran out (or a mode-1 contact ended the run).
void NextPhase(Character& c, ActionInstance& instance, float speed)
{
    if (instance.state == kRun && instance.animation + 1 < AnimationCount(instance))
    {
        const int32_t next = instance.animation + 1;
        const ActionData* data = instance.data;
        c.BlendAnimation(data != nullptr ? data->GetChannel() : 0, AnimationAt(instance, next), 1.0f, 0.2f,
                         data != nullptr && data->IsLoopedAnim(), instance.animationTime);
        instance.animation = next;
        EnterPhase(instance, kSlowing,
                   AnimationLength(c, AnimationAt(instance, next)) / (speed < 0.1f ? 1.0f : speed));
        return;
    }
    EndRun(instance);
}

// The run begins: animation, length, effect and script.
void StartRun(Character& c, ActionInstance& instance, int32_t index, float speed)
{
    const float length = PlayActionAnimation(c, instance, index);
    EnterPhase(instance, kRun, length * Param(instance, 1));
    LaunchActionFX(instance, kActionFXBone, -1, 10.0f, c);
    SetAnimationSpeed(c, AnimationAt(instance, index), speed);
}

bool Charge(CharacterActions& actions, ActionInstance& instance, bool boss)
{
    Character& c = *actions.GetOwner();
    const float speed = SpeedFactor(c, instance);
    const float mode = Param(instance, 2);
    bool handled = false;
    switch (instance.state)
    {
        case ActionInstance::kStarted:
            c.SetHeading(instance.param.GetFloat(0));
            ChargeHitSet::Destroy(instance);
            if (boss && AnimationCount(instance) >= 3)
            {
                // A standing wind-up on the first animation, then the run on the next.
                EnterPhase(instance, kWindUp, PlayActionAnimation(c, instance, 0));
            }
            else
            {
                StartRun(c, instance, 0, speed);
            }
            RunActionScript(instance, c);
            handled = true;
            break;
        case ActionInstance::kRestarted:
            // A charge started again by "Continuous" strikes everyone anew.
            ChargeHitSet::Destroy(instance);
            break;
        case ActionInstance::kCooldown:
        case ActionInstance::kFinished:
            StopActionFX(-1, 0.0f, instance, c);
            ChargeHitSet::Destroy(instance);
            break;
        default:
            break;
    }
    if (!handled && instance.state >= kRun && instance.state < ActionInstance::kEnding)
    {
        if (instance.state == kWindUp)
        {
            actions.translationFactor = 0.0f;
            if (instance.elapsed >= instance.duration)
                StartRun(c, instance, 1, speed);
        }
        else
        {
            const bool contact = mode != 0.0f && ChargeHits(actions, instance, mode);
            // The charge runs straight; a boss does not steer while it runs.
            if (boss && instance.state == kRun)
                actions.facing = c.GetForward();
            actions.moveDirection = c.GetForward();
            if (instance.state > kRun)
                actions.translationFactor = 1.0f - PhaseProgress(instance.elapsed, instance.duration);
            if (instance.state == kRun)
            {
                const bool stopped = mode > 0.0f && mode < 2.0f && contact;
                if (stopped || instance.elapsed >= instance.duration * speed)
                    NextPhase(c, instance, speed);
            }
            else if (instance.state == kSlowing && instance.elapsed >= instance.duration)
            {
                EndRun(instance);
            }
        }
        handled = true;
    }
    if (boss)
        actions.moveDirection = c.GetForward();
    SetAnimationSpeed(c, AnimationAt(instance, instance.animation), speed);
    return handled;
}

} // namespace

bool ChargeAction(CharacterActions& actions, ActionInstance& instance)
{
    return Charge(actions, instance, false);
}

bool BossChargeAction(CharacterActions& actions, ActionInstance& instance)
{
    return Charge(actions, instance, true);
}

} // namespace Actions
