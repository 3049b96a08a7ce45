// The replay tests' fixture: a temporary folder laid out as beside the program (the aliases of
// a source and a target, SQLite files or schemas of the test cluster, and the "logs" folder the
// change log module writes to), a clock the test moves from day to day, and the hand-off of
// statements to the logger before they run on the source, as the window does.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "changelog/Module.h"
#include "changelog/changelog.h"
#include "db/db.h"
#include "replay/Replay.h"
#include "testing/Database.h"
#include "testing/TempDir.h"

namespace norvale::testing {

enum TTestEngine { teSqlite, tePostgres };

// A source engine and a target engine, named for the tests' names.
struct TEnginePair {
  TTestEngine Source;
  TTestEngine Target;
  const char* Name;
};

inline void PrintTo(const TEnginePair& Pair, std::ostream* Out) { *Out << Pair.Name; }

// Every pair: each engine onto itself, and each onto the other.
inline constexpr TEnginePair kEnginePairs[] = {
    {teSqlite, teSqlite, "sqlite"},
    {tePostgres, tePostgres, "postgresql"},
    {teSqlite, tePostgres, "sqlite_to_postgresql"},
    {tePostgres, teSqlite, "postgresql_to_sqlite"},
};

// The aliases and the local names the test opens them under.
inline constexpr char kSourceAlias[] = "SRC";
inline constexpr char kTargetAlias[] = "TGT";
inline constexpr char kSourceDb[] = "SRCDB";
inline constexpr char kTargetDb[] = "TGTDB";

// Its helpers are public so that tables of cases can use them.
class TReplayFixture : public ::testing::Test {
 public:
  // Starts the change log module below the folder, writes the aliases and opens both
  // databases, a server one in a fresh schema of the test cluster (the test checks first that
  // there is one: REQUIRE_CLUSTER).
  void StartDatabases(TTestEngine Source, TTestEngine Target);
  void TearDown() override;

  // Runs a statement on both databases (ExecSQL runs one on either).
  void ExecBoth(const std::string& SQL);
  static int64_t Scalar(const std::string& Database, const std::string& SQL);

  // Hands the query's statement to the logger, then executes it on the source. The key
  // fields of every table come from Keys.
  void LogAndRun(TQuery& Query, TChangeLogOptions Options);
  void Flush() { FLogger->Flush(); }
  // The local date of the records flushed from now on (2026-03-Day).
  static void SetDay(int Day);

  // Replays and checks as norvale-replay does beside the folder's aliases and logs.
  TReplayOptions Options() const;
  TReplaySummary Replay(const std::vector<std::string>& Tables = {});
  TVerifyResult Verify(const std::vector<std::string>& Tables = {});

  std::map<std::string, std::vector<std::string>> FKeys;  // by table
  int32_t FCounter = 0;
  TTempDir FDir{"norvale-replay"};
  std::unique_ptr<TChangeLogModule> FModule;
  std::unique_ptr<TChangeLogger> FLogger;
  std::unique_ptr<TDatabase> FSource;
  std::unique_ptr<TDatabase> FTarget;

 private:
  std::unique_ptr<TDatabase> Open(const std::string& Alias, const std::string& Name,
                                  const std::string& Schema);
  std::vector<std::pair<std::string, std::string>> FSchemas;  // local name, schema
};

}  // namespace norvale::testing
