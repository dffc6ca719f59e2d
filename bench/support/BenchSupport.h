// What every benchmark program shares: a main that runs the registered benchmarks and then checks
// each limit the program states, printing the figure beside its limit, and exits non-zero when one
// is missed; and a timer for the pairs whose two sides must be measured side by side.
//
// Every figure is a median over repetitions (at least kMinRepetitions of every benchmark a limit
// reads; a limit with fewer counts as missed), never the fastest one: on a shared machine the
// fastest repetition is a lucky one, and the median of each side is what the next run gives
// again. Times are processor time of the measuring thread, unless the benchmark times itself
// (UseManualTime) or asks for wall time (UseRealTime), where work of other threads counts.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <type_traits>
#include <vector>

namespace KeystoneBench
{

// The fewest repetitions a checked benchmark runs.
inline constexpr int kMinRepetitions = 5;

// ours / baseline, from the median time per iteration of each.
struct Ratio
{
    std::string label;
    std::string ours;     // benchmark name of our path
    std::string baseline; // benchmark name of the baseline
    double limit = 0.0;   // the ratio the path must not exceed
};

// A stated time: the median time per iteration of one benchmark, in milliseconds.
struct TimeBudget
{
    std::string label;
    std::string benchmark;
    double milliseconds = 0.0;
};

// A figure a benchmark measures itself and reports as a counter (a ratio of two paths timed in
// the same repetition, see MeasurePair): the median of the counter over the repetitions.
struct CounterLimit
{
    std::string label;
    std::string benchmark;
    std::string counter;
    double limit = 0.0;
    std::string unit = "x";
};

// A per-frame budget of a benchmark whose iterations are frames (it reports FrameTimes): the
// 95th percentile of its frames is checked, so that a search every sixth frame or a spike of
// spawns is seen; the median frame beside it, checked too when medianMs is above 0; the worst
// frame printed. Each figure is the median over the repetitions of that repetition's figure.
struct FrameBudget
{
    std::string label;
    std::string benchmark;
    double p95Ms = 0.0;
    double medianMs = 0.0;
};

// A time printed beside the limits for reading, not checked: the median time per iteration of
// one benchmark, in milliseconds (a figure a limit is not set on, shown next to the one it is).
struct TimeFigure
{
    std::string label;
    std::string benchmark;
};

// What a program checks; give the kinds it has by name ({.ratios = {...}, .budgets = {...}}).
//
// Work done: a side that skips work looks fast. A benchmark on either side of a Ratio may report
// the counter kWork (what it did: items found, records written, path cost), and a pair timed in
// one benchmark the counters kOursWork and kBaselineWork; when they are reported, the check fails
// where our side did less than its baseline (medians over the repetitions).
struct Limits
{
    std::vector<Ratio> ratios = {};
    std::vector<TimeBudget> budgets = {};
    std::vector<CounterLimit> counters = {};
    std::vector<FrameBudget> frames = {};
    std::vector<TimeFigure> figures = {};
};

inline constexpr const char* kWork = "work";
inline constexpr const char* kOursWork = "ours_work";
inline constexpr const char* kBaselineWork = "baseline_work";

// Runs the benchmarks given on the command line (all by default), prints every limit with its
// median figure and answers the process exit status: 1 when a limit is missed (or could not be
// measured), 0 otherwise. A limit whose benchmarks a --benchmark_filter left out is skipped.
int RunAndReport(int argc, char** argv, const Limits& limits);

// Processor time of the calling thread, in seconds.
inline double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The times of the frames of one repetition: Report leaves the counters "median_ms", "p95_ms"
// and "worst_ms" (FrameBudget reads them). A pair of tiny sides runs millions of iterations: the
// first kMaxFrames are kept.
class FrameTimes
{
public:
    static constexpr std::size_t kMaxFrames = std::size_t(1) << 20;
    void Add(double seconds)
    {
        if (m_Seconds.size() < kMaxFrames)
            m_Seconds.push_back(seconds);
    }
    void Report(benchmark::State& state) const;

private:
    std::vector<double> m_Seconds;
};

// Runs one frame an iteration, timed on the calling thread's clock (give the benchmark
// UseManualTime), and reports the frames' figures (FrameTimes) for a FrameBudget.
template <class Frame>
void MeasureFrames(benchmark::State& state, Frame&& frame)
{
    FrameTimes frames;
    for (auto _ : state)
    {
        const double start = ThreadSeconds();
        frame();
        const double spent = ThreadSeconds() - start;
        state.SetIterationTime(spent);
        frames.Add(spent);
    }
    frames.Report(state);
}

// Processor time of the whole process (every thread), in seconds: for a side that hands work to
// other threads (loaders, an audio thread).
inline double ProcessSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The two sides of a ratio measured in the same repetition: each adds its seconds, and Report
// leaves the counters "ratio" (ours / baseline over the repetition) and each side's
// nanoseconds per iteration.
class PairTotals
{
public:
    void Add(double oursSeconds, double baselineSeconds)
    {
        m_Ours += oursSeconds;
        m_Baseline += baselineSeconds;
    }
    void Report(benchmark::State& state) const
    {
        const double iterations = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
        state.counters["ratio"] = m_Baseline > 0.0 ? m_Ours / m_Baseline : 0.0;
        state.counters["ours_ns"] = m_Ours / iterations * 1e9;
        state.counters["baseline_ns"] = m_Baseline / iterations * 1e9;
    }

private:
    double m_Ours = 0.0;
    double m_Baseline = 0.0;
};

// Times our path and its baseline one after the other in every iteration (their order swapping
// each time), so that both sides of the ratio see the same machine: a neighbour's build that
// slows one slows the other. The iteration time is our side's (use UseManualTime); the counters
// are PairTotals' and FrameTimes' of our side. A side with untimed preparations times itself:
// its callable answers the seconds it measured.
template <class Ours, class Baseline>
void MeasurePair(benchmark::State& state, Ours&& ours, Baseline&& baseline)
{
    auto timed = [](auto& side)
    {
        if constexpr (std::is_same_v<std::invoke_result_t<decltype(side)>, double>)
            return side();
        else
        {
            const double start = ThreadSeconds();
            side();
            return ThreadSeconds() - start;
        }
    };
    PairTotals totals;
    FrameTimes frames;
    bool oursFirst = true;
    for (auto _ : state)
    {
        double oursSpent = 0.0, baselineSpent = 0.0;
        if (oursFirst)
        {
            oursSpent = timed(ours);
            baselineSpent = timed(baseline);
        }
        else
        {
            baselineSpent = timed(baseline);
            oursSpent = timed(ours);
        }
        state.SetIterationTime(oursSpent);
        totals.Add(oursSpent, baselineSpent);
        frames.Add(oursSpent);
        oursFirst = !oursFirst;
    }
    totals.Report(state);
    frames.Report(state);
}

} // namespace KeystoneBench
