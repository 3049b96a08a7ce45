// The replay of a rebuild's records against the rebuild itself: the rebuild of 5,000 products on
// SQLite with the crash-safe change logger (each product in its transaction, the flush at the
// end), and the replay of exactly the records it wrote onto a copy of the database it started
// from (SQLite to SQLite, each iteration on a fresh copy).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Rebuild.h"
#include "app/RebuildCapture.h"
#include "bench/BenchMain.h"
#include "bench/RebuildDatabase.h"
#include "changelog/Module.h"
#include "changelog/changelog.h"
#include "db/db.h"
#include "platform/TempDir.h"
#include "replay/Replay.h"

namespace norvale {
namespace {

namespace fs = std::filesystem;

constexpr int kProducts = 5000;
constexpr int kOtherProducts = 1000;  // of other kinds: read past, never touched
constexpr int kRowsPerProduct = 3;    // what the initial grid gives each product

std::string gDir;  // scratch folder: the databases and the log folders

// A fresh copy of the database as it was before any run.
void CopyInitial(const std::string& Name) {
  const std::string path = gDir + Name + ".db";
  for (const char* extra : {"-wal", "-shm"}) fs::remove(path + extra);
  fs::copy_file(gDir + "initial.db", path, fs::copy_options::overwrite_existing);
}

// One rebuild with the change logger, as the window runs it; Alias's database is opened under
// the run's local name.
void Rebuild(const std::string& Alias) {
  TDatabase database;
  database.SetAliasDirectory(gDir);
  database.SetAliasName(Alias);
  database.SetDatabaseName(kRebuildDatabase);
  database.SetLoginPrompt(false);
  database.Open();
  std::unique_ptr<TChangeLogger> logger;
  int32_t counter = 0;
  TRebuildCapture capture(logger, counter);
  TRebuildRun(database, InitialGridHooks(), &capture).Execute();
  logger->Flush();
}

void BM_Rebuild(benchmark::State& State) {
  for (auto _ : State) {
    State.PauseTiming();
    CopyInitial("rebuild");
    State.ResumeTiming();
    Rebuild("rebuild");
  }
  State.SetItemsProcessed(State.iterations() * kProducts);
}

void BM_Replay(benchmark::State& State) {
  TReplayOptions options;
  options.Source = kRebuildAlias;
  options.Target = "branch";
  options.LogFolder = gDir + "replay-logs";
  options.AliasDirectory = gDir;
  int64_t records = 0;
  for (auto _ : State) {
    State.PauseTiming();
    CopyInitial("branch");
    State.ResumeTiming();
    records += TReplay(options).Run().Records;
  }
  State.SetItemsProcessed(records);
  State.counters["records"] =
      static_cast<double>(records) / static_cast<double>(State.iterations());
}

// Repetitions of the two are interleaved at random, so that a busy moment of the machine does
// not land on one of them only, and the fastest repetition of each is compared.
void Register() {
  for (auto [name, fn] : std::vector<std::pair<const char*, void (*)(benchmark::State&)>>{
           {"BM_Rebuild", BM_Rebuild}, {"BM_Replay", BM_Replay}}) {
    benchmark::RegisterBenchmark(name, fn)
        ->Iterations(1)
        ->Repetitions(6)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

}  // namespace
}  // namespace norvale

int main(int argc, char** argv) {
  using namespace norvale;
  TTempDir scratch("norvale-replay-bench");
  gDir = scratch.Path();
  int status = 0;
  try {
    bench::CreateRebuildDatabase(gDir + "initial.db", kProducts, kOtherProducts);
    TChangeLogModule changeLog(gDir + "logs");
    // The records that the replay replays: one rebuild of the source, the alias NORVALE, whose
    // log is then kept aside from what the measured rebuilds write.
    CopyInitial(kRebuildAlias);
    Rebuild(kRebuildAlias);
    fs::copy(gDir + "logs", gDir + "replay-logs", fs::copy_options::recursive);
    fs::remove_all(gDir + "replay-logs/journal");

    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    Register();
    status = bench::RunWithRatios(
        static_cast<int>(args.size()), args.data(),
        {{"replay time vs rebuild time for the same changes", "BM_Replay", "BM_Rebuild", 1.0}},
        [](const bench::TBenchReporter& Times) {
          if (double ns = Times.NsPerIteration("BM_Rebuild"); ns > 0) {
            std::printf("rebuild: %.0f products/s (%d rows deleted and %d inserted)\n",
                        kProducts * 1e9 / ns, kProducts * kRowsPerProduct,
                        kProducts * kRowsPerProduct);
          }
          if (double ns = Times.NsPerItem("BM_Replay"); ns > 0) {
            std::printf("replay: %.0f records/s\n", 1e9 / ns);
          }
        });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "replay_bench: %s\n", e.what());
    status = 1;
  }
  return status;
}
