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
#include "bench/RebuildDatabase.h"
#include "changelog/Module.h"
#include "changelog/changelog.h"
#include "db/db.h"
#include "testing/Database.h"
#include "testing/TempDir.h"

namespace norvale {
namespace {

constexpr int kProducts = 5000;
constexpr int kOtherProducts = 1000;  // of other kinds: read past, never touched
constexpr int kRowsPerProduct = 3;    // what the grid below inserts for each product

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

void BM_NoCapture(benchmark::State& State) {
  auto db = OpenVariant("plain");
  for (auto _ : State) {
    TRebuildRun run(*db, InitialGridHooks());
    run.Execute();
  }
  Report(State);
}

void BM_ChangeLogger(benchmark::State& State) {
  auto db = OpenVariant("logger");
  double flushSeconds = 0;
  for (auto _ : State) {
    std::unique_ptr<TChangeLogger> logger;
    int32_t counter = 0;
    TRebuildCapture capture(logger, counter);
    TRebuildRun run(*db, InitialGridHooks(), &capture);
    run.Execute();
    const auto start = std::chrono::steady_clock::now();
    logger->Flush();
    flushSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  Report(State);
  // How much of the logger's run is the final write of its records.
  State.counters["flush_ms"] = flushSeconds * 1e3 / static_cast<double>(State.iterations());
}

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
      TRebuildRun run(*db, InitialGridHooks());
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
    TRebuildRun run(*db, InitialGridHooks());
    run.Execute();
  }
  Report(State);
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
  gDir = scratch.Path();
  int status = 0;
  try {
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(RememberConnection));
    for (const char* variant : {"plain", "logger", "session"}) {
      bench::CreateRebuildDatabase(gDir + variant + ".db", kProducts, kOtherProducts);
    }
    bench::CreateRebuildDatabase(gDir + "triggers.db", kProducts, kOtherProducts, true);
    TChangeLogModule changeLog(gDir + "logs/");

    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    Register();
    status = bench::RunWithRatios(
        count, args.data(),
        {{"crash-safe logger run vs no capture", "BM_ChangeLogger", "BM_NoCapture", 1.15}},
        [](const bench::TBenchReporter& Times) {
          const double plain = Times.NsPerIteration("BM_NoCapture");
          for (const char* name :
               {"BM_NoCapture", "BM_ChangeLogger", "BM_SessionExtension", "BM_Triggers"}) {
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
        });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rebuild_bench: %s\n", e.what());
    status = 1;
  }
  return status;
}
