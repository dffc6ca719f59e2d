/*
 * Steers a creature that has a target: turning, closing in or keeping away, and asking for
 * attacks. All styles but the turret fill a new Situation in each Update, so distances and angles
 * belong to that update, and a style sets done to -1 when what it needs is gone. OnStart caches
 * charge window and melee reach for later updates, subclasses included, so it has to run before
 * Update. The styles with phases advance a microsecond timer at the end of Update, after the phase
 * has tested it.
 */
#include "game/ai/behaviors/AttackBehaviors.h"

#include <cmath>

#include "engine/physics/PhysicManager.h"
#include "game/ai/behaviors/BehaviorSupport.h"
#include "game/combat/ActionData.h"
#include "game/combat/WeaponInstance.h"

using namespace Keystone;
using namespace BehaviorSupport;

// Each row holds two true and two false entries, so four successive evades against one target go
// twice to either side.
const bool kEvadeSides[4][4] = {
    {true, false, true, false},
    {false, false, true, true},
    {false, true, true, false},
    {true, true, false, false},
};

// The vectors have length 1 to within rounding, so _WarpBack, which scales them by holdRadius,
// lands on the rim of the home circle.
const Vector2 kHoldWarpOffsets[8] = {
    {-0.992f, 0.1265f}, {-0.7048f, 0.7095f}, {0.9731f, -0.2304f}, {-0.3537f, 0.9354f},
    {0.7947f, 0.607f},  {-0.6722f, 0.7404f}, {0.9979f, 0.0642f},  {-0.3747f, -0.9272f},
};

namespace
{

// Tangent of 15 degrees: comparing it with sideways over forward distance tests a cone of 15
// degrees to either side without an arc tangent.
constexpr float kTan15 = 0.26794919f;
constexpr uint64_t kSecondUs = 1000000u;

// What every style looks at: its character, the live target and where it stands from the
// character.
struct Situation
{
    Character* own = nullptr;
    GameActor* target = nullptr;
    Vector2 position;
    Vector2 heading;
    Vector2 targetPos;
    Vector2 d;
    float dist2 = 0.0f;
    float dist = 0.0f;
    // Distance ahead along the heading, negative behind. It is a length and becomes a cosine only
    // once divided by dist.
    float along = 0.0f;
    // Signed sideways distance: heading (0, 1) and offset d = (3, 4) give cross 3, along 4 and
    // dist 5.
    float cross = 0.0f;

