// Group commit with a savepoint per product, and statements sent without waiting for their
// answers (PostgreSQL's pipeline): a product that fails in the middle of a group, in its DELETE,
// in its second INSERT, at its group's COMMIT, or in the run's own checks, on both engines. The
// products before it commit with their records, the failed one and those after it are rolled
// back with their records withdrawn, and the run raises the text the failing statement gives
// when it runs by itself. The log is checked against the table's changes, not against the
// logger's word.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/Rebuild.h"
#include "app/RebuildCapture.h"
#include "app/Statements.h"
#include "changelog/Module.h"
#include "changelog/Recovery.h"
#include "db/db.h"
#include "platform/Exception.h"
#include "testing/Database.h"
#include "testing/TempDir.h"
#include "testing/TestCluster.h"

namespace norvale {
namespace {

using testing::ExecSQL;
using testing::OpenDatabase;
using testing::TestCluster;

constexpr int kProducts = 12;
constexpr int kFailing = 8;  // the third product of the second group of five
const TGroupLimits kGroups{5, 0};

// The tax table with a foreign key that the database checks at COMMIT only: a product's row
// for a state needs the pair in "permitted".
constexpr char kTaxesWithDeferredKey[] =
    "CREATE TABLE IMPOSTOS_PRODUTOS (imposto_produto INTEGER PRIMARY KEY, produto INTEGER, "
    "estado VARCHAR(2), icms VARCHAR(1), ipi VARCHAR(1), al_icms NUMERIC(6,2), "
    "ipi_incide_icms VARCHAR(1), red_ipi NUMERIC(6,2), red_icms NUMERIC(6,2), "
    "subst_icms NUMERIC(6,2), al_iss NUMERIC(6,2), al_ipi NUMERIC(6,2), FOREIGN KEY (produto, "
    "estado) REFERENCES permitted (produto, estado) DEFERRABLE INITIALLY DEFERRED)";

// Where the failure is made.
enum TFault { fuDelete, fuInsert, fuCommit, fuRate, fuDeleteThenRate };

struct TCase {
  const char* Name;
  TFault Fault;
  int Rebuilt;  // products 1..Rebuilt end rebuilt, the others keep their rows
};

class GroupCommitTest : public ::testing::TestWithParam<std::tuple<bool, TCase>> {
 protected:
  bool Postgres() const { return std::get<0>(GetParam()); }
  const TCase& Case() const { return std::get<1>(GetParam()); }

  void SetUp() override {
    if (Postgres()) {
      REQUIRE_CLUSTER();
      FSchema = "groupcommit_test_" + std::to_string(::getpid());
      FDir.Write("aliases.ini", "[NORVALE]\nengine=postgresql\nconninfo=" + *TestCluster() +
                                    " options='-c search_path=" + FSchema + "'\n");
    } else {
      FDir.Write("NORVALE.db", "");
    }
    FModule = std::make_unique<TChangeLogModule>(FDir.Path() + "logs");
    OpenDatabase(FDatabase, FDir.Path(), kRebuildAlias, kRebuildDatabase);
    if (Postgres()) {
      Exec("DROP SCHEMA IF EXISTS " + FSchema + " CASCADE");
      Exec("CREATE SCHEMA " + FSchema);
    } else {
      Exec("PRAGMA foreign_keys = ON");
    }
    Exec(kProdutosTableSQL);
    Exec(
        "CREATE TABLE permitted (produto INTEGER, estado VARCHAR(2), PRIMARY KEY (produto, "
        "estado))");
    Exec(kTaxesWithDeferredKey);
    for (int p = 1; p <= kProducts; ++p) {
      const std::string product = std::to_string(p);
      Exec("INSERT INTO produtos VALUES (" + product + ", 'P" + product + "', '" +
           (p % 2 ? "MP" : "AC") + "')");
      for (const char* state : {"MG", "BA", "SP", "RJ", "PR"}) {
        Exec("INSERT INTO permitted VALUES (" + product + ", '" + state + "')");
      }
      for (auto [key, state] : {std::pair{2 * p, "MG"}, {2 * p + 1, "BA"}}) {
        Exec("INSERT INTO IMPOSTOS_PRODUTOS VALUES (" + std::to_string(key) + ", " + product +
             ", '" + state + "', 'T', 'I', 17, 'F', 0, 0, 0, 0, 0)");
      }
    }
  }

