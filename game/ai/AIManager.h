// AIManager: the plugin that owns the AI of every AI-driven character. It registers each one
// with an AIController and lends it a path record from a pool of 200, steps every controller
// once a frame, and spends a budget of path updates per second on the four characters that
// want a new grid path most. Those searches run on PathRenderTask, a renderer task, in parallel
// with drawing (inline at the start of the manager's update when there is no renderer); the
// task also sends the AI state every half second. Only the host, or a machine without a
// session, computes paths.
//
// What the manager asks of a controller (its step, its target and behaviour stack, the path
// record it follows, its behaviour operations, the AI state) goes through AIControllerAccess.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/CurrentInstance.h"
#include "engine/kernel/Lock.h"
#include "engine/kernel/Math.h"
#include "engine/kernel/PluginNode.h"
#include "game/ai/AIController.h"
#include "game/ai/NavGrid.h"

class Character;

namespace Keystone
{
class IRendererTask;
class RendererTaskRunner;
} // namespace Keystone

// What the manager reads of a controller to rank its path request.
struct PathRequestView
{
    int32_t targetKind = 0;           // 0: no target
    bool targetValid = false;         // the current target reference names something
    Keystone::Vector2 targetPosition; // ground (x, z) of the target reference
    bool hasBehavior = false;         // the behaviour stack is not empty
    bool topIsIdle = false;           // the top behaviour is "Idle"
};

// The manager's calls into a controller. The defaults are the controller's own (its step, its
// target and behaviour stack, the path record it follows, the AI state); tests install their
// own to drive the manager without behaviours.
class AIControllerAccess
{
public:
    AIControllerAccess() = default;
    virtual ~AIControllerAccess() = default;
    AIControllerAccess(const AIControllerAccess&) = delete;
    AIControllerAccess& operator=(const AIControllerAccess&) = delete;

    virtual void Tick(AIController& controller, float dt);
    // Read from the path task's thread as well.
    virtual PathRequestView DescribePathRequest(AIController& controller);
    // The record the controller follows (null: none, it chases straight).
    virtual void LendPath(AIController& controller, PathRecord* path);
    virtual bool PushBehavior(AIController& controller, const std::string& name, const std::string& text);
    virtual bool SetBehaviorByName(AIController& controller, const std::string& name,
                                   const std::string& text);
    // Sends the AI state of the registered controllers to the other machines.
    virtual void SendAIState(const std::vector<AIController*>& controllers);
};

class AIManager : public Keystone::PluginNode
{
    KS_PLUGIN_CLASS(AIManager, Keystone::ClassKeys::AIManager)

public:
    static constexpr int32_t kPathSlotCount = 200;
    static constexpr int32_t kPathUpdateListSize = 4;
    static constexpr uint64_t kSendIntervalUs = 500000;

    static AIManager* Get() { return Keystone::CurrentInstance<AIManager>::Get(); }

    AIManager();
    ~AIManager() override;
    int32_t GetPluginKind() const override { return Keystone::kPluginKindLifecycle; }
    const char* GetDescription() const override { return "AIManager"; }
    void Declare(const char* key) override;
    void onCreate() override;
    void onInit() override;
    void onUninit() override;
    void Update() override;

    // The character's controller with a path record from the first free slot (none when all
    // 200 are lent). A character registered already keeps its controller (logged).
    AIController* RegisterCharacter(Character* character);
    // Drops the character's controller: out of the registry and the path-update list, its slot
    // free again (its record failed) and the controller deleted.
    void UnregisterCharacter(Character* character);
    AIController* FindController(const Character* character);
    std::size_t GetCharacterCount();
    // The path record lent to the character's controller, or null.
    PathRecord* FindPath(const Character* character);

    // Script methods: 1 when the call succeeded, else 0.
    int32_t PushBehaviorScript(Keystone::Scriptable* object, const std::string& name,
                               const std::string& text);
    int32_t SetBehaviorScript(Keystone::Scriptable* object, const std::string& name, const std::string& text);
    int32_t RunScriptScript(Keystone::Scriptable* object, const std::string& text);

