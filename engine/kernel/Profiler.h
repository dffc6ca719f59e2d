// Keystone::Profiler: a sampling profiler of the engine's own frame work.
//
// Code marks a profiled scope with KS_PROFILE_SCOPE("Keystone::Scene::Update"): a begin sample
// on entry and an end sample on every way out, each with a name id, a group id and a time from
// the monotonic clock in nanoseconds. Every thread that samples owns an analyzer with its own
// name table, sample buffer and a history of 600 frames of per-name statistics. The plugin
// drives the analyzers once per frame: while capturing (Control + F9) each frame's samples
// become one history frame and the main thread's frame time a point of the frame-time graph;
// otherwise the buffers are emptied every frame. Control + F11 shows or hides the display.
// The display is a view of the GUI (above the kernel), made through the factory the GUI
// installs; while capturing, each frame's time in milliseconds and the watched font go to it.
//
// The script function "Show" (first, second) reports one frame or the whole history as
// information log lines:
//     --- Thread 0 ---
//     -Keystone::ScriptManagerLUA::Update: 1.25 (1)
// "Show()" covers all 600 stored frames, "Show(n)" the n-th most recent (0 the last).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/CurrentInstance.h"
#include "engine/kernel/PluginNode.h"

namespace Keystone
{

class ICriticalSection;

// The on-screen display of the profiler: a frame-time graph with per-frame details.
class IProfilerView
{
public:
    virtual ~IProfilerView() = default;
    // Shows the view over everything when it is hidden, hides it when it is shown.
    virtual void ToggleShown() = 0;
    virtual bool IsShown() const = 0;
    // One captured frame: its duration and the font the view labels with (null for none).
    virtual void AddFrame(float milliseconds, PluginNode* font) = 0;
};

class Profiler : public PluginNode
{
    KS_PLUGIN_CLASS(Profiler, ClassKeys::Profiler)

public:
    static constexpr uint32_t kHistoryFrames = 600;
    static constexpr uint32_t kReportEntries = 25;
    static constexpr uint64_t kTicksPerSecond = 1000000000ull;

    enum SampleKind : int32_t
    {
        SAMPLE_BEGIN = 0,
        SAMPLE_END = 1,
    };

    struct Sample
    {
        int32_t nameId;
        int32_t groupId;
        uint64_t time;
        int32_t kind;
    };

    struct SampleStats
    {
        int32_t nameId = 0;
        int32_t groupId = 0;
        uint64_t maxTicks = 0;
        uint64_t minTicks = UINT64_MAX;
        uint64_t totalTicks = 0;
        int32_t count = 0;
    };

    using StatsKey = std::pair<int32_t, int32_t>;
    using StatsMap = std::map<StatsKey, SampleStats>;

    // One thread's samples and statistics. Ids are that thread's own.
    class Analyzer
    {
    public:
        const StatsMap& GetCurrent() const { return m_Current; }
        // The history frame `offset` frames back (0: the most recently completed frame).
        const StatsMap& GetHistoryFrame(uint32_t offset) const;
        std::size_t GetSampleCount() const { return m_Samples.size(); }
        uint32_t GetThreadIndex() const { return m_ThreadIndex; }
        int32_t GetFrameNameId() const { return m_FrameNameId; }
        int32_t GetAnalyzerNameId() const { return m_AnalyzerNameId; }

    private:
        friend class Profiler;

        std::vector<Sample> m_Samples;
        std::array<StatsMap, kHistoryFrames> m_History;
        uint32_t m_Head = 0;
        StatsMap m_Current;
        int32_t m_FrameNameId = -1;
        int32_t m_AnalyzerNameId = -1;
        uint32_t m_ThreadIndex = 0;
    };

    Profiler();
    ~Profiler() override;

    // The process-wide profiler (the newest, or the one initialised last), or null.
    static Profiler* GetInstance() { return CurrentInstance<Profiler>::Get(); }

    // --- Sampling (any thread) ----------------------------------------------------------
    // The calling thread's analyzer, created on first use.
    static Analyzer* GetThreadData();
    // The id of the text in the analyzer's thread (registered on first use).
    static int32_t GetNameID(Analyzer* analyzer, const char* name);
    static void BeginSample(Analyzer* analyzer, int32_t nameId, int32_t groupId);
    static void EndSample(Analyzer* analyzer, int32_t nameId, int32_t groupId);

    // Time source in nanoseconds (the monotonic clock unless a test sets another; null
    // restores it).
    using Clock = uint64_t (*)();
    static void SetClock(Clock clock);

    // --- Frames (main thread) -----------------------------------------------------------
    // Turns every thread's samples into one history frame.
    static void ProcessAnalyzers();
    // Empties every thread's samples without keeping statistics.
    static void RestartAnalyzers();
    // The report text of "Show" (see the class comment); first -1 means no first argument.
    static std::string BuildReport(int32_t first, int32_t second);
    // Empties every analyzer's samples, current statistics and history (name tables stay).
    static void ClearForTests();
    // The lock of the thread table and the analyzers, and the names of every thread's table:
    // for checks of what the process holds (none before the first sample).
    static const ICriticalSection& GetLock();
    static std::size_t GetNameCount();

    // --- Plugin -------------------------------------------------------------------------
    void Declare(const char* key) override;
    void onInit() override;
    void onAllPluginsInit() override;
    void onPreUninit() override;
    void Update() override;
    const char* GetDescription() const override { return "ProfilerBase"; }
    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }

    // Replaces the node the display watches (a counted reference).
    void SetWatchedNode(PluginNode* node);
    PluginNode* GetWatchedNode() const { return m_WatchedNode; }
    bool IsCapturing() const { return m_Capturing; }
    void SetCapturing(bool on) { m_Capturing = on; }
    bool IsDisplayShown() const { return m_View != nullptr && m_View->IsShown(); }
    IProfilerView* GetView() const { return m_View.get(); }

    // Makes the display when the plugins are initialised (the GUI installs it; null: none).
    using ViewFactory = std::unique_ptr<IProfilerView> (*)();
    static void SetViewFactory(ViewFactory factory);

    // What "Show" does: writes BuildReport's lines as information lines.
    static void Show(int32_t first, int32_t second);

private:
    PluginNode* m_WatchedNode = nullptr;
    bool m_Capturing = false;
    std::unique_ptr<IProfilerView> m_View;
    CurrentInstance<Profiler> m_Current{this};
};

// A profiled scope: a begin sample now, the end sample when it goes out of scope. ids is the
// site's per-thread cache of its name and group id (-1 until first use).
class [[nodiscard]] ProfileScope
{
public:
    ProfileScope(const char* name, int32_t (&ids)[2]);
    ~ProfileScope();
    ProfileScope(const ProfileScope&) = delete;
    ProfileScope& operator=(const ProfileScope&) = delete;

private:
    Profiler::Analyzer* m_Analyzer;
    int32_t m_NameId;
    int32_t m_GroupId;
};

} // namespace Keystone

#define KS_PROFILE_SCOPE(name)                                                                               \
    static thread_local int32_t ksProfileIds[2] = {-1, -1};                                                  \
    ::Keystone::ProfileScope ksProfileScope(name, ksProfileIds)
