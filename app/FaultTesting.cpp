// The fault tests' installation.
#include "app/FaultTesting.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <tuple>

#include "app/Statements.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "testing/Database.h"
#include "testing/TestCluster.h"

namespace norvale::testing {
namespace {

// Appended to each PostgreSQL schema name after the process id, so two installations in one test
// process never share a schema; the atomic increment keeps the numbers distinct across threads.
std::atomic<int> gInstallations{0};

// The file's contents; nothing for a file that is not there (a day without records).
std::string ReadAll(const std::string& Path) {
  return IsRegularFile(Path) ? ReadWholeFile(Path) : std::string();
}

// The log's records of the table as "i<key>" or "d<key>", day folders in date order. Raises on
// a line that is no key record of the run, or a torn last line.
std::vector<std::string> LogRecords(const std::string& Root) {
  std::vector<std::string> days;
  // No log folder yet (nothing was ever logged) means no records, not an error.
  if (!IsDirectory(Root)) return {};
  for (const TDirEntry& entry : ListDirectory(Root)) {
    const std::string& name = entry.Name;
    // Only names of exactly eight digits count as day folders, so the journal folder and anything
    // else are skipped; fixed-width digit names sort by name in numeric order.
    if (name.size() == 8 && name.find_first_not_of("0123456789") == std::string::npos) {
      days.push_back(Root + kPathDelim + name);
    }
  }
  std::sort(days.begin(), days.end());
  std::vector<std::string> records;
  // Only the operation letter and the key are captured; the digits between them must be present
  // but are not checked.
  const std::regex record(R"(([id])\d{4}\d{10}\d{7};IMPOSTO_PRODUTO=(\d+))");
  for (const std::string& day : days) {
    const std::string all = ReadAll(day + "/NORVALE.IMPOSTOS_PRODUTOS.log");
    size_t from = 0;
    // Every record ends in CRLF; text after the last CRLF leaves from short of the end, which is
    // the torn-line case below.
    for (size_t at; (at = all.find("\r\n", from)) != std::string::npos; from = at + 2) {
      std::smatch m;
      const std::string line = all.substr(from, at - from);
      if (!std::regex_match(line, m, record)) throw std::runtime_error("not a record: " + line);
      // The letter and key are joined, e.g. "d" and "10" give "d10", the same form
      // CompareLogWithAudit builds from the audit rows.
      records.push_back(m[1].str() + m[2].str());
    }
    if (from != all.size()) throw std::runtime_error("a torn last line in " + day);
  }
  return records;
}

}  // namespace

std::optional<std::string> THelperRun::After(const std::string& Prefix) const {
  for (const std::string& line : Lines) {
    // Compares the line's first Prefix.size() + 1 characters with Prefix plus a space, so
    // "recovered 15" with Prefix "recovered" gives "15", while a bare "recovered" or "recovered2"
    // does not match.
    if (line.compare(0, Prefix.size() + 1, Prefix + " ") == 0)
      return line.substr(Prefix.size() + 1);
  }
  return std::nullopt;
}

// FLogs is built from FDir, which works because FDir is declared before FLogs and so is
// constructed first.
TInstallation::TInstallation(bool Postgres, int Products) : FLogs(FDir.Path() + "logs") {
  if (Postgres) {
    FSchema =
        "faults_" + std::to_string(CurrentProcessId()) + "_" + std::to_string(gInstallations++);
  } else {
    FDir.Write("NORVALE.db", "");
    FDir.Write("BRANCH.db", "");
  }
  // On PostgreSQL the alias file must exist before Reconnect opens connections through it.
  WriteAliases();
  Reconnect();
  // Dereferencing both optionals relies on Reconnect having just emplaced them.
  for (auto [database, schema] : {std::pair{&*FSetup, FSchema}, {&*FBranch, FSchema + "_branch"}}) {
    TQuery q;
    q.SetDatabaseName(database->DatabaseName());
    if (Postgres) {
      q.SetSQL("DROP SCHEMA IF EXISTS " + schema + " CASCADE");
      q.ExecSQL();
      q.SetSQL("CREATE SCHEMA " + schema);
      q.ExecSQL();
    }
    auto exec = [&](const std::string& SQL) {
      q.SetSQL(SQL);
      q.ExecSQL();
    };
    exec(kProdutosTableSQL);
    exec(kImpostosProdutosTableSQL);
    exec("CREATE INDEX impostos_produto ON IMPOSTOS_PRODUTOS (produto)");
    // Products 1 to Products: multiples of five are PA, other even ones AC, the rest MP; with 10
    // products, 5 and 10 are PA, 2, 4, 6, 8 AC and 1, 3, 7, 9 MP.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(Products) +
         ") INSERT INTO produtos SELECT i, 'P' || i, CASE WHEN i % 5 = 0 THEN 'PA' WHEN i % 2 = 0 "
         "THEN 'AC' ELSE 'MP' END FROM n");
    // Each product gets keys produto * 2 (MG) and produto * 2 + 1 (BA), so product 3 holds keys 6
    // and 7 and no two products share a key.
    exec(
        "INSERT INTO IMPOSTOS_PRODUTOS SELECT produto * 2 + s.n, produto, s.e, 'T', 'I', 17, 'F', "
        "0, 0, 0, 0, 0 FROM produtos, (SELECT 0 AS n, 'MG' AS e UNION ALL SELECT 1, 'BA') s");
  }
  // The ground truth: every change that commits, written by the engine in the same transaction.
  if (Postgres) {
    // The audit table and its triggers are made after the seed rows, and only in the NORVALE
    // database through the test's own connection, so the audit starts empty and the branch has
    // none.
    Exec("CREATE TABLE audit (n BIGSERIAL PRIMARY KEY, op CHAR(1), k INTEGER)");
    Exec(
        "CREATE FUNCTION audit_row() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF TG_OP = "
        "'INSERT' THEN INSERT INTO audit (op, k) VALUES ('i', NEW.imposto_produto); ELSE INSERT "
        "INTO audit (op, k) VALUES ('d', OLD.imposto_produto); END IF; RETURN NULL; END $$");
    Exec(
        "CREATE TRIGGER audit_row AFTER INSERT OR DELETE ON IMPOSTOS_PRODUTOS FOR EACH ROW "
        "EXECUTE FUNCTION audit_row()");
  } else {
    Exec("CREATE TABLE audit (n INTEGER PRIMARY KEY AUTOINCREMENT, op TEXT, k INTEGER)");
    Exec(
        "CREATE TRIGGER audit_i AFTER INSERT ON IMPOSTOS_PRODUTOS BEGIN INSERT INTO audit (op, "
        "k) VALUES ('i', new.imposto_produto); END");
    Exec(
        "CREATE TRIGGER audit_d AFTER DELETE ON IMPOSTOS_PRODUTOS BEGIN INSERT INTO audit (op, "
        "k) VALUES ('d', old.imposto_produto); END");
  }
}

