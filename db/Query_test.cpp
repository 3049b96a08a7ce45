// The query layer against both engines: the embedded SQLite file and a PostgreSQL server (the
// throwaway cluster that scripts/test starts and names in NORVALE_TEST_PG).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "app/Statements.h"
#include "db/DateTime.h"
#include "db/db.h"
#include "platform/Exception.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "testing/Database.h"
#include "testing/TempDir.h"
#include "testing/TestCluster.h"

namespace norvale {
namespace {

const char* const kInsert = kInsertSQL;
const char kCreateTaxes[] =
    "CREATE TABLE IMPOSTOS_PRODUTOS (imposto_produto INTEGER NOT NULL PRIMARY KEY, "
    "produto INTEGER, estado VARCHAR(2), icms CHAR(1), ipi CHAR(1), al_icms NUMERIC(5,2), "
    "ipi_incide_icms CHAR(1), red_ipi NUMERIC(5,2), red_icms NUMERIC(5,2), "
    "subst_icms NUMERIC(5,2), al_iss NUMERIC(5,2), al_ipi NUMERIC(5,2))";

using testing::ExecSQL;
using testing::OpenDatabase;
using testing::TestCluster;

// The conninfo's "password=" word, and the conninfo without it.
std::string PasswordOf(const std::string& Conninfo) {
  std::istringstream in(Conninfo);
  for (std::string word; in >> word;) {
    if (word.rfind("password=", 0) == 0) return word.substr(9);
  }
  return {};
}

std::string WithoutPassword(const std::string& Conninfo) {
  std::istringstream in(Conninfo);
  std::string out;
  for (std::string word; in >> word;) {
    if (word.rfind("password=", 0) != 0) out += word + " ";
  }
  return out;
}

enum TTestEngine { teSqlite, tePostgres };

class QueryTest : public ::testing::TestWithParam<TTestEngine> {
 protected:
  void SetUp() override {
    if (GetParam() == tePostgres) {
      REQUIRE_CLUSTER();
      FDir.Write("aliases.ini", "[TEST]\nengine=postgresql\nconninfo=" + *TestCluster() + "\n");
    } else {
      FDir.Write("TEST.db", "");  // an empty file is an empty SQLite database
    }
    OpenDatabase(FDatabase, FDir.Path(), "TEST", "TESTDB");
    if (GetParam() == tePostgres) {
      // Test processes run side by side on one server: each works in a schema of its own.
      FSchema = "t" + std::to_string(CurrentProcessId());
      ExecSQL("TESTDB", "DROP SCHEMA IF EXISTS " + FSchema + " CASCADE");
      ExecSQL("TESTDB", "CREATE SCHEMA " + FSchema);
      ExecSQL("TESTDB", "SET search_path TO " + FSchema);
    }
    ExecSQL("TESTDB", kCreateTaxes);
  }

  void TearDown() override {
    if (!FSchema.empty()) ExecSQL("TESTDB", "DROP SCHEMA " + FSchema + " CASCADE");
  }

  // A second connection to the same database, as another program would hold.
  std::unique_ptr<TDatabase> OpenSecond(const std::string& Name) {
    std::unique_ptr<TDatabase> db = OpenDatabase(FDir.Path(), "TEST", Name);
    if (!FSchema.empty()) ExecSQL(Name, "SET search_path TO " + FSchema);
    return db;
  }

  int64_t Scalar(const std::string& SQL, const std::string& Database = "TESTDB") {
    TQuery q;
    q.SetDatabaseName(Database);
    q.SetSQL(SQL);
    q.Open();
    return q.Fields(0)->AsLargeInt();
  }

  TTempDir FDir{"norvale-db"};
  TDatabase FDatabase;
  std::string FSchema;
};

TEST_P(QueryTest, QueriesOfOneTextShareOnePreparation) {
  ExecSQL("TESTDB",
          "INSERT INTO IMPOSTOS_PRODUTOS (imposto_produto, produto) VALUES (1, 7), (2, 8)");
  const std::string text = "SELECT imposto_produto FROM IMPOSTOS_PRODUTOS WHERE produto=:p";
  auto keyOf = [&](int Product) {
    TQuery q;  // a new query each time, as a key query is made for every product
    q.SetDatabaseName("TESTDB");
    q.SetSQL(text);
    q.Params()[0].SetAsInteger(Product);
    q.Open();
    return q.Eof() ? -1 : q.Fields(0)->AsInteger();
  };
  auto preparedName = [&] {
    TQuery q;
    q.SetDatabaseName("TESTDB");
    q.SetSQL("SELECT name FROM pg_prepared_statements WHERE statement LIKE 'SELECT imposto%'");
    q.Open();
    return q.Eof() ? std::string() : q.Fields(0)->AsString();
  };
  std::string first;
  for (int round = 0; round < 20; ++round) {
    EXPECT_EQ(keyOf(7 + round % 2), 1 + round % 2);
    if (GetParam() == tePostgres) {
      if (round == 0) first = preparedName();
      EXPECT_FALSE(first.empty());       // kept prepared after its query was freed
      EXPECT_EQ(preparedName(), first);  // the server's statement is the same one throughout
    }
  }
  // Two open at once: the second prepares its own.
  TQuery a, b;
  for (TQuery* q : {&a, &b}) {
    q->SetDatabaseName("TESTDB");
    q->SetSQL(text);
    q->Params()[0].SetAsInteger(8);
    q->Open();
  }
  EXPECT_EQ(a.Fields(0)->AsInteger(), 2);
  EXPECT_EQ(b.Fields(0)->AsInteger(), 2);
  if (GetParam() == tePostgres) {
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM pg_prepared_statements WHERE statement LIKE "
                     "'SELECT imposto_produto%'"),
              2);
  }
}

