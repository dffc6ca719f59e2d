// States a character is in rather than things it does: burning, chilled and frozen from its
// body heat, electrified, bleeding, and radiation, which a radioactive creature spreads to the
// players near it. Damage ticks come every 0.25 s and are decided on one machine only (a
// player's own machine for a player, else the one with authority); the other machines show
// the looks. The electrified effect is held in the instance's hold by a counted reference.
#include <algorithm>
#include <cmath>

#include "engine/scene/UserData.h"
#include "game/actors/Character.h"
#include "game/combat/ActionData.h"
#include "game/combat/EffectEntity.h"
#include "game/combat/actions/ActionEffects.h"
#include "game/combat/actions/ActionSupport.h"
#include "game/combat/actions/StateActions.h"
#include "game/flow/Game.h"

using namespace Keystone;

namespace Actions
{

namespace
{

// Damage type numbers handed to GetDamageTypeFactor, which gives the multiplier for this
// character; they must agree with the numbering used there.
constexpr int32_t kFire = 1;
constexpr int32_t kBleeding = 5;
constexpr float kTickPeriod = 0.25f;

// Frozen: nothing but dying, warping, body heat and radiation auras.
constexpr uint64_t kFrozenBans =
    ~(Bit(ACTION_DIE) | Bit(ACTION_BODY_HEAT) | Bit(ACTION_RADIATION_AURA) | Bit(ACTION_WARP));

// Body heat over its initial value; 0 when negative, 1 (normal) when the initial heat is 0 or
// less (no ratio to take).
float HeatRatio(const Character& c)
{
    const float initial = c.GetInitialBodyHeat();
    // Written as a negated comparison so that a NaN initial heat also takes this exit instead of
    // reaching the division below. With an initial heat of 100, a heat of 150 gives 1.5 and a heat
    // of -30 gives 0.
    if (!(initial > 0.0f))
        return 1.0f;
    const float heat = c.GetBodyHeat();
    return heat < 0.0f ? 0.0f : heat / initial;
}

// The heat returns towards its initial value at "BodyHeatRecovery" units a second, landing on it
// rather than passing it, and stays within [-initial, 2 x initial].
void RecoverHeat(Character& c, float dt)
{
    const float initial = c.GetInitialBodyHeat();
    const float heat = c.GetBodyHeat();
    const float sign = initial - heat >= 0.0f ? 1.0f : -1.0f;
    float v = dt * c.GetBodyHeatRecovery() * sign;
    // A step that would cross the initial value is cut to the exact distance left. With initial
    // 100, heat 98, recovery 10 and dt 0.5 the raw step is 5, which would reach 103, so v becomes
    // 2. When heat already equals the initial value, sign is positive and the step is cut to 0.
    if ((sign > 0.0f && heat + v > initial) || (sign < 0.0f && heat + v < initial))
        v = initial - heat;
    // The two bounds are ordered with min and max because a negative initial heat swaps them, and
    // std::clamp requires low not to exceed high. An initial of 100 gives [-100, 200]; an initial
    // of -10 gives [-20, 10].
    const float low = std::min(-initial, 2.0f * initial);
    const float high = std::max(-initial, 2.0f * initial);
    const float next = std::clamp(heat + v, low, high);
    // A NaN or infinite result is dropped and the old heat stays, so one bad frame time or
    // recovery value cannot spoil the stored heat.
    if (std::isfinite(next))
        c.SetBodyHeat(next);
}

// Undoes what the states of BodyHeatAction may have left on the character, whichever one it was
// in: model speed, blend look, the frozen effect (1) and the burning effect (2). A new lasting
// change made by that action needs its reversal here too.
void BodyHeatStop(CharacterActions& actions, ActionInstance& instance)
{
    Character& c = *actions.GetOwner();
    SetModelTimeFactor(c, 1.0f);
    SetBlendLook(c, nullptr, 0.0f, true);
    StopActionFX(1, 0.0f, instance, c);
    StopActionFX(2, 0.0f, instance, c);
}

// A player's ticks count as its own; anyone else's as the attacker's.
int32_t TickAttacker(const Character& c, int32_t attacker)
{
    return c.IsPlayer() ? c.GetNetworkID() : attacker;
}

} // namespace

// State machine on the heat ratio r: 20 sorts the body into hot, cold or normal, 21 is chilled, 22
// frozen, 23 burning, and 24 waits at normal before the action ends. Heat recovers before r is
// read, so each decision uses this frame's value. States that break out of the switch go on to the
// shared look code; the others return before it.
bool BodyHeatAction(CharacterActions& actions, ActionInstance& instance)
{
    Character& c = *actions.GetOwner();
    const float dt = Game::GetFrameSeconds();
    RecoverHeat(c, dt);
    const float r = HeatRatio(c);
    switch (instance.state)
    {
        case ActionInstance::kStarted:
            // Registered at the start so that an end from any later state restores the character's
            // look and speed.
            instance.stopCallback = &BodyHeatStop;
            return false;
        case ActionInstance::kEnding:
            instance.CallStopCallback(actions);
            return false;
        case 20:
            // The band from 0.99 to 1.01 counts as normal, so rounding around 1 does not start a
            // burn or a chill. A ratio of 1.005 falls through to the clean-up branch and on to
            // state 24.
            if (r > 1.01f)
            {
                instance.state = 23;
                LaunchActionFX(instance, kActionFXBone, 2, 10.0f, c);
                // The look is named here at strength 0; the code after the switch sets its
                // strength from r, in this same frame and the following ones.
                SetBlendLook(c, "FX/Character_fx/Onfire", 0.0f, true);
            }
            else if (r < 0.99f)
            {
                instance.state = 21;
                SetBlendLook(c, "FX/Character_fx/Freeze_material", 0.0f, true);
            }
            else
            {
                StopActionFX(1, 0.0f, instance, c);
                StopActionFX(2, 0.0f, instance, c);
                SetModelTimeFactor(c, 1.0f);
                SetBlendLook(c, nullptr, 0.0f, true);
                instance.elapsed = 0.0f;
                instance.state = 24;
            }
            break;
        case 21:
            if (r >= 1.0f)
            {
                // Heat is put back to its initial value before sorting again, so a small overshoot
                // past 1 does not send a chilled body straight into burning.
                c.ResetBodyHeat();
                instance.state = 20;
            }
            else if (r <= 0.0f)
            {
                LaunchActionFX(instance, kActionFXBone, 1, 10.0f, c);
                instance.state = 22;
            }
            break;
        case 22:
            // The ban is issued again on each pass spent frozen. Heat may lie far below zero, and
            // the thaw waits for it to climb back: from -100 at a recovery of 10 a second, the
            // body stays frozen for about ten seconds.
            actions.Ban(kFrozenBans);
            if (r > 0.0f)
            {
                StopActionFX(1, 0.0f, instance, c);
                instance.state = 21;
            }
            break;
        case 23:
            if (r <= 1.0f)
            {
                c.ResetBodyHeat();
                instance.state = 20;
                StopActionFX(2, 0.0f, instance, c);
            }
            else if (const float rate = instance.param.GetFloat(0); rate != 0.0f && DecidesTicks(c))
            {
                const float amount = c.GetDamageTypeFactor(kFire) * rate;
                // Auxiliary word 1 holds the time since the last tick, as a float. It restarts
                // from 0 after a tick, so at most one tick falls in a frame and the excess is not
                // carried over: with 0.1 s frames the sum passes 0.25 at 0.3, giving a tick every
                // third frame.
                instance.SetAuxFloat(1, instance.GetAuxFloat(1) + dt);
                if (instance.GetAuxFloat(1) > kTickPeriod)
                {
                    DealTick(c, amount, TickAttacker(c, instance.param.GetInt(1)));
                    instance.SetAuxFloat(1, 0.0f);
                }
            }
            break;
        case 24:
            // This band is wider than the one in state 20, so small drifts do not interrupt the
            // wait. A ratio of 1.03 stays here and the action ends after a second; 1.06 goes back
            // to be sorted.
            if (std::fabs(r - 1.0f) > 0.05f)
            {
                instance.state = 20;
                instance.elapsed = 0.0f;
            }
            else if (instance.elapsed > 1.0f)
                instance.End();
            break;
        default:
            return false;
    }
    // The look: a cooling body slows down and turns to ice; a hot one glows.
    if (r < 1.0f)
    {
        // Multiplied, not assigned, so the slowdown combines with factors set earlier by other
        // actions. At r = 0.6 the body moves, turns and animates at 0.6 of its speed with the ice
        // look at 0.4; at r = 0 it stands still.
        actions.translationFactor *= r;
        actions.rotationFactor *= r;
        SetModelTimeFactor(c, r);
        SetBlendLook(c, nullptr, 1.0f - r, false);
    }
    else
    {
        SetModelTimeFactor(c, 1.0f);
        // The glow reaches full strength at twice the initial heat, which is also the upper limit
        // RecoverHeat keeps for a positive initial value.
        SetBlendLook(c, nullptr, std::clamp(r - 1.0f, 0.0f, 1.0f), false);
    }
    return true;
}

// Starts the look, runs for parameter 0 seconds, then enters cooldown. If the effect resource is
// absent or cannot be spawned, the shock still runs its full time, only without a look.
bool ElectrifiedAction(CharacterActions& actions, ActionInstance& instance)
{
    Character& c = *actions.GetOwner();
    if (instance.state == ActionInstance::kStarted)
    {
        UserDataManager* templates = UserDataManager::Get();
        Resource* look =
            templates != nullptr ? templates->FindResource("FX/Character_fx/Electrified_fx") : nullptr;
        if (EffectEntity* effect = look != nullptr ? SpawnEffect(look, "FX/Electrified") : nullptr)
        {
            // The effect goes into the hold before it is attached, so the running phase can find
            // and stop it later even if attaching failed and it was not started.
            Hold(instance, c).KeepEffect(effect);
            if (c.AttachFX(Vector3{}, effect, kActionFXBone, Quaternion{}, false))
                effect->Start();
            SetBlendLook(c, "FX/Character_fx/Electrified", 1.0f, true);
        }
        EnterPhase(instance, ActionInstance::kRunning, Param(instance, 0));
        return true;
    }
    if (instance.state == ActionInstance::kRunning)
    {
        if (instance.elapsed > instance.duration)
        {
            // The cooldown counts from the start of the shock.
            instance.state = ActionInstance::kCooldown;
            // An effect in the hold shows that the start branch also set the blend look, so the
            // two are cleared together and a shock that had no look leaves the character's look
            // alone.
            if (StateHold* hold = HoldOf(instance); hold != nullptr && hold->GetEffect() != nullptr)
            {
                SetBlendLook(c, nullptr, 0.0f, true);
                hold->StopEffect(1.0f);
            }
        }
        return true;
    }
    return false;
}

// Deals damage ticks until the time in parameter 0 runs out or health drops below zero. Parameter
// word 0 also gives the damage rate; word 1 brings the attacker and is then reused as the tick
// timer.
bool BleedingAction(CharacterActions& actions, ActionInstance& instance)
{
    Character& c = *actions.GetOwner();
    // Only saveable turrets are immune. DeployTurret in Carry.cpp sets Saveable to false on the
    // turrets it creates, so those are not covered by this test.
    const bool immune = c.GetCreatureType() == kTurret && c.IsSaveable();
    switch (instance.state)
    {
        case ActionInstance::kStarted:
            if (immune)
            {
                // Goes straight to finished without launching anything, which is why the finished
                // state skips the script and effect clean-up for the immune.
                instance.state = ActionInstance::kFinished;
                return true;
            }
            LaunchActionFX(instance, kActionFXBone, -1, 10.0f, c);
            // The attacker must be copied out before the next statement overwrites the same
            // parameter word with the timer.
            instance.aux[0] = static_cast<uint32_t>(instance.param.GetInt(1));
            // The word that brought the attacker now counts the time to the next tick.
            instance.param.SetFloat(1, 0.0f);
            return false;
        case ActionInstance::kRunning:
            if (DecidesTicks(c))
            {
                const float rate = instance.param.GetFloat(0);
                float since = instance.param.GetFloat(1) + Game::GetFrameSeconds();
                // The loop pays out every period that has passed and keeps the remainder, so the
                // total does not depend on frame rate. A 0.6 s frame deals two ticks and leaves
                // 0.1 s for the next one.
                while (since > kTickPeriod)
                {
                    if (rate != 0.0f)
                        DealTick(c, c.GetDamageTypeFactor(kBleeding) * rate,
                                 TickAttacker(c, static_cast<int32_t>(instance.aux[0])));
                    since -= kTickPeriod;
                }
                instance.param.SetFloat(1, since);
            }
            if (instance.elapsed >= Param(instance, 0) || c.GetHealth() < 0.0f)
                instance.End();
            return true;
        case ActionInstance::kFinished:
            if (!immune)
            {
                RunActionScript(instance, c);
                StopActionFX(-1, 0.0f, instance, c);
            }
            return false;
        default:
            return false;
    }
}

// Pulses about once a second, running ACTION_RADIATION on each living player in range. Parameter 0
// is the range and parameter 1 is passed on as the strength. A player who stays in range is
// exposed again at each pulse, which RadiationAction treats as a refresh.
bool RadiationAuraAction(CharacterActions& actions, ActionInstance& instance)
{
    Character& c = *actions.GetOwner();
    switch (instance.state)
    {
        case ActionInstance::kStarted:
            LaunchActionFX(instance, nullptr, 0, -1.0f, c);
            EnterPhase(instance, ActionInstance::kRunning, 1.0f);
            return true;
        case ActionInstance::kRunning:
            if (instance.elapsed > 1.0f)
            {
                instance.elapsed = 0.0f;
                if (Game* game = Game::Get())
                {
                    const float range = Param(instance, 0);
                    for (int32_t i = 0; i < Game::kPlayerSlotCount; ++i)
                    {
                        Character* player = game->GetPlayerSlot(i).character;
                        if (player == nullptr || player->IsDeleted() || player->IsDead())
                            continue;
                        const Vector3 d = player->GetPos() - c.GetPos();
                        // The distance is three-dimensional, so height counts, and a player
                        // exactly at the range is left out.
                        if (std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) < range)
                            player->GetActions().Run(ACTION_RADIATION, double(Param(instance, 1)));
                    }
                }
            }
            return true;
        case ActionInstance::kEnding:
            StopActionFX(-1, 0.0f, instance, c);
            instance.state = ActionInstance::kFinished;
            return true;
        default:
            return false;
    }
}

