/*
 * Runs the registered benchmarks, gathers the figures of each repetition and judges their medians
 * against a table of limits. MedianReporter collects samples by benchmark name while the library
 * prints as usual; RunAndReport then goes through the limits, fetches samples through Checker and
 * prints a line for each outcome. Checker keeps the tally of checks and misses, which decides the
 * exit code. FrameTimes::Report supplies the per-repetition counters that the frame budgets read
 * back by name.
 */
#include "bench/support/BenchSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace KeystoneBench
{
namespace
{

// What the repetitions of one benchmark gave.
struct Samples
{
    std::vector<double> seconds; // per iteration, one a repetition
    std::map<std::string, std::vector<double>> counters;
    // Stays set once any repetition fails, which rules out the whole benchmark.
    bool failed = false;
};

// Takes a copy to sort. Needs at least one value, as an empty list would index before the start.
// {3, 1, 2} gives 2; {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// The console output as usual, and the time per iteration and counters of every repetition.
class MedianReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            // The library also reports aggregate rows such as mean and deviation; counting them as
            // repetitions would distort the median.
            if (run.run_type != Run::RT_Iteration)
                continue;
            // Keyed by the function name alone, without arguments or time modifiers, so variants
            // of one function share an entry.
            Samples& samples = m_Samples[run.run_name.function_name];
            // Zero iterations would also make the division below meaningless.
            if (run.error_occurred || run.iterations == 0)
            {
                samples.failed = true;
                continue;
            }
            // Processor time of the measuring thread (the machine is shared), unless the
            // benchmark measures its own time or asks for wall time.
            const double total =
                run.run_name.time_type.empty() ? run.cpu_accumulated_time : run.real_accumulated_time;
            // The accumulated time covers the whole repetition: 2 s over 1000 iterations gives
            // 0.002 s.
            samples.seconds.push_back(total / double(run.iterations));
            for (const auto& [name, counter] : run.counters)
                samples.counters[name].push_back(counter.value);
        }
    }

    const Samples* Find(const std::string& name) const
    {
        auto found = m_Samples.find(name);
        return found == m_Samples.end() ? nullptr : &found->second;
    }

private:
    std::map<std::string, Samples> m_Samples;
};

// A counter's values over the repetitions; null when the benchmark did not report it in every one.
const std::vector<double>* Counter(const Samples& samples, const std::string& name)
{
    // Fewer values than timed repetitions means that some repetition left the counter out, and a
    // median over the rest would not match the times.
    auto found = samples.counters.find(name);
    return found == samples.counters.end() || found->second.size() < samples.seconds.size() ? nullptr
                                                                                               : &found->second;
}

class Checker
{
public:
    Checker(const MedianReporter& reporter, bool everyBenchmarkRan)
        : m_Reporter(reporter), m_All(everyBenchmarkRan)
    {
    }

    // The samples of a benchmark a limit reads; null (with the reason noted) when they cannot be used.
    const Samples* Usable(const std::string& name, std::string& problem)
    {
        // An empty problem with a null result is the sign for a benchmark left out by the filter;
        // Line prints it as not run. Any other reason turns into a miss.
        const Samples* samples = m_Reporter.Find(name);
        if (!samples)
            problem = m_All ? name + " did not run" : "";
        else if (samples->failed)
            problem = name + " failed";
        else if (samples->seconds.size() < std::size_t(kMinRepetitions))
            problem = name + " ran " + std::to_string(samples->seconds.size()) + " repetitions, fewer than " +
                      std::to_string(kMinRepetitions);
        else
            return samples;
        return nullptr;
    }

    // Prints one line; a problem other than a filtered-out benchmark is a miss.
    void Line(const std::string& label, double value, const char* unit, double limit, std::size_t runs,
              const std::string& problem, bool haveValue)
    {
        // Returns ahead of the tally, so a filtered-out benchmark counts neither as checked nor as
        // missed.
        if (!haveValue && problem.empty())
        {
            std::printf("%-66s %10s\n", label.c_str(), "not run");
            return;
        }
        ++m_Checked;
        if (!haveValue)
        {
            ++m_Missed;
            std::printf("%-66s %10s  MISSED: %s\n", label.c_str(), "-", problem.c_str());
            return;
        }
        // A value equal to the limit passes. A NaN compares false and so counts as a miss.
        const bool met = value <= limit;
        m_Missed += met ? 0 : 1;
        std::printf("%-66s %9.3f%s %4s %.3g%s %3zu%s\n", label.c_str(), value, unit, "<=", limit, unit, runs,
                    met ? "" : "  MISSED");
    }

