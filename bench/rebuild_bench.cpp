// The cost of capturing the rebuild run's changes: the rebuild of 5,000 products on SQLite,
// driven without the window, each product in its transaction, (a) with no capture, (b) with the
// crash-safe change logger (every statement handed over, each product's records written ahead
// to the journal before its COMMIT, the flush at the end), (c) under SQLite's session extension
// with the changeset made at the end, (d) with AFTER triggers writing each changed key into a
// capture table.
#define SQLITE_ENABLE_SESSION 1
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <charconv>
#include <chrono>
#include <cstdio>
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

namespace norvale {
namespace {

constexpr int kProducts = 5000;
constexpr int kOtherProducts = 1000;  // of other kinds: read past, never touched
constexpr int kRowsPerProduct = 3;    // what the grid below inserts for each product

std::string g_dir;                // scratch folder: one database per variant, the log files
sqlite3* g_lastOpened = nullptr;  // the connection the database layer opened last

// Runs for every SQLite connection the process opens: the session variant needs the handle of
// the connection that the run's statements go through.
int RememberConnection(sqlite3* db, const char**, const struct sqlite3_api_routines*) {
  g_lastOpened = db;
  return SQLITE_OK;
}

void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
  }
}

// The database of one variant, in the steady state of repeated runs: every product already
// has the rows the grid gives it, so each run deletes three rows and inserts three per product.
void CreateDatabase(const std::string& name, bool withTriggers) {
  const std::string path = g_dir + name + ".db";
  sqlite3* db = nullptr;
  Check(sqlite3_open(path.c_str(), &db), db, "open");
  std::string sql =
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
      "SELECT 'PR', 18) AS uf WHERE tipo_prod IN ('AC','MP') ORDER BY produto;";
  if (withTriggers) {
    sql +=
        "CREATE TABLE capture (imposto_produto INTEGER, op VARCHAR(1));"
        "CREATE TRIGGER capture_insert AFTER INSERT ON IMPOSTOS_PRODUTOS BEGIN "
        "INSERT INTO capture VALUES (new.imposto_produto, 'i'); END;"
        "CREATE TRIGGER capture_delete AFTER DELETE ON IMPOSTOS_PRODUTOS BEGIN "
        "INSERT INTO capture VALUES (old.imposto_produto, 'd'); END;";
  }
  sql += "COMMIT;";
  Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, "create");
  sqlite3_close(db);
}

// Opens the variant's database under the run's local name for the lifetime of one benchmark.
std::unique_ptr<TDatabase> OpenVariant(const std::string& alias) {
  auto db = std::make_unique<TDatabase>();
  db->SetAliasName(alias);
  db->SetDatabaseName(kRebuildDatabase);
  db->SetLoginPrompt(false);
  db->SetAliasDirectory(g_dir);
  db->Open();
  return db;
}

void Report(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kProducts);
  state.counters["products/s"] = benchmark::Counter(static_cast<double>(kProducts),
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

void BM_NoCapture(benchmark::State& state) {
  auto db = OpenVariant("plain");
  for (auto _ : state) {
    TRebuildRun run(*db, InitialGridHooks());
    run.Execute();
  }
  Report(state);
}

void BM_ChangeLogger(benchmark::State& state) {
  auto db = OpenVariant("logger");
  double flushSeconds = 0;
  for (auto _ : state) {
    std::unique_ptr<TChangeLogger> logger;
    int32_t counter = 0;
    TRebuildCapture capture(logger, counter);
    TRebuildRun run(*db, InitialGridHooks(), &capture);
    run.Execute();
    const auto start = std::chrono::steady_clock::now();
    logger->Flush();
    flushSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  Report(state);
  // How much of the logger's run is the final write of its records.
  state.counters["flush_ms"] = flushSeconds * 1e3 / static_cast<double>(state.iterations());
}

void BM_SessionExtension(benchmark::State& state) {
  g_lastOpened = nullptr;
  auto db = OpenVariant("session");
  if (g_lastOpened == nullptr) {
    state.SkipWithError("the database layer's SQLite connection was not seen");
    return;
  }
  for (auto _ : state) {
    sqlite3_session* session = nullptr;
    Check(sqlite3session_create(g_lastOpened, "main", &session), g_lastOpened, "session");
    Check(sqlite3session_attach(session, "IMPOSTOS_PRODUTOS"), g_lastOpened, "attach");
    {
      TRebuildRun run(*db, InitialGridHooks());
      run.Execute();
    }
    int size = 0;
    void* changeset = nullptr;
    Check(sqlite3session_changeset(session, &size, &changeset), g_lastOpened, "changeset");
    benchmark::DoNotOptimize(size);
    sqlite3_free(changeset);
    sqlite3session_delete(session);
  }
  Report(state);
}

void BM_Triggers(benchmark::State& state) {
  auto db = OpenVariant("triggers");
  TQuery clear;
  clear.SetDatabaseName(kRebuildDatabase);
  clear.SetSQL("DELETE FROM capture");
  for (auto _ : state) {
    state.PauseTiming();
    clear.ExecSQL();  // a consumer would have taken the captured keys by now
    state.ResumeTiming();
    TRebuildRun run(*db, InitialGridHooks());
    run.Execute();
  }
  Report(state);
}

// Each repetition is a few whole runs; repetitions of the four variants are interleaved at
// random so that a busy moment of the machine does not land on one variant only, and each
// variant's fastest repetition is compared.
void Register() {
  for (auto [name, fn] : std::vector<std::pair<const char*, void (*)(benchmark::State&)>>{
           {"BM_NoCapture", BM_NoCapture},
           {"BM_ChangeLogger", BM_ChangeLogger},
           {"BM_SessionExtension", BM_SessionExtension},
           {"BM_Triggers", BM_Triggers}}) {
    benchmark::RegisterBenchmark(name, fn)
        ->Iterations(3)
        ->Repetitions(4)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

// The console report, keeping each benchmark's fastest repetition (ns per iteration).
}  // namespace
}  // namespace norvale

int main(int argc, char** argv) {
  using namespace norvale;
  TTempDir scratch("norvale-rebuild-bench");
  g_dir = scratch.Path();
  int status = 0;
  try {
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(RememberConnection));
    for (const char* variant : {"plain", "logger", "session"}) CreateDatabase(variant, false);
    CreateDatabase("triggers", true);
    TChangeLogModule changeLog(g_dir + "logs/");

    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    Register();
    status = bench::RunWithRatios(
        count, args.data(),
        {{"crash-safe logger run vs no capture", "BM_ChangeLogger", "BM_NoCapture", 1.15}},
        [](const bench::TBenchReporter& times) {
          const double plain = times.NsPerIteration("BM_NoCapture");
          for (const char* name :
               {"BM_NoCapture", "BM_ChangeLogger", "BM_SessionExtension", "BM_Triggers"}) {
            if (double ns = times.NsPerIteration(name); ns > 0) {
              std::printf("%s: %.0f products/s\n", name, kProducts * 1e9 / ns);
            }
          }
          if (plain <= 0) return;
          for (auto [name, what] : {std::pair{"BM_SessionExtension", "session extension"},
                                    {"BM_Triggers", "triggers"}}) {
            if (double ns = times.NsPerIteration(name); ns > 0) {
              std::printf("PEER %s run time vs no capture = %.3g\n", what, ns / plain);
            }
          }
        });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rebuild_bench: %s\n", e.what());
    status = 1;
  }
  return status;
}
