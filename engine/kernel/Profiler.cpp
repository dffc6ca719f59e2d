/*
 * Measures how long named scopes take on each thread and reports the times per frame. A scope
 * records a begin and an end sample in its thread's analyzer; once a frame Update either folds the
 * samples of all threads into statistics and a ring of past frames, or, when not capturing, throws
 * them away. Reports sum frames from that ring and translate each thread's name ids into those of
 * the first thread. One lock guards the samples, names and history, and it is taken again inside
 * calls that already hold it, so it must be re-entrant.
 */
#include "engine/kernel/Profiler.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <memory>

#include "engine/kernel/Format.h"
#include "engine/kernel/Input.h"
#include "engine/kernel/Lock.h"
#include "engine/kernel/Log.h"

namespace Keystone
{

namespace
{

constexpr int32_t kKeyControl = 17;
constexpr int32_t kKeyF9 = 120;
constexpr int32_t kKeyF11 = 122;

// One thread's analyzer with the name table its ids index.
struct ThreadRecord
{
    Profiler::Analyzer analyzer;
    std::map<std::string, int32_t> nameIds;
    std::vector<std::string> names;
};

// The profiler lock guards the thread table, every record and every analyzer. Records live
// until the process ends (threads cache pointers and ids into them), so the table is never
// destroyed, not even by the static destructors.
ICriticalSection& ProfilerLock()
{
    static auto* lock = new ICriticalSection();
    return *lock;
}

std::vector<ThreadRecord*>& ThreadTable()
{
    static auto* table = new std::vector<ThreadRecord*>();
    return *table;
}

thread_local Profiler::Analyzer* t_Analyzer = nullptr;

uint64_t MonotonicNanoseconds()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The sum is in one unit only while kTicksPerSecond is a billion, as tv_nsec counts
    // nanoseconds.
    return static_cast<uint64_t>(now.tv_sec) * Profiler::kTicksPerSecond + static_cast<uint64_t>(now.tv_nsec);
}

std::atomic<Profiler::Clock> g_Clock{&MonotonicNanoseconds};
std::atomic<Profiler::ViewFactory> g_ViewFactory{nullptr};

ThreadRecord& RecordOf(const Profiler::Analyzer* analyzer)
{
    return *ThreadTable()[analyzer->GetThreadIndex()];
}

void AddSample(std::vector<Profiler::Sample>& samples, int32_t nameId, int32_t groupId, int32_t kind)
{
    samples.push_back(Profiler::Sample{nameId, groupId, g_Clock.load()(), kind});
}

double Milliseconds(uint64_t ticks)
{
    return static_cast<double>(ticks) * 1000.0 / static_cast<double>(Profiler::kTicksPerSecond);
}

// Adds one history frame of a thread into the result, under the first thread's ids.
void Accumulate(Profiler::StatsMap& result, uint32_t thread, uint32_t offset)
{
    std::vector<ThreadRecord*>& table = ThreadTable();
    ThreadRecord& record = *table[thread];
    Profiler::Analyzer* first = &table[0]->analyzer;
    for (const auto& [key, stats] : record.analyzer.GetHistoryFrame(offset))
    {
        Profiler::StatsKey translated = key;
        if (thread != 0)
        {
            // Ids are per thread: a name that is 5 here may be 3 in the first thread. GetNameID
            // can grow the first thread's names, but not the vector these texts are read from, as
            // this is another thread's record.
            translated.first = Profiler::GetNameID(first, record.names[key.first].c_str());
            translated.second = Profiler::GetNameID(first, record.names[key.second].c_str());
        }
        Profiler::SampleStats& sum = result[translated];
        sum.nameId = translated.first;
        sum.groupId = translated.second;
        sum.count += stats.count;
        sum.totalTicks += stats.totalTicks;
    }
}

void AccumulateRange(Profiler::StatsMap& result, uint32_t thread, int32_t first, int32_t last)
{
    const int32_t limit = static_cast<int32_t>(Profiler::kHistoryFrames) - 1;
    // Both ends are included. An offset outside the ring is moved to the nearest valid one, so -1
    // reads the newest frame.
    for (int32_t frame = first; frame <= last; ++frame)
        Accumulate(result, thread, static_cast<uint32_t>(std::clamp(frame, 0, limit)));
}

std::string ThreadText(const Profiler::StatsMap& stats)
{
    // With one entry at most, such as just the frame span, there is nothing to break down, and
    // BuildReport leaves out the thread's heading too.
    if (stats.size() <= 1)
        return std::string();
    std::vector<const Profiler::SampleStats*> entries;
    for (const auto& entry : stats)
        entries.push_back(&entry.second);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Profiler::SampleStats* a, const Profiler::SampleStats* b)
                     { return a->totalTicks > b->totalTicks; });
    if (entries.size() > Profiler::kReportEntries)
        entries.resize(Profiler::kReportEntries);
    // The translated ids are the first thread's, so its name list gives the texts.
    const std::vector<std::string>& names = ThreadTable()[0]->names;
    std::string text;
    for (const Profiler::SampleStats* entry : entries)
        text += Format("-%s: %.2f (%i)\n", names[entry->nameId].c_str(), Milliseconds(entry->totalTicks),
                       entry->count);
    return text;
}

