// The small actions whose work is mostly an animation, an effect and a piece of designer
// script: the guard pose, the directional hit reaction, a random animation, the scripted
// multi-phase attack with its blasts, and the players' voice commands. Also what the state
// actions share: the owning hold of camera paths and effects, slot animations, damage ticks and
// script texts built whole whatever their length.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/geometry/SkinModelInstance.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Random.h"
#include "engine/render/Material.h"
#include "game/actors/Character.h"
#include "game/combat/ActionData.h"
#include "game/combat/EffectEntity.h"
#include "game/combat/ShootManager.h"
#include "game/combat/Weapon.h"
#include "game/combat/WeaponInstance.h"
#include "game/combat/actions/ActionEffects.h"
#include "game/combat/actions/ActionSupport.h"
#include "game/combat/actions/StateActions.h"
#include "game/flow/CameraPath.h"
#include "game/flow/Game.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

namespace Actions
{

// ---------------------------------------------------------------------------------------
// The hold

StateHold::~StateHold()
{
    // Deleting the hold is enough to clean up: the camera path is ended and the effect starts its
    // one-second fade, even when the action was dropped without an ending step.
    EndCameraPath();
    StopEffect(1.0f);
}

// Returns whether the game's camera took the path. The path is held either way, and a refused one
// is stepped by AdvanceCameraPath instead. A null instance just ends the previous path and returns
// false.
bool StateHold::KeepCameraPath(std::shared_ptr<CameraPathInstance> instance, bool onGameCamera)
{
    // The old path must go first, because EndCameraPath works on m_Path and m_OnGameCamera, which
    // are overwritten next.
    EndCameraPath();
    m_Path = instance;
    m_OnGameCamera = false;
    if (instance != nullptr && onGameCamera)
    {
        if (Game* game = Game::Get())
            m_OnGameCamera = game->SetCharacterCameraPath(m_Owner, instance);
    }
    return m_OnGameCamera;
}

void StateHold::AdvanceCameraPath(float)
{
    if (m_Path == nullptr)
        return;
    // The run steps on the game clock.
    Game* game = Game::Get();
    // A path on the game camera is stepped through the game, any other directly, so one call does
    // not step the same run twice.
    if (m_OnGameCamera && game != nullptr)
        game->UpdateCharacterCameraPath(m_Owner);
    else
        CameraPath::UpdateCameraPathInstance(m_Path.get());
}

// Can be called repeatedly: m_Path is null after the first call, so the stop callback and the
// destructor may both reach it.
void StateHold::EndCameraPath()
{
    if (m_Path == nullptr)
        return;
    // The game's camera lets go of the path before the instance is deleted from the list. The flag
    // stops a path that the camera did not take from clearing the camera.
    if (m_OnGameCamera)
    {
        if (Game* game = Game::Get())
            game->SetCharacterCameraPath(m_Owner, nullptr);
    }
    // Out of the instance list; the run itself goes with the last share.
    CameraPath::DeleteCameraPathInstance(m_Path.get());
    m_Path.reset();
    m_OnGameCamera = false;
}

// Takes a reference of its own, which StopEffect gives back, so the caller's reference is
// untouched. Null simply drops the effect held before.
void StateHold::KeepEffect(EffectEntity* effect)
{
    StopEffect(1.0f);
    m_Effect = effect;
    if (m_Effect != nullptr)
        m_Effect->AddRef();
}

void StateHold::StopEffect(float fade)
{
    if (m_Effect == nullptr)
        return;
    // An effect that is already ending keeps its running fade; the new fade time is then ignored.
    if (!m_Effect->IsEnding())
        m_Effect->_Stop(fade);
    // The member is cleared before Release, so the hold does not point at an effect that this
    // release may destroy.
    EffectEntity* effect = m_Effect;
    m_Effect = nullptr;
    effect->Release();
}

// Gets or creates the hold. If instance.owned contains an object of another type, reset destroys
// it and puts the hold in its place. The returned reference lives as long as instance.owned keeps
// this object.
StateHold& Hold(ActionInstance& instance, Character& owner)
{
    if (auto* hold = dynamic_cast<StateHold*>(instance.owned.get()))
        return *hold;
    auto* hold = new StateHold(&owner);
    instance.owned.reset(hold);
    return *hold;
}

// Unlike Hold, this creates nothing and gives null when the action has no hold, which suits
// cleanup code.
StateHold* HoldOf(const ActionInstance& instance)
{
    return dynamic_cast<StateHold*>(instance.owned.get());
}

// Returns the run's duration when the game camera took it, otherwise -1. With onGameCamera false
// the result is therefore -1 even though the path is held and can be advanced, so -1 alone does
// not mean that nothing started.
float StartCameraPath(CharacterActions& actions, ActionInstance& instance, int32_t kind, bool onGameCamera)
{
    Character* owner = actions.GetOwner();
    Game* game = Game::Get();
    if (owner == nullptr || game == nullptr)
        return -1.0f;
    std::shared_ptr<CameraPath> path = game->LoadCharacterCameraPath(kind, owner->GetCreatureType());
    if (path == nullptr)
        return -1.0f;
    std::shared_ptr<CameraPathInstance> run = CameraPath::CreateCameraPathInstance(path, new CameraEventListener(owner));
    if (run == nullptr)
        return -1.0f;
    // Set before the path is kept, so that stopping the action ends the path through
    // CameraPathStop.
    instance.stopCallback = &CameraPathStop;
    const bool taken = Hold(instance, *owner).KeepCameraPath(run, onGameCamera);
    return taken ? run->GetDuration() : -1.0f;
}

void CameraPathStop(CharacterActions&, ActionInstance& instance)
{
    if (StateHold* hold = HoldOf(instance))
        hold->EndCameraPath();
}

// ---------------------------------------------------------------------------------------
// Shared operations

void PlaySlotAnimation(Character& c, const ActionInstance& instance, int32_t index, bool loop)
{
    const int32_t animation = AnimationAt(instance, index);
    // A negative animation leaves the current one playing. Past this point instance.data is read
    // unchecked, so it must be set whenever the slot yields an animation.
    if (animation < 0)
        return;
    c.PlayAnimation(instance.data->GetChannel(), animation, instance.data->GetBlendTime(), loop,
                    instance.animationTime);
}

float SlotAnimationLength(Character& c, const ActionInstance& instance, int32_t index)
{
    return AnimationLength(c, AnimationAt(instance, index));
}

// Tells whether this machine decides the character's damage ticks. For a player creature that is
// the machine whose local player id equals the character's network id, not the authority; with no
// game the answer is yes. Other creatures follow the network authority.
bool DecidesTicks(Character& c)
{
    if (Character::IsPlayerCreature(c.GetCreatureType()))
    {
        Game* game = Game::Get();
        return game == nullptr || c.GetNetworkID() == game->GetLocalPlayerID();
    }
    return NetworkManager::HasAuthority();
}

void DealTick(Character& c, float amount, int32_t attackerID)
{
    if (c.IsInvulnerable())
        return;
    c.ApplyDamage(0, amount, c.GetYaw(), nullptr, attackerID, false, false, true, 0.0f);
}

// Puts a local variable in front of the action's script: name "state" and value 3 give "local
// state = 3;" followed by the script. An empty result means there is no script to run.
std::string ScriptWithLocal(const ActionInstance& instance, const char* name, int64_t value)
{
    if (instance.data == nullptr || instance.data->GetScript().IsEmpty())
        return {};
    // Only the declaration goes through the fixed buffer; the script is appended as a string and
    // can have any length. With the longest 64-bit value, 33 characters remain for the name before
    // snprintf cuts the text.
    char head[64];
    std::snprintf(head, sizeof(head), "local %s = %lld;", name, static_cast<long long>(value));
    return std::string(head) + instance.data->GetScript().c_str();
}

const char* CreatureTypeName(const Character* c)
{
    // Null becomes -1, which fails the range test below and yields the undefined name instead of
    // indexing the table.
    const int32_t type = c != nullptr ? c->GetCreatureType() : -1;
    return type >= 0 && type < Character::kCreatureTypeCount ? Character::kCreatureTypeNames[type]
                                                             : "< undefined >";
}

void SetBlendLook(Character& c, const char* material, float factor, bool setMaterial)
{
    SkinModelInstance* model = c.GetSkinModel();
    auto* instance = model != nullptr ? dynamic_cast<Scriptable*>(model->GetMaterial()) : nullptr;
    // A material without a "Factor" attribute is left entirely alone: neither the blend material
    // nor the factor is set.
    if (instance == nullptr || Scriptable::FindAttribute(instance, "Factor") == nullptr)
        return;
    if (setMaterial)
        SetBlendMaterial(instance, material);
    SetBlendFactor(instance, factor);
}

void SetModelTimeFactor(Character& c, float factor)
{
    if (SkinModelInstance* model = c.GetSkinModel())
        model->SetTimeFactor(factor);
}

// ---------------------------------------------------------------------------------------
// Guard pose, hit reaction, random animation

namespace
{

// Counts of 0 and 1 both give 0 without drawing a random number, so an index of 0 does not prove
// that an animation exists; callers must still look at the count.
int32_t RandomIndexBelow(int32_t count)
{
    return count >= 2 ? Random() % count : 0;
}

void StopShieldEffect(Character& c, ActionInstance& instance)
{
    // Parameter word 1 is the flag for a running effect. Clearing it here keeps the ending step of
    // ShieldAction from stopping the effect a second time.
    instance.param.SetInt(1, 0);
    StopActionFX(-1, Param(instance, 1), instance, c);
}

// The four entries match the mask of 3 in SayAction; a change in their number needs a change
// there.
constexpr const char* const kPhrases[4] = {"regroup", "need_health", "need_backup", "join"};

// The blast of the scripted attack: the fourth secondary weapon explodes at the character.
void Blast(Character& c)
{
    auto* held = dynamic_cast<WeaponInstance*>(c.GetSecondaryWeapon(3));
    Weapon* weapon = held != nullptr ? held->GetWeapon() : nullptr;
    if (weapon == nullptr)
        return;
    // Without a shoot manager the explosion is skipped, but the flash below still appears.
    if (ShootManager* shots = ShootManager::Get())
        shots->ApplyExplosion(weapon, c.GetPos(), -1, true);
    if (EffectEntity* flash = Weapon::SpawnFlashFX(weapon, c.GetPos(), Quaternion{}))
        flash->SetMaxLifeTime(5.0f);
}

void RunStateScript(const ActionInstance& instance, Character& c, int32_t state)
{
    // The state passes through an unsigned type, so a script would see -1 as 4294967295.
    const std::string text = ScriptWithLocal(instance, "state", static_cast<uint32_t>(state));
    if (!text.empty())
        RunCharacterScript(text, c);
}

} // namespace

// Holds the guard pose while parameter word 1 records whether the effect is on. The pose ends when
// its duration runs out or when the action is ended from outside, and the flag lets both ways
// share one cleanup.
bool ShieldAction(CharacterActions& actions, ActionInstance& instance)
{
    Character& c = *actions.GetOwner();
    switch (instance.state)
    {
        case ActionInstance::kStarted:
        case ActionInstance::kRestarted:
            RunActionScript(instance, c);
            instance.param.SetInt(1, 1);
            LaunchActionFX(instance, kActionFXBone, -1, 10.0f, c);
            if (AnimationCount(instance) > 0)
            {
                PlaySlotAnimation(c, instance, instance.animation,
                                  instance.data != nullptr && instance.data->IsLoopedAnim());
                // The length of the animation sets the duration, or one second without a model. An
                // action without animations uses p0 instead.
                instance.duration =
                    c.GetSkinModel() != nullptr ? SlotAnimationLength(c, instance, instance.animation) : 1.0f;
            }
            else
                instance.duration = Param(instance, 0);
            instance.elapsed = 0.0f;
            instance.state = ActionInstance::kRunning;
            return true;
        case ActionInstance::kRunning:
            // A duration of zero or less does not run out: the pose then stays until something
            // else moves the action to its ending.
            if (instance.duration > 0.0f && instance.elapsed >= instance.duration)
            {
                instance.Finish();
                StopShieldEffect(c, instance);
            }
            return true;
        case ActionInstance::kEnding:
        case ActionInstance::kFinished:
            instance.state = ActionInstance::kFinished;
            // The flag is still set when the action was cut short, and already zero when the
            // running step stopped the effect.
            if (instance.param.GetInt(1) != 0)
                StopShieldEffect(c, instance);
            return true;
        default:
            return false;
    }
}

// Picks a random reaction and gives the script the place and rotation of the hit, computed from a
// direction in parameter words 0 and 1. Restarting picks again.
bool HitReactionAction(CharacterActions& actions, ActionInstance& instance)
{
    Character& c = *actions.GetOwner();
    if (instance.state == ActionInstance::kStarted || instance.state == ActionInstance::kRestarted)
    {
        const int32_t count = AnimationCount(instance);
        instance.animation = RandomIndexBelow(count);
        if (count > 0)
            PlaySlotAnimation(c, instance, instance.animation, instance.data->IsLoopedAnim());
        if (instance.data != nullptr && !instance.data->GetScript().IsEmpty())
        {
            const float x = instance.param.GetFloat(0);
            const float z = instance.param.GetFloat(1);
            // The minus sign puts the point half the character's width against the direction. With
            // a width of 2 and direction (-1, 0), d is -1 and the point lies 1 unit along positive
            // x.
            const float d = c.GetCharSize().x * -0.5f;
            const Vector3 p = c.GetPos() + Vector3{x * d, 0.0f, z * d};
            // Converts to degrees and wraps into 0 to 360: direction (-1, 0) gives -90, which
            // becomes 270. A non-finite angle is replaced by 0 first, since the sign test would
            // let NaN through.
            float yaw = std::atan2(x, z) * 57.29578f;
            if (!std::isfinite(yaw))
                yaw = 0.0f;
            if (yaw < 0.0f)
                yaw += 360.0f;
            const Quaternion q = QuaternionFromEulerDegrees(yaw, 0.0f, 0.0f);
            // Seven numbers in %g form take at most about 12 characters each, so with the fixed
            // text the head stays well below 256.
            char head[256];
            std::snprintf(head, sizeof(head),
                          "local _pos=Vector3(%g,%g,%g);local _rot=Quaternion(%g,%g,%g,%g);", double(p.x),
                          double(p.y), double(p.z), double(q.x), double(q.y), double(q.z), double(q.w));
            RunCharacterScript(std::string(head) + instance.data->GetScript().c_str(), c);
        }
        LaunchActionFX(instance, kActionFXBone, -1, 10.0f, c);
        // With no animations the index and the count are both 0, so the action finishes at once,
        // after its script and effect have been started.
        if (instance.animation < count)
            EnterPhase(instance, ActionInstance::kRunning,
                       SlotAnimationLength(c, instance, instance.animation));
        else
            instance.state = ActionInstance::kFinished;
        return true;
    }
    if (instance.state == ActionInstance::kRunning)
        return FinishWhenDone(instance);
    return false;
}

bool RandomAnimationAction(CharacterActions& actions, ActionInstance& instance)
{
    Character& c = *actions.GetOwner();
    if (instance.state == ActionInstance::kStarted)
    {
        instance.animation = RandomIndexBelow(AnimationCount(instance));
        PlaySlotAnimation(c, instance, instance.animation,
                          instance.data != nullptr && instance.data->IsLoopedAnim());
        EnterPhase(instance, ActionInstance::kRunning, SlotAnimationLength(c, instance, instance.animation));
        return true;
    }
    if (instance.state == ActionInstance::kRunning)
        return FinishWhenDone(instance);
    return false;
}

// ---------------------------------------------------------------------------------------
// Scripted phases

bool ScriptedAction(CharacterActions& actions, ActionInstance& instance)
{
    Character& c = *actions.GetOwner();
    // Parameter word 0 is the heading. It is applied again on every running step, so the character
    // cannot turn away during the attack.
    const float yaw = instance.param.GetFloat(0);
    const int32_t count = AnimationCount(instance);
    if (instance.state == ActionInstance::kStarted)
    {
        if (count == 0)
        {
            // Without animations there is no blast and no script; the action goes straight to its
            // cooldown, or to its ending if it has none.
            instance.elapsed = 0.0f;
            instance.state = instance.data != nullptr && instance.data->GetCooldown() > 0.0f
                                 ? ActionInstance::kCooldown
                                 : ActionInstance::kEnding;
            return true;
        }
        instance.duration =
            c.GetSkinModel() != nullptr ? SlotAnimationLength(c, instance, instance.animation) : 1.0f;
        PlaySlotAnimation(c, instance, instance.animation, false);
        RunStateScript(instance, c, ActionInstance::kStarted);
        instance.elapsed = 0.0f;
        instance.state = ActionInstance::kRunning;
        // This first blast is made without an authority test, unlike the repeated ones in the
        // second phase.
        Blast(c);
        LaunchActionFX(instance, kActionFXBone, -1, 10.0f, c);
        // Aux word 0 holds the phase time of the last repeated blast and goes back to zero
        // whenever elapsed does.
        instance.SetAuxFloat(0, 0.0f);
        c.SetHeading(yaw);
        return true;
    }
    // The states from kRunning up to just before kEnding are phases, so kRunning plus the number
    // of animations minus one must stay below kEnding.
    if (instance.state < ActionInstance::kRunning || instance.state >= ActionInstance::kEnding)
        return false;
    c.SetHeading(yaw);
    actions.facing = c.GetForward();
    // With p3 at 0.5, a step at 0.6 seconds blasts and stores 0.6; the next blast then needs a
    // time above 1.1.
    if (instance.state == ActionInstance::kRunning + 1 &&
        Param(instance, 3) < instance.elapsed - instance.GetAuxFloat(0) && NetworkManager::HasAuthority())
    {
        Blast(c);
        instance.SetAuxFloat(0, instance.elapsed);
    }
    // A p4 of zero or less drives the character forward during the phases; a positive one leaves
    // its move direction alone.
    if (Param(instance, 4) <= 0.0f)
        actions.moveDirection = c.GetForward();
    if (instance.elapsed < instance.duration)
        return true;
    ++instance.animation;
    instance.elapsed = 0.0f;
    if (instance.animation < count)
    {
        ++instance.state;
        // The effect launched at the start is stopped as the last animation begins. An attack with
        // a single animation does not come here and stops it at the finish below.
        if (instance.animation == count - 1)
            StopActionFX(-1, 0.0f, instance, c);
        const float length = SlotAnimationLength(c, instance, instance.animation);
        // The second phase lasts for the longer of p0 and its animation, and loops only to fill
        // the extra time. For a 2-second animation, p0 of 5 loops it for 5 seconds, while p0 of 1
        // plays it once for 2.
        const bool second = instance.state == ActionInstance::kRunning + 1;
        const float p0 = Param(instance, 0);
        c.BlendAnimation(instance.data->GetChannel(), AnimationAt(instance, instance.animation), 1.0f,
                         instance.data->GetBlendTime(), second && p0 > length, instance.animationTime);
        instance.duration = second ? std::max(length, p0) : length;
        instance.SetAuxFloat(0, 0.0f);
        RunStateScript(instance, c, instance.state);
    }
    else
    {
        // The state has not advanced here, so the script sees the last phase's number again. Three
        // animations give kStarted, kRunning + 1, kRunning + 2 and kRunning + 2 once more.
        RunStateScript(instance, c, instance.state);
        StopActionFX(-1, 0.0f, instance, c);
        instance.Finish();
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Voice commands

bool SayAction(CharacterActions& actions, ActionInstance& instance)
{
    Character& c = *actions.GetOwner();
    if (instance.state == ActionInstance::kStarted)
    {
        // The mask keeps any number inside the table: 5 selects entry 1, "need_health", and -1
        // selects entry 3, "join".
        const char* phrase = kPhrases[instance.param.GetInt(0) & 3];
        RunCharacterScript(std::string("this._L.Play3D('") + phrase + "')", c);
        // The action lasts a fixed second, whatever the length of the sound.
        EnterPhase(instance, ActionInstance::kRunning, 1.0f);
        return true;
    }
    if (instance.state == ActionInstance::kRunning)
        return FinishWhenDone(instance);
    return false;
}

// ---------------------------------------------------------------------------------------
// Registration

void RegisterStateActions(Implementation* table1, Implementation* table2)
{
    for (Implementation* table : {table1, table2})
    {
        table[ACTION_BODY_HEAT] = &BodyHeatAction;
        table[ACTION_ELECTRIFIED] = &ElectrifiedAction;
        table[ACTION_BLEEDING] = &BleedingAction;
        table[ACTION_RADIATION_AURA] = &RadiationAuraAction;
        table[ACTION_RADIATION] = &RadiationAction;
        table[ACTION_ULTRA] = &UltraAction;
        table[ACTION_ULTRA_2] = &UltraAction;
        table[ACTION_PLAY_ANIMATION] = &PlayAnimationAction;
        table[ACTION_STAGE_CHANGE] = &StageChangeAction;
        table[ACTION_SPAWN] = &SpawnAction;
        table[ACTION_FADE_OUT] = &FadeOutAction;
        table[ACTION_CARRY] = &CarryAction;
        table[ACTION_CARRIED] = &CarriedAction;
        table[ACTION_SHIELD] = &ShieldAction;
        table[ACTION_HIT_REACTION] = &HitReactionAction;
        table[ACTION_RANDOM_ANIMATION] = &RandomAnimationAction;
        table[ACTION_SCRIPTED] = &ScriptedAction;
    }
    // Dying has a separate implementation for the second table. The voice command goes into the
    // first table only; the second keeps whatever entry it had.
    table1[ACTION_DIE] = &DieAction;
    table2[ACTION_DIE] = &BossDieAction;
    table1[ACTION_SAY] = &SayAction;
}

} // namespace Actions
