// The rebuild run without a window, as a separate process for the crash and fault tests: it
// runs the program's own sequence behind Executar (RunDriver: the connection, the run's lock,
// recovery, the run with the change log's capture, the flush, the close) on the alias NORVALE of
// a given folder, with hooks that print what a window would show, and can be killed at any
// moment.
//   rebuild_helper run <alias folder> <log root>
//       prints "started" when the run begins, "message <text>" or "warning <text>" for what the
//       window would show, "done" when it would close; a failed run prints "error <text>", then
//       what the window says as it closes ("closing <text>"), and exits with status 1.
//       With NORVALE_HELPER_GATE set to a path, the run prints "waiting" at its first product
//       and goes on once that path exists. With NORVALE_HELPER_GROUP set to a number, groups
//       hold that many products and have no limit in time, so that a test knows where each
//       group's COMMIT falls.
//   rebuild_helper recover <alias folder> <log root>
//       takes the run's lock and recovers: prints "recovered <records>", "dropped <records>",
//       "undecided <journals>" and a "note <text>" line per note, or "error <text>" (status 1).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/Rebuild.h"
#include "app/RebuildCapture.h"
#include "app/RunDriver.h"
#include "changelog/Module.h"
#include "changelog/Recovery.h"
#include "changelog/changelog.h"
#include "db/db.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"

namespace norvale {
namespace {

void Say(const std::string& What) {
  std::fputs((What + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Waits at the first product until the gate's path exists, when a gate is given.
void PassGate(bool& Passed) {
  const char* gate = std::getenv("NORVALE_HELPER_GATE");
  if (Passed || gate == nullptr) return;
  Passed = true;
  Say("waiting");
  while (!IsRegularFile(gate)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The groups' limits: the program's own, or the ones NORVALE_HELPER_GROUP asks for.
TGroupLimits GroupLimits() {
  const char* products = std::getenv("NORVALE_HELPER_GROUP");
  if (products == nullptr) return {};
  const int count = std::atoi(products);
  if (count < 1) throw std::invalid_argument("NORVALE_HELPER_GROUP is no count of products");
  return TGroupLimits{count, 0};
}

int Run(TDatabase& Database) {
  std::unique_ptr<TChangeLogger> logger;
  int32_t counter = 0;
  bool passed = false;
  TWindowHooks window;
  window.RowCount = [] { return static_cast<int>(std::size(kInitialGrid)); };
  window.Cell = [](int Col, int Row) { return std::string(kInitialGrid[Row][Col]); };
  window.ParseRate = [](const std::string& Text) { return ParseLocaleNumber(Text, "."); };
  window.SetRunning = [](bool Running) {
    if (Running) Say("started");
  };
  window.ShowStatus = [&](const std::string&) { PassGate(passed); };
  window.ShowMessage = [](const std::string& Text) { Say("message " + Text); };
  window.ShowWarning = [](const std::string& Text) { Say("warning " + Text); };
  window.Close = [] { Say("done"); };
  try {
    DriveRun(Database, logger, counter, window, GroupLimits());
    return 0;
  } catch (const std::exception& e) {
    Say("error " + std::string(e.what()));
  }
  if (const std::optional<std::string> message = FlushBeforeClose(logger)) {
    Say("closing " + *message);
  }
  return 1;
}

int Main(const std::string& Mode, const std::string& AliasFolder, const std::string& LogRoot) {
  TChangeLogModule changeLog(LogRoot);
  TDatabase database;
  SetUpDatabase1(database);
  database.SetAliasDirectory(AliasFolder);
  if (Mode == "run") return Run(database);
  try {
    database.Open();
    TRunLock lock(database);
    const TRecoveryResult result = RecoverJournals(kRebuildAlias, database);
    Say("recovered " + std::to_string(result.Appended));
    Say("dropped " + std::to_string(result.Dropped));
    Say("undecided " + std::to_string(result.Undecided));
    for (const std::string& note : result.Notes) Say("note " + note);
    return 0;
  } catch (const std::exception& e) {
    Say("error " + std::string(e.what()));
    return 1;
  }
}

}  // namespace
}  // namespace norvale

int main(int argc, char** argv) {
  // The folders as UTF-8, also where the ANSI code page of Windows cannot hold their names.
  const std::vector<std::string> arguments = norvale::ProgramArguments(argc, argv);
  const std::string mode = arguments.empty() ? "" : arguments[0];
  if ((mode != "run" && mode != "recover") || arguments.size() != 3) {
    std::fputs("usage: rebuild_helper run|recover <alias folder> <log root>\n", stderr);
    return 64;
  }
  try {
    return norvale::Main(mode, arguments[1], arguments[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rebuild_helper: %s\n", e.what());
    return 1;
  }
}
