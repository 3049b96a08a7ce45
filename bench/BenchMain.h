// The common end of every benchmark program: run the registered benchmarks, then print one
// "RATIO <what> = <value> (bar <= <limit>)" line per comparison with a peer measured in the
// same run.
#pragma once

#include <string>
#include <vector>

namespace norvale::bench {

struct TRatio {
  std::string What;
  std::string Benchmark;  // the measured benchmark's name
  std::string Peer;       // the peer's name; empty: the line gives Benchmark's ns per item
  double Bar;
};

// Runs the benchmarks (command-line flags as usual) and prints the ratios from the mean real
// time per iteration of each named benchmark. Returns the process's exit status.
int RunWithRatios(int argc, char** argv, const std::vector<TRatio>& ratios);

}  // namespace norvale::bench
