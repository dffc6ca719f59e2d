// Action visuals and sounds belong to the game scripts: the actions call three script functions
// with the action type, a bone and a key, in the character's context, and the scripts decide
// what to show. Also the listener that turns camera-path events of cinematic actions into
// script chunks on their character, and the run of an action's "Script".
#pragma once

#include <cstdint>
#include <string>

#include "game/combat/actions/ActionTypes.h"
#include "game/flow/CameraPath.h"

class Character;

namespace Keystone
{
class Scriptable;
}

namespace Actions
{

// The bone, key and duration the implementations give for the effect of the whole action.
inline constexpr const char* kActionFXBone = "Bip01 Spine1";

// The call texts, as the scripts receive them.
std::string LaunchActionFXText(int32_t type, const char* bone, int32_t key, float duration);
std::string HasActionFXText(int32_t type);
std::string StopActionFXText(int32_t type, int32_t key, float fade);

// "LaunchActionFX(type, 'bone', key, duration)" (or with nil for no bone) in the character's
// context; the type is the instance's (0 without action data).
void LaunchActionFX(const ActionInstance& instance, const char* bone, int32_t key, float duration,
                    Character& character);
// Evaluates "HasActionFX(type, 'Bip01 Spine1', -1, 10.0)"; false when the scripts lack it.
bool HasActionFX(const ActionInstance& instance, Character& character);
// "StopActionFX(type, key, fade)".
void StopActionFX(int32_t key, float fade, const ActionInstance& instance, Character& character);
// Runs the action data's "Script" (when not empty) in the character's context.
void RunActionScript(const ActionInstance& instance, Character& character);
// Runs a text in the character's context (not yieldable, no delay).
void RunCharacterScript(const std::string& text, Character& character);

// The blend look of a material instance (burning, frozen, electrified, the warp's dissolve):
// its "BlendMaterial" set as an assignment by attribute does (the material found by name; null
// or empty removes it), and its overlay "Factor" (0 to 1). A material instance without those
// attributes keeps its look.
void SetBlendMaterial(Keystone::Scriptable* materialInstance, const char* material);
void SetBlendFactor(Keystone::Scriptable* materialInstance, float factor);

// Runs the event texts of a camera-path instance on its character (holding one reference).
class CameraEventListener : public CameraPathEventListener
{
public:
    explicit CameraEventListener(Character* character);
    ~CameraEventListener() override;
    CameraEventListener(const CameraEventListener&) = delete;
    CameraEventListener& operator=(const CameraEventListener&) = delete;

    int32_t OnEvent(const char* text) override;
    Character* GetCharacter() const { return m_Character; }

private:
    Character* m_Character;
};

} // namespace Actions