// Pairs every end sample with its begin sample and adds the spans into the statistics.
void CollectSpans(Profiler::StatsMap& current, const std::vector<Profiler::Sample>& samples)
{
    for (std::size_t i = 0; i < samples.size(); ++i)
    {
        // An end that finds no begin, as when the begin was cleared with the previous frame, is
        // dropped.
        const Profiler::Sample& end = samples[i];
        if (end.kind != Profiler::SAMPLE_END)
            continue;
        // The nearest earlier begin of the same scope; a recursive scope's outer end thus pairs
        // with the inner begin as well.
        for (std::size_t j = i; j-- > 0;)
        {
            // For a scope nested in itself with begins at 10 and 20 and ends at 30 and 50, the
            // spans are 10 and 30, so the total is 40 over two calls.
            const Profiler::Sample& begin = samples[j];
            if (begin.kind != Profiler::SAMPLE_BEGIN || begin.nameId != end.nameId ||
                begin.groupId != end.groupId)
                continue;
            if (begin.time != 0)
            {
                // A clock that went back, for example after SetClock, gives 0 instead of a huge
                // unsigned difference.
                const uint64_t span = end.time >= begin.time ? end.time - begin.time : 0;
                Profiler::SampleStats& stats = current[{end.nameId, end.groupId}];
                stats.nameId = end.nameId;
                stats.groupId = end.groupId;
                stats.count += 1;
                stats.totalTicks += span;
                stats.minTicks = std::min(stats.minTicks, span);
                stats.maxTicks = std::max(stats.maxTicks, span);
            }
            break;
        }
    }
}

} // namespace

const Profiler::StatsMap& Profiler::Analyzer::GetHistoryFrame(uint32_t offset) const
{
    offset = std::min(offset, kHistoryFrames - 1);
    // Offset 0 is the newest frame. m_Head is the slot written next, so with m_Head at 3 it reads
    // slot 2, and with m_Head at 0 the last slot. Adding kHistoryFrames before subtracting keeps
    // the unsigned value from wrapping.
    return m_History[(m_Head + kHistoryFrames - offset - 1) % kHistoryFrames];
}

Profiler::Profiler() = default;

Profiler::~Profiler()
{
    if (m_WatchedNode != nullptr)
        ReleaseNode(m_WatchedNode);
}

Profiler::Analyzer* Profiler::GetThreadData()
{
    if (t_Analyzer != nullptr)
        return t_Analyzer;
    ScopedLock guard(ProfilerLock());
    auto* record = new ThreadRecord();
    Analyzer* analyzer = &record->analyzer;
    // The index is the record's place in the table, so it is taken just before the push, and both
    // must precede GetNameID, which finds the record through it.
    analyzer->m_ThreadIndex = static_cast<uint32_t>(ThreadTable().size());
    ThreadTable().push_back(record);
    analyzer->m_Samples.reserve(1024);
    analyzer->m_FrameNameId = GetNameID(analyzer, "Frame");
    analyzer->m_AnalyzerNameId = GetNameID(analyzer, "ANALYZER");
    BeginSample(analyzer, analyzer->m_FrameNameId, analyzer->m_AnalyzerNameId);
    t_Analyzer = analyzer;
    return analyzer;
}