    // False when the character or a live target is missing.
    bool Read(IBehavior& behavior)
    {
        own = Own(behavior);
        if (own == nullptr)
            return false;
        ActorRef* reference = behavior.owner->GetTargetRef();
        target = reference != nullptr ? reference->Get() : nullptr;
        if (target == nullptr)
            return false;
        targetPos = reference->GetPosition();
        position = own->GetGroundPos();
        // Sampled before the styles call Face, so this update's angle tests use the heading the
        // character had on entry.
        heading = own->GetForward();
        d = targetPos - position;
        dist2 = Squared(d);
        dist = std::sqrt(dist2);
        along = Dot(heading, d);
        cross = heading.y * d.x - heading.x * d.y;
        return true;
    }
    // Read, or else ends the behaviour (false).
    bool ReadOrEnd(IBehavior& behavior)
    {
        if (Read(behavior))
            return true;
        // Callers must return at once on false, since own or target may be null.
        behavior.done = -1;
        return false;
    }
    CharacterActions& Actions() const { return own->GetActions(); }
    bool Available(int32_t type) const
    {
        return !Actions().IsCoolingDown(type) && !Actions().IsRunning(type);
    }
    // The awareness test: dist < max(half the width + 0.2, AwarenessRadius - 0.2).
    bool Aware() const
    {
        // Width 1 and awareness radius 10 give max(0.7, 9.8) = 9.8; the first term keeps the limit
        // just outside the body when the radius is tiny.
        return dist < std::max(own->GetCharSize().x * 0.5f + 0.2f, own->GetAwarenessRadius() - 0.2f);
    }
    // Aware, or else ends the behaviour (false).
    bool AwareOrEnd(IBehavior& behavior) const
    {
        if (Aware())
            return true;
        behavior.done = -1;
        return false;
    }
    // Nearly straight ahead (within a unit aside) and between the charge distances.
    bool InChargeWindow(float minimum, float maximum) const
    {
        // A strip 2 units wide ahead of the character, not an angle. Without charge data both
        // limits are 0, and a target at a positive distance ahead fails.
        return std::fabs(cross) < 1.0f && minimum <= along && along <= maximum;
    }
};

// The charge window: parameters 4 and 5 of the creature type's ACTION_CHARGE data, or (0, 0).
void ChargeWindow(const Character* own, float& minimum, float& maximum)
{
    minimum = 0.0f;
    maximum = 0.0f;
    Actions::ActionsManager* manager = Actions::ActionsManager::Get();
    const Actions::ActionData* charge = manager != nullptr && own != nullptr
                                            ? manager->GetAction(ACTION_CHARGE, own->GetCreatureType())
                                            : nullptr;
    if (charge != nullptr)
    {
        minimum = charge->GetParam(4);
        maximum = charge->GetParam(5);
    }
}

// Within reach: strikes when the target stands more ahead than aside, and holds its ground
// otherwise. Out of reach: chases it (to its flank place when `flank`).
void StrikeOrChase(AIController& controller, const Situation& s, float reach, bool flank)
{
    // Within reach no chase order is sent, even when no strike is made; turning is left to the
    // Face call the styles make beforehand.
    if (controller.IsActorWithinReach(s.target, reach))
    {
        if (std::fabs(s.cross) < std::fabs(s.along))
            controller.Attack(0);
        return;
    }
    controller.ChaseTarget(flank, true);
}

void Shoot(Character& own)
{
    if (own.GetWeapon() != nullptr)
        RequestWithYaw(own, ACTION_SHOOT, WeaponNetworkID(own));
}

uint64_t Microseconds(float dt)
{
    // Zero, negative and not-a-number steps fail the comparison and count as 0, which keeps the
    // unsigned conversion defined. A step of 0.016 s becomes 16000.
    return dt > 0.0f ? static_cast<uint64_t>(static_cast<double>(dt) * 1000000.0) : 0u;
}

} // namespace

int32_t SectorOf(const Vector2& direction, const Vector2& f)
{
    // The direction is normalised here but the facing is taken as given, so it must have length 1.
    // A zero direction stays (0, 0), makes both products 0 and falls into sector 0.
    const float length = std::sqrt(Squared(direction));
    const Vector2 d = length > 0.0f ? direction * (1.0f / length) : Vector2{};
    const float c = f.y * d.x - f.x * d.y;
    const float a = Dot(f, d);
    // Also protects the division below: past this test c is more than 0.1 away from 0.
    if (std::fabs(c) <= 0.1f)
        return a >= 0.0f ? 0 : 4;
    const float r = std::fabs(a) / c;
    if (r >= 2.4142f)
        return a >= 0.0f ? 0 : 4;
    if (r > 0.4142f)
        return 2;
    if (r > 0.0f)
        return a >= 0.0f ? 1 : 3;
    if (r < -0.4142f)
        return 6;
    return a >= 0.0f ? 7 : 5;
}

// --- Attack ------------------------------------------------------------------------------------------

void BehaviorAttack::OnStart(IBehavior*)
{
    ChargeWindow(Own(*this), chargeMin, chargeMax);
    meleeReach = owner->GetMeleeReach();
}