TInstallation::~TInstallation() {
  // SQLite installations have no schemas to drop; their files go with the temporary folder.
  if (FSchema.empty()) return;
  try {
    // The branch schema is dropped through the branch's own connection, since its alias points at
    // the other search path.
    Exec("DROP SCHEMA IF EXISTS " + FSchema + " CASCADE");
    TQuery q;
    q.SetDatabaseName("FAULTBRANCH");
    q.SetSQL("DROP SCHEMA IF EXISTS " + FSchema + "_branch CASCADE");
    q.ExecSQL();
  } catch (const std::exception&) {
    // A server that a test left stopped: the cluster goes at the end of the test run.
  }
}

std::string TInstallation::ApplicationName() const { return "norvale_" + FSchema; }

void TInstallation::SetHelperOptions(const std::string& Options) {
  FHelperOptions = Options;
  WriteAliases();
}

void TInstallation::WriteAliases() {
  if (FSchema.empty()) return;
  const std::string cluster = TestCluster().value_or("");
  auto section = [&](const std::string& Alias, const std::string& Schema,
                     const std::string& Conninfo, const std::string& Options) {
    // Extra connection parameters follow the cluster's conninfo, and the helper options land
    // inside the same quoted options string as search_path.
    return "[" + Alias + "]\nengine=postgresql\nconninfo=" + cluster + Conninfo +
           " options='-c search_path=" + Schema + Options + "'\n";
  };
  // The helpers' sessions carry a name of their own, to be found on the server.
  FDir.Write("aliases.ini", section("NORVALE", FSchema, " application_name=" + ApplicationName(),
                                    FHelperOptions.empty() ? "" : " " + FHelperOptions) +
                                section("SETUP", FSchema, "", "") +
                                section("BRANCH", FSchema + "_branch", "", ""));
}

std::unique_ptr<TChildProcess> TInstallation::Start(
    const std::string& Mode, const std::vector<std::string>& Environment) const {
  return std::make_unique<TChildProcess>(ExecutableDirectory() + "rebuild_helper",
                                         std::vector<std::string>{Mode, FDir.Path(), FLogs},
                                         Environment);
}

THelperRun TInstallation::Finish(TChildProcess& Child, std::chrono::milliseconds Timeout) {
  THelperRun run;
  while (std::optional<std::string> line = Child.ReadLine(Timeout)) run.Lines.push_back(*line);
  run.Status = Child.Wait(Timeout);
  return run;
}