    // A figure printed for reading, without a limit.
    void Info(const std::string& label, double value, const char* unit, std::size_t runs)
    {
        std::printf("%-66s %9.3f%s %4s %5s %3zu\n", label.c_str(), value, unit, "", "-", runs);
    }

    // Our side's work against the baseline's (see Limits): a miss when ours did less.
    void Work(const std::string& label, const std::vector<double>* ours, const std::vector<double>* baseline)
    {
        // Neither side reports work, so there is nothing to compare and nothing is counted.
        if (ours == nullptr && baseline == nullptr)
            return;
        ++m_Checked;
        if (ours == nullptr || baseline == nullptr || ours->empty() || baseline->empty())
        {
            ++m_Missed;
            std::printf("%-66s %10s  MISSED: only one side reports its work\n", (label + ", work done").c_str(), "-");
            return;
        }
        const double mine = Median(*ours), theirs = Median(*baseline);
        // The baseline must have done something: 0 against 0 is a miss, since a comparison of two
        // idle sides proves nothing.
        const bool met = mine >= theirs && theirs > 0.0;
        m_Missed += met ? 0 : 1;
        std::printf("%-66s %10.6g %4s %.6g %3zu%s\n", (label + ", work done (ours, baseline)").c_str(), mine, ">=",
                    theirs, std::min(ours->size(), baseline->size()),
                    met ? "" : (theirs > 0.0 ? "  MISSED: ours did less" : "  MISSED: the baseline did nothing"));
    }

    int Checked() const { return m_Checked; }
    int Missed() const { return m_Missed; }

private:
    const MedianReporter& m_Reporter;
    bool m_All;
    int m_Checked = 0;
    int m_Missed = 0;
};

// The figure at fraction q (0..1) of the sorted values, by the nearest rank.
double Percentile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    // Ten values at 0.95 give ceil(9.5) = 10, so index 9, the largest. Rank 0 is raised to the
    // first value. The list must not be empty, because size() - 1 would wrap.
    const std::size_t rank = std::size_t(std::ceil(q * double(values.size())));
    return values[std::min(values.size() - 1, rank > 0 ? rank - 1 : 0)];
}

} // namespace

void FrameTimes::Report(benchmark::State& state) const
{
    // With no frames there are no counters, and a frame budget on this benchmark then reports that
    // frame times are missing.
    if (m_Seconds.empty())
        return;
    state.counters["median_ms"] = Median(m_Seconds) * 1000.0;
    state.counters["p95_ms"] = Percentile(m_Seconds, 0.95) * 1000.0;
    state.counters["worst_ms"] = *std::max_element(m_Seconds.begin(), m_Seconds.end()) * 1000.0;
}

