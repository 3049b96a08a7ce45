// Runs benchmarks and prints the ratio lines.
#include "bench/BenchMain.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace norvale::bench {
namespace {

double Find(const std::map<std::string, double>& times, const std::string& name) {
  auto it = times.find(name);
  return it == times.end() ? 0 : it->second;
}

void KeepFastest(std::map<std::string, double>& times, const std::string& name, double ns) {
  auto [it, fresh] = times.emplace(name, ns);
  if (!fresh) it->second = std::min(it->second, ns);
}

}  // namespace

TBenchReporter::TBenchReporter()
    : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

void TBenchReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const auto& run : runs) {
    if (run.run_type != Run::RT_Iteration || run.iterations == 0 || run.error_occurred) continue;
    const auto& n = run.run_name;
    const std::string names[] = {n.str(),
                                 n.args.empty() ? n.function_name : n.function_name + "/" + n.args,
                                 n.function_name};
    const double ns = run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations);
    auto items = run.counters.find("items_per_second");
    for (const std::string& name : names) {
      KeepFastest(FPerIteration, name, ns);
      if (items != run.counters.end() && items->second.value > 0) {
        KeepFastest(FPerItem, name, 1e9 / items->second.value);
      }
    }
  }
  ConsoleReporter::ReportRuns(runs);
}

double TBenchReporter::NsPerIteration(const std::string& name) const {
  return Find(FPerIteration, name);
}

double TBenchReporter::NsPerItem(const std::string& name) const { return Find(FPerItem, name); }

int RunWithRatios(int argc, char** argv, const std::vector<TRatio>& ratios,
                  const std::function<void(const TBenchReporter&)>& Summary) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TBenchReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (Summary) Summary(reporter);
  for (const auto& ratio : ratios) {
    double value;
    if (ratio.Peer.empty()) {
      value = reporter.NsPerItem(ratio.Benchmark);
    } else {
      double peer = reporter.NsPerIteration(ratio.Peer);
      value = peer > 0 ? reporter.NsPerIteration(ratio.Benchmark) / peer : 0;
    }
    if (value <= 0) continue;  // filtered out of this run
    std::printf("RATIO %s = %.3g (bar <= %g)\n", ratio.What.c_str(), value, ratio.Bar);
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace norvale::bench
