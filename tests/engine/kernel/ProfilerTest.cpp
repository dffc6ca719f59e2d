/*
 * Checks the profiler against a clock that stands still until a test moves it, so that spans,
 * totals and report texts can be compared exactly. The first fixture records samples straight into
 * the calling thread's analyzer, has ProcessAnalyzers turn them into a history frame, and reads
 * the result through the history or BuildReport. The second builds a plugin tree, feeds key events
 * to Input and lets the profiler's Update decide whether a frame is kept and handed to a recording
 * view. Clock, view factory, names and history are static state of the profiler, so both fixtures
 * install the clock and clear the history before each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KernelTestAccess.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Input.h"
#include "engine/kernel/Profiler.h"
#include "platform/window/WindowEvent.h"
#include "tests/support/PluginTree.h"

namespace Keystone::Test
{

namespace
{

// The profiler's time in nanoseconds, moved by the tests.
std::atomic<uint64_t> g_Now{1000};

// A plain function because SetClock takes a function pointer. The time behind it is atomic since
// worker threads also read and advance it.
uint64_t FixedClock()
{
    return g_Now.load();
}

// Reports print milliseconds with two decimals, so a scope of 2 * kMs shows as 2.00.
constexpr uint64_t kMs = 1000000; // nanoseconds

class ProfilerTest : public ::testing::Test
{
protected:
    // The test clock goes in before the history is cleared, so that the frame's own span also
    // starts at 1000. The tests below expect that span to equal the sum of the scopes.
    void SetUp() override
    {
        g_Now = 1000;
        Profiler::SetClock(&FixedClock);
        analyzer = Profiler::GetThreadData();
        Profiler::ClearForTests();
        // The index depends on how many threads were registered earlier in the process, so the
        // expected heading is built here and not written out in the tests.
        thread = "--- Thread " + std::to_string(analyzer->GetThreadIndex()) + " ---\n";
    }
    void TearDown() override { Profiler::SetClock(nullptr); }

    // One scope of the given length (the clock moves on by it).
    void Scope(const char* name, uint64_t length)
    {
        // Ids belong to the analyzer they were asked from, and begin and end need the same id and
        // group to pair up. Stats looks entries up by this same pair.
        const int32_t id = Profiler::GetNameID(analyzer, name);
        const int32_t group = Profiler::GetNameID(analyzer, "");
        Profiler::BeginSample(analyzer, id, group);
        // Time passes just inside the scope, so scopes in a row leave no gap: two of 0.5 ms make a
        // frame of 1.00.
        g_Now += length;
        Profiler::EndSample(analyzer, id, group);
    }

    // Offset 0 is the frame processed last, and higher offsets go further back. The result is null
    // when the frame has no such entry; otherwise it points into the stored frame, so read it
    // before the next ProcessAnalyzers.
    const Profiler::SampleStats* Stats(uint32_t offset, const char* name)
    {
        const Profiler::StatsMap& frame = analyzer->GetHistoryFrame(offset);
        auto found = frame.find({Profiler::GetNameID(analyzer, name), Profiler::GetNameID(analyzer, "")});
        return found != frame.end() ? &found->second : nullptr;
    }

    Profiler::Analyzer* analyzer = nullptr;
    std::string thread;
};

// Each level adds 10 before the nested call and 5 after it, so the begins and ends fall on
// different times and a changed pairing shows in the totals.
void Recurse(int depth)
{
    KS_PROFILE_SCOPE("Recurse");
    g_Now += 10;
    if (depth > 0)
        Recurse(depth - 1);
    g_Now += 5;
}

} // namespace

// An end pairs with the latest begin of its name, and that begin stays available. The ends at 1025
// and 1030 both take the begin at 1010, which gives 15 and 20; strict nesting would give 15 and
// 30.
TEST_F(ProfilerTest, RecursiveScopePairsBothEndsWithTheInnerBegin)
{
    Recurse(1); // outer begin 1000, inner begin 1010, inner end 1025, outer end 1030
    Profiler::ProcessAnalyzers();
    const Profiler::SampleStats* stats = Stats(0, "Recurse");
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(stats->count, 2);
    EXPECT_EQ(stats->totalTicks, 15u + 20u); // the inner span plus inner begin to outer end
    EXPECT_EQ(stats->minTicks, 15u);
    EXPECT_EQ(stats->maxTicks, 20u);
    EXPECT_EQ(analyzer->GetSampleCount(), 1u); // only the next frame's begin
}

TEST_F(ProfilerTest, UnpairedSamplesCountNothingAndAreRemoved)
{
    const int32_t id = Profiler::GetNameID(analyzer, "Open");
    const int32_t group = Profiler::GetNameID(analyzer, "");
    Profiler::BeginSample(analyzer, id, group);
    // This end has no begin of its name, just as the begin above has no end, so both kinds of
    // leftover are in the same frame.
    Profiler::EndSample(analyzer, Profiler::GetNameID(analyzer, "Other"), group);
    Profiler::ProcessAnalyzers();
    EXPECT_EQ(Stats(0, "Open"), nullptr);
    EXPECT_EQ(Stats(0, "Other"), nullptr);
    const Profiler::StatsMap& frame = analyzer->GetHistoryFrame(0);
    EXPECT_EQ(frame.size(), 1u);
    // The one entry left is the frame's own sample, which is keyed with the analyzer's name as its
    // group.
    EXPECT_EQ(frame.count({analyzer->GetFrameNameId(), analyzer->GetAnalyzerNameId()}), 1u);
}

TEST_F(ProfilerTest, ANewNameGrowsTheNameTablesOnceAndLeavesTheLockFree)
{
    // The count covers names registered by earlier tests too, so the difference is compared. The
    // name must be new to the process, or the first request would add nothing.
    const std::size_t before = Profiler::GetNameCount();
    const std::string name = "NameCountedOnce";
    Profiler::GetNameID(analyzer, name.c_str());
    Profiler::GetNameID(analyzer, name.c_str());
    EXPECT_EQ(Profiler::GetNameCount(), before + 1);
    EXPECT_FALSE(Profiler::GetLock().IsLocked());
}

TEST_F(ProfilerTest, ShowReportsOneFrameOrTheWholeHistory)
{
    Scope("Alpha", 2 * kMs);
    Profiler::ProcessAnalyzers(); // frame 3 back at the end
    // Each round is a frame of two half-millisecond scopes. With the Alpha frame that makes four
    // frames of 2 + 1 + 1 + 1 = 5 ms, and six Beta scopes of 3 ms together, as the whole-history
    // report shows.
    for (int frame = 0; frame < 3; ++frame)
    {
        Scope("Beta", kMs / 2);
        Scope("Beta", kMs / 2);
        Profiler::ProcessAnalyzers();
    }
    // Show(3): the fourth most recent frame.
    EXPECT_EQ(Profiler::BuildReport(3, 0), thread + "-Frame: 2.00 (1)\n-Alpha: 2.00 (1)\n");
    // Show(0): the last frame, sorted by total time.
    EXPECT_EQ(Profiler::BuildReport(0, 0), thread + "-Frame: 1.00 (1)\n-Beta: 1.00 (2)\n");
    // Show(): everything stored.
    EXPECT_EQ(Profiler::BuildReport(-1, 0), thread + "-Frame: 5.00 (4)\n-Beta: 3.00 (6)\n-Alpha: 2.00 (1)\n");
    // Show(2, 5): a second argument above the first reports nothing.
    EXPECT_EQ(Profiler::BuildReport(2, 5), "");
}

TEST_F(ProfilerTest, ShowWritesInformationLines)
{
    Scope("Alpha", 2 * kMs);
    Profiler::ProcessAnalyzers();
    ScopedPluginTree tree;
    auto* profiler = tree.Create<Profiler>();
    ASSERT_NE(profiler, nullptr);
    // The script function can be called by name once registration is closed, so this comes after
    // the plugin is created and before the call.
    Scriptable::CloseRegistration();
    LogCapture console{LogCapture::Levels::AsSet};
    // The threshold outlives the test, so it is saved here and put back right after the call,
    // before an assertion can leave the function early.
    const LogLevel threshold = GetLogThreshold();
    SetLogThreshold(kLogInfo);
    const SValue args[] = {SValue::FromInt(0)};
    const SValue result = Scriptable::CallFunction(profiler, "Show", 1, args);
    SetLogThreshold(threshold);
    EXPECT_EQ(result.ToInt(), 0);
    // The log receives lines without their line break, so the one at the end of the heading is cut
    // off.
    const std::string header = thread.substr(0, thread.size() - 1);
    ASSERT_EQ(console.Lines().size(), 3u);
    EXPECT_EQ(console.Lines()[0], "Info: " + header);
    EXPECT_EQ(console.Lines()[1], "Info: -Frame: 2.00 (1)");
    EXPECT_EQ(console.Lines()[2], "Info: -Alpha: 2.00 (1)");
    EXPECT_EQ(console.Colours()[0], kColourInfo);
}

TEST_F(ProfilerTest, ReportKeepsTheTwentyFiveLongestEntries)
{
    // Lengths run from 0.01 to 0.30 ms, each different, so the order by total time has no ties
    // among the scopes.
    for (int i = 1; i <= 30; ++i)
        Scope(("Scope" + std::to_string(i)).c_str(), uint64_t(i) * kMs / 100);
    Profiler::ProcessAnalyzers();
    const std::string report = Profiler::BuildReport(0, 0);
    // One heading line plus 25 entries. The frame itself, 4.65 ms long, takes one of the places,
    // which leaves 24 for Scope30 down to Scope7.
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1 + 25);
    EXPECT_NE(report.find("-Scope30: 0.30 (1)\n"), std::string::npos);
    EXPECT_EQ(report.find("-Scope5:"), std::string::npos);
}

TEST_F(ProfilerTest, OtherThreadsReportUnderTheirOwnHeadingWithTranslatedNames)
{
    std::atomic<uint32_t> workerIndex{0};
    std::atomic<uint32_t> idleIndex{0};
    std::thread worker(
        [&]
        {
            // Registers names in another order, so its ids differ from this thread's.
            Profiler::Analyzer* own = Profiler::GetThreadData();
            workerIndex = own->GetThreadIndex();
            KS_PROFILE_SCOPE("WorkerOnly");
            // The scope closes when the lambda returns, after this step, so it lasts exactly 1.00
            // ms.
            g_Now += kMs;
        });
    worker.join();
    std::thread idle([&] { idleIndex = Profiler::GetThreadData()->GetThreadIndex(); });
    idle.join();
    // Both threads have ended by now, and their analyzers are still processed and reported from
    // this one.
    Profiler::ProcessAnalyzers();
    const std::string report = Profiler::BuildReport(0, 0);
    EXPECT_NE(report.find("--- Thread " + std::to_string(workerIndex) + " ---\n"), std::string::npos)
        << report;
    EXPECT_NE(report.find("-WorkerOnly: 1.00 (1)\n"), std::string::npos) << report;
    // A thread with only its frame entry is left out.
    EXPECT_EQ(report.find("--- Thread " + std::to_string(idleIndex) + " ---"), std::string::npos) << report;
}

TEST_F(ProfilerTest, HistoryKeepsSixHundredFrames)
{
    Scope("First", kMs);
    Profiler::ProcessAnalyzers();
    // Starts at 1 because the frame with First is already stored. After 599 empty frames it is the
    // oldest, at offset 599, and one more frame takes its place.
    for (uint32_t frame = 1; frame < Profiler::kHistoryFrames; ++frame)
        Profiler::ProcessAnalyzers();
    EXPECT_NE(Stats(599, "First"), nullptr);
    Profiler::ProcessAnalyzers();
    EXPECT_EQ(Stats(599, "First"), nullptr); // overwritten
}

// A display that keeps what the profiler hands it (the GUI's view is tested with the GUI).
struct RecordingView : IProfilerView
{
    // Static, because the profiler gets its view from the factory and the tests read the
    // recordings without holding that instance. SetUp has to reset what an earlier test left
    // behind.
    static inline std::vector<float> s_Frames;
    static inline PluginNode* s_Font = nullptr;
    static inline bool s_Shown = false;

    void ToggleShown() override { s_Shown = !s_Shown; }
    bool IsShown() const override { return s_Shown; }
    void AddFrame(float milliseconds, PluginNode* font) override
    {
        s_Frames.push_back(milliseconds);
        s_Font = font;
    }
    static std::unique_ptr<IProfilerView> Make() { return std::make_unique<RecordingView>(); }
};

class ProfilerPluginTest : public PluginTreeFixture
{
protected:
    void SetUp() override
    {
        PluginTreeFixture::SetUp();
        g_Now = 1000;
        Profiler::SetClock(&FixedClock);
        Profiler::ClearForTests();
        RecordingView::s_Frames.clear();
        RecordingView::s_Shown = false;
        // The factory is set before the profiler plugin exists, so it is in place whenever the
        // plugin asks for its view.
        Profiler::SetViewFactory(&RecordingView::Make);
        input = CreatePlugin<Input>(root);
        profiler = CreatePlugin<Profiler>(root);
        Scriptable::CloseRegistration();
        // The broadcasts follow the engine's order: register, init, then the call that tells each
        // plugin the others are ready.
        root->onRegister();
        root->onInit();
        root->onAllPluginsInit();
    }
    void TearDown() override
    {
        root->onPreUninit();
        root->onUninit();
        PluginTreeFixture::TearDown();
        // Clock and factory are withdrawn after the tree's teardown, so they stay valid while the
        // plugins shut down.
        Profiler::SetClock(nullptr);
        Profiler::SetViewFactory(nullptr);
    }
    // Passes the event to Input as the window would. Tests follow it with input->Update(), and the
    // profiler acts on the key in its own next Update.
    void Press(int key, bool down)
    {
        Platform::WindowEvent e;
        e.type = down ? Platform::WindowEventType::KeyDown : Platform::WindowEventType::KeyUp;
        e.key = key;
        InputTestAccess::WindowHook(*input, e);
    }

    Input* input = nullptr;
    Profiler* profiler = nullptr;
};

TEST_F(ProfilerPluginTest, IsTheProfilerPluginWithShow)
{
    EXPECT_STREQ(profiler->GetDescription(), "ProfilerBase");
    EXPECT_EQ(profiler->GetPluginKind(), kPluginKindLifecycle);
    EXPECT_EQ(Profiler::GetInstance(), profiler);
    const Scriptable::Function* show = Scriptable::FindFunction(profiler, "Show");
    ASSERT_NE(show, nullptr);
    EXPECT_EQ(show->argumentCount, 2u);
}

TEST_F(ProfilerPluginTest, NotCapturingKeepsNothing)
{
    Profiler::Analyzer* main = Profiler::GetThreadData();
    {
        KS_PROFILE_SCOPE("Ignored");
    }
    profiler->Update();
    // Update still closed the frame: the scope's samples are gone, and the one left is the begin
    // of the next frame.
    EXPECT_EQ(main->GetSampleCount(), 1u);
    EXPECT_TRUE(main->GetHistoryFrame(0).empty());
}

TEST_F(ProfilerPluginTest, ControlF9CapturesOneFrameAndPlotsIt)
{
    Profiler::Analyzer* main = Profiler::GetThreadData();
    // This key stays down to the end of the test, so the second toggle needs just the other key
    // released and pressed again.
    Press(17, true);
    Press(120, true);
    input->Update();
    // Moves the clock outside the scope: the frame lasts 4 ms while Captured itself is reported as
    // 0.00.
    g_Now += 4 * kMs;
    {
        KS_PROFILE_SCOPE("Captured");
    }
    profiler->Update(); // capturing goes on and this frame is processed
    EXPECT_TRUE(profiler->IsCapturing());
    ASSERT_EQ(RecordingView::s_Frames.size(), 1u);
    EXPECT_FLOAT_EQ(RecordingView::s_Frames[0], 4.0f);

    Press(120, false);
    // Input has to see the release before the next press, otherwise the key would count as still
    // held and not as newly pressed.
    input->Update();
    Press(120, true);
    input->Update();
    {
        KS_PROFILE_SCOPE("NotCaptured");
    }
    profiler->Update(); // capturing goes off before this frame: it is dropped
    EXPECT_FALSE(profiler->IsCapturing());
    EXPECT_EQ(RecordingView::s_Frames.size(), 1u);

    // Exactly one frame stored.
    EXPECT_FALSE(main->GetHistoryFrame(0).empty());
    EXPECT_TRUE(main->GetHistoryFrame(1).empty());
    const std::string report = Profiler::BuildReport(-1, 0);
    EXPECT_NE(report.find("-Captured: 0.00 (1)"), std::string::npos) << report;
    EXPECT_EQ(report.find("NotCaptured"), std::string::npos) << report;
}

TEST_F(ProfilerPluginTest, ControlF11TogglesTheDisplayAndCapturedFramesCarryTheWatchedFont)
{
    ASSERT_NE(profiler->GetView(), nullptr);
    EXPECT_FALSE(profiler->IsDisplayShown());
    Press(17, true);
    Press(122, true);
    input->Update();
    profiler->Update();
    EXPECT_TRUE(profiler->IsDisplayShown());
    Press(122, false);
    input->Update();
    Press(122, true);
    input->Update();
    profiler->Update();
    EXPECT_FALSE(profiler->IsDisplayShown());
    // Showing the display is not enough to receive frames; capturing decides that.
    EXPECT_TRUE(RecordingView::s_Frames.empty()); // not capturing

    profiler->SetWatchedNode(input);
    // Set directly, capturing already holds for the next Update, so one call delivers a frame.
    profiler->SetCapturing(true);
    profiler->Update();
    ASSERT_EQ(RecordingView::s_Frames.size(), 1u);
    EXPECT_EQ(RecordingView::s_Font, input);
    // Taken back before the tree goes down, so the profiler does not keep pointing at the node.
    profiler->SetWatchedNode(nullptr);
}

} // namespace Keystone::Test
