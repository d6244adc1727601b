#pragma once
// The console reporter of the benchmarks that print their figures as ratios
// to a baseline of the same run: it keeps each run's adjusted real time by
// benchmark name, in the time unit the benchmark reports.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace orv::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace orv::bench
