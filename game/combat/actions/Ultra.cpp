// Long, staged animations that may take the game camera along a camera path: the players'
// ultras, the scripted animation of mission ends and AI scripts, and the bosses' stage change.
// A player in an ultra or a scripted animation takes no input until it ends; the ultra resets
// the player's ultra charge however it ends. The camera-path instance lives in the instance's
// hold and ends with it.
#include <algorithm>
#include <cmath>

#include "engine/scene/Scene.h"
#include "game/actors/Character.h"
#include "game/actors/Player.h"
#include "game/actors/PlayerController.h"
#include "game/combat/ActionData.h"
#include "game/combat/actions/ActionEffects.h"
#include "game/combat/actions/ActionSupport.h"
#include "game/combat/actions/StateActions.h"
#include "game/flow/AchievementsManager.h"
#include "game/flow/Game.h"
#include "game/map/Map.h"

using namespace Keystone;

namespace Actions
{

namespace
{

// Does nothing for a character without a controller, so callers need not check for one.
void SetInput(Character& c, bool on)
{
    if (PlayerController* controller = c.GetPlayerController())
        controller->SetInputEnabled(on);
}

// Writes the override on the current map, where it outlasts the action. UltraAction sets 50 for
// the local player, so UltraStop has to write 0 again.
void SetFarPlane(float value)
{
    if (Map* map = Map::GetCurrentMap())
        map->Set("OverrideFarPlane", SValue::FromFloat(value));
}

void EndPath(ActionInstance& instance)
{
    if (StateHold* hold = HoldOf(instance))
        hold->EndCameraPath();
}

void AdvancePath(ActionInstance& instance, float dt)
{
    if (StateHold* hold = HoldOf(instance))
        hold->AdvanceCameraPath(dt);
}

// Undoes what UltraAction's start set up. It is installed as the stop callback, so a cut-short
// ultra gives back the input and drops the charge just like one that ran its full time.
void UltraStop(CharacterActions& actions, ActionInstance& instance)
{
    Character& c = *actions.GetOwner();
    // Same test as at the start: only the machine whose player fired the ultra changed its far
    // plane.
    if (actions.IsLocalPlayer())
        SetFarPlane(0.0f);
    c.ShowWeaponModel();
    EndPath(instance);
    if (auto* player = dynamic_cast<Player*>(&c))
    {
        if (PlayerSlot* slot = player->GetPlayerSlot())
            slot->ultraCharge = 0.0f;
        SetInput(c, true);
    }
}

// The first animation of the creature type's first registered action, looped (the idle the
// character returns to after a scripted animation).
void PlayRestAnimation(Character& c)
{
    // Without a manager, a registered action or an animation nothing is played, and the character
    // keeps its current one.
    ActionsManager* manager = ActionsManager::Get();
    ActionData* first = manager != nullptr ? manager->GetActionAt(c.GetCreatureType(), 0) : nullptr;
    if (first != nullptr && first->GetAnimationCount() > 0)
        c.PlayAnimation(first->GetChannel(), first->GetAnimation(0), 0.0f, true, 0.0f);
}

} // namespace

// The start sets the length and takes the input away, each running step moves the camera path on,
// and the ending states hand over to UltraStop. The return value tells whether the action still
// goes on.
bool UltraAction(CharacterActions& actions, ActionInstance& instance)
{
    Character& c = *actions.GetOwner();
    auto* player = dynamic_cast<Player*>(&c);
    switch (instance.state)
    {
        case ActionInstance::kStarted:
        {
            RunActionScript(instance, c);
            LaunchActionFX(instance, kActionFXBone, c.GetCreatureType(), 10.0f, c);
            const float p0 = Param(instance, 0);
            // Length in seconds: parameter 0 when it is above zero, otherwise 4. A camera path
            // started below replaces either.
            instance.duration = p0 > 0.0f ? p0 : 4.0f;
            // The two floats of the parameter are the target's x and z; the height is the
            // character's own.
            if (player != nullptr)
                player->SetTargetPos(
                    Vector3{instance.param.GetFloat(0), c.GetPos().y, instance.param.GetFloat(1)});
            if (actions.IsLocalPlayer())
                SetFarPlane(50.0f);
            // A negative result means no path length to follow, so the duration from above stays.
            // The last argument is true only for the local player.
            const float pathDuration = StartCameraPath(actions, instance, 2, actions.IsLocalPlayer());
            if (pathDuration >= 0.0f)
                instance.duration = pathDuration;
            PlaySlotAnimation(c, instance, instance.animation, instance.data->IsLoopedAnim());
            instance.elapsed = 0.0f;
            instance.state = ActionInstance::kRunning;
            if (player != nullptr)
                SetInput(c, false);
            // UltraStop is hooked up in the same step that disables the input, so no later ending
            // can miss it.
            instance.stopCallback = &UltraStop;
            return true;
        }
        case ActionInstance::kRunning:
            // Written again on each running step, which holds the rotation factor at zero for the
            // whole ultra.
            actions.rotationFactor = 0.0f;
            AdvancePath(instance, Game::GetFrameSeconds());
            if (instance.elapsed > instance.duration)
            {
                // Counted on the deciding machine alone, and only when the time has run out: an
                // interrupted ultra adds nothing to the statistic.
                if (actions.DecidesLocally())
                    AchievementsManager::Get().IncrementStat("Stat/UltrasLaunched");
                EndPath(instance);
                StopActionFX(-1, 0.0f, instance, c);
                instance.End();
            }
            return true;
        case ActionInstance::kEnding:
        case ActionInstance::kFinished:
            instance.CallStopCallback(actions);
            return false;
        default:
            return false;
    }
}

// Reads its orders from the four halves of the parameter: yaw, animation index, camera flag and
// length in tenths of a second. Aux float 0 holds the time at which the rest animation takes over,
// or -1 when none is due.
bool PlayAnimationAction(CharacterActions& actions, ActionInstance& instance)
{
    Character& c = *actions.GetOwner();
    auto* player = dynamic_cast<Player*>(&c);
    if (instance.state == ActionInstance::kStarted)
    {
        // The yaw travels as a small integer: 127 x 2.8346457 is about 360, so 127 steps make a
        // full turn and one step is just under 3.
        const float yaw = instance.param.GetHalf(0) * 2.8346457f;
        c.SetHeading(yaw);
        actions.facing = DirectionOfYaw(yaw);
        const int32_t index = instance.param.GetHalf(1);
        const bool camera = instance.param.GetHalf(2) != 0;
        const int32_t tenths = instance.param.GetHalf(3);
        const int32_t count = AnimationCount(instance);
        // A negative index names no animation: nothing plays and its length is 0.
        const bool named = index >= 0 && index < count;
        instance.animation = index;
        const float length = named ? SlotAnimationLength(c, instance, index) : 0.0f;
        instance.duration = length;
        // An explicit length wins over the animation's own: 25 tenths give 2.5 seconds. Parameter
        // 0 is used only when the action has no animations at all.
        if (tenths != 0)
            instance.duration = tenths * 0.1f;
        else if (count == 0)
            instance.duration = Param(instance, 0);
        // All four halves are in locals by now. Anything else needed from the parameter must be
        // read before this line.
        instance.param = ActionParam();
        if (camera)
        {
            if (player != nullptr)
                player->SetTargetPos(Vector3{0.0f, c.GetPos().y, 0.0f});
            const int32_t kind = Character::IsPlayerCreature(c.GetCreatureType()) && index == 2 ? 1 : 0;
            // May replace the duration again, so it has to come before the loop choice and the
            // rest time below, which both use the final value.
            const float pathDuration = StartCameraPath(actions, instance, kind, actions.DecidesLocally());
            if (pathDuration >= 0.0f)
                instance.duration = pathDuration;
        }
        if (player != nullptr)
        {
            SetInput(c, false);
            c.SetAlphaFactor(1.0f);
        }
        if (count > 0)
        {
            // Loops only if the action outlasts the animation: a 2 second clip in a 5 second
            // action repeats, in a 1 second action it plays once.
            if (named)
                PlaySlotAnimation(c, instance, index, instance.duration > length);
            instance.SetAuxFloat(0, std::max(length, instance.duration));
        }
        else
        {
            // No animation to wait for: the timed switch is turned off and the rest animation
            // starts at once.
            instance.SetAuxFloat(0, -1.0f);
            if (actions.IsRunning(ACTION_PLAY_ANIMATION))
                PlayRestAnimation(c);
        }
        instance.elapsed = 0.0f;
        instance.state = ActionInstance::kRunning;
        return true;
    }
    if (instance.state == ActionInstance::kRunning)
    {
        actions.rotationFactor = 0.0f;
        AdvancePath(instance, Game::GetFrameSeconds());
        if (instance.elapsed > instance.duration)
        {
            EndPath(instance);
            if (player != nullptr)
                SetInput(c, true);
            instance.Finish();
        }
        const float rest = instance.GetAuxFloat(0);
        if (rest > 0.0f && rest < instance.elapsed)
        {
            // Cleared before the switch, so the rest animation is started once and not on every
            // later step.
            instance.SetAuxFloat(0, -1.0f);
            PlayRestAnimation(c);
        }
        return true;
    }
    if (instance.state == ActionInstance::kEnding)
    {
        EndPath(instance);
        instance.End();
        return true;
    }
    return false;
}

// Parameter word 1 is the new stage. It also picks the animation, the camera path, the effect and
// the parameter that holds the script's delay.
bool StageChangeAction(CharacterActions& actions, ActionInstance& instance)
{
    Character& c = *actions.GetOwner();
    const int32_t d = instance.param.GetInt(1);
    if (instance.state >= ActionInstance::kEnding)
    {
        StopActionFX(d, 0.0f, instance, c);
        EndPath(instance);
        return false;
    }
    // The state can change below. The return value goes by the state at entry, so the step that
    // finishes the action still reports it as alive.
    const int32_t begun = instance.state;
    if (begun == ActionInstance::kStarted)
    {
        const int32_t count = AnimationCount(instance);
        // A stage without an animation of its own lasts half a second, which is also the least an
        // animated one gets; a shorter clip is looped to fill it.
        if (d < 0 || d >= count)
            instance.duration = 0.5f;
        else
        {
            instance.animation = d;
            const float length = SlotAnimationLength(c, instance, d);
            PlaySlotAnimation(c, instance, d, length < 0.5f);
            instance.duration = std::max(length, 0.5f);
        }
        if (Param(instance, 0) >= 1.0f)
        {
            // For a boss the flag is true whoever decides; for other creatures only on the
            // deciding machine.
            const bool onCamera = IsBossCreature(c.GetCreatureType()) || actions.DecidesLocally();
            StartCameraPath(actions, instance, d, onCamera);
        }
        c.Set("Stage", SValue::FromInt(d));
        instance.elapsed = 0.0f;
        instance.state = ActionInstance::kRunning;
    }
    else if (begun == ActionInstance::kRunning)
    {
        AdvancePath(instance, Game::GetFrameSeconds());
        if (instance.elapsed >= instance.duration)
        {
            EndPath(instance);
            instance.Finish();
        }
    }
    // The script and effect come once, p(d + 1) seconds in; a stage with no such parameter
    // (d + 1 outside 0 to 7) has no delay.
    const float delay = d + 1 >= 0 && d + 1 < 8 ? Param(instance, d + 1) : 0.0f;
    // Aux word 0 is the once-only latch. The state test covers a delay longer than the action:
    // with a 0.5 second duration and a delay of 2, the script still runs once the action has left
    // the running state.
    if (instance.aux[0] == 0 && (instance.state != ActionInstance::kRunning || instance.elapsed > delay))
    {
        instance.aux[0] = 1;
        RunActionScript(instance, c);
        LaunchActionFX(instance, kActionFXBone, d, 10.0f, c);
    }
    return begun == ActionInstance::kStarted || begun == ActionInstance::kRunning;
}

} // namespace Actions
