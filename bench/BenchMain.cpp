// Runs benchmarks and prints the ratio lines.
#include "bench/BenchMain.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace norvale::bench {
namespace {

// A name that no run reported gives 0, and RunWithRatios drops any ratio whose value comes out 0
// or less.
double Find(const std::map<std::string, double>& Times, const std::string& Name) {
  auto it = Times.find(Name);
  return it == Times.end() ? 0 : it->second;
}

// emplace inserts only a new name; for a name already present the smaller time stays, so
// repetitions and repeated reports keep the fastest one.
void KeepFastest(std::map<std::string, double>& Times, const std::string& Name, double Ns) {
  auto [it, fresh] = Times.emplace(Name, Ns);
  if (!fresh) it->second = std::min(it->second, Ns);
}

}  // namespace

TBenchReporter::TBenchReporter()
    : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

void TBenchReporter::ReportRuns(const std::vector<Run>& Runs) {
  for (const auto& run : Runs) {
    // Aggregate rows such as mean or median, failed runs and runs with no iterations are passed
    // over; the last would also divide by zero below.
    if (run.run_type != Run::RT_Iteration || run.iterations == 0 || run.error_occurred) continue;
    const auto& n = run.run_name;
    // With several argument sets of one function, the function-only entry ends up holding the
    // fastest of all of them.
    const std::string names[] = {n.str(),
                                 n.args.empty() ? n.function_name : n.function_name + "/" + n.args,
                                 n.function_name};
    // real_accumulated_time is seconds for all iterations together: 0.05 s over 5 iterations gives
    // 1e7 ns per iteration.
    const double ns = run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations);
    auto items = run.counters.find("items_per_second");
    for (const std::string& name : names) {
      KeepFastest(FPerIteration, name, ns);
      // The counter comes from SetItemsProcessed; its inverse in nanoseconds is the time per item,
      // so 2e6 items per second becomes 500 ns.
      if (items != run.counters.end() && items->second.value > 0) {
        KeepFastest(FPerItem, name, 1e9 / items->second.value);
      }
    }
  }
  // The console lines are printed after the times are recorded and are left as the library makes
  // them.
  ConsoleReporter::ReportRuns(Runs);
}

double TBenchReporter::NsPerIteration(const std::string& Name) const {
  return Find(FPerIteration, Name);
}

double TBenchReporter::NsPerItem(const std::string& Name) const { return Find(FPerItem, Name); }

int RunWithRatios(int Argc, char** Argv, const std::vector<TRatio>& Ratios,
                  const std::function<void(const TBenchReporter&)>& Summary) {
  benchmark::Initialize(&Argc, Argv);
  // Unknown flags end the program with status 1 before any benchmark runs.
  if (benchmark::ReportUnrecognizedArguments(Argc, Argv)) return 1;
  TBenchReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The program's own lines come after all benchmarks and before the RATIO lines.
  if (Summary) Summary(reporter);
  for (const auto& ratio : Ratios) {
    double value;
    if (ratio.Peer.empty()) {
      value = reporter.NsPerItem(ratio.Benchmark);
    } else {
      double peer = reporter.NsPerIteration(ratio.Peer);
      // A missing peer gives 0 and the ratio is skipped; 60 ms against a peer's 50 ms gives 1.2.
      value = peer > 0 ? reporter.NsPerIteration(ratio.Benchmark) / peer : 0;
    }
    if (value <= 0) continue;  // filtered out of this run
    std::printf("RATIO %s = %.3g (bar <= %g)\n", ratio.What.c_str(), value, ratio.Bar);
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace norvale::bench