void BehaviorAttack::Update(float)
{
    Situation s;
    if (!s.ReadOrEnd(*this))
        return;
    Face(*s.own, s.d);
    // Turns along into a cosine. Closer than 0.1 units the factor is 0, so the melee and shot
    // tests fail, while a charge, which uses raw distances, can still be requested.
    const float inv = s.dist2 < 0.01f ? 0.0f : 1.0f / s.dist;
    // At most one attack is requested per update, in the order melee, charge, shot. Melee allows
    // 60 degrees off the heading (cosine 0.5), a shot about 26 (0.9): a target 10 ahead and 3
    // aside has cosine 0.958 and passes both.
    if (owner->IsPointWithinReach(s.targetPos, meleeReach) && s.along * inv > 0.5f)
        RequestWithYaw(*s.own, ACTION_MELEE);
    else if (s.InChargeWindow(chargeMin, chargeMax))
        RequestWithYaw(*s.own, ACTION_CHARGE);
    else if (!s.Actions().IsCoolingDown(ACTION_SHOOT) && s.dist < s.own->GetShootRange() &&
             s.along * inv > 0.9f)
        Shoot(*s.own);
    owner->ChaseTarget(false, !s.Actions().IsRunning(ACTION_SHOOT) && !s.Actions().IsRunning(ACTION_MELEE));
}

// --- AttackMelee -------------------------------------------------------------------------------------

void BehaviorAttackMelee::OnStart(IBehavior*)
{
    // The shielded and kamikaze styles inherit this start and depend on the reach it stores.
    meleeReach = owner->GetMeleeReach();
}

void BehaviorAttackMelee::Update(float)
{
    Situation s;
    if (!s.ReadOrEnd(*this))
        return;
    // Turning comes before the awareness test, so the character faces the target even in the
    // update that ends the behaviour.
    Face(*s.own, s.d);
    if (!s.AwareOrEnd(*this))
        return;
    StrikeOrChase(*owner, s, meleeReach, true);
}

// --- AttackMeleeRunning ------------------------------------------------------------------------------

void BehaviorAttackMeleeRunning::Update(float)
{
    Situation s;
    if (!s.ReadOrEnd(*this))
        return;
    Face(*s.own, s.d);
    // The charge does not end the update: StrikeOrChase still runs and may strike or send its own
    // chase order after this move.
    if (s.InChargeWindow(chargeMin, chargeMax))
    {
        owner->MoveTowards(s.targetPos, 0.2f);
        RequestWithYaw(*s.own, ACTION_CHARGE);
    }
    StrikeOrChase(*owner, s, meleeReach, false);
}

// --- AttackEvadeing ----------------------------------------------------------------------------------

void BehaviorAttackEvadeing::OnStart(IBehavior* previous)
{
    // The count is raised before use, so -1 makes the first evade read column 0. A resume comes
    // through here too and restarts the sequence.
    evadeCount = -1;
    BehaviorAttack::OnStart(previous);
}

void BehaviorAttackEvadeing::Update(float)
{
    Situation s;
    if (!s.ReadOrEnd(*this))
        return;
    Face(*s.own, s.d);
    if (!s.AwareOrEnd(*this))
        return;
    if (s.InChargeWindow(chargeMin, chargeMax))
    {
        owner->ChaseTarget(true, true);
        RequestWithYaw(*s.own, ACTION_CHARGE);
        const Vector2 targetForward = ForwardOf(*s.target);
        // Positive when the character stands in the half plane the target faces; a target looking
        // away is charged without a sidestep.
        if (Dot(targetForward, s.d * -1.0f) > 0.0f && s.Available(ACTION_EVADE))
        {
            ++evadeCount;
            // The low two bits wrap both numbers into 0..3. Target id 6 gives row 2, whose first
            // four evades pass 0, 1, 1, 0.
            const uint32_t row = static_cast<uint32_t>(s.target->GetNetworkID()) & 3u;
            const uint32_t column = static_cast<uint32_t>(evadeCount) & 3u;
            s.Actions().Run(ACTION_EVADE, s.own->GetYaw(), kEvadeSides[row][column] ? 1 : 0);
        }
    }
    StrikeOrChase(*owner, s, meleeReach, true);
}

// --- AttackShielded ----------------------------------------------------------------------------------

