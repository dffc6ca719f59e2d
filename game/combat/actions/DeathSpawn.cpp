// How a character appears in the scene and how it leaves it: the spawn animation (health kept
// at 1 or more meanwhile), the death in its style (fall, collapse, frozen, electrified, instant)
// with the loot drop through the level script, a player's revenge explosion and the body lying
// then fading, the bosses' death along their camera path, and the fade-out without a death
// animation. The character is handed to Character::OnDie once per death, whichever step ends
// it.
#include <algorithm>
#include <cstdio>

#include "engine/kernel/Random.h"
#include "game/actors/Character.h"
#include "game/actors/Player.h"
#include "game/combat/ActionData.h"
#include "game/combat/ShootManager.h"
#include "game/combat/Weapon.h"
#include "game/combat/actions/ActionEffects.h"
#include "game/combat/actions/ActionSupport.h"
#include "game/combat/actions/StateActions.h"
#include "game/flow/AchievementsManager.h"
#include "game/flow/CameraPath.h"
#include "game/flow/CreatureSpawner.h"
#include "game/flow/Game.h"
#include "game/flow/SurvivalSystem.h"

using namespace Keystone;

namespace Actions
{

namespace
{

// The value is a bit position, not a mask: DieAction tests it as 1u << 7, which is 0x80 in the
// player's power-up mask.
constexpr int32_t kRevengeExplosion = 7;

// The death's animation index among n by style and direction code; -1 for none.
int32_t DeathAnimation(int32_t style, int32_t direction, int32_t n, int32_t creatureType)
{
    // With eight or more animations the set has a fixed layout: 0 to 2 for an ordinary fall, 3 to
    // 5 for a pushed one, 6 and 7 for styles 2 and 4. Directions 2, 4 and 6 give 5, 4 and 3. A
    // smaller set has no such layout, so a pushed death takes animation 0 there.
    switch (style)
    {
        case 0:
            return 0;
        case 2:
        case 4:
            if (n >= 8)
                return 6 + Random() % 2;
            // The test for fewer than two also keeps a count of 0 out of the modulo, which would
            // divide by zero.
            return n < 2 ? 0 : Random() % n;
        case 3:
        case 13:
            return -1;
        case 5:
            return creatureType == kTurret ? 1 : 0;
        default:
            break;
    }
    // 1, 6 to 12, 14 and above: by the way the body was pushed.
    if (direction == 2 || direction == 4 || direction == 6)
        return n < 8 ? 0 : 5 - (direction - 2) / 2;
    if (n >= 8)
        return Random() % 3;
    return n < 2 ? 0 : Random() % n;
}

// Hands the character to Character::OnDie unless this death already did.
void DieOnce(ActionInstance& instance, Character& c)
{
    StateHold& hold = Hold(instance, c);
    if (hold.diedOnce)
        return;
    // The flag is set before the call, so if OnDie leads back here the character is not handed
    // over a second time.
    hold.diedOnce = true;
    c.OnDie();
}

// The loot through the level script's "Drop", once; none for a creature of a spawner that
// hands out nothing ("DistributionType" 3).
void DropOnce(ActionInstance& instance, Character& c)
{
    if (instance.aux[0] != 0)
        return;
    // aux[0] is the loot flag, and it is set before the DropsNothing test, so a creature without
    // loot is settled by its first call too.
    instance.aux[0] = 1;
    if (c.DropsNothing())
        return;
    Game* game = Game::Get();
    char text[64];
    // Half 1 of the request goes through to the script unchanged: game mode 2 with a half of 5
    // makes "Drop(2,5)". Without a game the mode is given as 0.
    std::snprintf(text, sizeof(text), "Drop(%i,%i)", game != nullptr ? game->GetGameMode() : 0,
                  static_cast<int32_t>(instance.param.GetHalf(1)));
    RunCharacterScript(text, c);
}

void EndPath(ActionInstance& instance)
{
    // An instance without a hold has no path to end, so this may be called at any step, and again
    // after the path is over.
    if (StateHold* hold = HoldOf(instance))
        hold->EndCameraPath();
}

void AdvancePath(ActionInstance& instance)
{
    if (StateHold* hold = HoldOf(instance))
        hold->AdvanceCameraPath(Game::GetFrameSeconds());
}

// elapsed / duration, at most 1; a phase of no length is over.
float PhaseOf(float elapsed, float duration)
{
    // The lower side is not clamped, so elapsed must not be negative. 0.5 of 2 seconds gives 0.25,
    // and a duration of 0 gives 1 without the division.
    return duration > 0.0f ? std::min(1.0f, elapsed / duration) : 1.0f;
}

} // namespace

// The start step picks style and animation, kRunning plays the fall or the fade, kRunning + 1
// keeps the body and fades it, and kFinished cleans up. A death in the fade form skips the lying
// body and ends straight from kRunning.
bool DieAction(CharacterActions& actions, ActionInstance& instance)
{
    Character& c = *actions.GetOwner();
    // Half 0 carries the form from step to step: the start step overwrites the requested style
    // with -1 when there is nothing to play, and later steps read that here as a fade.
    const bool fadeForm = instance.param.GetHalf(0) == -1;
    switch (instance.state)
    {
        case ActionInstance::kStarted:
        {
            const int32_t type = c.GetCreatureType();
            int32_t style = instance.param.GetHalf(0);
            // These types and the players die in style 0 whatever was requested. The request
            // itself is left alone, so a half 0 of -1 still fades them.
            if (type == 31 || type == 32 || Character::IsPlayerCreature(type))
                style = 0;
            // Counting no animations for style 13 sends it down the branch without an animation
            // below: a one-second fade, and no effect is launched for it.
            const int32_t n = style == 13 ? 0 : AnimationCount(instance);
            instance.animation = -1;
            // The kFinished step reads this word back to choose which effect to stop. It is stored
            // unsigned and cast back there, so -1 survives the round trip.
            instance.aux[1] = static_cast<uint32_t>(style == 0 ? -1 : style);
            c.ReleaseAIController();
            if (style != 13)
                LaunchActionFX(instance, kActionFXBone, style, 10.0f, c);
            if (auto* player = dynamic_cast<Player*>(&c))
            {
                if ((player->GetPowerUpMask() & (1u << kRevengeExplosion)) != 0)
                {
                    WeaponManager* weapons = WeaponManager::Get();
                    auto* revenge =
                        weapons != nullptr
                            ? dynamic_cast<Weapon*>(weapons->FindResource("Player/RevengeExplosion"))
                            : nullptr;
                    ShootManager* shots = ShootManager::Get();
                    if (revenge != nullptr && shots != nullptr)
                    {
                        Game* game = Game::Get();
                        // The explosion is set off in the start step, where the player stands,
                        // before any death animation is chosen. An owner slot of -1 is passed when
                        // there is no game.
                        shots->ApplyExplosion(revenge, c.GetPos(),
                                              game != nullptr ? game->GetPlayerSlotIndex(&c) : -1, true);
                    }
                }
                if (actions.IsLocalPlayer())
                    AchievementsManager::Get().AddLocalPlayerDeath();
            }
            // Style 3 vanishes at once: with a duration of 0 the next step finds the phase over,
            // sets alpha to 0, drops the loot and finishes. The action script is not run on this
            // path.
            if (style == 3)
            {
                instance.param.SetHalf(0, -1);
                EnterPhase(instance, ActionInstance::kRunning, 0.0f);
                return true;
            }
            instance.animation = DeathAnimation(style, instance.param.GetHalf(2), n, type);
            if (n > 0)
            {
                PlaySlotAnimation(c, instance, instance.animation, instance.data->IsLoopedAnim());
                instance.duration = SlotAnimationLength(c, instance, instance.animation);
            }
            else
            {
                // With no animation the death becomes a fade of one second. The script has to run
                // here because kRunning runs it for the other form alone.
                instance.param.SetHalf(0, -1);
                RunActionScript(instance, c);
                instance.duration = 1.0f;
            }
            instance.elapsed = 0.0f;
            instance.state = ActionInstance::kRunning;
            return true;
        }
        case ActionInstance::kRunning:
            if (fadeForm)
                c.SetAlphaFactor(1.0f - PhaseOf(instance.elapsed, instance.duration));
            // p1 is the delay of the loot, which can fall while the animation still plays.
            if (instance.elapsed >= Param(instance, 1))
                DropOnce(instance, c);
            if (instance.elapsed >= instance.duration)
            {
                if (!fadeForm)
                    RunActionScript(instance, c);
                SetModelTimeFactor(c, 0.0f);
                // Catches a fall shorter than the loot delay: with p1 at 3 and an animation of 2
                // seconds the loot drops here at 2. If it has dropped already, aux[0] makes this
                // call do nothing.
                DropOnce(instance, c);
                // elapsed is not reset on the way into the lying phase, so the fade there has to
                // subtract the fall's duration.
                if (!fadeForm)
                    instance.state = ActionInstance::kRunning + 1;
                else
                {
                    instance.Finish();
                    DieOnce(instance, c);
                }
            }
            return true;
        case ActionInstance::kRunning + 1:
        {
            // The body lies p0 seconds after its fall, then fades over p0 seconds.
            const float p0 = Param(instance, 0);
            // With a fall of 3 seconds and p0 of 2, f is 1.5 at 4 seconds, 1 at 5, 0.5 at 6 and 0
            // at 7. The clamp below keeps the lying body at full alpha while f is above 1. A p0 of
            // 0 or less removes the body at once.
            const float f = p0 > 0.0f ? 1.0f - (instance.elapsed - instance.duration - p0) / p0 : 0.0f;
            c.SetAlphaFactor(std::clamp(f, 0.0f, 1.0f));
            SetModelTimeFactor(c, 0.0f);
            if (f <= 0.0f)
            {
                instance.Finish();
                DieOnce(instance, c);
            }
            return true;
        }
        case ActionInstance::kFinished:
            // Raising the loot flag blocks a later drop, so a death that reaches this state before
            // its loot was due leaves none.
            ++instance.aux[0];
            StopActionFX(static_cast<int32_t>(instance.aux[1]), 0.0f, instance, c);
            // Covers a death that was cut short before its own last step; after a normal end
            // diedOnce is set and nothing happens.
            DieOnce(instance, c);
            return true;
        default:
            return false;
    }
}

// Plays the death for as long as its camera path lasts, or for the animation's length when there
// is no path. The script runs at the end, and this action makes no drop of its own through
// DropOnce.
bool BossDieAction(CharacterActions& actions, ActionInstance& instance)
{
    Character& c = *actions.GetOwner();
    if (instance.state == ActionInstance::kStarted)
    {
        actions.rotationFactor = 0.0f;
        instance.duration = SlotAnimationLength(c, instance, instance.animation);
        instance.param = ActionParam();
        const float pathDuration = StartCameraPath(actions, instance, 4, true);
        // A negative result means no path was started, and the animation's length set above stays
        // in force.
        if (pathDuration >= 0.0f)
            instance.duration = pathDuration;
        if (AnimationCount(instance) > 0)
        {
            PlaySlotAnimation(c, instance, instance.animation, instance.data->IsLoopedAnim());
            // Slot 0 holds the length of the phase here, whereas DieAction uses aux[0] as its loot
            // flag; the two meanings must not be mixed.
            instance.SetAuxFloat(0, instance.duration);
        }
        instance.elapsed = 0.0f;
        instance.state = ActionInstance::kRunning;
        return true;
    }
    if (instance.state == ActionInstance::kRunning)
    {
        actions.rotationFactor = 0.0f;
        AdvancePath(instance);
        if (instance.elapsed > instance.duration)
        {
            // The camera path is ended before the script runs and before OnDie, so neither of them
            // finds it still running.
            EndPath(instance);
            instance.Finish();
            RunActionScript(instance, c);
            DieOnce(instance, c);
        }
        return true;
    }
    // Reached in the remaining states, so a death that is interrupted while running still gives up
    // its camera path.
    EndPath(instance);
    return false;
}

// The start step chooses animation, effect and duration, and the running step waits for that
// duration while moving the camera path along.
bool SpawnAction(CharacterActions& actions, ActionInstance& instance)
{
    Character& c = *actions.GetOwner();
    if (instance.state == ActionInstance::kStarted)
    {
        const int32_t count = AnimationCount(instance);
        instance.animation = count >= 2 ? Random() % count : 0;
        // A creature that uses its spawner's spawn effect shows that one in place of the action's;
        // without a spawner effect the action's own is launched.
        CreatureSpawner* spawner = c.UsesSpawnerSpawnFx() ? c.GetSpawner() : nullptr;
        if (spawner == nullptr || !spawner->PlaySpawnFX(c.GetPos()))
            LaunchActionFX(instance, kActionFXBone, instance.animation, 10.0f, c);
        // A survival creature without a spawner of its own appears in the survival system's effect.
        if (c.GetSpawner() == nullptr && c.IsSurvivalCreature())
            if (SurvivalSystem* survival = SurvivalSystem::Get())
                survival->PlaySpawnFX(c.GetPos());
        RunActionScript(instance, c);
        const float p0 = Param(instance, 0);
        if (count > 0)
        {
            c.BlendAnimation(instance.data->GetChannel(), AnimationAt(instance, instance.animation), 1.0f,
                             instance.data->GetBlendTime(), instance.data->IsLoopedAnim(),
                             instance.animationTime);
            // p0 is a lower bound. An animation of 2 seconds with p0 at 1 lasts 1.75, so the phase
            // is over a quarter of a second before the animation; with p0 at 3 it lasts 3.
            instance.duration = std::max(p0, SlotAnimationLength(c, instance, instance.animation) - 0.25f);
        }
        else
        {
            c.StopAnimationChannel(0, 0.1f, 0.0f);
            instance.duration = p0;
        }
        instance.elapsed = 0.0f;
        instance.state = ActionInstance::kRunning;
        Game* game = Game::Get();
        if (Param(instance, 1) > 0.0f && game != nullptr &&
            (actions.IsLocalPlayer() || IsBossCreature(c.GetCreatureType())))
        {
            // The path is loaded first just to learn its length: one of a second or less is not
            // started, and the duration found above stays.
            const std::shared_ptr<CameraPath> path = game->LoadCharacterCameraPath(0, c.GetCreatureType());
            if (path != nullptr && path->duration > 1.0f)
            {
                const float pathDuration = StartCameraPath(actions, instance, 0, true);
                // The path's length replaces the duration even when it is shorter than the
                // animation or p0.
                instance.duration = pathDuration >= 0.0f ? pathDuration : path->duration;
            }
        }
        return true;
    }
    if (instance.state == ActionInstance::kRunning)
    {
        AdvancePath(instance);
        if (instance.elapsed > instance.duration)
        {
            EndPath(instance);
            instance.Finish();
        }
        return true;
    }
    // A spawn that was cut short still has its path here; after a normal end the path is already
    // over and the call does nothing.
    if (instance.state == ActionInstance::kEnding)
        EndPath(instance);
    return false;
}

// Fades over p0 seconds and then hands the character to OnDie, with no loot and no script on the
// way. With p0 at 0 the first running step already ends it.
bool FadeOutAction(CharacterActions& actions, ActionInstance& instance)
{
    Character& c = *actions.GetOwner();
    switch (instance.state)
    {
        case ActionInstance::kStarted:
            EnterPhase(instance, ActionInstance::kRunning, Param(instance, 0));
            return true;
        case ActionInstance::kRunning:
            c.SetAlphaFactor(1.0f - PhaseOf(instance.elapsed, instance.duration));
            if (instance.elapsed >= instance.duration)
            {
                instance.Finish();
                DieOnce(instance, c);
            }
            return true;
        case ActionInstance::kEnding:
            instance.End();
            return true;
        default:
            return false;
    }
}

} // namespace Actions
