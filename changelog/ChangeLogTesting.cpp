// Shared fixtures of the change log's tests.
#include "changelog/ChangeLogTesting.h"

#include <gtest/gtest.h>

#include <system_error>

#include "changelog/LogFormat.h"
#include "changelog/Module.h"
#include "platform/FileSystem.h"
#include "testing/Database.h"

namespace norvale::testing {
namespace {

// The clock's current value: SetTestClock overwrites it, and FixedNow, once installed as the local
// time source, returns it on every call. A new date therefore takes effect without installing the
// source again.
TLocalTime gNow{2026, 12, 12, 14, 32, 0};
TLocalTime FixedNow() { return gNow; }

// Starts the change log module once for the test process, below a temporary root.
class TModuleEnvironment : public ::testing::Environment {
 public:
  // The folder is made first and the clock is fixed before the module is built, so the module
  // starts below the temporary root and sees the fixed clock from the start. TearDown undoes the
  // steps in reverse order.
  void SetUp() override {
    FRoot = std::make_unique<TTempDir>("norvale-logs");
    SetLocalTimeSource(&FixedNow);
    FModule = std::make_unique<TChangeLogModule>(FRoot->Path());
  }
  void TearDown() override {
    FModule.reset();
    SetLocalTimeSource(nullptr);
    FRoot.reset();
  }

 private:
  std::unique_ptr<TTempDir> FRoot;
  std::unique_ptr<TChangeLogModule> FModule;
};

// Registering during static initialisation makes SetUp run before any test of the process. Google
// Test takes ownership of the environment and deletes it, so the pointer is only kept.
[[maybe_unused]] TModuleEnvironment* gEnvironment =
    static_cast<TModuleEnvironment*>(::testing::AddGlobalTestEnvironment(new TModuleEnvironment));

}  // namespace

const std::string& TestLogRoot() { return LogRoot(); }

void SetTestClock(const TLocalTime& Now) { gNow = Now; }

// This follows gNow, so after SetTestClock moves to another day the folder name changes with it.
std::string DayFolder() { return TestLogRoot() + DayFolderName(gNow) + kPathDelim; }

std::vector<std::string> ReadLogLines(const std::string& Path) {
  std::string all;
  try {
    all = ReadWholeFile(Path);
  } catch (const std::system_error&) {
    // No file: no lines.
  }
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t at; (at = all.find(kLineBreak, from)) != std::string::npos; from = at + 2) {
    lines.push_back(all.substr(from, at - from));
  }
  // An unended tail becomes the last line. An empty or missing file gives no lines, and a file
  // that ends with CR LF gives no empty last line.
  if (from < all.size()) lines.push_back(all.substr(from));
  return lines;
}

TTestDatabase::TTestDatabase() : FDir("norvale-cldb") {
  FDir.Write("CLTEST.db", "");  // an empty file is an empty SQLite database
  FDatabase = OpenDatabase(FDir.Path(), "CLTEST", "CLTEST");
}

TTestDatabase::~TTestDatabase() = default;

void TTestDatabase::Exec(const std::string& Sql) { ExecSQL("CLTEST", Sql); }

// The callback captures this, so the TTestDatabase must outlive every copy of the callback.
TCreateQueryEvent TTestDatabase::QueryMaker() {
  return [this](const std::string& Sql, const TParams& Params) {
    ++Queries;
    LastSelect = Sql;
    auto query = std::make_unique<TQuery>();
    query->SetDatabaseName("CLTEST");
    query->SetSQL(Sql);
    query->Params().AssignValues(Params);
    return query;
  };
}

}  // namespace norvale::testing
