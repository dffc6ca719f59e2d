#include "bench/support/BenchSupport.h"

#include <algorithm>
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
    bool failed = false;
};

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
            if (run.run_type != Run::RT_Iteration)
                continue;
            Samples& samples = m_Samples[run.run_name.function_name];
            if (run.error_occurred || run.iterations == 0)
            {
                samples.failed = true;
                continue;
            }
            // Processor time of the measuring thread (the machine is shared), unless the
            // benchmark measures its own time or asks for wall time.
            const double total =
                run.run_name.time_type.empty() ? run.cpu_accumulated_time : run.real_accumulated_time;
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
        const bool met = value <= limit;
        m_Missed += met ? 0 : 1;
        std::printf("%-66s %9.3f%s %4s %.3g%s %3zu%s\n", label.c_str(), value, unit, "<=", limit, unit, runs,
                    met ? "" : "  MISSED");
    }

    int Checked() const { return m_Checked; }
    int Missed() const { return m_Missed; }

private:
    const MedianReporter& m_Reporter;
    bool m_All;
    int m_Checked = 0;
    int m_Missed = 0;
};

} // namespace

int RunAndReport(int argc, char** argv, const Limits& limits)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const std::string filter = benchmark::GetBenchmarkFilter();
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    Checker checker(reporter, filter.empty() || filter == "." || filter == "all");
    std::printf("\n%-66s %10s %8s %4s\n", "limit (medians of the repetitions)", "measured", "limit", "runs");
    for (const Ratio& ratio : limits.ratios)
    {
        std::string problem;
        const Samples* ours = checker.Usable(ratio.ours, problem);
        const Samples* baseline = ours ? checker.Usable(ratio.baseline, problem) : nullptr;
        const bool have = ours && baseline && Median(baseline->seconds) > 0.0;
        if (ours && baseline && !have)
            problem = ratio.baseline + " took no time";
        const double value = have ? Median(ours->seconds) / Median(baseline->seconds) : 0.0;
        checker.Line(ratio.label, value, "x", ratio.limit,
                     have ? std::min(ours->seconds.size(), baseline->seconds.size()) : 0, problem, have);
    }
    for (const TimeBudget& budget : limits.budgets)
    {
        std::string problem;
        const Samples* samples = checker.Usable(budget.benchmark, problem);
        const double value = samples ? Median(samples->seconds) * 1000.0 : 0.0;
        checker.Line(budget.label, value, "ms", budget.milliseconds, samples ? samples->seconds.size() : 0,
                     problem, samples != nullptr);
    }
    for (const CounterLimit& limit : limits.counters)
    {
        std::string problem;
        const Samples* samples = checker.Usable(limit.benchmark, problem);
        const std::vector<double>* values = nullptr;
        if (samples)
        {
            auto found = samples->counters.find(limit.counter);
            if (found == samples->counters.end() || found->second.size() < samples->seconds.size())
                problem = limit.benchmark + " reported no counter " + limit.counter;
            else
                values = &found->second;
        }
        checker.Line(limit.label, values ? Median(*values) : 0.0, "x", limit.limit,
                     values ? values->size() : 0, problem, values != nullptr);
    }
    std::printf("%d limit(s) checked, %d missed\n", checker.Checked(), checker.Missed());
    std::fflush(stdout);
    return checker.Missed() == 0 ? 0 : 1;
}

} // namespace KeystoneBench
