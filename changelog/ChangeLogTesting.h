// Shared fixtures of the change log's tests: one module per test process with its log root
// in a temporary folder, a settable local clock, a scratch SQLite database reached through
// the database layer, and the reading of a log file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "changelog/changelog.h"
#include "db/db.h"
#include "platform/Clock.h"
#include "testing/TempDir.h"

namespace norvale::testing {

// The temporary log root of this test process, ending with the path separator.
const std::string& TestLogRoot();

// Fixes the local clock at the given date and time until the next call.
void SetTestClock(const TLocalTime& Now);

// The day folder of the test clock's date below the log root, ending with the separator.
std::string DayFolder();

// The lines of a file, each without its CR LF; the last element keeps any unended tail.
std::vector<std::string> ReadLogLines(const std::string& Path);

// A scratch SQLite database, open under the local name "CLTEST" while it lives.
class TTestDatabase {
 public:
  TTestDatabase();
  ~TTestDatabase();
  void Exec(const std::string& Sql);
  TDatabase& Database() { return *FDatabase; }
  // A query on the database with SQL as text and the namesakes' values of Params: what a
  // caller's query callback makes. Counts the calls and keeps the last text.
  TCreateQueryEvent QueryMaker();
  int Queries = 0;
  std::string LastSelect;

 private:
  TTempDir FDir;  // declared first: the database closes before its folder goes
  std::unique_ptr<TDatabase> FDatabase;
};

}  // namespace norvale::testing
