// A separate process for the change log's cross-process tests: it starts the change log's
// module below a given log root and flushes numbered records of a table from its own logger,
// in the key form or, with "sql", in the SQL-text form.
//   changelog_helper write <log root> <counter> <count> [sql]
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "changelog/Module.h"
#include "changelog/changelog.h"
#include "db/db.h"
#include "platform/Clock.h"

namespace norvale {
namespace {

TLocalTime Noon() { return TLocalTime{2026, 6, 1, 12, 0, 0}; }

int Write(const std::string& Root, int Counter, int Count, TChangeLogOptions Options) {
  SetLocalTimeSource(&Noon);
  TChangeLogModule module(Root);
  TParams none;
  TChangeLogger logger;
  auto keys = [](const std::string&, std::vector<std::string>& Keys) { Keys = {"ID"}; };
  for (int i = 0; i < Count; ++i) {
    logger.LogStatement(Counter, "NORVALE",
                        "INSERT INTO SHARED (ID, TXT) VALUES (" + std::to_string(i) +
                            ", 'padding that makes each record long enough to be torn by a "
                            "careless writer')",
                        none, Options, keys, nullptr);
    if (i % 1000 == 999) logger.Flush();
  }
  logger.Flush();
  return 0;
}

}  // namespace
}  // namespace norvale

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "write" && (argc == 5 || (argc == 6 && std::string(argv[5]) == "sql"))) {
      return norvale::Write(argv[2], std::atoi(argv[3]), std::atoi(argv[4]),
                            argc == 6 ? norvale::coSqlText : 0);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "changelog_helper: %s\n", e.what());
    return 1;
  }
  std::fputs("usage: changelog_helper write <log root> <counter> <count> [sql]\n", stderr);
  return 64;
}
