// Cost of appending one 60-byte record through the write-file cache (Acquire, write, Release),
// in both lock modes, against a raw write on an open descriptor and against opening, writing and
// closing the file for every record; and the time 8 processes take to append 20,000 records
// each to one file through their own caches, every line checked whole.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchMain.h"
#include "filecache/filecaches.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "testing/TempDir.h"

namespace norvale {
namespace {

const std::string kRecord = std::string(58, 'r') + "\r\n";
std::string bench_dir;

std::string FileOf(const std::string& What) { return bench_dir + What + ".log"; }

void Check(bool Ok, benchmark::State& State, const char* What) {
  if (!Ok) State.SkipWithError(What);
}

void BM_RawWrite(benchmark::State& State) {
  int fd = ::open(FileOf("raw").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  Check(fd >= 0, State, "open failed");
  for (auto _ : State) {
    benchmark::DoNotOptimize(::write(fd, kRecord.data(), kRecord.size()));
  }
  ::close(fd);
}

void BM_CachedAppend(benchmark::State& State) {
  const bool crossProcess = State.range(0) != 0;
  const std::string file = FileOf(crossProcess ? "cross" : "inproc");
  // The settings the change log runs with: files stay open between records.
  TWriteFileCache cache(crossProcess);
  cache.SetReleaseInterval(30000);
  cache.SetIdleTimeout(60000);
  for (auto _ : State) {
    // Files are opened for appending: one write puts the record at the end.
    THandle h = cache.Acquire(file);
    benchmark::DoNotOptimize(::write(static_cast<int>(h), kRecord.data(), kRecord.size()));
    cache.Release(file, 0);
  }
}

void BM_OpenWriteClose(benchmark::State& State) {
  const std::string file = FileOf("reopen");
  for (auto _ : State) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    benchmark::DoNotOptimize(::write(fd, kRecord.data(), kRecord.size()));
    ::close(fd);
  }
}

BENCHMARK(BM_RawWrite);
BENCHMARK(BM_CachedAppend)->Arg(0)->Arg(1)->ArgName("cross_process");
BENCHMARK(BM_OpenWriteClose);

// Eight writer processes (filecache_helper beside this program) append to one file at once;
// prints how long they took and whether the file holds every line whole, once.
void Contention() {
  constexpr int kWriters = 8;
  constexpr int kLines = 20000;
  const std::string file = FileOf("contention");
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<TChildProcess>> writers;
  for (int id = 1; id <= kWriters; ++id) {
    writers.push_back(std::make_unique<TChildProcess>(
        ExecutableDirectory() + "filecache_helper",
        std::vector<std::string>{"append", file, std::to_string(id), std::to_string(kLines)}));
  }
  bool ok = true;
  for (auto& writer : writers) ok = writer->Wait(std::chrono::minutes(5)) == 0 && ok;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::ifstream in(file, std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Whole lines: 60 bytes each, ending with CR LF, starting with "P".
  size_t whole = 0;
  for (size_t at = 0; at + 60 <= all.size(); at += 60) {
    whole += all[at] == 'P' && all[at + 58] == '\r' && all[at + 59] == '\n';
  }
  ok = ok && whole == static_cast<size_t>(kWriters) * kLines && all.size() == whole * 60;
  std::printf("contention: %d processes x %d appends to one file in %.2f s, %s\n", kWriters,
              kLines, seconds, ok ? "every line whole, none lost" : "LINES TORN OR LOST");
}

}  // namespace
}  // namespace norvale

int main(int argc, char** argv) {
  norvale::TTempDir scratch("norvale-filecache-bench");
  norvale::bench_dir = scratch.Path();
  return norvale::bench::RunWithRatios(
      argc, argv,
      {{"cross-process cached append vs raw write", "BM_CachedAppend/cross_process:1",
        "BM_RawWrite", 1.5},
       {"in-process cached append vs raw write", "BM_CachedAppend/cross_process:0", "BM_RawWrite",
        1.3},
       {"cross-process cached append vs open/write/close", "BM_CachedAppend/cross_process:1",
        "BM_OpenWriteClose", 0.5}},
      [](const norvale::bench::TBenchReporter&) { norvale::Contention(); });
}
