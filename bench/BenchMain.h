// The common end of every benchmark program: run the registered benchmarks, keep each one's
// fastest time, print the program's own summary lines, then one
// "RATIO <what> = <value> (bar <= <limit>)" line per comparison with a peer measured in the
// same run.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace norvale::bench {

// The console report (plain text when the output is not a terminal, since the summary lines
// get parsed), plus the fastest run of each benchmark: the repetition least disturbed by
// other work on a shared machine. A benchmark is found by its full name ("F/iterations:5"),
// by function and arguments ("F/cross_process:1") or by function alone ("F").
// Not thread-safe: the benchmark library reports from one thread.
class TBenchReporter : public benchmark::ConsoleReporter {
 public:
  TBenchReporter();
  void ReportRuns(const std::vector<Run>& Runs) override;

  // Nanoseconds per iteration, and per item for benchmarks that count items; 0 when the
  // benchmark did not run (filtered out).
  double NsPerIteration(const std::string& Name) const;
  double NsPerItem(const std::string& Name) const;

 private:
  std::map<std::string, double> FPerIteration;
  std::map<std::string, double> FPerItem;
};

struct TRatio {
  std::string What;
  std::string Benchmark;  // the measured benchmark's name
  std::string Peer;       // the peer's name; empty: the line gives Benchmark's ns per item
  double Bar;
};

// Runs the benchmarks (command-line flags as usual), calls Summary (may be empty) for the
// program's own lines, and prints the ratios. Returns the process's exit status.
int RunWithRatios(int Argc, char** Argv, const std::vector<TRatio>& Ratios,
                  const std::function<void(const TBenchReporter&)>& Summary = {});

}  // namespace norvale::bench
