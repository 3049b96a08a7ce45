// The query layer against both engines: the embedded SQLite file and a PostgreSQL server (the
// throwaway cluster that scripts/test starts and names in NORVALE_TEST_PG).
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>

#include "db/db.h"
#include "platform/Exception.h"
#include "platform/Process.h"
#include "platform/TempDir.h"

namespace norvale {
namespace {

const char kInsert[] =
    "INSERT INTO IMPOSTOS_PRODUTOS (imposto_produto, produto, estado,icms,ipi,al_icms,"
    "ipi_incide_icms, red_ipi,red_icms,subst_icms,al_iss,al_ipi) values(:keyval, :produto,"
    ":estado,:icms,:ipi,:al_icms,:ipi_incide_icms,0,0,0,0,0)";
const char kCreateTaxes[] =
    "CREATE TABLE IMPOSTOS_PRODUTOS (imposto_produto INTEGER NOT NULL PRIMARY KEY, "
    "produto INTEGER, estado VARCHAR(2), icms CHAR(1), ipi CHAR(1), al_icms NUMERIC(5,2), "
    "ipi_incide_icms CHAR(1), red_ipi NUMERIC(5,2), red_icms NUMERIC(5,2), "
    "subst_icms NUMERIC(5,2), al_iss NUMERIC(5,2), al_ipi NUMERIC(5,2))";

// The test cluster's conninfo. Under CI the server tests must run: a missing cluster fails.
std::optional<std::string> TestCluster() {
  const char* conninfo = std::getenv("NORVALE_TEST_PG");
  if (conninfo != nullptr && *conninfo != '\0') return conninfo;
  return std::nullopt;
}

[[maybe_unused]] bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

#ifdef NORVALE_NO_POSTGRES
#define REQUIRE_CLUSTER() GTEST_SKIP() << "this build has no PostgreSQL engine"
#else
#define REQUIRE_CLUSTER()                                                \
  do {                                                                   \
    if (!TestCluster()) {                                                \
      if (UnderCi()) FAIL() << "CI=true but NORVALE_TEST_PG is not set"; \
      GTEST_SKIP() << "no PostgreSQL cluster given (NORVALE_TEST_PG)";   \
    }                                                                    \
  } while (0)
#endif

// The conninfo's "password=" word, and the conninfo without it.
std::string PasswordOf(const std::string& conninfo) {
  std::istringstream in(conninfo);
  for (std::string word; in >> word;) {
    if (word.rfind("password=", 0) == 0) return word.substr(9);
  }
  return {};
}

std::string WithoutPassword(const std::string& conninfo) {
  std::istringstream in(conninfo);
  std::string out;
  for (std::string word; in >> word;) {
    if (word.rfind("password=", 0) != 0) out += word + " ";
  }
  return out;
}

void Exec(const std::string& database, const std::string& sql) {
  TQuery q;
  q.SetDatabaseName(database);
  q.SetSQL(sql);
  q.ExecSQL();
}

enum class Engine { kSqlite, kPostgres };

class QueryTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::kPostgres) {
      REQUIRE_CLUSTER();
      dir_.Write("aliases.ini", "[TEST]\nengine=postgresql\nconninfo=" + *TestCluster() + "\n");
    } else {
      dir_.Write("TEST.db", "");  // an empty file is an empty SQLite database
    }
    db_.SetAliasDirectory(dir_.Path());
    db_.SetAliasName("TEST");
    db_.SetDatabaseName("TESTDB");
    db_.SetLoginPrompt(false);
    db_.Open();
    if (GetParam() == Engine::kPostgres) {
      // Test processes run side by side on one server: each works in a schema of its own.
      schema_ = "t" + std::to_string(CurrentProcessId());
      Exec("TESTDB", "DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
      Exec("TESTDB", "CREATE SCHEMA " + schema_);
      Exec("TESTDB", "SET search_path TO " + schema_);
    }
    Exec("TESTDB", kCreateTaxes);
  }

  void TearDown() override {
    if (!schema_.empty()) Exec("TESTDB", "DROP SCHEMA " + schema_ + " CASCADE");
  }

  int64_t Scalar(const std::string& sql) {
    TQuery q;
    q.SetDatabaseName("TESTDB");
    q.SetSQL(sql);
    q.Open();
    return q.Fields(0)->AsLargeInt();
  }

  TTempDir dir_{"norvale-db"};
  TDatabase db_;
  std::string schema_;
};