void BehaviorAttackShielded::Update(float)
{
    Situation s;
    if (!s.ReadOrEnd(*this))
        return;
    if (!s.AwareOrEnd(*this))
        return;
    bool shieldRaised = false;
    Vector2 aim = s.targetPos;
    if (auto* t = dynamic_cast<Character*>(s.target))
    {
        const Vector2 th = t->GetForward();
        const float lateral = th.y * s.d.x - th.x * s.d.y;
        const float toMe = -Dot(th, s.d);
        // toMe > 0 is tested first: it rules out a target facing away and a division by zero. For
        // a character 10 units down the target's line of sight, the shield goes up within 2.68
        // units to the side.
        if (!s.Actions().IsCoolingDown(ACTION_SHIELD) && toMe > 0.0f && std::fabs(lateral / toMe) < kTan15)
        {
            RequestWithYaw(*s.own, ACTION_SHIELD);
            shieldRaised = true;
        }
        // Lead: how far the target walks while a shot flies; none for a shot that does not fly.
        float flight = 0.0f;
        if (auto* weapon = dynamic_cast<WeaponInstance*>(s.own->GetWeapon()))
        {
            const float speed = weapon->GetProjectileSpeed();
            flight = speed > 0.0f && std::isfinite(speed) ? s.dist / speed : 0.0f;
        }
        const CharacterActions& theirs = t->GetActions();
        const Vector2 m = theirs.moveDirection;
        // Moves shorter than about 0.32 count as standing still, which keeps a zero vector out of
        // the normalisation. At 10 units a shot of speed 20 flies 0.5 s, so a target of speed 4
        // and factor 1 is led by 2 units.
        if (Squared(m) >= 0.1f)
            aim = s.targetPos + Vector2Normalized(m) * (theirs.translationFactor * t->GetSpeed() * flight);
    }
    // Takes half the lead, 1 unit for a lead of 2. With no lead the midpoint is the target's own
    // position.
    const Vector2 midpoint = (aim + s.targetPos) * 0.5f;
    Face(*s.own, midpoint - s.position);
    const int32_t sector = SectorOf(s.d, s.heading);
    const float range = s.own->GetShootRange();
    // A shot ends the update, so the distance bands below neither give nor stop a move then. A
    // shield requested in this update holds the shot back.
    if (!shieldRaised && !s.Actions().IsCoolingDown(ACTION_SHOOT) && s.dist < range &&
        (sector == 0 || sector == 1 || sector == 7))
    {
        Shoot(*s.own);
        return;
    }
    // With range 20 the character approaches beyond 20, stops from 10 to 20 (squared: 400 * 0.25 =
    // 100), and under 10 strikes or closes in.
    if (s.dist > range)
    {
        owner->MoveTowards(midpoint, 0.2f);
    }
    else if (s.dist2 >= range * range * 0.25f)
    {
        s.Actions().Stop(ACTION_MOVE);
    }
    else if (owner->IsActorWithinReach(s.target, meleeReach))
    {
        RequestWithYaw(*s.own, ACTION_MELEE);
    }
    else
    {
        owner->MoveTowards(s.targetPos, 0.2f);
    }
}

// --- AttackRanged ------------------------------------------------------------------------------------

void BehaviorAttackRanged::OnStart(IBehavior*)
{
    timer = 0;
    phase = 0;
}

void BehaviorAttackRanged::Update(float dt)
{
    Situation s;
    if (!s.ReadOrEnd(*this))
        return;
    const float range2 = s.own->GetShootRange() * s.own->GetShootRange();
    Face(*s.own, s.d);
    // Phase 0 closes in, 1 fires and 3 strafes.
    switch (phase)
    {
        case 0:
            if (s.dist2 >= range2)
                owner->ChaseTarget(true, true);
            else if (s.along > 0.9f)
            {
                phase = 1;
                timer = 0;
            }
            break;
        case 1:
            owner->Attack(0);
            if (timer >= kSecondUs)
            {
                phase = 3;
                // Starting at 1.5 s against the limit of 3 s leaves 1.5 s of strafing.
                timer = 1500000u;
            }
            break;
        case 3:
        {
            // The parity of the character's own id picks the side, so a group splits without
            // sharing state. For a target facing (0, 1) an odd id heads 5 units towards positive
            // x.
            const float side = (s.own->GetNetworkID() & 1) != 0 ? 1.0f : -1.0f;
            const Vector2 w = ForwardOf(*s.target);
            owner->MoveTowards(s.position + Vector2{w.y, -w.x} * (5.0f * side), 0.2f);
            if (timer > 3 * kSecondUs)
            {
                phase = 0;
                timer = 0;
            }
            break;
        }
        default:
            break;
    }
    // Checked in every phase, after the phase's own order. Three quarters of the squared range is
    // about 0.866 of the range: with range 10 it backs off below 8.66 units.
    if (s.dist2 < range2 * 0.75f)
        owner->MoveTowards(s.position - s.d, 0.2f);
    timer += Microseconds(dt);
}