bool RadiationAction(CharacterActions& actions, ActionInstance& instance)
{
    Character& c = *actions.GetOwner();
    switch (instance.state)
    {
        case ActionInstance::kStarted:
            // Checked first so that a start with the effect still showing does not put a second
            // one on top.
            if (!HasActionFX(instance, c))
                LaunchActionFX(instance, kActionFXBone, -1, 10.0f, c);
            EnterPhase(instance, ActionInstance::kRunning, Param(instance, 0));
            instance.param.words[1] = 0;
            // Zero bits read back as 0.0f, so this resets the tick timer. The refreshed state
            // leaves it alone; otherwise exposures that keep arriving would push back the next
            // tick.
            instance.aux[1] = 0;
            RunActionScript(instance, c);
            return true;
        case ActionInstance::kRunning:
            if (DecidesTicks(c))
            {
                instance.SetAuxFloat(1, instance.GetAuxFloat(1) + Game::GetFrameSeconds());
                if (instance.GetAuxFloat(1) > kTickPeriod)
                {
                    // Attacker 0 is passed, so a player's ticks carry its own id and anyone else's
                    // carry no particular attacker.
                    DealTick(c, instance.param.GetFloat(0), TickAttacker(c, 0));
                    instance.SetAuxFloat(1, 0.0f);
                }
            }
            if (instance.elapsed >= instance.duration)
                instance.state = ActionInstance::kEnding;
            return true;
        case ActionInstance::kRefreshed:
            // Exposed again: the radiation lasts p0 from now.
            instance.elapsed = 0.0f;
            instance.state = ActionInstance::kRunning;
            return true;
        case ActionInstance::kFinished:
            StopActionFX(-1, 0.0f, instance, c);
            return false;
        default:
            return false;
    }
}

} // namespace Actions