    // Priority of the controller's request for a new path into the record (0: none).
    float ScorePathRequest(AIController& controller, PathRecord& record);
    // Serves the first k entries of the path-update list.
    void ProcessPathRequests(int32_t k);
    // The path task's work: the AI state on its timer, then the listed path requests.
    void RunPathTask();

    // Whether this machine computes paths: the host, or any machine not a client of a session.
    static bool ComputesPaths();

    // The calls into controllers (null: the defaults).
    void SetControllerAccess(AIControllerAccess* access);
    AIControllerAccess& GetControllerAccess() { return *m_Access; }

    bool IsEnabled() const { return m_Enabled; }
    void SetEnabled(bool on) { m_Enabled = on; }
    bool GetUsePathFind() const { return m_UsePathFind; }
    void SetUsePathFind(bool on) { m_UsePathFind = on; }
    int32_t GetPathUpdates() const { return m_PathUpdates; }
    // The map's restart.
    void ClearPathUpdates() { m_PathUpdates = 0; }
    float GetBudget() const { return m_Budget; }
    uint64_t GetClockUs() const { return m_ClockUs.load(); }
    // The clock paths are stamped with, set by hand (tools and tests).
    void SetClockUs(uint64_t us) { m_ClockUs.store(us); }
    // Clock, send timer and path budget from zero, as at the start of a game.
    void RestartClock()
    {
        m_ClockUs.store(0);
        m_SendTimerUs.store(0);
        m_Budget = 0.0f;
        m_PathUpdates = 0;
    }
    // The listed controllers, highest score first.
    std::vector<AIController*> GetPathUpdateList();
    // Whether the task runs on the renderer's threads (else inline in Update).
    bool HasRendererTask() const { return m_Task != nullptr; }
    // Keeps the task's work on the main thread, at the start of Update, in the frame's order
    // (a run replayed frame for frame must find the same paths at the same frames); off puts it
    // back on the renderer's task thread. Held through later inits.
    void SetPathTaskInline(bool inlineWork);
    bool IsPathTaskInline() const { return m_Inline; }
    // The runner the task joins at onInit in place of the renderer's (tests; null: the renderer's).
    static void SetTaskRunner(Keystone::RendererTaskRunner* runner);
    static Keystone::RendererTaskRunner* CurrentTaskRunner();

private:
    struct PathSlot
    {
        int32_t inUse = 0;
        PathRecord record;
    };
    struct AIRegistryEntry
    {
        AIController* controller = nullptr;
        Character* character = nullptr;
        int32_t slot = -1; // -1: no path record
    };
    struct ListedRequest
    {
        AIController* controller = nullptr; // one reference held
        PathRecord* record = nullptr;
        Character* character = nullptr;
    };

    void ClearPathUpdateList();
    void StartPathTask();
    void StopPathTask();
    void ListRequest(const AIRegistryEntry& entry, PathRecord* record, float score);
    int32_t FindEntry(const Character* character) const;
    AIController* ControllerOf(Keystone::Scriptable* object);

    // Attributes.
    bool m_Enabled = false;
    bool m_UsePathFind = true;
    float m_PathUpdatesPerSecond = 10.0f;
    float m_PathRateInmediate = 10000000.0f;
    float m_PathRateStuckOnCollision = 0.0f;
    float m_PathRateTimeDistance = 0.0f;

    Keystone::ICriticalSection m_Lock;
    std::vector<AIRegistryEntry> m_Registry;
    std::array<PathSlot, kPathSlotCount> m_PathSlots;
    float m_Budget = 0.0f;
    std::atomic<uint64_t> m_ClockUs{0};
    std::atomic<uint64_t> m_SendTimerUs{0};
    int32_t m_PathUpdates = 0;
    int32_t m_LastListed = -1;
    std::array<ListedRequest, kPathUpdateListSize> m_PathUpdateList;
    std::array<float, kPathUpdateListSize> m_ListedScores{};
    bool m_Inline = false;
    Keystone::IRendererTask* m_Task = nullptr;    // owned by the renderer's runner once added
    Keystone::RendererTaskRunner* m_TaskRunner = nullptr; // the runner the task was added to
    AIControllerAccess m_DefaultAccess;
    AIControllerAccess* m_Access = &m_DefaultAccess;
    Keystone::CurrentInstance<AIManager> m_Current{this};
};
