// The replay tests' fixture.
#include "replay/ReplayTesting.h"

#include <tuple>

#include "platform/Clock.h"
#include "platform/Process.h"
#include "testing/TestCluster.h"

namespace norvale::testing {
namespace {

// The fixture's clock: TestNow hands it to the platform once StartDatabases installs it, and
// SetDay changes only the day of month, so later flushed records carry the new date.
TLocalTime gNow{2026, 3, 1, 9, 0, 0};
TLocalTime TestNow() { return gNow; }

}  // namespace

void TReplayFixture::SetDay(int Day) { gNow.Day = Day; }

// Resets the day to 1 and installs the clock before the change log module starts. TearDown removes
// the clock again by passing nullptr.
void TReplayFixture::StartDatabases(TTestEngine Source, TTestEngine Target) {
  SetDay(1);
  SetLocalTimeSource(&TestNow);
  FModule = std::make_unique<TChangeLogModule>(FDir.Path() + "logs");
  FLogger = std::make_unique<TChangeLogger>();
  std::string ini;
  std::string sourceSchema, targetSchema;
  const std::string pid = std::to_string(CurrentProcessId());
  // Each side writes its schema name through the pointer. A SQLite side leaves it empty, which
  // makes Open skip schema handling.
  for (auto [alias, engine, schema] : {std::tuple{kSourceAlias, Source, &sourceSchema},
                                       std::tuple{kTargetAlias, Target, &targetSchema}}) {
    if (engine == teSqlite) {
      FDir.Write(std::string(alias) + ".db", "");  // an empty file is an empty SQLite database
      // Beside a section of the other side, the file needs one of its own.
      ini += "[" + std::string(alias) + "]\nengine=sqlite\n";
      continue;
    }
    // Test programs share the cluster: each works in schemas of its own.
    *schema = "replay_" + std::string(alias) + "_" + pid;
    // The search_path option in the conninfo puts the connection's unqualified tables in that
    // schema.
    ini += "[" + std::string(alias) + "]\nengine=postgresql\nconninfo=" + *TestCluster() +
           " options='-c search_path=" + *schema + "'\n";
  }
  // aliases.ini is written only when a side uses PostgreSQL.
  if (Source == tePostgres || Target == tePostgres) FDir.Write("aliases.ini", ini);
  FSource = Open(kSourceAlias, kSourceDb, sourceSchema);
  FTarget = Open(kTargetAlias, kTargetDb, targetSchema);
}

std::unique_ptr<TDatabase> TReplayFixture::Open(const std::string& Alias, const std::string& Name,
                                                const std::string& Schema) {
  std::unique_ptr<TDatabase> database = OpenDatabase(FDir.Path(), Alias, Name);
  if (!Schema.empty()) {
    // Dropping first clears a schema that an earlier run with the same name left behind. The
    // schema is then recorded so TearDown can drop it.
    ExecSQL(Name, "DROP SCHEMA IF EXISTS " + Schema + " CASCADE");
    ExecSQL(Name, "CREATE SCHEMA " + Schema);
    FSchemas.emplace_back(Name, Schema);
  }
  return database;
}

void TReplayFixture::TearDown() {
  for (const auto& [database, schema] : FSchemas)
    ExecSQL(database, "DROP SCHEMA " + schema + " CASCADE");
  // The logger is released before the module, the reverse of the order StartDatabases created
  // them.
  FLogger.reset();
  FModule.reset();
  SetLocalTimeSource(nullptr);
}

void TReplayFixture::ExecBoth(const std::string& SQL) {
  ExecSQL(kSourceDb, SQL);
  ExecSQL(kTargetDb, SQL);
}

int64_t TReplayFixture::Scalar(const std::string& Database, const std::string& SQL) {
  TQuery query;
  query.SetDatabaseName(Database);
  query.SetSQL(SQL);
  query.Open();
  return query.Fields(0)->AsLargeInt();
}

void TReplayFixture::LogAndRun(TQuery& Query, TChangeLogOptions Options) {
  // The key callback reads FKeys with operator[], so a table without an entry gets no key fields.
  // The second callback builds a query on the source with the given SQL and parameters.
  FLogger->LogStatement(
      FCounter, kSourceAlias, Query.SQL(), Query.Params(), Options,
      [this](const std::string& Table, std::vector<std::string>& Keys) { Keys = FKeys[Table]; },
      [](const std::string& SQL, const TParams& Params) {
        auto query = std::make_unique<TQuery>();
        query->SetDatabaseName(kSourceDb);
        query->SetSQL(SQL);
        query->Params().AssignValues(Params);
        return query;
      });
  // The statement runs on the source only after LogStatement returns.
  Query.ExecSQL();
}

TReplayOptions TReplayFixture::Options() const {
  TReplayOptions options;
  options.Source = kSourceAlias;
  options.Target = kTargetAlias;
  options.LogFolder = FDir.Path() + "logs";
  options.AliasDirectory = FDir.Path();
  return options;
}

// Each call builds a fresh TReplay; an empty Tables list leaves the default in place.
TReplaySummary TReplayFixture::Replay(const std::vector<std::string>& Tables) {
  TReplayOptions options = Options();
  options.Tables = Tables;
  return TReplay(options).Run();
}

TVerifyResult TReplayFixture::Verify(const std::vector<std::string>& Tables) {
  TReplayOptions options = Options();
  options.Tables = Tables;
  return TReplay(options).Verify();
}

}  // namespace norvale::testing