// --- Kamikaze ----------------------------------------------------------------------------------------

void BehaviorKamikaze::Update(float)
{
    Character* own = nullptr;
    ActorRef* reference = nullptr;
    if (!OwnAndTargetOrEnd(*this, own, reference))
        return;
    Situation s;
    // Read also needs a live actor; with just a reference left the character follows the path
    // instead of ending.
    if (!s.Read(*this))
    {
        owner->ChaseTarget(false, true);
        return;
    }
    // Stays null without a physics manager, which counts as a free way.
    Entity* hit = nullptr;
    if (PhysicManager* physics = PhysicManager::Get())
        hit = physics->RaycastClosest2D(s.position, s.targetPos, 32, 39, nullptr, s.own);
    if (hit != nullptr && hit != s.target)
    {
        owner->ChaseTarget(false, true); // the way is blocked: follow the path
    }
    else
    {
        Face(*s.own, s.d);
        owner->MoveTowards(s.targetPos, 0.2f);
    }
    // The side offset of the target from the character's line, on either side.
    const Vector2 back = s.position - s.targetPos;
    // Equals -cross, but the sign drops out below. The attack needs an offset under one body
    // width, whether the way was free or blocked.
    const float offset = s.heading.y * back.x - s.heading.x * back.y;
    if (s.own->GetCharSize().x > std::fabs(offset) && owner->IsActorWithinReach(s.target, meleeReach))
        owner->Attack(0);
}

// --- HoldGround --------------------------------------------------------------------------------------

void BehaviorHoldGround::OnStart(IBehavior*)
{
    // Starting in the pause phase makes it wait two seconds before it first engages.
    phase = 3;
    timer = 0;
    warpIndex = 0;
    meleeReach = owner->GetMeleeReach();
    Character* own = Own(*this);
    if (own != nullptr && own->IsSurvivalCreature())
        holdRadius = 5.0f;
    else if (CreatureSpawner* spawner = own != nullptr ? own->GetSpawner() : nullptr)
        holdRadius = SpawnerRadius(*spawner, 1.0f, 0.0f);
    else
        holdRadius = 2.0f;
}

void BehaviorHoldGround::OnResume(IBehavior*)
{
    // After an interruption it walks home first, striking a target within reach on the way;
    // holdRadius and meleeReach keep their values from OnStart.
    phase = 4;
    timer = 0;
    warpIndex = 0;
}

void BehaviorHoldGround::_WarpBack(const Vector2& home)
{
    // Not tested for null: Update calls this after Situation::Read has succeeded.
    Character* own = Own(*this);
    const Vector2 o = kHoldWarpOffsets[warpIndex];
    warpIndex = (warpIndex + 1) % 8;
    // Home (10, 10), radius 5 and index 0 give the point (5.04, 10.6325).
    const Vector2 point = home + o * holdRadius;
    own->GetActions().Run(ACTION_WARP, point.x, point.y);
    phase = 3;
    timer = 0;
}

