// The replay of a rebuild's records against the rebuild itself: the rebuild of 5,000 products on
// SQLite with the crash-safe change logger (each product in its transaction, the flush at the
// end), and the replay of exactly the records it wrote onto a copy of the database it started
// from (SQLite to SQLite, each iteration on a fresh copy).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Rebuild.h"
#include "app/RebuildCapture.h"
#include "bench/BenchMain.h"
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

std::string g_dir;  // scratch folder: the databases and the log folders

void Check(int Code, sqlite3* Database, const char* What) {
  if (Code != SQLITE_OK && Code != SQLITE_DONE) {
    throw std::runtime_error(std::string(What) + ": " + sqlite3_errmsg(Database));
  }
}

// The database the rebuild benchmark runs on: every product of the kinds AC and MP already has
// the rows the grid gives it, so a run deletes three rows and inserts three per product.
void CreateDatabase(const std::string& Name) {
  const std::string path = g_dir + Name + ".db";
  sqlite3* db = nullptr;
  Check(sqlite3_open(path.c_str(), &db), db, "open");
  const std::string sql =
      "PRAGMA journal_mode=WAL;"
      "BEGIN;"
      "CREATE TABLE produtos (produto INTEGER PRIMARY KEY, cod_produto VARCHAR(20), "
      "tipo_prod VARCHAR(2));"
      "CREATE TABLE IMPOSTOS_PRODUTOS (imposto_produto INTEGER PRIMARY KEY, produto INTEGER, "
      "estado VARCHAR(2), icms VARCHAR(1), ipi VARCHAR(1), al_icms NUMERIC(6,2), "
      "ipi_incide_icms VARCHAR(1), red_ipi NUMERIC(6,2), red_icms NUMERIC(6,2), "
      "subst_icms NUMERIC(6,2), al_iss NUMERIC(6,2), al_ipi NUMERIC(6,2));"
      "CREATE INDEX impostos_produtos_produto ON IMPOSTOS_PRODUTOS (produto);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(kProducts + kOtherProducts) +
      ") INSERT INTO produtos SELECT i, printf('P%06d', i), CASE WHEN i % 6 = 5 AND i <= " +
      std::to_string(6 * kOtherProducts) +
      " THEN 'PA' WHEN i % 2 = 0 THEN 'AC' ELSE 'MP' END FROM n;"
      "INSERT INTO IMPOSTOS_PRODUTOS SELECT NULL, produto, uf.e, 'T', 'I', uf.r, 'F', 0, 0, 0, "
      "0, 0 FROM produtos, (SELECT 'SP' AS e, 18 AS r UNION ALL SELECT 'RJ', 12 UNION ALL "
      "SELECT 'PR', 18) AS uf WHERE tipo_prod IN ('AC','MP') ORDER BY produto;"
      "COMMIT;";
  Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, "create");
  sqlite3_close(db);  // the last connection: the WAL is checkpointed into the file
}

// A fresh copy of the database as it was before any run.
void CopyInitial(const std::string& Name) {
  const std::string path = g_dir + Name + ".db";
  for (const char* extra : {"-wal", "-shm"}) fs::remove(path + extra);
  fs::copy_file(g_dir + "initial.db", path, fs::copy_options::overwrite_existing);
}

// One rebuild with the change logger, as the window runs it; Alias's database is opened under
// the run's local name.
void Rebuild(const std::string& Alias) {
  TDatabase database;
  database.SetAliasDirectory(g_dir);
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
  options.LogFolder = g_dir + "replay-logs";
  options.AliasDirectory = g_dir;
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
  g_dir = scratch.Path();
  int status = 0;
  try {
    CreateDatabase("initial");
    TChangeLogModule changeLog(g_dir + "logs");
    // The records that the replay replays: one rebuild of the source, the alias NORVALE, whose
    // log is then kept aside from what the measured rebuilds write.
    CopyInitial(kRebuildAlias);
    Rebuild(kRebuildAlias);
    fs::copy(g_dir + "logs", g_dir + "replay-logs", fs::copy_options::recursive);
    fs::remove_all(g_dir + "replay-logs/journal");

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
