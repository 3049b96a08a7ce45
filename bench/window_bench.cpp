// The rebuild run through the real window (TForm2 on Qt's offscreen platform, from the click on
// Executar to "Teminado...") against the same run driven without a window, on SQLite with 5,000
// and 50,000 products: the window's share of the time, and whether the time per product stays
// flat as the table grows.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/Rebuild.h"
#include "app/RebuildCapture.h"
#include "app/TForm2.h"
#include "bench/BenchMain.h"
#include "bench/RebuildDatabase.h"
#include "changelog/Module.h"
#include "testing/Database.h"
#include "testing/TempDir.h"

namespace norvale {
namespace {

using Clock = std::chrono::steady_clock;

std::string gDir;  // one folder per size, each with its NORVALE.db, below the scratch folder

std::string FolderOf(int64_t Products) { return gDir + std::to_string(Products) + "/"; }

// One click on Executar; the time until the run's closing message appears.
void BM_Window(benchmark::State& State) {
  const int64_t products = State.range(0);
  for (auto _ : State) {
    TForm2 form;
    form.Database1.SetAliasDirectory(FolderOf(products));
    form.show();
    Clock::time_point end{};
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        end = Clock::now();
        poll.stop();
        box->button(QMessageBox::Ok)->click();
      }
    });
    QApplication::processEvents();  // the window's start-up work is not part of the run
    poll.start();
    const Clock::time_point start = Clock::now();
    form.BitBtn1->click();  // returns once the message is closed
    if (end == Clock::time_point{}) State.SkipWithError("the run did not end with its message");
    State.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  State.SetItemsProcessed(State.iterations() * products);
}

// The same run without a window: the run, the capture and the final flush.
void BM_Headless(benchmark::State& State) {
  const int64_t products = State.range(0);
  TDatabase database;
  testing::OpenDatabase(database, FolderOf(products), kRebuildAlias, kRebuildDatabase);
  for (auto _ : State) {
    const Clock::time_point start = Clock::now();
    std::unique_ptr<TChangeLogger> logger;
    int32_t counter = 0;
    TRebuildCapture capture(logger, counter);
    TRebuildRun(database, InitialGridHooks(), &capture).Execute();
    logger->Flush();
    State.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  State.SetItemsProcessed(State.iterations() * products);
}

void Register() {
  using TBench = void (*)(benchmark::State&);
  for (auto [name, function] : {std::pair<const char*, TBench>{"BM_Window", &BM_Window},
                                std::pair<const char*, TBench>{"BM_Headless", &BM_Headless}}) {
    benchmark::RegisterBenchmark(name, function)
        ->ArgName("products")
        ->Arg(5000)
        ->Arg(50000)
        ->Iterations(1)
        ->Repetitions(2)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace
}  // namespace norvale

int main(int argc, char** argv) {
  using namespace norvale;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  TTempDir scratch("norvale-window-bench");
  gDir = scratch.Path();
  int status = 0;
  try {
    for (int products : {5000, 50000}) {
      std::filesystem::create_directories(FolderOf(products));
      bench::CreateRebuildDatabase(FolderOf(products) + "NORVALE.db", products, products / 5);
    }
    TChangeLogModule changeLog(gDir + "logs");
    Register();
    // Runs of the two kinds take turns at random, so that the state the last run left the
    // database in (its WAL, the cache) does not favour one kind.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    status = bench::RunWithRatios(
        static_cast<int>(args.size()), args.data(),
        {{"window run vs headless run", "BM_Window/products:50000", "BM_Headless/products:50000",
          1.2}},
        [](const bench::TBenchReporter& Times) {
          const double small = Times.NsPerItem("BM_Window/products:5000");
          const double large = Times.NsPerItem("BM_Window/products:50000");
          for (const char* name : {"BM_Window/products:5000", "BM_Window/products:50000",
                                   "BM_Headless/products:5000", "BM_Headless/products:50000"}) {
            if (const double ns = Times.NsPerItem(name); ns > 0) {
              std::printf("%s: %.0f products/s\n", name, 1e9 / ns);
            }
          }
          if (small > 0 && large > 0) {
            std::printf("RATIO time per product at 50000 vs at 5000 = %.3g (bar <= 1.2)\n",
                        large / small);
          }
        });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "window_bench: %s\n", e.what());
    status = 1;
  }
  return status;
}
