// The change logger's cost: LogStatement of the rebuild's INSERT (key from the statement, no
// database), and Flush of 100,000 queued records against one raw write per record to an
// open descriptor.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app/Statements.h"
#include "bench/BenchMain.h"
#include "changelog/LogFormat.h"
#include "changelog/Module.h"
#include "changelog/changelog.h"
#include "db/db.h"
#include "testing/TempDir.h"

namespace norvale {
namespace {

const std::string kInsert = std::string(kInsertSQL) + "\r\n";  // as the query hands it over
// Also the item count per iteration of both flush benchmarks.
constexpr int kFlushRecords = 100000;

// Names IMPOSTO_PRODUTO as the key column whatever name it is asked about.
void WindowKeys(const std::string&, std::vector<std::string>& Keys) {
  Keys.push_back("IMPOSTO_PRODUTO");
}

// Seven parameters in the statement's order; index 0, keyval, is the one the benchmarks change for
// each record.
TParams InsertParams() {
  TParams p;
  p.CreateParam("keyval").SetAsInteger(101);
  p.CreateParam("produto").SetAsInteger(57);
  p.CreateParam("estado").SetAsString("SP");
  p.CreateParam("icms").SetAsString("T");
  p.CreateParam("ipi").SetAsString("I");
  p.CreateParam("al_icms").SetAsFloat(18);
  p.CreateParam("ipi_incide_icms").SetAsString("F");
  return p;
}

void BM_LogStatementInsert(benchmark::State& State) {
  TParams params = InsertParams();
  auto logger = std::make_unique<TChangeLogger>();
  int queued = 0;
  for (auto _ : State) {
    // A new key for each record, so no two queued records are the same.
    params[0].SetAsInteger(queued);
    logger->LogStatement(0, "NORVALE", kInsert, params, coQueryKeys, WindowKeys, nullptr);
    // Replacing the logger restarts the count; the old queue is destroyed inside the timed loop,
    // once per million iterations.
    if (++queued == 1000000) {  // the sequence field holds 7 digits
      logger = std::make_unique<TChangeLogger>();
      queued = 0;
    }
  }
  // One item per iteration, so the RATIO line gives nanoseconds per LogStatement call.
  State.SetItemsProcessed(State.iterations());
}

// Both flush benchmarks start from this same queue of 100,000 records.
std::unique_ptr<TChangeLogger> QueuedLogger() {
  TParams params = InsertParams();
  auto logger = std::make_unique<TChangeLogger>();
  for (int i = 0; i < kFlushRecords; ++i) {
    params[0].SetAsInteger(i);
    logger->LogStatement(0, "NORVALE", kInsert, params, coQueryKeys, WindowKeys, nullptr);
  }
  return logger;
}

void BM_Flush100k(benchmark::State& State) {
  for (auto _ : State) {
    // Queueing and removing earlier files stay untimed, so each timed Flush starts from the same
    // empty log root.
    State.PauseTiming();
    auto logger = QueuedLogger();
    std::filesystem::remove_all(LogRoot());
    State.ResumeTiming();
    logger->Flush();
  }
  State.SetItemsProcessed(State.iterations() * kFlushRecords);
}

void BM_RawWrite100k(benchmark::State& State) {
  // The records are copied with CRLF once, outside the loop, so the loop times only the write
  // calls.
  auto logger = QueuedLogger();
  std::vector<std::string> records;
  for (const auto& p : logger->Pending()) {
    records.emplace_back(std::string(p.Record()) + "\r\n");
  }
  std::string path = LogRoot() + "raw.log";
  for (auto _ : State) {
    State.PauseTiming();
    std::filesystem::create_directories(LogRoot());
    // O_TRUNC rewrites the file from zero each iteration; opening and closing stay untimed.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    State.ResumeTiming();
    for (const auto& r : records) benchmark::DoNotOptimize(::write(fd, r.data(), r.size()));
    State.PauseTiming();
    ::close(fd);
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * kFlushRecords);
}

BENCHMARK(BM_LogStatementInsert);
// Each of these runs for at least 2 seconds and reports in milliseconds.
BENCHMARK(BM_Flush100k)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_RawWrite100k)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
}  // namespace norvale

int main(int argc, char** argv) {
  // Declared before the module, so the folder is removed only after the module is destroyed.
  norvale::TTempDir root("norvale-bench-logs");
  norvale::TChangeLogModule module(root.Path());
  return norvale::bench::RunWithRatios(
      argc, argv,
      {{"LogStatement ns per INSERT", "BM_LogStatementInsert", "", 1000},
       {"Flush time vs raw writes", "BM_Flush100k", "BM_RawWrite100k", 1.5}});
}
