/*
 * Stores character values as templates and fills them by running script chunks with the template
 * as context. The manager walks the creature types, finds or creates the template named after
 * each, and runs a chunk that calls the template's own ImportFromLua; that labels the template and
 * runs a second chunk which sets the values. Object attributes go through setters that hand their
 * slot to the loader, while enum setters turn values into indices with the name tables of
 * Character. When a template's instance attaches to an entity, the entity copies the template's
 * attributes.
 */
#include "game/actors/CharacterResource.h"

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Format.h"
#include "engine/script/ScriptManager.h"
#include "game/actors/Character.h"

using namespace Keystone;

// ---------------------------------------------------------------------------------------
// CharacterResource

CharacterResource::CharacterResource() = default;

// The numeric and boolean defaults repeat the member initialisers in the header, so change both
// together. Attribute names are the link to the character and the scripts; renaming one here
// breaks the copying by name.
void CharacterResource::Declare(const char* key)
{
    EntityResource::Declare(key);
    Declarator d(this, key);
    d.Group("Visual");
    d.Attr(VT_ENUM, "CreatureType", &CharacterResource::m_CreatureType, 5,
           &CharacterResource::SetCreatureTypeCB);
    d.Attr("ModelVariation", &CharacterResource::m_ModelVariation, 0);
    d.Attr("Model", &CharacterResource::m_Model, nullptr, &CharacterResource::SetModelCB);
    d.Attr("BloodFX", &CharacterResource::m_BloodFX, nullptr, &CharacterResource::SetBloodFXCB);
    d.Attr("SplatMaterial", &CharacterResource::m_SplatMaterial, nullptr);
    d.Group("Attributes");
    d.Attr("Health", &CharacterResource::m_Health, 100.0f);
    d.Attr("BodyHeat", &CharacterResource::m_BodyHeat, 100.0f);
    d.Attr("BodyHeatRecovery", &CharacterResource::m_BodyHeatRecovery, 0.0f);
    d.Attr("Speed", &CharacterResource::m_Speed, 4.0f);
    d.Attr("TurnRate", &CharacterResource::m_TurnRate, 4.0f);
    d.Attr("Weight", &CharacterResource::m_Weight, 1.0f);
    d.Attr("AwarenessRadius", &CharacterResource::m_AwarenessRadius, 50.0f);
    d.Attr("Interactuable", &CharacterResource::m_Interactuable, false);
    d.Attr("Invulnerable", &CharacterResource::m_Invulnerable, false);
    d.Attr("UnTargeteable", &CharacterResource::m_UnTargeteable, false);
    d.Attr("ShowHealth", &CharacterResource::m_ShowHealth, false);
    d.Attr("UseSpawnerSpawnFx", &CharacterResource::m_UseSpawnerSpawnFx, false);
    d.Group("Ranged Weapons and melee stuff");
    d.Attr("Weapon", &CharacterResource::m_Weapon, nullptr, &CharacterResource::SetWeaponCB);
    d.Attr("WeaponBone", &CharacterResource::m_WeaponBone, "grip_r");
    d.Attr("SecondaryWeapons", &CharacterResource::m_SecondaryWeapons, nullptr);
    d.Attr("ShootRange", &CharacterResource::m_ShootRange, 15.0f);
    d.Attr("MeleeRange", &CharacterResource::m_MeleeRange, 2.0f);
    d.Attr("MeleeDamage", &CharacterResource::m_MeleeDamage, 10.0f);
    d.Attr(VT_ENUM, "MeleeDamageType", &CharacterResource::m_MeleeDamageType, 0);
    d.Attr("Grenade", &CharacterResource::m_Grenade, nullptr, &CharacterResource::SetGrenadeCB);
    d.Group("Artificial intelligence and actions");
    d.Attr(VT_ENUM, "AIType", &CharacterResource::m_AIType, 0, &CharacterResource::SetAITypeCB);
    d.Attr("PFTargetOffset", &CharacterResource::m_PFTargetOffset, 1.0f);
    d.Group("Physics");
    d.Attr("CharSize", &CharacterResource::m_CharSize, Vector2{0.5f, 1.8f});
    d.Attr("ActionData", &CharacterResource::m_ActionData, "template");
    d.Attr("PostAttachScript", &CharacterResource::m_PostAttachScript, "");
    // The default argument has type VT_NONE, which tells a call without an index from a call with
    // index 0. A template of type 12 called without an argument imports type 12 again.
    d.Func<[](CharacterResource& self, const SValue& index) {
        self.ImportFromLua(index.GetType() == VT_NONE ? self.m_CreatureType : index.ToInt());
    }>("ImportFromLua", "(INT)", "VOID", Defaults(SValue::FromType(VT_NONE)));
}