TEST_P(QueryTest, QueriesOfOneTextShareOnePreparation) {
  Exec("TESTDB", "INSERT INTO IMPOSTOS_PRODUTOS (imposto_produto, produto) VALUES (1, 7), (2, 8)");
  const std::string text = "SELECT imposto_produto FROM IMPOSTOS_PRODUTOS WHERE produto=:p";
  auto keyOf = [&](int product) {
    TQuery q;  // a new query each time, as a key query is made for every product
    q.SetDatabaseName("TESTDB");
    q.SetSQL(text);
    q.Params()[0].SetAsInteger(product);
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
    if (GetParam() == Engine::kPostgres) {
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
  if (GetParam() == Engine::kPostgres) {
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
  if (GetParam() == Engine::kPostgres) {
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM pg_prepared_statements WHERE statement LIKE 'INSERT%'"),
              1);
  }

  TQuery del;
  del.SetDatabaseName("TESTDB");
  del.SetSQL("DELETE FROM IMPOSTOS_PRODUTOS WHERE produto=:produto");
  for (int product = 0; product < 5; ++product) {
    del.Params()[0].SetAsInteger(product);
    del.ExecSQL();
    EXPECT_EQ(del.RowsAffected(), 10);
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM IMPOSTOS_PRODUTOS"), 0);
}

TEST_P(QueryTest, TypedValuesRoundTrip) {
  Exec("TESTDB", "CREATE TABLE vals (k INTEGER, s VARCHAR(40), f DOUBLE PRECISION, b BIGINT)");
  struct Row {
    int k;
    std::optional<std::string> s;
    std::optional<double> f;
    std::optional<int64_t> b;
  };
  const Row rows[] = {
      {1, "S\xE3o Jos\xE9 \xC7\xE1 \"q\" 'a'", 18.25, int64_t{1} << 40},
      {2, std::nullopt, std::nullopt, std::nullopt},
      {3, "", -0.5, -1},
  };
  TQuery ins;
  ins.SetDatabaseName("TESTDB");
  ins.SetSQL("INSERT INTO vals (k, s, f, b) VALUES (:k, :s, :f, :b)");
  for (const Row& r : rows) {
    ins.ParamByName("k").SetAsInteger(r.k);
    TParam& s = ins.ParamByName("s");
    TParam& f = ins.ParamByName("f");
    TParam& b = ins.ParamByName("b");
    r.s ? s.SetAsString(*r.s) : s.Clear();
    r.f ? f.SetAsFloat(*r.f) : f.Clear();
    r.b ? b.SetAsLargeInt(*r.b) : b.Clear();
    ins.ExecSQL();
  }

  TQuery sel;
  sel.SetDatabaseName("TESTDB");
  sel.SetSQL("SELECT k, s, f, b FROM vals WHERE k = :k");
  for (const Row& r : rows) {
    sel.Params()[0].SetAsInteger(r.k);
    sel.Open();
    ASSERT_FALSE(sel.Eof());
    EXPECT_EQ(sel.Fields(0)->AsInteger(), r.k);
    EXPECT_EQ(sel.Fields(1)->IsNull(), !r.s);
    EXPECT_EQ(sel.Fields(1)->AsString(), r.s.value_or(""));
    EXPECT_EQ(sel.Fields(2)->IsNull(), !r.f);
    EXPECT_DOUBLE_EQ(sel.Fields(2)->AsFloat(), r.f.value_or(0));
    EXPECT_EQ(sel.Fields(3)->AsLargeInt(), r.b.value_or(0));
    EXPECT_EQ(sel.Fields(3)->IsNull(), !r.b);
    if (!r.b) {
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
  find.Params()[0].SetAsString(*rows[0].s);
  find.Open();
  ASSERT_FALSE(find.Eof());
  EXPECT_EQ(find.Fields(0)->AsInteger(), 1);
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
  Exec("TESTDB", "CREATE TABLE sizes (k INTEGER, big BIGINT, small SMALLINT)");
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
    Exec("TESTDB", "INSERT INTO sizes VALUES (1, 2, 3)");
  }
}

// The rebuild's pattern: statements run while another query's rows are being read.
TEST_P(QueryTest, StatementsInsideAnOpenQuery) {
  Exec("TESTDB", "CREATE TABLE produtos (produto INTEGER, cod_produto VARCHAR(10))");
  Exec("TESTDB", "INSERT INTO produtos VALUES (1, 'A'), (2, 'B'), (3, 'C')");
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
  Exec("TESTDB", "UPDATE IMPOSTOS_PRODUTOS SET estado='SP'");
  q.SetSQL("SELECT estado FROM IMPOSTOS_PRODUTOS");
  q.Open();
  EXPECT_THROW(q.Fields(0)->AsInteger(), Exception);
}

INSTANTIATE_TEST_SUITE_P(Engines, QueryTest, ::testing::Values(Engine::kSqlite, Engine::kPostgres),
                         [](const auto& info) {
                           return info.param == Engine::kSqlite ? "sqlite" : "postgresql";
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
  struct Case {
    const char* what;
    std::string section;
    std::string params_password;
    bool opens;
  };
  const Case cases[] = {
      {"password from Params", "conninfo=" + bare, right, true},
      {"setting overrides Params", "conninfo=" + bare + "\npassword=" + right, "Wr0ngPassw0rd",
       true},
      {"conninfo's own password wins", "conninfo=" + cluster, "Wr0ngPassw0rd", true},
      {"wrong password in Params", "conninfo=" + bare, "Wr0ngPassw0rd", false},
      {"wrong password in conninfo", "conninfo=" + bare + " password=InlineWr0ng", right, false},
      {"refused connection", "conninfo=host=127.0.0.1 port=1 dbname=x user=x", right, false},
  };
  for (const Case& c : cases) {
    TTempDir dir("norvale-db");
    dir.Write("aliases.ini", "[SRV]\nengine=postgresql\n" + c.section + "\n");
    TDatabase db;
    db.SetAliasDirectory(dir.Path());
    db.SetAliasName("SRV");
    db.SetDatabaseName("SRVDB");
    db.SetLoginPrompt(false);
    db.Params().push_back("password=" + c.params_password);
    try {
      db.Open();
      EXPECT_TRUE(c.opens) << c.what;
      EXPECT_EQ(TDatabase::Find("SRVDB").get() != nullptr, true);
    } catch (const Exception& e) {
      const std::string message = e.what();
      EXPECT_FALSE(c.opens) << c.what << ": " << message;
      EXPECT_FALSE(db.Connected());
      for (const std::string& secret :
           {right, std::string("Wr0ngPassw0rd"), std::string("InlineWr0ng")}) {
        EXPECT_EQ(message.find(secret), std::string::npos) << c.what << ": " << message;
      }
    }
  }
}

}  // namespace
}  // namespace norvale