THelperRun TInstallation::Run(const std::string& Mode,
                              const std::vector<std::string>& Environment) const {
  return Finish(*Start(Mode, Environment));
}

std::vector<std::string> TInstallation::Shim(const std::string& Rules) {
  // The rules travel in an environment variable read by the preloaded library.
  return {"LD_PRELOAD=" + ExecutableDirectory() + "fault_shim.so", "NORVALE_SHIM=" + Rules};
}

TLogDifference TInstallation::CompareLogWithAudit() {
  std::multiset<std::string> logged;
  // Multisets keep duplicates, so a record logged twice still counts twice.
  for (std::string& record : LogRecords(FLogs)) logged.insert(std::move(record));
  std::multiset<std::string> audited;
  TQuery q;
  q.SetDatabaseName("FAULTSETUP");
  q.SetSQL("SELECT op, k FROM audit");
  q.Open();
  // The letter and key are concatenated, as 'd' and 6 give "d6", matching LogRecords' form.
  for (; !q.Eof(); q.Next()) audited.insert(q.Fields(0)->AsString() + q.Fields(1)->AsString());
  TLogDifference difference;
  difference.Logged = logged.size();
  // On sorted multisets set_difference respects counts: logged {d6, d6} against audited {d6} puts
  // one d6 in Extra.
  std::set_difference(logged.begin(), logged.end(), audited.begin(), audited.end(),
                      std::back_inserter(difference.Extra));
  std::set_difference(audited.begin(), audited.end(), logged.begin(), logged.end(),
                      std::back_inserter(difference.Missing));
  return difference;
}

THelperRun TInstallation::ReplayVerify() const {
  const std::string copy = FDir.Path() + "norvale-replay";
  // The copy is made once and reused by later calls.
  if (!IsRegularFile(copy)) {
    CopyWholeFile(ExecutableDirectory() + "norvale-replay", copy);
  }
  TChildProcess replay(copy,
                       {"--source", "NORVALE", "--target", "BRANCH", "--logs", FLogs, "--verify"});
  return Finish(replay);
}

void TInstallation::Reconnect() {
  // On PostgreSQL the setup connection goes through SETUP, free of helper settings; on SQLite
  // through the NORVALE file itself.
  for (auto [database, alias, name] :
       {std::tuple{&FSetup, Postgres() ? "SETUP" : "NORVALE", "FAULTSETUP"},
        {&FBranch, "BRANCH", "FAULTBRANCH"}}) {
    // Only missing connections are opened, after construction or Disconnect; existing ones are
    // only checked.
    if (!*database) {
      database->emplace();
      OpenDatabase(**database, FDir.Path(), alias, name);
    }
    (*database)->CheckConnection();
  }
}

void TInstallation::Disconnect() {
  FSetup.reset();
  FBranch.reset();
}

void TInstallation::Exec(const std::string& SQL) { ExecSQL(FSetup->DatabaseName(), SQL); }

int64_t TInstallation::Scalar(const std::string& SQL) {
  TQuery q;
  q.SetDatabaseName("FAULTSETUP");
  q.SetSQL(SQL);
  q.Open();
  // An empty result reads as 0, which the tests' polling treats as nothing found yet.
  return q.Eof() ? 0 : q.Fields(0)->AsLargeInt();
}

bool ServerControl() {
  const char* data = std::getenv("NORVALE_TEST_PG_DATA");
  const char* control = std::getenv("NORVALE_TEST_PG_CTL");
  return data != nullptr && *data != '\0' && control != nullptr && *control != '\0';
}

bool RestartServer(bool Immediate, std::string& Why) {
  if (!ServerControl()) {
    Why = "NORVALE_TEST_PG_DATA and NORVALE_TEST_PG_CTL are not set";
    return false;
  }
  // Both variables are known set and non-empty here, as ServerControl just checked.
  const std::string data = std::getenv("NORVALE_TEST_PG_DATA");
  const std::string control =
      "runuser -u postgres -- " + std::string(std::getenv("NORVALE_TEST_PG_CTL")) + " -D " + data;
  const std::string stop = control + " -w -m " + (Immediate ? "immediate" : "fast") + " stop";
  const std::string start = control + " -w -t 120 -l " + data + "/../server.log start";
  // Stop runs before start and the first failing command ends the loop, so the server is not
  // started if stopping failed; -w makes each command wait until the server has stopped or
  // started.
  for (const std::string& command : {stop, start}) {
    if (std::system((command + " >/dev/null").c_str()) != 0) {
      Why = "failed: " + command;
      return false;
    }
  }
  return true;
}

}  // namespace norvale::testing