// The name table lets scripts and definitions give the type by name; the member keeps only the
// index.
void CharacterResource::SetCreatureTypeCB(const SValue& value, uint32_t)
{
    m_CreatureType = value.ToEnum(Character::kCreatureTypeNames);
}

void CharacterResource::SetAITypeCB(const SValue& value, uint32_t)
{
    m_AIType = value.ToEnum(Character::kAITypeNames);
}

// Shared by the object setters. The slot is passed by reference so that SetInstance can replace
// it, together with the serial of the attribute it belongs to, or 0 when the name is not declared.
// A value that is not an object is passed on as null.
void CharacterResource::_SetObject(const char* name, ResourceInstance*& slot, const SValue& value,
                                   uint32_t index)
{
    Scriptable* object = value.GetType() == VT_OBJECT ? value.AsObject() : nullptr;
    const Attribute* attribute = Scriptable::FindAttribute(this, name);
    ILoadable::SetInstance(this, slot, attribute != nullptr ? attribute->serial : 0,
                           static_cast<int32_t>(index), object);
}

void CharacterResource::SetModelCB(const SValue& value, uint32_t index)
{
    _SetObject("Model", m_Model, value, index);
}

void CharacterResource::SetBloodFXCB(const SValue& value, uint32_t index)
{
    _SetObject("BloodFX", m_BloodFX, value, index);
}

void CharacterResource::SetWeaponCB(const SValue& value, uint32_t index)
{
    _SetObject("Weapon", m_Weapon, value, index);
}

void CharacterResource::SetGrenadeCB(const SValue& value, uint32_t index)
{
    _SetObject("Grenade", m_Grenade, value, index);
}

void CharacterResource::ImportFromLua(int32_t index)
{
    if (index < 0 || index >= Character::kCreatureTypeCount)
        return;
    // Type and name are set before the script runs, so the script sees the template already
    // labelled. The name must come from this table, because CharacterManager looks templates up by
    // it.
    m_CreatureType = index;
    SetName(Character::kCreatureTypeNames[index]);
    // Index 7 runs "SetCreatureValues(7)" on this template. Without a script manager the template
    // is relabelled but its values stay as they were.
    if (ScriptManager* scripts = ScriptManager::Get())
        scripts->RunNow(std::string(Format("SetCreatureValues(%i)", index)).c_str(), this);
}

// ---------------------------------------------------------------------------------------
// CharacterResourceInstance

void CharacterResourceInstance::onAttach(PluginNode* entity)
{
    // The master is the template this instance was made from, so the values come from the template
    // and not from the instance.
    if (entity != nullptr)
        entity->CopyAttributes(GetMaster());
}

// ---------------------------------------------------------------------------------------
// CharacterManager

void CharacterManager::Declare(const char* key)
{
    EntityResourceManager::Declare(key);
    Declarator d(this, key);
    d.Func<&CharacterManager::ImportFromLua>("ImportFromLua", "()", "VOID");
}

void CharacterManager::onCreate()
{
    CreatePlugin<CharacterResourceInstance>(this);
    CreatePlugin<CharacterResource>(this);
}

void CharacterManager::onInit()
{
    // Claimed before the base class initialises, so that CharacterManager::Get() can already
    // answer with this manager during that step.
    m_Current.Claim();
    EntityResourceManager::onInit();
}

// Can be run again: templates found by name are refilled in place, and only missing ones are
// created. A type whose template can't be made is skipped and the rest go on.
void CharacterManager::ImportFromLua()
{
    ScriptManager* scripts = ScriptManager::Get();
    for (int32_t i = 0; i < Character::kCreatureTypeCount; ++i)
    {
        const char* name = Character::kCreatureTypeNames[i];
        auto* resource = dynamic_cast<CharacterResource*>(FindResource(name));
        // Also reached when the name belongs to a resource of another class, since the cast then
        // gives null.
        if (resource == nullptr)
            resource = dynamic_cast<CharacterResource*>(CreateResource(CharacterResource::ClassKey, name));
        if (resource == nullptr)
            continue;
        // The index is passed explicitly because a fresh template still has the default type 5 and
        // would import that one instead. Without a script manager the templates are created but
        // not filled.
        if (scripts != nullptr)
            scripts->RunNow(std::string(Format("ImportFromLua(%u)", static_cast<unsigned>(i))).c_str(),
                            resource);
    }
}
