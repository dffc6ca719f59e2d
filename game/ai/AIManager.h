// AIManager: the registry of the characters the AI steers, one AIController per character,
// looked up under the manager's lock (weapons, the network and game code ask from the main
// thread while path requests are answered elsewhere). What stands so far is the registry and
// the controller's type; behaviours, thinking and path finding join later.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/CurrentInstance.h"
#include "engine/kernel/Lock.h"
#include "engine/kernel/PluginNode.h"
#include "game/ai/AIController.h"
#include "game/ai/AIState.h"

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

    // --- Stepping the controllers (least form until the manager's path work lands) ----------------
    // Controllers are stepped only while "Enabled" is on (a mission switches it on).
    bool IsEnabled() const { return m_Enabled; }
    void SetEnabled(bool on) { m_Enabled = on; }
    // Every frame while the game runs: each controller's Tick, and the AI state on its own
    // half-second timer.
    void Update() override;
    std::vector<AIController*> CopyControllers();

private:
    Keystone::ICriticalSection m_Lock;
    std::map<const Character*, AIController*> m_Controllers;
    bool m_Enabled = false;
    AIState::SendTimer m_StateTimer;
    Keystone::CurrentInstance<AIManager> m_Current{this};
};
