// The actions that are states a character is in, or that begin and end its life, take over
// the camera, carry, or hand the work to designer scripts: afflictions (body heat, electrified,
// bleeding, radiation), ultras, scripted animations and stage changes, spawn, death and
// fade-out, carrying hostages and turrets, the guard pose, hit reactions, random animations,
// scripted phases and voice commands. Whatever such an action holds beyond values (a camera-path
// instance, a spawned effect) lives in its instance's owning slot (StateHold), never in its
// 32-bit words, so that it is let go however the action ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "game/combat/CharacterActions.h"
#include "game/combat/actions/ActionTables.h"

class Character;
class EffectEntity;
struct CameraPathInstance;

namespace Actions
{

// Afflictions.
bool BodyHeatAction(CharacterActions& actions, ActionInstance& instance);
bool ElectrifiedAction(CharacterActions& actions, ActionInstance& instance);
bool BleedingAction(CharacterActions& actions, ActionInstance& instance);
bool RadiationAuraAction(CharacterActions& actions, ActionInstance& instance);
bool RadiationAction(CharacterActions& actions, ActionInstance& instance);
// Ultras (ACTION_ULTRA, ACTION_ULTRA_2), scripted animations, stage changes.
bool UltraAction(CharacterActions& actions, ActionInstance& instance);
bool PlayAnimationAction(CharacterActions& actions, ActionInstance& instance);
bool StageChangeAction(CharacterActions& actions, ActionInstance& instance);
// Spawn, death (players and creatures; bosses), fade-out.
bool SpawnAction(CharacterActions& actions, ActionInstance& instance);
bool DieAction(CharacterActions& actions, ActionInstance& instance);
bool BossDieAction(CharacterActions& actions, ActionInstance& instance);
bool FadeOutAction(CharacterActions& actions, ActionInstance& instance);
// Carrying: the carrier and the hostage.
bool CarryAction(CharacterActions& actions, ActionInstance& instance);
bool CarriedAction(CharacterActions& actions, ActionInstance& instance);
// Guard pose, hit reaction, random animation, scripted phases, voice commands.
bool ShieldAction(CharacterActions& actions, ActionInstance& instance);
bool HitReactionAction(CharacterActions& actions, ActionInstance& instance);
bool RandomAnimationAction(CharacterActions& actions, ActionInstance& instance);
bool ScriptedAction(CharacterActions& actions, ActionInstance& instance);
bool SayAction(CharacterActions& actions, ActionInstance& instance);

// Puts the implementations above into both tables (ACTION_SAY into the first only, ACTION_DIE's
// boss variant into the second).
void RegisterStateActions(Implementation* table1, Implementation* table2);

// What a running state action holds beyond its words: a camera-path instance (on the game
// camera or on its own), a spawned effect (one counted reference), whether the character has
// been handed to Character::OnDie. Freed with the instance: the path ends, the effect is
// stopped with a fade and released.
class StateHold : public ActionOwned
{
public:
    explicit StateHold(Character* owner) : m_Owner(owner) {}
    ~StateHold() override;
    StateHold(const StateHold&) = delete;
    StateHold& operator=(const StateHold&) = delete;

    // Starts a kept instance (replacing any earlier one); on the game camera when asked and the
    // camera takes it. True when the game camera took it.
    bool KeepCameraPath(std::shared_ptr<CameraPathInstance> instance, bool onGameCamera);
    bool HasCameraPath() const { return m_Path != nullptr; }
    CameraPathInstance* GetCameraPath() const { return m_Path.get(); }
    bool IsOnGameCamera() const { return m_OnGameCamera; }
    void AdvanceCameraPath(float dt);
    void EndCameraPath();

    // Holds the effect (one reference taken); a held one is stopped and released first.
    void KeepEffect(EffectEntity* effect);
    EffectEntity* GetEffect() const { return m_Effect; }
    // Stops the held effect with the fade and lets it go.
    void StopEffect(float fade);

    bool diedOnce = false;

private:
    Character* m_Owner;
    std::shared_ptr<CameraPathInstance> m_Path; // this hold's share of the run
    bool m_OnGameCamera = false;
    EffectEntity* m_Effect = nullptr;
};

// The instance's hold, made on first use; HoldOf answers null when there is none.
StateHold& Hold(ActionInstance& instance, Character& owner);
StateHold* HoldOf(const ActionInstance& instance);

// Loads the camera path of the kind for the owner's creature type and keeps an instance of it
// (listener bound to the owner) with the camera-path stop callback; on the game camera when
// asked. Answers the instance's duration when the game camera took it, else -1 (also when
// there is no path).
float StartCameraPath(CharacterActions& actions, ActionInstance& instance, int32_t kind, bool onGameCamera);
// The stop callback that ends a kept camera path.
void CameraPathStop(CharacterActions& actions, ActionInstance& instance);

// Plays the animation at the index of the instance's action data on its "Channel" with
// "BlendTime" and the instance's animation time; nothing for an index outside the list.
void PlaySlotAnimation(Character& c, const ActionInstance& instance, int32_t index, bool loop);
// The length of the animation at the index (0 without one or without a skinned model).
float SlotAnimationLength(Character& c, const ActionInstance& instance, int32_t index);
// This machine decides the character's damage ticks: a player creature on its own machine,
// anyone else where this machine has authority.
bool DecidesTicks(Character& c);
// A damage tick (kind 0) at the character's yaw; nothing for an invulnerable character.
void DealTick(Character& c, float amount, int32_t attackerID);
// "local <name> = <value>;" and the action's "Script" (empty when there is no script).
std::string ScriptWithLocal(const ActionInstance& instance, const char* name, int64_t value);
// The creature-type name of a character ("< undefined >" outside the table).
const char* CreatureTypeName(const Character* c);
// The blend look of the model's material: the named blend material (none: null) and factor;
// nothing when the model's material takes no blend.
void SetBlendLook(Character& c, const char* material, float factor, bool setMaterial);
// The model's overall animation speed.
void SetModelTimeFactor(Character& c, float factor);

} // namespace Actions
