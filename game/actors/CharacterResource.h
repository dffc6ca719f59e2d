// Character templates: one CharacterResource per creature type holds a full set of character
// values under the character's own attribute names, filled by the game scripts
// ("SetCreatureValues" with the template as context). A character whose "CharacterTemplate" is
// set copies them by name when the template's instance attaches. CharacterManager
// ("Characters" definitions) makes or refreshes all 128 at once ("ImportFromLua").
#pragma once

#include <cstdint>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/CurrentInstance.h"
#include "engine/kernel/Math.h"
#include "engine/kernel/String.h"
#include "engine/resources/EntityResource.h"
#include "engine/resources/ResourceManager.h"

class Character;

class CharacterResource : public Keystone::EntityResource
{
    KS_PLUGIN_CLASS(CharacterResource, Keystone::ClassKeys::CharacterResource)
    KS_PROTOTYPE(CharacterResource)

public:
    static constexpr int32_t kSecondaryWeaponCount = 10;

    CharacterResource();
    const char* GetDescription() const override { return "CharacterResource"; }
    const char* GetInstanceClassKey() const override
    {
        return Keystone::ClassKeys::CharacterResourceInstance;
    }
    void Declare(const char* key) override;

    // Labels the template with the creature type (the argument, else its own CreatureType) and
    // fills it from "SetCreatureValues". Types outside 0 to 127 change nothing.
    void ImportFromLua(int32_t index);

    int32_t GetCreatureType() const { return m_CreatureType; }
    const Keystone::String& GetPostAttachScript() const { return m_PostAttachScript; }

    void SetCreatureTypeCB(const Keystone::SValue& value, uint32_t index);
    void SetAITypeCB(const Keystone::SValue& value, uint32_t index);
    void SetModelCB(const Keystone::SValue& value, uint32_t index);
    void SetBloodFXCB(const Keystone::SValue& value, uint32_t index);
    void SetWeaponCB(const Keystone::SValue& value, uint32_t index);
    void SetGrenadeCB(const Keystone::SValue& value, uint32_t index);

private:
    void _SetObject(const char* name, Keystone::ResourceInstance*& slot, const Keystone::SValue& value,
                    uint32_t index);

    int32_t m_CreatureType = 5;
    int32_t m_ModelVariation = 0;
    Keystone::ResourceInstance* m_Model = nullptr;
    Keystone::ResourceInstance* m_BloodFX = nullptr;
    Keystone::ResourceInstance* m_SplatMaterial = nullptr;
    float m_Health = 100.0f;
    float m_BodyHeat = 100.0f;
    float m_BodyHeatRecovery = 0.0f;
    float m_Speed = 4.0f;
    float m_TurnRate = 4.0f;
    float m_Weight = 1.0f;
    float m_AwarenessRadius = 50.0f;
    bool m_Interactuable = false;
    bool m_Invulnerable = false;
    bool m_UnTargeteable = false;
    bool m_ShowHealth = false;
    bool m_UseSpawnerSpawnFx = false;
    Keystone::ResourceInstance* m_Weapon = nullptr;
    Keystone::String m_WeaponBone;
    Keystone::ResourceInstance* m_SecondaryWeapons[kSecondaryWeaponCount] = {};
    float m_ShootRange = 15.0f;
    float m_MeleeRange = 2.0f;
    float m_MeleeDamage = 10.0f;
    int32_t m_MeleeDamageType = 0;
    Keystone::ResourceInstance* m_Grenade = nullptr;
    int32_t m_AIType = 0;
    float m_PFTargetOffset = 1.0f;
    Keystone::Vector2 m_CharSize{0.5f, 1.8f};
    Keystone::String m_ActionData;
    Keystone::String m_PostAttachScript;
};

class CharacterResourceInstance : public Keystone::EntityResourceInstance
{
    KS_PLUGIN_CLASS(CharacterResourceInstance, Keystone::ClassKeys::CharacterResourceInstance)
    KS_PROTOTYPE(CharacterResourceInstance)

public:
    const char* GetDescription() const override { return "CharacterResourceInstance"; }
    // The entity copies every attribute of its class from the template, by name.
    void onAttach(Keystone::PluginNode* entity) override;
};

class CharacterManager : public Keystone::EntityResourceManager
{
    KS_PLUGIN_CLASS(CharacterManager, Keystone::ClassKeys::CharacterManager)

public:
    static CharacterManager* Get() { return Keystone::CurrentInstance<CharacterManager>::Get(); }

    const char* GetDescription() const override { return "CharacterManager"; }
    int32_t GetPluginKind() const override { return Keystone::kPluginKindLifecycle; }
    const char* GetSectionName() const override { return "Characters"; }
    bool HasDefinitions() const override { return true; }
    void Declare(const char* key) override;
    void onCreate() override;
    void onInit() override;

    // Makes (where missing) and fills the template of every creature type.
    void ImportFromLua();

private:
    Keystone::CurrentInstance<CharacterManager> m_Current{this};
};
