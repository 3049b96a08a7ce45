// The rebuild run without a window, as a separate process for the crash tests: it runs the
// program's own code (recovery, the run with the change log's capture, the final flush) on the
// alias NORVALE of a given folder, and can be killed at any moment.
//   rebuild_helper run <alias folder> <log root>      prints "started", then "done"
//   rebuild_helper recover <alias folder> <log root>  prints "recovered <records>"
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/Rebuild.h"
#include "app/RebuildCapture.h"
#include "changelog/Module.h"
#include "changelog/Recovery.h"
#include "changelog/changelog.h"
#include "db/db.h"
#include "platform/Process.h"

namespace norvale {
namespace {

void Say(const std::string& What) {
  std::fputs((What + "\n").c_str(), stdout);
  std::fflush(stdout);
}

int Main(const std::string& Mode, const std::string& AliasFolder, const std::string& LogRoot) {
  TChangeLogModule changeLog(LogRoot);
  TDatabase database;
  database.SetAliasDirectory(AliasFolder);
  database.SetAliasName(kRebuildAlias);
  database.SetDatabaseName(kRebuildDatabase);
  database.SetLoginPrompt(false);
  database.Open();
  if (Mode == "recover") {
    const TRecoveryResult result = RecoverJournals(kRebuildAlias, CreateRebuildQuery);
    Say("recovered " + std::to_string(result.Appended));
    return 0;
  }
  RecoverRebuildRecords();
  Say("started");
  std::unique_ptr<TChangeLogger> logger;
  int32_t counter = 0;
  TRebuildCapture capture(logger, counter);
  TRebuildRun(database, InitialGridHooks(), &capture).Execute();
  if (logger) logger->Flush();
  Say("done");
  return 0;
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