int32_t Profiler::GetNameID(Analyzer* analyzer, const char* name)
{
    ScopedLock guard(ProfilerLock());
    ThreadRecord& record = RecordOf(analyzer);
    auto found = record.nameIds.find(name);
    if (found != record.nameIds.end())
        return found->second;
    // The id is the name's position in names, so the list and the map must grow together. Each
    // thread starts with "Frame" as 0 and "ANALYZER" as 1.
    const auto id = static_cast<int32_t>(record.names.size());
    record.names.emplace_back(name);
    record.nameIds.emplace(name, id);
    return id;
}

void Profiler::BeginSample(Analyzer* analyzer, int32_t nameId, int32_t groupId)
{
    ScopedLock guard(ProfilerLock());
    // The clock is read under the lock, so samples stay in time order although the thread running
    // Update also adds to other threads' analyzers.
    AddSample(analyzer->m_Samples, nameId, groupId, SAMPLE_BEGIN);
}

void Profiler::EndSample(Analyzer* analyzer, int32_t nameId, int32_t groupId)
{
    ScopedLock guard(ProfilerLock());
    AddSample(analyzer->m_Samples, nameId, groupId, SAMPLE_END);
}

void Profiler::SetClock(Clock clock)
{
    g_Clock.store(clock != nullptr ? clock : &MonotonicNanoseconds);
}

// Ends the current frame of every thread at the moment of the call. The frame span must end before
// the samples are collected, or it would be missing from the statistics, and the next one must
// begin after they are cleared. A scope open across the call loses its begin sample.
void Profiler::ProcessAnalyzers()
{
    ScopedLock guard(ProfilerLock());
    for (ThreadRecord* record : ThreadTable())
    {
        Analyzer& analyzer = record->analyzer;
        EndSample(&analyzer, analyzer.m_FrameNameId, analyzer.m_AnalyzerNameId);
        analyzer.m_Current.clear();
        CollectSpans(analyzer.m_Current, analyzer.m_Samples);
        analyzer.m_Samples.clear();
        analyzer.m_History[analyzer.m_Head] = analyzer.m_Current;
        analyzer.m_Head = (analyzer.m_Head + 1) % kHistoryFrames;
        BeginSample(&analyzer, analyzer.m_FrameNameId, analyzer.m_AnalyzerNameId);
    }
}

// Keeps the sample lists from growing while nothing is captured. The history is left alone, so
// frames captured earlier can still be shown.
void Profiler::RestartAnalyzers()
{
    ScopedLock guard(ProfilerLock());
    for (ThreadRecord* record : ThreadTable())
    {
        Analyzer& analyzer = record->analyzer;
        analyzer.m_Samples.clear(); // keeps its capacity
        BeginSample(&analyzer, analyzer.m_FrameNameId, analyzer.m_AnalyzerNameId);
    }
}

void Profiler::ClearForTests()
{
    ScopedLock guard(ProfilerLock());
    for (ThreadRecord* record : ThreadTable())
    {
        Analyzer& analyzer = record->analyzer;
        analyzer.m_Samples.clear();
        analyzer.m_Current.clear();
        for (StatsMap& frame : analyzer.m_History)
            frame.clear();
        analyzer.m_Head = 0;
        BeginSample(&analyzer, analyzer.m_FrameNameId, analyzer.m_AnalyzerNameId);
    }
}

const ICriticalSection& Profiler::GetLock()
{
    return ProfilerLock();
}

std::size_t Profiler::GetNameCount()
{
    ScopedLock guard(ProfilerLock());
    std::size_t count = 0;
    for (const ThreadRecord* record : ThreadTable())
        count += record->names.size();
    return count;
}

std::string Profiler::BuildReport(int32_t first, int32_t second)
{
    ScopedLock guard(ProfilerLock());
    const std::size_t threads = ThreadTable().size();
    std::vector<StatsMap> collected(threads);
    // The larger argument decides: 5 and 2 give last 5 and report frame 5 alone, while the
    // defaults -1 and 0 give last 0 and take the branch for the whole history.
    const int32_t last = std::max(first, second);
    for (uint32_t t = 0; t < threads; ++t)
    {
        if (last == first)
        {
            AccumulateRange(collected[t], t, first, first);
        }
        else if (first == -1)
        {
            // The whole history ("Show" without arguments).
            AccumulateRange(collected[t], t, static_cast<int32_t>(kHistoryFrames) - 1, last);
            AccumulateRange(collected[t], t, 0, static_cast<int32_t>(kHistoryFrames) - 1);
        }
        // A second argument above a non-negative first reports nothing.
    }
    std::string report;
    for (std::size_t i = 0; i < collected.size(); ++i)
    {
        const std::string text = ThreadText(collected[i]);
        if (!text.empty())
            report += Format("--- Thread %i ---\n", static_cast<int32_t>(i)) + text;
    }
    return report;
}

