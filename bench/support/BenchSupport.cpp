#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>

namespace KeystoneBench
{
namespace
{

// The console output as usual, and the fastest time per iteration of every benchmark.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0 || run.error_occurred)
                continue;
            // Processor time of the measuring thread (the machine is shared), unless the
            // benchmark measures its own time (work done by other threads counts there).
            const double perIteration =
                run.run_name.time_type.empty() ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
            const std::string name = run.run_name.function_name;
            auto found = m_fastest.find(name);
            if (found == m_fastest.end() || perIteration < found->second)
                m_fastest[name] = perIteration;
        }
    }

    double Fastest(const std::string& name) const
    {
        auto found = m_fastest.find(name);
        return found == m_fastest.end() ? std::numeric_limits<double>::quiet_NaN() : found->second;
    }

private:
    std::map<std::string, double> m_fastest;
};

} // namespace

int RunAndReport(int argc, char** argv, const std::vector<Ratio>& ratios)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n%-58s %9s %9s\n", "ratio (ours / baseline)", "measured", "target");
    for (const Ratio& ratio : ratios)
    {
        const double ours = reporter.Fastest(ratio.ours);
        const double baseline = reporter.Fastest(ratio.baseline);
        if (!(ours == ours) || !(baseline == baseline) || baseline <= 0.0)
            continue; // filtered out on the command line
        const double value = ours / baseline;
        const bool met = value <= ratio.target;
        std::printf("%-58s %8.2fx %7s%.1fx%s\n", ratio.label.c_str(), value, "<= ", ratio.target,
                    met ? "" : "  MISSED");
    }
    std::fflush(stdout);
    return 0;
}

} // namespace KeystoneBench
