// Runs benchmarks and prints the ratio lines.
#include "bench/BenchMain.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

namespace norvale::bench {
namespace {

// The console report, plus each run's time per iteration and per item kept by name.
class TCapturingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      // A benchmark may be named in full ("F/iterations:5"), by function and arguments
      // ("F/cross_process:1") or by function alone ("F").
      const auto& n = run.run_name;
      const std::string names[] = {
          n.str(), n.args.empty() ? n.function_name : n.function_name + "/" + n.args,
          n.function_name};
      double ns = run.GetAdjustedRealTime() *
                  benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                  benchmark::GetTimeUnitMultiplier(run.time_unit);
      auto items = run.counters.find("items_per_second");
      for (const std::string& name : names) {
        TimePerIteration.emplace(name, ns);
        if (items != run.counters.end() && items->second.value > 0) {
          TimePerItem.emplace(name, 1e9 / items->second.value);
        }
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> TimePerIteration;
  std::map<std::string, double> TimePerItem;
};

}  // namespace

int RunWithRatios(int argc, char** argv, const std::vector<TRatio>& ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TCapturingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& ratio : ratios) {
    double value;
    if (ratio.Peer.empty()) {
      auto it = reporter.TimePerItem.find(ratio.Benchmark);
      if (it == reporter.TimePerItem.end()) continue;  // filtered out of this run
      value = it->second;
    } else {
      auto a = reporter.TimePerIteration.find(ratio.Benchmark);
      auto b = reporter.TimePerIteration.find(ratio.Peer);
      if (a == reporter.TimePerIteration.end() || b == reporter.TimePerIteration.end()) continue;
      value = a->second / b->second;
    }
    std::printf("RATIO %s = %.3g (bar <= %g)\n", ratio.What.c_str(), value, ratio.Bar);
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace norvale::bench