  void TearDown() override {
    FLogger.reset();
    FModule.reset();
    if (!FSchema.empty() && FDatabase.Connected()) Exec("DROP SCHEMA " + FSchema + " CASCADE");
  }

  void Exec(const std::string& SQL) { ExecSQL(kRebuildDatabase, SQL); }

  // A trigger that refuses the product's row, on the engine's terms; the text it raises.
  std::string Refuse(const std::string& Timing, const std::string& Condition) {
    if (Postgres()) {
      Exec(
          "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE "
          "EXCEPTION 'Produto " +
          std::to_string(kFailing) + " recusado'; END $$");
      Exec("CREATE TRIGGER refuse " + Timing + " ON IMPOSTOS_PRODUTOS FOR EACH ROW WHEN (" +
           Condition + ") EXECUTE FUNCTION refuse()");
    } else {
      Exec("CREATE TRIGGER refuse " + Timing + " ON IMPOSTOS_PRODUTOS WHEN " + Condition +
           " BEGIN SELECT RAISE(ABORT, 'Produto " + std::to_string(kFailing) + " recusado'); END");
    }
    return "Produto " + std::to_string(kFailing) + " recusado";
  }

  // The text Statement gives when it runs by itself, executed and waited for, in a transaction
  // that then rolls back (or, with Commit, commits).
  std::string TextAlone(const std::string& Statement, bool Commit = false) {
    std::string text;
    FDatabase.StartTransaction();
    try {
      Exec(Statement);
      if (Commit) FDatabase.Commit();
    } catch (const Exception& e) {
      text = e.Message();
    }
    FDatabase.Rollback();
    return text;
  }

  // The log's records as operation letter and key.
  std::multiset<std::pair<char, int32_t>> LogRecords() {
    std::multiset<std::pair<char, int32_t>> records;
    const std::regex record(R"(([id])\d{4}\d{10}\d{7};IMPOSTO_PRODUTO=(\d+))");
    for (const auto& day : std::filesystem::directory_iterator(FDir.Path() + "logs")) {
      if (day.path().filename() == "journal") continue;
      std::ifstream in(day.path() / "NORVALE.IMPOSTOS_PRODUTOS.log", std::ios::binary);
      const std::string all((std::istreambuf_iterator<char>(in)), {});
      size_t from = 0;
      for (size_t at; (at = all.find("\r\n", from)) != std::string::npos; from = at + 2) {
        std::smatch m;
        const std::string line = all.substr(from, at - from);
        EXPECT_TRUE(std::regex_match(line, m, record)) << line;
        if (!m.empty()) records.emplace(m[1].str()[0], std::stoi(m[2]));
      }
      EXPECT_EQ(from, all.size()) << "a torn last line";
    }
    return records;
  }

