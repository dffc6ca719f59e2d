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
#include "game/ai/AIController.h"

class Character;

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
