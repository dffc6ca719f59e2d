// ObjectiveSystem ("ObjectiveSystem"): turns the objectives placed in a mission into its chain.
// At each map restart it picks which objectives play and in which order, starts them one
// primary objective at a time with their delays, and ends the mission as won when no primary
// objective is left to start, or as lost as soon as a primary objective fails. It plays only in
// the co-operative mode. In a network game the host decides; it sends the chosen list (packet 17)
// and every activation, completion, failure, win and loss (game event 9), and a client only
// applies what it receives. It also answers the HUD's questions about running objectives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/CurrentInstance.h"
#include "engine/kernel/Lock.h"
#include "engine/kernel/PluginNode.h"

class Objective;

class ObjectiveSystem : public Keystone::PluginNode
{
    KS_PLUGIN_CLASS(ObjectiveSystem, Keystone::ClassKeys::ObjectiveSystem)

public:
    static constexpr int32_t kUpdatePriority = 30;
    static constexpr uint8_t kPacketObjectiveList = 17;
    static constexpr int32_t kGameEventObjective = 9;
    // Event codes: the kind in the high 16 bits, the objective's id in the low 16.
    static constexpr uint32_t kEventActivated = 0x10000;
    static constexpr uint32_t kEventCompleted = 0x20000;
    static constexpr uint32_t kEventFailed = 0x30000;
    static constexpr uint32_t kEventWon = 0x40000;
    static constexpr uint32_t kEventLost = 0x50000;
    // The wait before an objective starts is its delay plus this, so a delay of 0 still counts.
    static constexpr float kCountdownEpsilon = 1.1920929e-7f;
    static constexpr float kClientHandOverSeconds = 37.0f;

    static ObjectiveSystem* Get() { return Keystone::CurrentInstance<ObjectiveSystem>::Get(); }

    ~ObjectiveSystem() override;
    int32_t GetPluginKind() const override { return Keystone::kPluginKindLifecycle; }
    const char* GetDescription() const override { return "ObjectiveSystem"; }
    void onCreate() override;
    void onInit() override;
    void Update() override;

    void RegisterObjective(Objective* objective);
    void UnregisterObjective(Objective* objective);
    void SelectObjectives();
    void ReceiveObjectiveList(const std::vector<uint32_t>& ids);
    void OnObjectiveEvent(uint64_t code);
    void OnObjectiveEnded(Objective* objective);
    void ActivateObjective(Objective* objective, bool value);
    void CompleteObjective(Objective* objective, bool value);
    void FailObjective(Objective* objective, bool value);

    // --- HUD ------------------------------------------------------------------------------------
    int32_t GetActiveObjectiveCount() const;
    Objective* GetActiveObjective(int32_t n) const;
    std::string GetCurrentObjectiveText() const;
    static std::string GetObjectiveText(const Objective* objective);

    const std::vector<Objective*>& GetActiveList() const { return m_Active; }
    std::vector<Objective*> CopyRegistry();
    // The outcome of a mission this machine did not play (it joined while the mission ran), as
    // its host told it: what the mission-end page shows.
    void TakeOutcome(bool won)
    {
        m_Won = won;
        m_Lost = !won;
    }
    bool IsWon() const { return m_Won; }
    bool IsLost() const { return m_Lost; }
    float GetEndTimer() const { return m_EndTimer; }

private:
    void _ClearActive();
    void _OnMissionEnd(uint32_t code);
    void _SendEvent(uint32_t code);
    void _SendList();
    // Starts the countdowns of the secondary objectives right after the entry, up to the next
    // primary or one already counting or running.
    void _ScheduleFollowers(std::size_t index);
    static bool _IsConnectedClient();

    Keystone::ICriticalSection m_Lock;
    std::vector<Objective*> m_Registry;
    std::vector<Objective*> m_Active;
    float m_EndTimer = 0.0f;
    bool m_Won = false;
    bool m_Lost = false;
    Keystone::CurrentInstance<ObjectiveSystem> m_Current{this};
};
