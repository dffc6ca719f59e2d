/*
 * Turns action effects into script calls: each request is formatted as a line of script text and
 * run, or evaluated, by the ScriptManager with the character as its object. The text builders need
 * no manager, while the functions that run scripts do nothing without one, and the query then
 * answers false. Blend settings bypass scripts and go straight to attributes of a material
 * instance. A camera listener runs its event texts against a character it keeps referenced.
 */
#include "game/combat/actions/ActionEffects.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "engine/render/Material.h"
#include "engine/script/ScriptManager.h"
#include "game/actors/Character.h"
#include "game/combat/ActionData.h"

using namespace Keystone;

namespace Actions
{

namespace
{

// printf into a string of whatever length the text needs (designers' scripts are long).
std::string Printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The measuring pass consumes its argument list, so it works on a copy and leaves args fresh
    // for the second pass.
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0)
    {
        // One extra char leaves room for the terminator vsnprintf writes; the second resize drops
        // it again. A 5-character text grows to 6, then ends at 5. An empty or failed format
        // yields an empty string.
        text.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<std::size_t>(length));
    }
    va_end(args);
    return text;
}

// Action types whose whole-action effect text is kept once made.
constexpr int32_t kWholeActionTexts = 128;

} // namespace

std::string LaunchActionFXText(int32_t type, const char* bone, int32_t key, float duration)
{
    // Nearly every call is the whole action's effect, whose text depends on the type alone:
    // the idle action of hundreds of creatures asks for it many times a second.
    if (bone == kActionFXBone && key == -1 && duration == 10.0f && type >= 0 && type < kWholeActionTexts)
    {
        static std::string texts[kWholeActionTexts];
        static std::once_flag made[kWholeActionTexts];
        // Each type's text is built once even when several threads ask together; later calls only
        // copy the finished string. The bone test above compares pointers, so an equal name at
        // another address just takes the general path below and gets the same text.
        std::call_once(made[type], [type] {
            texts[type] = Printf("LaunchActionFX(%i, '%s', %i, %f)", type, kActionFXBone, -1, 10.0);
        });
        return texts[type];
    }
    // A null bone becomes the bare script word nil, without quotes.
    if (bone == nullptr)
        return Printf("LaunchActionFX(%i, nil, %i, %f)", type, key, double(duration));
    return Printf("LaunchActionFX(%i, '%s', %i, %f)", type, bone, key, double(duration));
}

std::string HasActionFXText(int32_t type)
{
    // Same bone, key and duration as the whole-action launch text, so only the type varies.
    return Printf("HasActionFX(%i, '%s', %i, %f)", type, kActionFXBone, -1, 10.0);
}

std::string StopActionFXText(int32_t type, int32_t key, float fade)
{
    // The fade is rounded to two decimals: type 7, key 3, fade 0.5 gives "StopActionFX(7, 3,
    // 0.50)".
    return Printf("StopActionFX(%i, %i, %.2f)", type, key, double(fade));
}

void SetBlendMaterial(Scriptable* materialInstance, const char* material)
{
    if (materialInstance == nullptr ||
        Scriptable::FindAttribute(materialInstance, "BlendMaterial") == nullptr)
        return;
    // The slot takes the material itself: a name would be dropped by it. A name no material
    // answers to removes the look, as none does.
    Resource* blend = nullptr;
    if (material != nullptr && material[0] != '\0')
        if (MaterialManager* materials = MaterialManager::Get())
            blend = materials->FindResource(material);
    // Also reached with a null blend, which clears the slot.
    materialInstance->Set("BlendMaterial", SValue::FromObject(blend));
}

void SetBlendFactor(Scriptable* materialInstance, float factor)
{
    if (materialInstance == nullptr || Scriptable::FindAttribute(materialInstance, "Factor") == nullptr)
        return;
    materialInstance->Set("Factor", SValue::FromFloat(factor));
}

void RunCharacterScript(const std::string& text, Character& character)
{
    if (ScriptManager* scripts = ScriptManager::Get())
        scripts->Run(text.c_str(), &character, false, 0.0f);
}

void LaunchActionFX(const ActionInstance& instance, const char* bone, int32_t key, float duration,
                    Character& character)
{
    // Checked here as well so that no text is formatted when nothing could run it.
    if (ScriptManager::Get() == nullptr)
        return;
    RunCharacterScript(LaunchActionFXText(instance.GetType(), bone, key, duration), character);
}

bool HasActionFX(const ActionInstance& instance, Character& character)
{
    ScriptManager* scripts = ScriptManager::Get();
    if (scripts == nullptr)
        return false;
    return scripts->Eval(HasActionFXText(instance.GetType()).c_str(), &character).ToBool();
}

void StopActionFX(int32_t key, float fade, const ActionInstance& instance, Character& character)
{
    if (ScriptManager::Get() == nullptr)
        return;
    RunCharacterScript(StopActionFXText(instance.GetType(), key, fade), character);
}

void RunActionScript(const ActionInstance& instance, Character& character)
{
    if (instance.data == nullptr || instance.data->GetScript().IsEmpty())
        return;
    RunCharacterScript(instance.data->GetScript().c_str(), character);
}

CameraEventListener::CameraEventListener(Character* character) : m_Character(character)
{
    // This reference is paired with the Release in the destructor, so the character outlives the
    // listener's use of it.
    if (m_Character != nullptr)
        m_Character->AddRef();
}

CameraEventListener::~CameraEventListener()
{
    if (m_Character != nullptr)
        m_Character->Release();
}

int32_t CameraEventListener::OnEvent(const char* text)
{
    if (m_Character != nullptr && text != nullptr)
    {
        if (ScriptManager* scripts = ScriptManager::Get())
            scripts->Run(text, m_Character, false, 0.0f);
    }
    return 0;
}

} // namespace Actions
