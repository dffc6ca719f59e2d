// What every benchmark program shares: a main that runs the registered benchmarks and then
// prints each pair of ours against its baseline as a ratio, with the ratio the path must stay
// under. Each figure is the fastest repetition of a benchmark (the machine is shared; the
// fastest run is the one least disturbed by others), in processor time of the measuring thread
// unless the benchmark times itself.
#pragma once

#include <string>
#include <vector>

namespace KeystoneBench
{

struct Ratio
{
    std::string label;
    std::string ours;     // benchmark name of our path
    std::string baseline; // benchmark name of the baseline
    double target = 0.0;  // the ratio the path must not exceed
};

// Runs the benchmarks given on the command line (all by default) and prints the ratios;
// answers the process exit status.
int RunAndReport(int argc, char** argv, const std::vector<Ratio>& ratios);

} // namespace KeystoneBench
