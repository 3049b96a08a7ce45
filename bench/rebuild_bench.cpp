// The cost of capturing the rebuild run's changes: the rebuild of 10,000 products on SQLite,
// driven without the window, in the groups of products that commit together (the same groups
// in every variant), (a) with no capture, (b) with the crash-safe change logger (every statement
// handed over, each group's records written ahead to the journal and forced before its COMMIT,
// the flush at the end), (c) under SQLite's session extension with the changeset made at the
// end, (d) with AFTER triggers writing each changed key into a capture table. And the logger's
// run on a PostgreSQL server against the same on SQLite: the same data in a schema of the tests'
// throwaway cluster (NORVALE_TEST_PG), every COMMIT waiting for the server's disk.
#define SQLITE_ENABLE_SESSION 1
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/Rebuild.h"
#include "app/RebuildCapture.h"
#include "bench/BenchMain.h"
#include "bench/RebuildDatabase.h"
#include "changelog/Module.h"
#include "changelog/changelog.h"
#include "db/db.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "testing/Database.h"
#include "testing/TempDir.h"

namespace norvale {
namespace {

constexpr int kProducts = 10000;
constexpr int kOtherProducts = 1000;  // of other kinds: read past, never touched
constexpr int kRowsPerProduct = 3;    // what the grid below inserts for each product
// The program's groups, bounded by their products only, so that every variant commits the
// same groups however fast it runs.
constexpr TGroupLimits kGroups{kGroupProducts, 0};

std::string gDir;                // scratch folder: one database per variant, the log files
sqlite3* gLastOpened = nullptr;  // the connection the database layer opened last

// Runs for every SQLite connection the process opens: the session variant needs the handle of
// the connection that the run's statements go through.
int RememberConnection(sqlite3* Db, const char**, const struct sqlite3_api_routines*) {
  gLastOpened = Db;
  return SQLITE_OK;
}

void Check(int Rc, sqlite3* Db, const char* What) {
  if (Rc != SQLITE_OK && Rc != SQLITE_DONE) {
    throw std::runtime_error(std::string(What) + ": " + sqlite3_errmsg(Db));
  }
}

// Opens the variant's database under the run's local name for the lifetime of one benchmark.
std::unique_ptr<TDatabase> OpenVariant(const std::string& Alias) {
  return testing::OpenDatabase(gDir, Alias, kRebuildDatabase);
}

void Report(benchmark::State& State) {
  State.SetItemsProcessed(State.iterations() * kProducts);
  State.counters["products/s"] = benchmark::Counter(static_cast<double>(kProducts),
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

// The run without a capture on the variant's database.
void RunWithoutCapture(benchmark::State& State, const std::string& Variant) {
  auto db = OpenVariant(Variant);
  for (auto _ : State) {
    TRebuildRun run(*db, InitialGridHooks(), nullptr, kGroups);
    run.Execute();
  }
  Report(State);
}

void BM_NoCapture(benchmark::State& State) { RunWithoutCapture(State, "plain"); }
void BM_PostgresNoCapture(benchmark::State& State) { RunWithoutCapture(State, "postgres"); }

// The run with the crash-safe logger's capture, and the flush of its records at the end, on the
// variant's database.
void RunWithLogger(benchmark::State& State, const std::string& Variant) {
  auto db = OpenVariant(Variant);
  double flushSeconds = 0;
  for (auto _ : State) {
    std::unique_ptr<TChangeLogger> logger;
    int32_t counter = 0;
    TRebuildCapture capture(logger, counter);
    TRebuildRun run(*db, InitialGridHooks(), &capture, kGroups);
    run.Execute();
    const auto start = std::chrono::steady_clock::now();
    logger->Flush();
    flushSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  Report(State);
  // How much of the logger's run is the final write of its records.
  State.counters["flush_ms"] = flushSeconds * 1e3 / static_cast<double>(State.iterations());
}

void BM_ChangeLogger(benchmark::State& State) { RunWithLogger(State, "logger"); }
void BM_PostgresLogger(benchmark::State& State) { RunWithLogger(State, "postgres"); }

void BM_SessionExtension(benchmark::State& State) {
  gLastOpened = nullptr;
  auto db = OpenVariant("session");
  if (gLastOpened == nullptr) {
    State.SkipWithError("the database layer's SQLite connection was not seen");
    return;
  }
  for (auto _ : State) {
    sqlite3_session* session = nullptr;
    Check(sqlite3session_create(gLastOpened, "main", &session), gLastOpened, "session");
    Check(sqlite3session_attach(session, "IMPOSTOS_PRODUTOS"), gLastOpened, "attach");
    {
      TRebuildRun run(*db, InitialGridHooks(), nullptr, kGroups);
      run.Execute();
    }
    int size = 0;
    void* changeset = nullptr;
    Check(sqlite3session_changeset(session, &size, &changeset), gLastOpened, "changeset");
    benchmark::DoNotOptimize(size);
    sqlite3_free(changeset);
    sqlite3session_delete(session);
  }
  Report(State);
}

void BM_Triggers(benchmark::State& State) {
  auto db = OpenVariant("triggers");
  TQuery clear;
  clear.SetDatabaseName(kRebuildDatabase);
  clear.SetSQL("DELETE FROM capture");
  for (auto _ : State) {
    State.PauseTiming();
    clear.ExecSQL();  // a consumer would have taken the captured keys by now
    State.ResumeTiming();
    TRebuildRun run(*db, InitialGridHooks(), nullptr, kGroups);
    run.Execute();
  }
  Report(State);
}

// The test cluster's server for the PostgreSQL run, made to force its commits to its disk
// while the bench runs. The tests' cluster runs with fsync off (scripts/pg-cluster): through its
// superuser's conninfo (NORVALE_TEST_PG_ADMIN) fsync is switched on for the bench and back to the
// cluster's own setting at its end. Commits ask for synchronous_commit local: what the default,
// on, does on a server without synchronous standbys, while the tests' cluster names one that
// never answers, for which on would wait.
class TPostgresVariant {
 public:
  // Readies the schema with the bench's data; Skip says why not when the server cannot be used.
  TPostgresVariant() {
    // The SQLite variants' files, named since the file names the servers too.
    std::string aliases;
    for (const char* variant : {"plain", "logger", "session", "triggers"}) {
      aliases += "[" + std::string(variant) + "]\nengine=sqlite\npath=" + variant + ".db\n";
    }
    const char* cluster = std::getenv("NORVALE_TEST_PG");
    const char* admin = std::getenv("NORVALE_TEST_PG_ADMIN");
    if (cluster == nullptr || *cluster == '\0') {
      FSkip = "NORVALE_TEST_PG is not set (scripts/pg-cluster starts a throwaway cluster)";
    } else {
      FSchema = "rebuild_bench_" + std::to_string(CurrentProcessId());
      aliases += "[postgres]\nengine=postgresql\nconninfo=" + std::string(cluster) +
                 " options='-c search_path=" + FSchema + " -c synchronous_commit=local'\n";
      if (admin != nullptr && *admin != '\0') {
        aliases += "[pgadmin]\nengine=postgresql\nconninfo=" + std::string(admin) + "\n";
      }
    }
    WriteWholeFile(gDir + "aliases.ini", aliases);
    if (!FSkip.empty()) return;
    {
      auto db = Open("postgres", "BENCHPG");
      if (Scalar("BENCHPG", "SHOW fsync") != "on") {
        if (admin == nullptr || *admin == '\0') {
          FSkip = "the server runs with fsync off and NORVALE_TEST_PG_ADMIN is not set";
          return;
        }
        FAdmin = Open("pgadmin", "BENCHPGADMIN");
        Exec("BENCHPGADMIN", "ALTER SYSTEM SET fsync = on");
        Exec("BENCHPGADMIN", "SELECT pg_reload_conf()");
        FSwitched = true;
        for (int i = 0; i < 500 && Scalar("BENCHPGADMIN", "SHOW fsync") != "on"; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
      Exec("BENCHPG", "DROP SCHEMA IF EXISTS " + FSchema + " CASCADE");
      Exec("BENCHPG", "CREATE SCHEMA " + FSchema);
      for (const std::string& statement : bench::RebuildTablesSQL(kProducts, kOtherProducts)) {
        Exec("BENCHPG", statement);
      }
      Exec("BENCHPG", "ANALYZE");
      FSettings = "fsync " + Scalar("BENCHPG", "SHOW fsync") + ", synchronous_commit " +
                  Scalar("BENCHPG", "SHOW synchronous_commit");
    }
  }

  ~TPostgresVariant() {
    try {
      if (!FSchema.empty() && FSkip.empty()) {
        auto db = Open("postgres", "BENCHPG");
        Exec("BENCHPG", "DROP SCHEMA IF EXISTS " + FSchema + " CASCADE");
      }
      if (FSwitched) {
        Exec("BENCHPGADMIN", "ALTER SYSTEM RESET fsync");
        Exec("BENCHPGADMIN", "SELECT pg_reload_conf()");
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "rebuild_bench: PostgreSQL left as it was not: %s\n", e.what());
    }
  }

  const std::string& Skip() const { return FSkip; }
  const std::string& Settings() const { return FSettings; }

 private:
  static std::unique_ptr<TDatabase> Open(const std::string& Alias, const std::string& Name) {
    return testing::OpenDatabase(gDir, Alias, Name);
  }
  static void Exec(const std::string& Database, const std::string& SQL) {
    testing::ExecSQL(Database, SQL);
  }
  static std::string Scalar(const std::string& Database, const std::string& SQL) {
    TQuery q;
    q.SetDatabaseName(Database);
    q.SetSQL(SQL);
    q.Open();
    return q.Eof() ? std::string() : q.Fields(0)->AsString();
  }

  std::string FSchema;
  std::string FSkip;
  std::string FSettings;
  std::unique_ptr<TDatabase> FAdmin;
  bool FSwitched = false;
};

// Each repetition is a few whole runs; repetitions of the variants are interleaved at random so
// that a busy moment of the machine does not land on one variant only, and each variant's
// fastest repetition is compared.
void Register(bool Postgres) {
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
  if (Postgres) {
    for (auto [name, fn] : std::vector<std::pair<const char*, void (*)(benchmark::State&)>>{
             {"BM_PostgresLogger", BM_PostgresLogger},
             {"BM_PostgresNoCapture", BM_PostgresNoCapture}}) {
      benchmark::RegisterBenchmark(name, fn)
          ->Iterations(1)
          ->Repetitions(4)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
}

// The console report, keeping each benchmark's fastest repetition (ns per iteration).
}  // namespace
}  // namespace norvale

int main(int argc, char** argv) {
  using namespace norvale;
  TTempDir scratch("norvale-rebuild-bench");
  gDir = scratch.Path();
  int status = 0;
  try {
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(RememberConnection));
    for (const char* variant : {"plain", "logger", "session"}) {
      bench::CreateRebuildDatabase(gDir + variant + ".db", kProducts, kOtherProducts);
    }
    bench::CreateRebuildDatabase(gDir + "triggers.db", kProducts, kOtherProducts, true);
    TChangeLogModule changeLog(gDir + "logs/");
    const TPostgresVariant postgres;
    if (postgres.Skip().empty()) {
      std::printf("PostgreSQL: %s\n", postgres.Settings().c_str());
    } else {
      std::printf("PostgreSQL run skipped: %s\n", postgres.Skip().c_str());
    }

    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    Register(postgres.Skip().empty());
    status = bench::RunWithRatios(
        count, args.data(),
        {{"crash-safe logger run vs no capture", "BM_ChangeLogger", "BM_NoCapture", 1.15},
         {"PostgreSQL run vs SQLite run", "BM_PostgresLogger", "BM_ChangeLogger", 2}},
        [](const bench::TBenchReporter& Times) {
          const double plain = Times.NsPerIteration("BM_NoCapture");
          for (const char* name : {"BM_NoCapture", "BM_ChangeLogger", "BM_SessionExtension",
                                   "BM_Triggers", "BM_PostgresLogger", "BM_PostgresNoCapture"}) {
            if (double ns = Times.NsPerIteration(name); ns > 0) {
              std::printf("%s: %.0f products/s\n", name, kProducts * 1e9 / ns);
            }
          }
          if (plain <= 0) return;
          for (auto [name, what] : {std::pair{"BM_SessionExtension", "session extension"},
                                    {"BM_Triggers", "triggers"}}) {
            if (double ns = Times.NsPerIteration(name); ns > 0) {
              std::printf("PEER %s run time vs no capture = %.3g\n", what, ns / plain);
            }
          }
          // The server's own part: its run without a capture against SQLite's.
          if (double ns = Times.NsPerIteration("BM_PostgresNoCapture"); ns > 0) {
            std::printf("PEER PostgreSQL run without capture vs SQLite's = %.3g\n", ns / plain);
          }
        });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rebuild_bench: %s\n", e.what());
    status = 1;
  }
  return status;
}
