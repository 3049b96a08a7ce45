// Cost of appending one 60-byte record through the write-file cache (Acquire, move to the end,
// write, Release), in both lock modes, against a raw write on an open descriptor and against
// opening, writing and closing the file for every record.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "bench/BenchMain.h"
#include "filecache/filecaches.h"
#include "platform/TempDir.h"

namespace norvale {
namespace {

const std::string kRecord = std::string(58, 'r') + "\r\n";
std::string bench_dir;

std::string FileOf(const std::string& what) { return bench_dir + what + ".log"; }

void Check(bool ok, benchmark::State& state, const char* what) {
  if (!ok) state.SkipWithError(what);
}

void BM_RawWrite(benchmark::State& state) {
  int fd = ::open(FileOf("raw").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  Check(fd >= 0, state, "open failed");
  for (auto _ : state) {
    benchmark::DoNotOptimize(::write(fd, kRecord.data(), kRecord.size()));
  }
  ::close(fd);
}

void BM_CachedAppend(benchmark::State& state) {
  const bool cross_process = state.range(0) != 0;
  const std::string file = FileOf(cross_process ? "cross" : "inproc");
  // The settings the change log runs with: files stay open between records.
  TWriteFileCache cache(cross_process);
  cache.SetReleaseInterval(30000);
  cache.SetIdleTimeout(60000);
  for (auto _ : state) {
    // Files are opened for appending: one write puts the record at the end.
    THandle h = cache.Acquire(file);
    benchmark::DoNotOptimize(::write(static_cast<int>(h), kRecord.data(), kRecord.size()));
    cache.Release(file, 0);
  }
}

void BM_OpenWriteClose(benchmark::State& state) {
  const std::string file = FileOf("reopen");
  for (auto _ : state) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    benchmark::DoNotOptimize(::write(fd, kRecord.data(), kRecord.size()));
    ::close(fd);
  }
}

BENCHMARK(BM_RawWrite);
BENCHMARK(BM_CachedAppend)->Arg(0)->Arg(1)->ArgName("cross_process");
BENCHMARK(BM_OpenWriteClose);

}  // namespace
}  // namespace norvale

int main(int argc, char** argv) {
  norvale::TTempDir scratch("norvale-filecache-bench");
  norvale::bench_dir = scratch.Path();
  return norvale::bench::RunWithRatios(
      argc, argv,
      {{"cross-process cached append vs raw write", "BM_CachedAppend/cross_process:1",
        "BM_RawWrite", 3},
       {"cross-process cached append vs open/write/close", "BM_CachedAppend/cross_process:1",
        "BM_OpenWriteClose", 0.2},
       {"in-process cached append vs open/write/close", "BM_CachedAppend/cross_process:0",
        "BM_OpenWriteClose", 0.2}});
}