  TTempDir FDir{"norvale-groupcommit"};
  std::unique_ptr<TChangeLogModule> FModule;
  TDatabase FDatabase;
  std::string FSchema;
  std::unique_ptr<TChangeLogger> FLogger;
  int32_t FGroupCounter = 0;
};

TEST_P(GroupCommitTest, AFailedProductRollsBackFromItsSavepointAndTheOnesBeforeItCommit) {
  const std::string failing = std::to_string(kFailing);
  std::string expected;
  bool badRate = false;
  switch (Case().Fault) {
    case fuDelete:
    case fuDeleteThenRate:
      expected = Refuse("BEFORE DELETE", "old.produto = " + failing);
      EXPECT_EQ(TextAlone("DELETE FROM IMPOSTOS_PRODUTOS WHERE produto=" + failing), expected);
      badRate = Case().Fault == fuDeleteThenRate;
      break;
    case fuInsert:
      expected = Refuse("BEFORE INSERT", "new.produto = " + failing + " AND new.estado = 'RJ'");
      EXPECT_EQ(TextAlone("INSERT INTO IMPOSTOS_PRODUTOS (imposto_produto, produto, estado) "
                          "VALUES (999, " +
                          failing + ", 'RJ')"),
                expected);
      break;
    case fuCommit:
      Exec("DELETE FROM permitted WHERE produto = " + failing + " AND estado = 'RJ'");
      expected = TextAlone(
          "INSERT INTO IMPOSTOS_PRODUTOS (imposto_produto, produto, estado) VALUES (999, " +
              failing + ", 'RJ')",
          true);
      ASSERT_FALSE(expected.empty());
      break;
    case fuRate:
      badRate = true;
      expected = "'18' is not a valid floating point value";
      break;
  }

  std::string shown;
  TRebuildHooks hooks = InitialGridHooks([&](const std::string& Code) { shown = Code; });
  const auto parse = hooks.ParseRate;
  hooks.ParseRate = [&](const std::string& Text) -> std::optional<double> {
    if (badRate && shown == "P" + failing) return std::nullopt;
    return parse(Text);
  };
  std::string raised;
  {
    TRebuildCapture capture(FLogger, FGroupCounter);
    TRebuildRun run(FDatabase, hooks, &capture, kGroups);
    try {
      run.Execute();
    } catch (const Exception& e) {
      raised = e.Message();
    }
  }
  EXPECT_EQ(raised, expected);
  EXPECT_FALSE(FDatabase.InTransaction());
  // The next product to be handed over carries the failed one's counter.
  EXPECT_EQ(FGroupCounter, Case().Rebuilt);

  // Each product holds its old rows or a whole new set; the ones before the failure are new.
  std::map<int32_t, std::set<std::string>> states;
  std::set<int32_t> keys;
  {
    TQuery q;
    q.SetDatabaseName(kRebuildDatabase);
    q.SetSQL("SELECT imposto_produto, produto, estado FROM IMPOSTOS_PRODUTOS");
    for (q.Open(); !q.Eof(); q.Next()) {
      keys.insert(q.Fields(0)->AsInteger());
      states[q.Fields(1)->AsInteger()].insert(q.Fields(2)->AsString());
    }
  }
  for (int p = 1; p <= kProducts; ++p) {
    const std::set<std::string> want = p <= Case().Rebuilt ? std::set<std::string>{"PR", "RJ", "SP"}
                                                           : std::set<std::string>{"BA", "MG"};
    EXPECT_EQ(states[p], want) << "product " << p;
  }

  // The records the failed run leaves, written as the window's close writes them, and a
  // journal left to a recovery recovered: exactly the changes that committed.
  if (FLogger) FLogger->Flush();
  FLogger.reset();
  RecoverJournals(kRebuildAlias, FDatabase);
  std::multiset<std::pair<char, int32_t>> changes;
  for (int32_t key = 2; key <= 2 * kProducts + 1; ++key) {
    if (!keys.count(key)) changes.emplace('d', key);
  }
  for (int32_t key : keys) {
    if (key > 2 * kProducts + 1) changes.emplace('i', key);
  }
  EXPECT_EQ(LogRecords(), changes);
}

const TCase kCases[] = {
    {"delete", fuDelete, kFailing - 1},
    {"insert", fuInsert, kFailing - 1},
    // A failure at COMMIT belongs to no one product: the whole group goes back.
    {"commit", fuCommit, 5},
    {"rate", fuRate, kFailing - 1},
    // The DELETE failed first, unseen until the rate stopped the product: its text is the one.
    {"deleteThenRate", fuDeleteThenRate, kFailing - 1},
};

INSTANTIATE_TEST_SUITE_P(Faults, GroupCommitTest,
                         ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(kCases)),
                         [](const auto& Info) {
                           return std::string(std::get<0>(Info.param) ? "postgresql_" : "sqlite_") +
                                  std::get<1>(Info.param).Name;
                         });

}  // namespace
}  // namespace norvale