// Returns 1 for unknown arguments, before any benchmark runs, or when a limit is missed; otherwise
// 0.
int RunAndReport(int argc, char** argv, const Limits& limits)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const std::string filter = benchmark::GetBenchmarkFilter();
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Only a run without a narrowing filter expects every benchmark to be there; under a filter
    // the absent ones are passed over.
    Checker checker(reporter, filter.empty() || filter == "." || filter == "all");
    std::printf("\n%-66s %10s %8s %4s\n", "limit (medians of the repetitions)", "measured", "limit", "runs");
    for (const Ratio& ratio : limits.ratios)
    {
        std::string problem;
        const Samples* ours = checker.Usable(ratio.ours, problem);
        // The baseline is looked up only when ours is usable, so problem keeps the first reason
        // found.
        const Samples* baseline = ours ? checker.Usable(ratio.baseline, problem) : nullptr;
        // Guards the division below against a baseline whose median time is zero.
        const bool have = ours && baseline && Median(baseline->seconds) > 0.0;
        if (ours && baseline && !have)
            problem = ratio.baseline + " took no time";
        // With medians of 3 ms and 2 ms the ratio is 1.5, which passes a limit of 1.5 or more.
        const double value = have ? Median(ours->seconds) / Median(baseline->seconds) : 0.0;
        checker.Line(ratio.label, value, "x", ratio.limit,
                     have ? std::min(ours->seconds.size(), baseline->seconds.size()) : 0, problem, have);
        // A separate check with its own place in the tally, so one ratio can add two checks and
        // two misses.
        if (ours && baseline)
            checker.Work(ratio.label, Counter(*ours, kWork), Counter(*baseline, kWork));
    }
    for (const TimeBudget& budget : limits.budgets)
    {
        std::string problem;
        const Samples* samples = checker.Usable(budget.benchmark, problem);
        const double value = samples ? Median(samples->seconds) * 1000.0 : 0.0;
        checker.Line(budget.label, value, "ms", budget.milliseconds, samples ? samples->seconds.size() : 0,
                     problem, samples != nullptr);
    }
    for (const TimeFigure& figure : limits.figures)
    {
        std::string problem;
        // Figures have no limit: an unusable one is left out silently and does not affect the exit
        // code.
        if (const Samples* samples = checker.Usable(figure.benchmark, problem))
            checker.Info(figure.label, Median(samples->seconds) * 1000.0, "ms", samples->seconds.size());
    }
    for (const CounterLimit& limit : limits.counters)
    {
        std::string problem;
        const Samples* samples = checker.Usable(limit.benchmark, problem);
        const std::vector<double>* values = nullptr;
        if (samples)
        {
            auto found = samples->counters.find(limit.counter);
            // The same test as in Counter, written out so that the reason can name the counter.
            if (found == samples->counters.end() || found->second.size() < samples->seconds.size())
                problem = limit.benchmark + " reported no counter " + limit.counter;
            else
                values = &found->second;
        }
        checker.Line(limit.label, values ? Median(*values) : 0.0, limit.unit.c_str(), limit.limit,
                     values ? values->size() : 0, problem, values != nullptr);
        // Here both sides' work comes from the one benchmark, under two counter names.
        if (samples)
            checker.Work(limit.label, Counter(*samples, kOursWork), Counter(*samples, kBaselineWork));
    }
    for (const FrameBudget& frame : limits.frames)
    {
        std::string problem;
        const Samples* samples = checker.Usable(frame.benchmark, problem);
        // Each repetition gives its own 95th percentile; the limit is held against the median of
        // those.
        const std::vector<double>* p95 = samples ? Counter(*samples, "p95_ms") : nullptr;
        if (samples && p95 == nullptr)
            problem = frame.benchmark + " reported no frame times";
        checker.Line(frame.label + ", 95th percentile frame", p95 ? Median(*p95) : 0.0, "ms", frame.p95Ms,
                     p95 ? p95->size() : 0, problem, p95 != nullptr);
        // The median and worst lines are skipped too: the missing frame times are already noted
        // above.
        if (p95 == nullptr)
            continue;
        const std::vector<double>* median = Counter(*samples, "median_ms");
        const std::vector<double>* worst = Counter(*samples, "worst_ms");
        // A medianMs of zero or less means no limit, and the figure is then printed for reading
        // only.
        if (median && frame.medianMs > 0.0)
            checker.Line(frame.label + ", median frame", Median(*median), "ms", frame.medianMs, median->size(), "",
                         true);
        else if (median)
            checker.Info(frame.label + ", median frame", Median(*median), "ms", median->size());
        if (worst)
            checker.Info(frame.label + ", worst frame", Median(*worst), "ms", worst->size());
        // The loop over the counter limits has already compared the work of such a benchmark; a
        // second comparison would count the same miss twice.
        const bool workShown = std::any_of(limits.counters.begin(), limits.counters.end(),
                                           [&frame](const CounterLimit& c) { return c.benchmark == frame.benchmark; });
        if (!workShown)
            checker.Work(frame.label, Counter(*samples, kOursWork), Counter(*samples, kBaselineWork));
    }
    std::printf("%d limit(s) checked, %d missed\n", checker.Checked(), checker.Missed());
    std::fflush(stdout);
    return checker.Missed() == 0 ? 0 : 1;
}

} // namespace KeystoneBench