void Profiler::Declare(const char* key)
{
    PluginNode::Declare(key);
    Declarator<Profiler> d(this, key);
    // Show() reports the whole history.
    d.Func<[](Profiler&, int32_t first, int32_t second) { Show(first, second); }>("Show", "(INT,INT)", "VOID",
                                                                                  Defaults(-1, 0));
}

void Profiler::onInit()
{
    m_Current.Claim();
}

void Profiler::onAllPluginsInit()
{
    // A factory has to be set before this call to be used. Without one there is no view, and the
    // code that uses m_View tests for that.
    if (m_View == nullptr)
        if (ViewFactory factory = g_ViewFactory.load())
            m_View = factory();
    PluginNode::onAllPluginsInit();
}

void Profiler::onPreUninit()
{
    SetWatchedNode(nullptr);
    // The view is an element of the GUI's tree, which goes with the GUI's uninit.
    m_View.reset();
}

void Profiler::SetViewFactory(ViewFactory factory)
{
    g_ViewFactory.store(factory);
}

void Profiler::SetWatchedNode(PluginNode* node)
{
    // This does more than save work: the old node is released before the new one is counted, which
    // for the same node could drop its last reference.
    if (node == m_WatchedNode)
        return;
    if (m_WatchedNode != nullptr)
        ReleaseNode(m_WatchedNode);
    m_WatchedNode = node;
    if (m_WatchedNode != nullptr)
        m_WatchedNode->AddRef();
}

void Profiler::Update()
{
    // The keys are read before the capture test, so switching capture on takes effect at once, and
    // the samples since the last restart make up the first captured frame.
    if (const Input* input = Input::GetInstance(); input != nullptr && input->KeyDown(kKeyControl))
    {
        if (input->KeyPress(kKeyF9))
            m_Capturing = !m_Capturing;
        if (input->KeyPress(kKeyF11) && m_View != nullptr)
            m_View->ToggleShown();
    }
    Analyzer* main = GetThreadData();
    if (!m_Capturing)
    {
        RestartAnalyzers();
        return;
    }
    ProcessAnalyzers();
    uint64_t ticks = 0;
    {
        ScopedLock guard(ProfilerLock());
        auto found = main->m_Current.find({main->m_FrameNameId, main->m_AnalyzerNameId});
        ticks = found != main->m_Current.end() ? found->second.totalTicks : 0;
    }
    if (m_View != nullptr)
        m_View->AddFrame(static_cast<float>(Milliseconds(ticks)), m_WatchedNode);
}

void Profiler::Show(int32_t first, int32_t second)
{
    const std::string report = BuildReport(first, second);
    std::size_t start = 0;
    while (start < report.size())
    {
        // A report ending in a line break leaves start at its size, so no empty line is logged at
        // the end.
        std::size_t end = report.find('\n', start);
        if (end == std::string::npos)
            end = report.size();
        const std::string line = report.substr(start, end - start);
        KS_LOG_BARE_INFO("%s", line.c_str());
        start = end + 1;
    }
}

// The caller's ids array is a cache in which -1 means not looked up yet. Its ids index this
// thread's name table, so the array must not be shared between threads.
ProfileScope::ProfileScope(const char* name, int32_t (&ids)[2]) : m_Analyzer(Profiler::GetThreadData())
{
    if (ids[0] == -1)
        ids[0] = Profiler::GetNameID(m_Analyzer, name);
    if (ids[1] == -1)
        ids[1] = Profiler::GetNameID(m_Analyzer, "");
    m_NameId = ids[0];
    m_GroupId = ids[1];
    Profiler::BeginSample(m_Analyzer, m_NameId, m_GroupId);
}

ProfileScope::~ProfileScope()
{
    // Runs on every way out of the scope, exceptions included, with the analyzer and ids of the
    // begin sample, so that CollectSpans can match the two.
    Profiler::EndSample(m_Analyzer, m_NameId, m_GroupId);
}

} // namespace Keystone