TEST_P(QueryTest, PreparedOnceExecutedWithChangedValues) {
  TQuery ins;
  ins.SetDatabaseName("testdb");  // local names ignore case
  ins.SetSQL(kInsert);
  EXPECT_EQ(ins.SQL(), std::string(kInsert) + "\r\n");
  ASSERT_EQ(ins.Params().Count(), 7);
  EXPECT_EQ(ins.Params()[5].Name(), "al_icms");
  for (int key = 1; key <= 50; ++key) {
    ins.Params()[0].SetAsInteger(key);
    ins.Params()[1].SetAsInteger(key % 5);
    ins.Params()[2].SetAsString(key % 2 ? "SP" : "RJ");
    ins.Params()[3].SetAsString("T");
    ins.Params()[4].SetAsString("I");
    ins.Params()[5].SetAsFloat(key % 2 ? 18 : 12.5);
    ins.Params()[6].SetAsString("F");
    ins.ExecSQL();
    EXPECT_EQ(ins.RowsAffected(), 1);
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM IMPOSTOS_PRODUTOS"), 50);
  EXPECT_EQ(Scalar("SELECT SUM(imposto_produto) FROM IMPOSTOS_PRODUTOS WHERE estado='SP'"), 625);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM IMPOSTOS_PRODUTOS WHERE al_icms = 12.5"), 25);
  if (GetParam() == tePostgres) {
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM pg_prepared_statements WHERE statement LIKE 'INSERT%'"),
              1);
  }

  TQuery del;
  del.SetDatabaseName("TESTDB");
  del.SetSQL(kDeleteSQL);
  for (int product = 0; product < 5; ++product) {
    del.Params()[0].SetAsInteger(product);
    del.ExecSQL();
    EXPECT_EQ(del.RowsAffected(), 10);
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM IMPOSTOS_PRODUTOS"), 0);
}

TEST_P(QueryTest, TypedValuesRoundTrip) {
  ExecSQL("TESTDB", "CREATE TABLE vals (k INTEGER, s VARCHAR(40), f DOUBLE PRECISION, b BIGINT)");
  struct TRow {
    int K;
    std::optional<std::string> S;
    std::optional<double> F;
    std::optional<int64_t> B;
  };
  const TRow rows[] = {
      {1, "S\xE3o Jos\xE9 \xC7\xE1 \"q\" 'a'", 18.25, int64_t{1} << 40},
      {2, std::nullopt, std::nullopt, std::nullopt},
      {3, "", -0.5, -1},
  };
  TQuery ins;
  ins.SetDatabaseName("TESTDB");
  ins.SetSQL("INSERT INTO vals (k, s, f, b) VALUES (:k, :s, :f, :b)");
  for (const TRow& r : rows) {
    ins.ParamByName("k").SetAsInteger(r.K);
    TParam& s = ins.ParamByName("s");
    TParam& f = ins.ParamByName("f");
    TParam& b = ins.ParamByName("b");
    r.S ? s.SetAsString(*r.S) : s.Clear();
    r.F ? f.SetAsFloat(*r.F) : f.Clear();
    r.B ? b.SetAsLargeInt(*r.B) : b.Clear();
    ins.ExecSQL();
  }

  TQuery sel;
  sel.SetDatabaseName("TESTDB");
  sel.SetSQL("SELECT k, s, f, b FROM vals WHERE k = :k");
  for (const TRow& r : rows) {
    sel.Params()[0].SetAsInteger(r.K);
    sel.Open();
    ASSERT_FALSE(sel.Eof());
    EXPECT_EQ(sel.Fields(0)->AsInteger(), r.K);
    EXPECT_EQ(sel.Fields(1)->IsNull(), !r.S);
    EXPECT_EQ(sel.Fields(1)->AsString(), r.S.value_or(""));
    EXPECT_EQ(sel.Fields(2)->IsNull(), !r.F);
    EXPECT_DOUBLE_EQ(sel.Fields(2)->AsFloat(), r.F.value_or(0));
    EXPECT_EQ(sel.Fields(3)->AsLargeInt(), r.B.value_or(0));
    EXPECT_EQ(sel.Fields(3)->IsNull(), !r.B);
    if (!r.B) {
      EXPECT_EQ(sel.Fields(3)->AsInteger(), 0) << "a null reads 0";
    }
    sel.Next();
    EXPECT_TRUE(sel.Eof());
    sel.Close();
  }

  // A text parameter with accents finds its row, so it reached the engine intact.
  TQuery find;
  find.SetDatabaseName("TESTDB");
  find.SetSQL("SELECT k FROM vals WHERE s = :s");
  find.Params()[0].SetAsString(*rows[0].S);
  find.Open();
  ASSERT_FALSE(find.Eof());
  EXPECT_EQ(find.Fields(0)->AsInteger(), 1);
}

// A parameter of each family of types, set as the application would and typed afterwards,
// reaches the engine as a value of its kind and reads back the same.
TEST_P(QueryTest, ParametersOfEveryFamilyReachTheEngine) {
  ExecSQL("TESTDB",
          "CREATE TABLE typed (k INTEGER, i BIGINT, f NUMERIC(12,4), t VARCHAR(20), d DATE, "
          "ts TIMESTAMP, b BOOLEAN)");
  struct TCase {
    TFieldType Type;
    std::string Column;
    double Number;     // the value of a number, a truth or a point in time
    const char* Text;  // or of a text
  };
  const TCase cases[] = {
      {ftSmallint, "i", -123, nullptr},
      {ftWord, "i", 60000, nullptr},  // beyond a 16-bit signed integer
      {ftAutoInc, "i", 7, nullptr},
      {ftLargeint, "i", 1099511627776.0, nullptr},
      {ftBoolean, "b", 1, nullptr},
      {ftCurrency, "f", 12.34, nullptr},
      {ftBCD, "f", 0.1, nullptr},
      {ftDate, "d", 45000, nullptr},
      {ftDateTime, "ts", 45000.5, nullptr},
      {ftDate, "d", kFirstCalendarDay, nullptr},             // 0001-01-01
      {ftDateTime, "ts", kLastCalendarDay + 0.75, nullptr},  // 9999-12-31 18:00
      {ftDateTime, "ts", -1.25, nullptr},                    // before 1899-12-30
      {ftFixedChar, "t", 0, "AB"},
      {ftWideString, "t", 0, "S\xE3o"},
  };
  int key = 0;
  for (const TCase& c : cases) {
    TQuery ins;
    ins.SetDatabaseName("TESTDB");
    ins.SetSQL("INSERT INTO typed (k, " + c.Column + ") VALUES (:k, :v)");
    ins.Params()[0].SetAsInteger(++key);
    TParam& value = ins.Params()[1];
    c.Text ? value.SetAsString(c.Text) : value.SetAsFloat(c.Number);
    value.SetDataType(c.Type);
    ins.ExecSQL();

    TQuery sel;
    sel.SetDatabaseName("TESTDB");
    sel.SetSQL("SELECT " + c.Column + " FROM typed WHERE k = :k");
    sel.Params()[0].SetAsInteger(key);
    sel.Open();
    ASSERT_FALSE(sel.Eof()) << c.Type;
    const TField* field = sel.Fields(0);
    if (c.Text) {
      EXPECT_EQ(field->AsString(), c.Text) << c.Type;
    } else if (c.Column == "d" || c.Column == "ts") {
      EXPECT_DOUBLE_EQ(field->AsDateTime(), c.Number) << c.Type;
    } else {
      EXPECT_DOUBLE_EQ(field->AsFloat(), c.Number) << c.Type;
    }
  }
}

// A value that is no date of the years 1 to 9999 never reaches the engine as a date's text.
TEST_P(QueryTest, DateTimesOutsideTheCalendarAreRefused) {
  ExecSQL("TESTDB", "CREATE TABLE dated (k INTEGER, ts TIMESTAMP)");
  const double infinity = std::numeric_limits<double>::infinity();
  const std::pair<double, const char*> cases[] = {
      {std::nan(""), "'nan' is not a valid date and time"},
      {infinity, "'inf' is not a valid date and time"},
      {-infinity, "'-inf' is not a valid date and time"},
      {kFirstCalendarDay - 0.5, "'-693593.5' is not a valid date and time"},
      {kLastCalendarDay + 1, "'2958466' is not a valid date and time"},
  };
  for (const auto& [value, message] : cases) {
    TQuery q;
    q.SetDatabaseName("TESTDB");
    q.SetSQL("INSERT INTO dated (k, ts) VALUES (1, :ts)");
    q.Params()[0].SetAsDateTime(value);
    try {
      q.ExecSQL();
      ADD_FAILURE() << "no error for " << value;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
  TQuery count;
  count.SetDatabaseName("TESTDB");
  count.SetSQL("SELECT COUNT(*) FROM dated");
  count.Open();
  EXPECT_EQ(count.Fields(0)->AsInteger(), 0);
}

TEST_P(QueryTest, EmptyResultsAndMaxOfEmptyTable) {
  TQuery q;
  q.SetDatabaseName("TESTDB");
  q.SetSQL("SELECT MAX(imposto_produto) FROM IMPOSTOS_PRODUTOS");
  q.Open();
  ASSERT_FALSE(q.Eof());
  EXPECT_TRUE(q.Fields(0)->IsNull());
  EXPECT_EQ(q.Fields(0)->AsInteger(), 0);
  q.Close();

  q.SetSQL("SELECT imposto_produto FROM IMPOSTOS_PRODUTOS WHERE produto=:produto");
  q.Params()[0].SetAsInteger(1);
  q.Open();
  EXPECT_TRUE(q.Eof());
  q.Next();
  EXPECT_TRUE(q.Eof());
}

TEST_P(QueryTest, DataSizeOfKeyColumns) {
  ExecSQL("TESTDB", "CREATE TABLE sizes (k INTEGER, big BIGINT, small SMALLINT)");
  TQuery q;
  q.SetDatabaseName("TESTDB");
  q.SetSQL("SELECT k, big, small FROM sizes");
  for (int pass = 0; pass < 2; ++pass) {  // without rows and with one
    q.Open();
    q.SetBlockReadSize(10);
    EXPECT_EQ(q.Eof(), pass == 0);
    EXPECT_EQ(q.Fields(0)->DataSize(), 4);
    EXPECT_EQ(q.Fields(1)->DataSize(), 8);
    EXPECT_EQ(q.Fields(2)->DataSize(), 2);
    EXPECT_EQ(q.Fields(0)->DataType(), ftInteger);
    EXPECT_EQ(q.Fields(1)->DataType(), ftLargeint);
    q.Close();
    ExecSQL("TESTDB", "INSERT INTO sizes VALUES (1, 2, 3)");
  }
}

// The rebuild's pattern: statements run while another query's rows are being read.
TEST_P(QueryTest, StatementsInsideAnOpenQuery) {
  ExecSQL("TESTDB", "CREATE TABLE produtos (produto INTEGER, cod_produto VARCHAR(10))");
  ExecSQL("TESTDB", "INSERT INTO produtos VALUES (1, 'A'), (2, 'B'), (3, 'C')");
  TQuery q1, q3;
  q1.SetDatabaseName("TESTDB");
  q3.SetDatabaseName("TESTDB");
  q1.SetSQL("SELECT produto, cod_produto FROM produtos ORDER BY produto");
  q3.SetSQL(kInsert);
  int key = 0;
  q1.Open();
  while (!q1.Eof()) {
    for (int i = 0; i < 2; ++i) {
      q3.Params()[0].SetAsInteger(++key);
      q3.Params()[1].SetAsInteger(q1.Fields(0)->AsInteger());
      for (int p = 2; p < 7; ++p) q3.Params()[p].SetAsString("X");
      q3.Params()[5].SetAsFloat(1);
      q3.ExecSQL();
    }
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM IMPOSTOS_PRODUTOS"), key);
    q1.Next();
  }
  EXPECT_EQ(key, 6);
}

TEST_P(QueryTest, FailuresLeaveNothingHalfDone) {
  TQuery q;
  q.SetDatabaseName("TESTDB");

  // A bad statement: an error with the engine's text; the query can be used again.
  for (const char* bad : {"SELEC 1", "SELECT nosuch FROM IMPOSTOS_PRODUTOS"}) {
    q.SetSQL(bad);
    try {
      q.Open();
      ADD_FAILURE() << bad;
    } catch (const Exception& e) {
      EXPECT_GT(std::string(e.what()).size(), 5u) << bad;
    }
    EXPECT_FALSE(q.Active());
    EXPECT_THROW(q.Fields(0), Exception);
  }
  q.SetSQL("DELETE FROM nosuch WHERE a=:a");
  q.Params()[0].SetAsInteger(1);
  EXPECT_THROW(q.ExecSQL(), Exception);

  // A missing named parameter.
  q.SetSQL(kInsert);
  try {
    q.ParamByName("nope");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Parameter 'nope' not found");
  }

  // A value that cannot be converted to its parameter's type: nothing is inserted.
  for (int p = 0; p < 7; ++p) q.Params()[p].SetAsInteger(1);
  q.Params()[0].SetAsString("abc");
  q.Params()[0].SetDataType(ftInteger);
  try {
    q.ExecSQL();
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM IMPOSTOS_PRODUTOS"), 0);
  // The same prepared statement then runs with good values.
  q.Params()[0].SetAsInteger(7);
  q.ExecSQL();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM IMPOSTOS_PRODUTOS"), 1);

  // A text column read as integer.
  ExecSQL("TESTDB", "UPDATE IMPOSTOS_PRODUTOS SET estado='SP'");
  q.SetSQL("SELECT estado FROM IMPOSTOS_PRODUTOS");
  q.Open();
  EXPECT_THROW(q.Fields(0)->AsInteger(), Exception);
}

TEST_P(QueryTest, TransactionsGroupTheConnectionsStatements) {
  std::unique_ptr<TDatabase> other = OpenSecond("OTHERDB");
  TQuery ins;
  ins.SetDatabaseName("TESTDB");
  ins.SetSQL("INSERT INTO IMPOSTOS_PRODUTOS (imposto_produto, produto) VALUES (:k, 1)");
  auto insert = [&](int Key) {
    ins.Params()[0].SetAsInteger(Key);
    ins.ExecSQL();
  };
  auto count = [&](const std::string& Database) {
    return Scalar("SELECT COUNT(*) FROM IMPOSTOS_PRODUTOS", Database);
  };

  // Commit: the rows reach another connection only then.
  EXPECT_FALSE(FDatabase.InTransaction());
  FDatabase.StartTransaction();
  EXPECT_TRUE(FDatabase.InTransaction());
  EXPECT_THROW(FDatabase.StartTransaction(), Exception);
  EXPECT_TRUE(FDatabase.InTransaction()) << "a second start leaves the first transaction active";
  for (int key = 1; key <= 3; ++key) insert(key);
  EXPECT_EQ(count("TESTDB"), 3);
  EXPECT_EQ(count("OTHERDB"), 0);
  FDatabase.Commit();
  EXPECT_FALSE(FDatabase.InTransaction());
  EXPECT_EQ(count("OTHERDB"), 3);
  EXPECT_THROW(FDatabase.Commit(), Exception) << "no transaction to commit";

  // Rollback undoes inserts and deletes; a second one is harmless.
  FDatabase.StartTransaction();
  insert(4);
  ExecSQL("TESTDB", "DELETE FROM IMPOSTOS_PRODUTOS WHERE imposto_produto = 1");
  FDatabase.Rollback();
  EXPECT_FALSE(FDatabase.InTransaction());
  FDatabase.Rollback();
  EXPECT_EQ(count("TESTDB"), 3);
  EXPECT_EQ(Scalar("SELECT SUM(imposto_produto) FROM IMPOSTOS_PRODUTOS", "OTHERDB"), 6);

  // A failing statement inside, then Rollback: nothing of the transaction stays.
  FDatabase.StartTransaction();
  insert(5);
  EXPECT_THROW(insert(1), Exception);  // duplicate key
  FDatabase.Rollback();
  EXPECT_FALSE(FDatabase.InTransaction());
  EXPECT_EQ(count("OTHERDB"), 3);
  EXPECT_EQ(count("TESTDB"), 3);

  // The engine ends the transaction behind the layer's back: Rollback stays harmless.
  FDatabase.StartTransaction();
  insert(6);
  ExecSQL("TESTDB", "ROLLBACK");
  EXPECT_FALSE(FDatabase.InTransaction());
  FDatabase.Rollback();
  EXPECT_EQ(count("TESTDB"), 3);

  // A commit that fails (a deferred foreign key) raises the engine's message and ends the
  // transaction: nothing of it is kept and the next one starts normally.
  if (GetParam() == teSqlite) ExecSQL("TESTDB", "PRAGMA foreign_keys = ON");
  ExecSQL("TESTDB", "CREATE TABLE parent (id INTEGER PRIMARY KEY)");
  ExecSQL("TESTDB",
          "CREATE TABLE child (p INTEGER REFERENCES parent (id) DEFERRABLE INITIALLY DEFERRED)");
  FDatabase.StartTransaction();
  insert(7);
  ExecSQL("TESTDB", "INSERT INTO child VALUES (99)");
  try {
    FDatabase.Commit();
    ADD_FAILURE() << "the commit should fail";
  } catch (const Exception& e) {
    EXPECT_NE(LowerCase(e.Message()).find("foreign key"), std::string::npos) << e.Message();
  }
  EXPECT_FALSE(FDatabase.InTransaction());
  FDatabase.Rollback();
  EXPECT_EQ(count("OTHERDB"), 3);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM child", "OTHERDB"), 0);

  // The server aborts a transaction at its first failing statement and answers a later COMMIT
  // with a silent ROLLBACK: that commit must raise. (SQLite undoes only the failing statement.)
  FDatabase.StartTransaction();
  insert(8);
  EXPECT_THROW(insert(1), Exception);
  if (GetParam() == tePostgres) {
    EXPECT_THROW(FDatabase.Commit(), Exception);
    EXPECT_EQ(count("OTHERDB"), 3);
  } else {
    FDatabase.Commit();
    EXPECT_EQ(count("OTHERDB"), 4);
  }
  EXPECT_FALSE(FDatabase.InTransaction());
  FDatabase.StartTransaction();
  FDatabase.Commit();
}

// SQLite opens with synchronous=NORMAL (a power cut may take back the last commits); a run
// that counts on its commits asks for FULL. A server keeps its own setting.
TEST_P(QueryTest, CommitsMadeDurable) {
  const bool sqlite = GetParam() == teSqlite;
  if (sqlite) {
    EXPECT_EQ(Scalar("PRAGMA synchronous"), 1);
  }
  FDatabase.MakeCommitsDurable();
  if (sqlite) {
    EXPECT_EQ(Scalar("PRAGMA synchronous"), 2);
  }
  FDatabase.StartTransaction();
  ExecSQL("TESTDB", "INSERT INTO IMPOSTOS_PRODUTOS (imposto_produto) VALUES (1)");
  FDatabase.Commit();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM IMPOSTOS_PRODUTOS"), 1);
}

// Deferred executions: on PostgreSQL they go into a pipeline and a failure surfaces at the next
// point that waits for answers, with the tag of the execution it belongs to and the text the
// statement gives when it runs by itself; on SQLite the same failure is raised at once.
TEST_P(QueryTest, DeferredExecutionsReportTheirFailureWithItsTag) {
  std::unique_ptr<TDatabase> other = OpenSecond("OTHERDB");
  TQuery ins, savepoint, rollbackTo, release, count;
  for (auto [query, text] :
       {std::pair{&ins, "INSERT INTO IMPOSTOS_PRODUTOS (imposto_produto, produto) VALUES (:k, :p)"},
        {&savepoint, "SAVEPOINT unit"},
        {&rollbackTo, "ROLLBACK TO SAVEPOINT unit"},
        {&release, "RELEASE SAVEPOINT unit"},
        {&count, "SELECT COUNT(*) FROM IMPOSTOS_PRODUTOS"}}) {
    query->SetDatabaseName("TESTDB");
    query->SetSQL(text);
  }
  auto setInsert = [&](int Key, int Unit) {
    ins.Params()[0].SetAsInteger(Key);
    ins.Params()[1].SetAsInteger(Unit);
  };
  setInsert(1, -1);
  ins.ExecSQL();
  std::string direct;  // the duplicate key's text when the INSERT runs by itself
  try {
    ins.ExecSQL();
  } catch (const Exception& e) {
    direct = e.Message();
  }
  ASSERT_FALSE(direct.empty());

  enum TWait { wSynchronize, wQuery, wCommit };
  struct TCase {
    const char* Name;
    int FailingUnit;  // -1: none
    TWait Wait;
  } cases[] = {
      {"no failure, then a query", -1, wQuery},
      {"the first unit fails, found by Synchronize", 0, wSynchronize},
      {"a unit in the middle fails, found by a query", 2, wQuery},
      {"the last unit fails, found by the commit", 4, wCommit},
  };
  int next = 100;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const int64_t before = Scalar("SELECT COUNT(*) FROM IMPOSTOS_PRODUTOS", "OTHERDB");
    FDatabase.StartTransaction();
    std::optional<TDeferredError> failure;
    int64_t seen = -1;
    try {
      for (int unit = 0; unit < 5; ++unit) {
        savepoint.ExecSQLDeferred(unit);
        setInsert(unit == c.FailingUnit ? 1 : next + unit, unit);
        ins.ExecSQLDeferred(unit);
        release.ExecSQLDeferred(unit);
      }
      if (c.Wait == wSynchronize) FDatabase.Synchronize();
      if (c.Wait == wQuery) {
        count.Open();
        seen = count.Fields(0)->AsLargeInt();
        count.Close();
      }
      if (c.Wait == wCommit) FDatabase.Commit();
    } catch (const TDeferredError& e) {
      failure = e;
    }
    if (c.FailingUnit < 0) {
      EXPECT_FALSE(failure) << failure->Message();
      EXPECT_EQ(seen, before + 5) << "the query sees every statement sent before it";
      FDatabase.Commit();
      EXPECT_EQ(Scalar("SELECT COUNT(*) FROM IMPOSTOS_PRODUTOS", "OTHERDB"), before + 5);
    } else {
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->Tag(), c.FailingUnit);
      EXPECT_EQ(failure->Message(), direct);
      // Back to the failing unit's savepoint: the units before it commit.
      if (FDatabase.InTransaction()) {
        rollbackTo.ExecSQL();
        release.ExecSQL();
        FDatabase.Commit();
      }
      // A failure found by the commit ends the transaction there, on PostgreSQL.
      const int64_t kept = c.Wait == wCommit && GetParam() == tePostgres ? 0 : c.FailingUnit;
      EXPECT_EQ(Scalar("SELECT COUNT(*) FROM IMPOSTOS_PRODUTOS", "OTHERDB"), before + kept);
    }
    EXPECT_FALSE(FDatabase.InTransaction());
    next += 10;
  }

  // Outside a transaction nothing waits: the failure comes at once, with its tag.
  setInsert(1, 7);
  try {
    ins.ExecSQLDeferred(7);
    ADD_FAILURE() << "a duplicate key was accepted";
  } catch (const TDeferredError& e) {
    EXPECT_EQ(e.Tag(), 7);
    EXPECT_EQ(e.Message(), direct);
  }

  // Many at once, past what the pipeline holds before it reads answers, and statements freed
  // while answers are still due.
  FDatabase.StartTransaction();
  for (int key = 1000; key < 3500; ++key) {
    setInsert(key, key);
    ins.ExecSQLDeferred(key);
    if (key % 100 == 0) {
      TQuery once;  // a text of its own: prepared, used and given back each time
      once.SetDatabaseName("TESTDB");
      once.SetSQL("DELETE FROM IMPOSTOS_PRODUTOS WHERE imposto_produto = " + std::to_string(key) +
                  " AND produto = :p");
      once.Params()[0].SetAsInteger(-1);
      once.ExecSQLDeferred(key);
    }
  }
  FDatabase.Commit();
  EXPECT_EQ(
      Scalar("SELECT COUNT(*) FROM IMPOSTOS_PRODUTOS WHERE imposto_produto >= 1000", "OTHERDB"),
      2500);
  if (GetParam() == tePostgres) {
    // The 16 idle statements the connection keeps and the queries alive here; the nine dropped
    // from the idle ones, most while answers were due, are freed on the server.
    EXPECT_LE(Scalar("SELECT COUNT(*) FROM pg_prepared_statements"), 16 + 6)
        << "statements dropped while the pipeline was read stay prepared on the server";
  }
}

TEST_P(QueryTest, ScopedTransactionRollsBackUnlessCommitted) {
  auto count = [&] { return Scalar("SELECT COUNT(*) FROM IMPOSTOS_PRODUTOS"); };
  try {
    TTransaction transaction(FDatabase);
    ExecSQL("TESTDB", "INSERT INTO IMPOSTOS_PRODUTOS (imposto_produto, produto) VALUES (1, 1)");
    throw Exception("stop");
  } catch (const Exception&) {
  }
  EXPECT_FALSE(FDatabase.InTransaction());
  EXPECT_EQ(count(), 0);
  {
    TTransaction transaction(FDatabase);
    ExecSQL("TESTDB", "INSERT INTO IMPOSTOS_PRODUTOS (imposto_produto, produto) VALUES (2, 1)");
    transaction.Commit();
  }
  EXPECT_EQ(count(), 1);
  // A COMMIT that fails ends the transaction too: the object has nothing left to undo.
  {
    TTransaction transaction(FDatabase);
    ExecSQL("TESTDB", "INSERT INTO IMPOSTOS_PRODUTOS (imposto_produto, produto) VALUES (3, 1)");
    ExecSQL("TESTDB", "ROLLBACK");
    EXPECT_THROW(transaction.Commit(), Exception) << "no transaction left to commit";
  }
  EXPECT_FALSE(FDatabase.InTransaction());
  EXPECT_EQ(count(), 1);
}

TEST_P(QueryTest, TransactionOutcomesAreReadByTheirIds) {
  if (GetParam() == teSqlite) {
    TTransaction transaction(FDatabase);
    EXPECT_EQ(transaction.Id(), std::nullopt) << "SQLite keeps no ids";
    EXPECT_THROW(FDatabase.TransactionStatus(TTransactionId{1, 0}), Exception);
    return;
  }
  auto insert = [&](int Key) {
    ExecSQL("TESTDB", "INSERT INTO IMPOSTOS_PRODUTOS (imposto_produto, produto) VALUES (" +
                          std::to_string(Key) + ", 1)");
  };
  std::optional<TTransactionId> committed, aborted, running;
  {
    TTransaction transaction(FDatabase);
    insert(1);
    committed = transaction.Id();
    EXPECT_EQ(transaction.Id(), committed) << "asked once, the same id";
    transaction.Commit();
  }
  {
    TTransaction transaction(FDatabase);
    insert(2);
    aborted = transaction.Id();
  }
  std::unique_ptr<TDatabase> other = OpenSecond("OTHERDB");
  other->StartTransaction();
  running = other->TransactionId();
  ASSERT_TRUE(committed && aborted && running);
  EXPECT_NE(committed->Id, aborted->Id);
  EXPECT_EQ(committed->ServerStart, aborted->ServerStart) << "one life of the server";
  EXPECT_EQ(FDatabase.TransactionStatus(*committed), tsCommitted);
  EXPECT_EQ(FDatabase.TransactionStatus(*aborted), tsAborted);
  EXPECT_EQ(FDatabase.TransactionStatus(*running), tsInProgress);
  other->Rollback();
  EXPECT_EQ(FDatabase.TransactionStatus(*running), tsAborted);
  // An id the server has not handed out yet is an error, not an outcome; handed out by an earlier
  // life of the server, it was lost with that life (the server restarted before writing anything
  // of it down), and any other id of an earlier life may have been given again.
  TTransactionId future = *running;
  future.Id += 1000000;
  EXPECT_THROW(FDatabase.TransactionStatus(future), Exception);
  future.ServerStart -= 1;
  EXPECT_EQ(FDatabase.TransactionStatus(future), tsAborted);
  TTransactionId earlier = *committed;
  earlier.ServerStart -= 1;
  EXPECT_EQ(FDatabase.TransactionStatus(earlier), tsUnknown);
}

TEST_P(QueryTest, LockIsHeldByOneConnectionAtATime) {
  std::unique_ptr<TDatabase> other = OpenSecond("OTHERDB");
  // Each test program has a lock name of its own: the cluster is shared.
  const std::string name = "test-" + std::to_string(CurrentProcessId());
  EXPECT_TRUE(FDatabase.TryLock(name));
  EXPECT_TRUE(FDatabase.TryLock(name)) << "held already by this connection";
  EXPECT_FALSE(other->TryLock(name));
  EXPECT_TRUE(other->TryLock(name + "-other")) << "another name is another lock";
  FDatabase.Unlock(name);
  EXPECT_TRUE(other->TryLock(name));
  EXPECT_FALSE(FDatabase.TryLock(name));
  // The lock ends with the connection that held it: a server lets go once the session has
  // ended, which it learns a moment after the client closed.
  other.reset();
  bool taken = FDatabase.TryLock(name);
  for (int wait = 0; !taken && wait < 200; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    taken = FDatabase.TryLock(name);
  }
  EXPECT_TRUE(taken);
  FDatabase.Unlock(name);
#ifndef _WIN32
  // Making symbolic links needs a right that Windows users seldom have.
  if (GetParam() == teSqlite) {
    // The same file through a link is the same database, and the same lock.
    std::filesystem::create_symlink(FDir.Path() + "TEST.db", FDir.Path() + "LINK.db");
    TDatabase link;
    OpenDatabase(link, FDir.Path(), "LINK", "LINKDB");
    EXPECT_TRUE(link.TryLock(name));
    EXPECT_FALSE(FDatabase.TryLock(name));
    EXPECT_THROW(link.TryLock("../x"), Exception) << "a name makes no path";
  }
#endif
}

TEST_P(QueryTest, CheckConnectionOpensAnewWhatTheServerDropped) {
  if (GetParam() == tePostgres) {
    // The server ends the session, as a restart would.
    std::unique_ptr<TDatabase> other = OpenSecond("OTHERDB");
    const int64_t pid = Scalar("SELECT pg_backend_pid()");
    ExecSQL("OTHERDB", "SELECT pg_terminate_backend(" + std::to_string(pid) + ")");
  }
  FDatabase.CheckConnection();
  EXPECT_TRUE(FDatabase.Connected());
  if (!FSchema.empty()) ExecSQL("TESTDB", "SET search_path TO " + FSchema);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM IMPOSTOS_PRODUTOS"), 0);
  FDatabase.CheckConnection();  // alive: nothing happens
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM IMPOSTOS_PRODUTOS"), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, QueryTest, ::testing::Values(teSqlite, tePostgres),
                         [](const auto& Info) {
                           return Info.param == teSqlite ? "sqlite" : "postgresql";
                         });

TEST(Database, AliasThatDoesNotResolve) {
  TTempDir dir("norvale-db");
  TDatabase db;
  db.SetAliasDirectory(dir.Path());
  db.SetAliasName("NORVALE");
  db.SetDatabaseName("MYNORVA");
  db.Params().push_back("password=hollyfern");
  try {
    db.Open();
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("NORVALE"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(db.Connected());
  EXPECT_THROW(TDatabase::Find("MYNORVA"), Exception);

  // Nothing was left registered: once the file exists the same object opens, once.
  dir.Write("NORVALE.db", "");
  db.Open();
  db.Open();
  EXPECT_TRUE(db.Connected());
  TDatabase twin;
  twin.SetAliasDirectory(dir.Path());
  twin.SetAliasName("NORVALE");
  twin.SetDatabaseName("mynorva");
  EXPECT_THROW(twin.Open(), Exception);

  TQuery q;
  q.SetDatabaseName("ELSEWHERE");
  q.SetSQL("SELECT 1");
  EXPECT_THROW(q.Open(), Exception);
}

TEST(Database, ServerPasswordFromParamsOrSetting) {
  REQUIRE_CLUSTER();
  const std::string cluster = *TestCluster();
  const std::string right = PasswordOf(cluster);
  const std::string bare = WithoutPassword(cluster);
  struct TCase {
    const char* What;
    std::string Section;
    std::string ParamsPassword;
    bool Opens;
  };
  const TCase cases[] = {
      {"password from Params", "conninfo=" + bare, right, true},
      {"setting overrides Params", "conninfo=" + bare + "\npassword=" + right, "Wr0ngPassw0rd",
       true},
      {"conninfo's own password wins", "conninfo=" + cluster, "Wr0ngPassw0rd", true},
      {"wrong password in Params", "conninfo=" + bare, "Wr0ngPassw0rd", false},
      {"wrong password in conninfo", "conninfo=" + bare + " password=InlineWr0ng", right, false},
      {"refused connection", "conninfo=host=127.0.0.1 port=1 dbname=x user=x", right, false},
  };
  for (const TCase& c : cases) {
    TTempDir dir("norvale-db");
    dir.Write("aliases.ini", "[SRV]\nengine=postgresql\n" + c.Section + "\n");
    TDatabase db;
    db.SetAliasDirectory(dir.Path());
    db.SetAliasName("SRV");
    db.SetDatabaseName("SRVDB");
    db.SetLoginPrompt(false);
    db.Params().push_back("password=" + c.ParamsPassword);
    try {
      db.Open();
      EXPECT_TRUE(c.Opens) << c.What;
      EXPECT_EQ(TDatabase::Find("SRVDB").get() != nullptr, true);
    } catch (const Exception& e) {
      const std::string message = e.what();
      EXPECT_FALSE(c.Opens) << c.What << ": " << message;
      EXPECT_FALSE(db.Connected());
      for (const std::string& secret :
           {right, std::string("Wr0ngPassw0rd"), std::string("InlineWr0ng")}) {
        EXPECT_EQ(message.find(secret), std::string::npos) << c.What << ": " << message;
      }
    }
  }
}

// The server ends the session (what a restart does to it): the next statement fails, and then
// Open makes a new connection instead of keeping the broken one until the program restarts.
TEST(Database, OpenReconnectsAfterTheServerEndedTheSession) {
  REQUIRE_CLUSTER();
  TTempDir dir("norvale-db");
  dir.Write("aliases.ini", "[SRV]\nengine=postgresql\nconninfo=" + *TestCluster() + "\n");
  TDatabase db, other;
  OpenDatabase(db, dir.Path(), "SRV", "LOSTDB");
  OpenDatabase(other, dir.Path(), "SRV", "OTHERDB");
  auto backend = [] {
    TQuery q;  // a new query each time: the statement is kept prepared between them
    q.SetDatabaseName("LOSTDB");
    q.SetSQL("SELECT pg_backend_pid()");
    q.Open();
    return q.Fields(0)->AsInteger();
  };
  const int32_t first = backend();

  // Another connection ends the first one's server process, and waits until it is gone. (A
  // real restart would disturb the other tests that run against the same cluster.)
  TQuery terminate;
  terminate.SetDatabaseName("OTHERDB");
  terminate.SetSQL("SELECT pg_terminate_backend(:pid, 10000)");
  terminate.Params()[0].SetAsInteger(first);
  terminate.Open();
  ASSERT_TRUE(terminate.Fields(0)->AsBoolean());

  EXPECT_THROW(backend(), Exception);
  db.Open();
  EXPECT_TRUE(db.Connected());
  int32_t second = 0;
  ASSERT_NO_THROW(second = backend());
  EXPECT_NE(second, first);
  db.StartTransaction();
  db.Commit();
}

}  // namespace
}  // namespace norvale
