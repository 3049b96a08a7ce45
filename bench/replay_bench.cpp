// The replay of a rebuild's records against the rebuild itself: the rebuild of 5,000 products on
// SQLite with the crash-safe change logger (each product in its transaction, the flush at the
// end), and the replay of exactly the records it wrote onto a copy of the database it started
// from (SQLite to SQLite, each iteration on a fresh copy). And the memory of the check
// (norvale-replay --verify-only, in a process of its own) at a table ten times as large: the
// peak that the kernel measured for each run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>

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
#include "platform/Paths.h"
#include "replay/Replay.h"
#include "testing/Database.h"
#include "testing/TempDir.h"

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
  testing::OpenDatabase(database, gDir, Alias, kRebuildDatabase);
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

// The check's rows: a table of the kind the rebuild fills, Rows rows on both sides, equal.
constexpr int kSmallCheck = 50000;
constexpr int kLargeCheck = 500000;

void MakeCheckedDatabase(const std::string& Path, int Rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open(Path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot make " + Path);
  const std::string sql =
      "CREATE TABLE IMPOSTOS_PRODUTOS (imposto_produto INTEGER PRIMARY KEY, produto INTEGER, "
      "estado VARCHAR(2), icms CHAR(1), al_icms NUMERIC(6,2), nota VARCHAR(40));"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(Rows) +
      ") INSERT INTO IMPOSTOS_PRODUTOS SELECT i, i / 3, 'SP', 'T', 17.5 + i % 7, "
      "'row ' || i || ' of the check' FROM n;";
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  const std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("cannot fill " + Path + ": " + message);
}

// The peak resident memory, in kB, of norvale-replay --verify-only comparing two equal tables
// of Rows rows, installed in a folder of its own beside its aliases and a log that names the
// table and its key.
long VerifyPeakKb(int Rows) {
  const std::string dir = gDir + "check" + std::to_string(Rows) + "/";
  fs::create_directories(dir + "logs/20260301");
  MakeCheckedDatabase(dir + "SRC.db", Rows);
  fs::copy_file(dir + "SRC.db", dir + "TGT.db");
  std::FILE* log = std::fopen((dir + "logs/20260301/SRC.IMPOSTOS_PRODUTOS.log").c_str(), "wb");
  if (log == nullptr) throw std::runtime_error("cannot write the check's log");
  std::fputs("i090000000000000000000;IMPOSTO_PRODUTO=1\r\n", log);
  std::fclose(log);
  const std::string program = dir + "norvale-replay";
  fs::copy_file(ExecutableDirectory() + "norvale-replay", program);

  std::vector<std::string> arguments = {program, "--source",      "SRC",    "--target",
                                        "TGT",   "--verify-only", "--quiet"};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + program);
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("the check of " + std::to_string(Rows) + " rows failed");
  }
  return usage.ru_maxrss;  // kB on Linux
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
    const long smallKb = VerifyPeakKb(kSmallCheck);
    const long largeKb = VerifyPeakKb(kLargeCheck);
    status = bench::RunWithRatios(
        static_cast<int>(args.size()), args.data(),
        {{"replay time vs rebuild time for the same changes", "BM_Replay", "BM_Rebuild", 1.0}},
        [&](const bench::TBenchReporter& Times) {
          if (double ns = Times.NsPerIteration("BM_Rebuild"); ns > 0) {
            std::printf("rebuild: %.0f products/s (%d rows deleted and %d inserted)\n",
                        kProducts * 1e9 / ns, kProducts * kRowsPerProduct,
                        kProducts * kRowsPerProduct);
          }
          if (double ns = Times.NsPerItem("BM_Replay"); ns > 0) {
            std::printf("replay: %.0f records/s\n", 1e9 / ns);
          }
          std::printf("check: peak memory %ld kB at %d rows, %ld kB at %d rows\n", smallKb,
                      kSmallCheck, largeKb, kLargeCheck);
        });
    std::printf("RATIO verify peak memory at %d rows vs at %d rows = %.3g (bar <= 1.5)\n",
                kLargeCheck, kSmallCheck, static_cast<double>(largeKb) / smallKb);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "replay_bench: %s\n", e.what());
    status = 1;
  }
  return status;
}
