// AIManager: the registry of the characters the AI steers, one AIController per character,
// looked up under the manager's lock (weapons, the network and game code ask from the main
// thread while path requests are answered elsewhere). What stands so far is the registry and
// the controller's type; behaviours, thinking and path finding join later.
#pragma once

#include <cstdint>
#include <map>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/CurrentInstance.h"
#include "engine/kernel/Lock.h"
#include "engine/kernel/PluginNode.h"

class Character;

class AIController : public Keystone::PluginNode
{
    KS_PLUGIN_CLASS(AIController, Keystone::ClassKeys::AIController)
    KS_PROTOTYPE(AIController)

public:
    const char* GetDescription() const override { return "AIController"; }
    void Declare(const char* key) override;

    // The controller's type (one of the 19 AI types) for a creature type, and the default
    // behaviour that goes with it (behaviours come later).
    void SetAIType(int32_t aiType, int32_t creatureType);
    int32_t GetAIType() const { return m_AIType; }
    int32_t GetCreatureType() const { return m_CreatureType; }

    Character* GetCharacter() const { return m_Character; }
    void SetCharacter(Character* character) { m_Character = character; }

private:
    Character* m_Character = nullptr; // not counted: the character unregisters before it goes
    int32_t m_AIType = 0;
    int32_t m_CreatureType = -1;
};

class AIManager : public Keystone::PluginNode
{
    KS_PLUGIN_CLASS(AIManager, Keystone::ClassKeys::AIManager)

public:
    static AIManager* Get() { return Keystone::CurrentInstance<AIManager>::Get(); }

    ~AIManager() override;
    int32_t GetPluginKind() const override { return Keystone::kPluginKindLifecycle; }
    const char* GetDescription() const override { return "AIManager"; }
    void onCreate() override;

    // The character's controller, made on its first registration.
    AIController* RegisterCharacter(Character* character);
    void UnregisterCharacter(Character* character);
    AIController* FindController(const Character* character);
    std::size_t GetCharacterCount();

private:
    Keystone::ICriticalSection m_Lock;
    std::map<const Character*, AIController*> m_Controllers;
    Keystone::CurrentInstance<AIManager> m_Current{this};
};