void BehaviorHoldGround::Update(float dt)
{
    Situation s;
    // A target that is not a Character has no movement to predict, so it ends the behaviour too;
    // the test also makes the static_cast below valid.
    if (!s.Read(*this) || dynamic_cast<Character*>(s.target) == nullptr)
    {
        done = -1;
        return;
    }
    auto* t = static_cast<Character*>(s.target);
    // Where the target will be: it walks on while the character closes half the distance. A
    // character that cannot walk predicts nothing.
    Vector2 predicted = s.targetPos;
    // Example: 8 units at own speed 4 take 2 s, halved to 1 s, so a target moving (1, 0) at speed
    // 3 and factor 1 is expected 3 units further on.
    const Vector2 m = t->GetActions().moveDirection;
    const float ownSpeed = s.own->GetSpeed();
    if (Squared(m) >= 0.1f && ownSpeed > 0.0f)
        predicted =
            s.targetPos + m * (s.dist / ownSpeed * 0.5f * t->GetActions().translationFactor * t->GetSpeed());
    const Vector2 home = s.own->GetSpawnPosition();
    // The character's position shifted by the target's predicted travel: walking there keeps the
    // present offset between the two.
    const Vector2 alongWith = s.position + (predicted - s.targetPos);
    switch (phase)
    {
        case 0:
            Face(*s.own, s.d);
            owner->MoveTowards(predicted, 0.2f);
            if (owner->IsActorWithinReach(s.target, meleeReach))
            {
                if (s.Available(ACTION_MELEE))
                    RequestWithYaw(*s.own, ACTION_MELEE);
                else
                    owner->MoveTowards(alongWith, 0.2f);
            }
            // The factor is 1.3 squared: with radius 5 it warps home beyond 6.5 units. Straying is
            // tested first and so wins over the change to shooting.
            if (Squared(s.position - home) > holdRadius * holdRadius * 1.6899998f)
                _WarpBack(home);
            else if (timer > 2 * kSecondUs && s.Available(ACTION_SHOOT))
            {
                phase = 1;
                timer = 0;
            }
            break;
        case 1:
            Face(*s.own, predicted - s.position);
            owner->MoveTowards(alongWith, 0.2f);
            Shoot(*s.own);
            // After two seconds of shot requests it warps home wherever it stands.
            if (timer > 2 * kSecondUs)
                _WarpBack(home);
            break;
        case 3:
            Face(*s.own, s.d);
            if (timer > 2 * kSecondUs)
            {
                phase = 0;
                timer = 0;
            }
            break;
        case 4:
            Face(*s.own, s.d);
            owner->MoveTowards(home, 0.2f);
            // Squared distance against the squared reach.
            if (s.dist2 < meleeReach * meleeReach && s.Available(ACTION_MELEE))
                RequestWithYaw(*s.own, ACTION_MELEE);
            break;
        default:
            Face(*s.own, s.d);
            break;
    }
    timer += Microseconds(dt);
}

// --- Turret ------------------------------------------------------------------------------------------

void BehaviorTurret::Update(float)
{
    Character* own = Own(*this);
    if (own == nullptr || owner->GetTargetRef() == nullptr)
    {
        done = -1;
        return;
    }
    const Vector2 d = owner->GetTargetPosition() - own->GetGroundPos();
    Face(*own, d);
    // A bare position has nothing to fire at: the turret only turns to it.
    GameActor* target = owner->GetTargetActor();
    if (target == nullptr)
        return;
    float reach = own->GetShootRange();
    if (own->GetWeapon() != nullptr)
    {
        Resource* weapon = own->GetWeaponResource();
        const float range = weapon != nullptr ? weapon->Get("Range").ToFloat() : 0.0f;
        // The shorter range counts: 20 and 12 give 12. A weapon without a resource gives 0, while
        // an unarmed turret keeps the creature's own range.
        reach = std::min(reach, range);
    }
    if (!owner->IsActorWithinReach(target, reach))
        return;
    const float dist = std::sqrt(Squared(d));
    // dist > 0 guards the division, so a target exactly on the turret is not fired at, except by
    // the crater type, which skips the angle test.
    if (own->GetCreatureType() != AIController::kCreatureMartianCrater &&
        !(dist > 0.0f && Dot(own->GetForward(), d) / dist > 0.5f))
        return;
    owner->Attack(0);
}
