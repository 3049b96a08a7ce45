// The replay against real databases: random statements of every kind the logger analyses,
// captured and run on a source, replayed onto a copy until the two are equal (SQLite, PostgreSQL
// and either to the other); replays killed at random moments; what the check reports; and the
// errors a replay stops with.
#include "replay/Replay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "norvale/Version.h"
#include "platform/Exception.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "replay/ReplayTesting.h"
#include "testing/TempDir.h"
#include "testing/TestCluster.h"

namespace norvale {
namespace {

using namespace norvale::testing;

const char kCreateT1[] =
    "CREATE TABLE T1 (ID INTEGER NOT NULL PRIMARY KEY, A INTEGER, B VARCHAR(60), "
    "C DOUBLE PRECISION, D DATE, E TIMESTAMP, F NUMERIC(12,3))";
const char kCreateT2[] =
    "CREATE TABLE T2 (K1 INTEGER NOT NULL, K2 INTEGER NOT NULL, A INTEGER, B VARCHAR(60), "
    "PRIMARY KEY (K1, K2))";

void SetNull(TParam& Param, TFieldType Type) {
  Param.Clear();
  Param.SetDataType(Type);
}

void Append(const std::string& Path, const std::string& Text) {
  std::ofstream(Path, std::ios::binary | std::ios::app) << Text;
}

// ---------------------------------------------------------------------------------------------
// Convergence.

struct TEngines {
  TTestEngine Source;
  TTestEngine Target;
  const char* Name;
};

void PrintTo(const TEngines& Engines, std::ostream* Out) { *Out << Engines.Name; }

class ReplayConvergenceTest : public TReplayFixture,
                              public ::testing::WithParamInterface<std::tuple<TEngines, int>> {
 protected:
  void SetUp() override {
    const TEngines engines = std::get<0>(GetParam());
    if (engines.Source == tePostgres || engines.Target == tePostgres) REQUIRE_CLUSTER();
    StartDatabases(engines.Source, engines.Target);
    FRandom.seed(static_cast<unsigned>(std::get<1>(GetParam())));
    FKeys = {{"T1", {"ID"}}, {"T2", {"K1", "K2"}}};
    ExecBoth(kCreateT1);
    ExecBoth(kCreateT2);
    for (int id = 1; id <= 20; ++id) {
      ExecBoth("INSERT INTO T1 VALUES (" + std::to_string(id) + ", " + std::to_string(id % 7) +
               ", 'seed', 1.5, '2026-01-0" + std::to_string(id % 9 + 1) +
               "', '2026-01-01 10:00:00', 18)");
    }
    for (int k1 = 1; k1 <= 4; ++k1) {
      for (int k2 = 1; k2 <= 5; ++k2) {
        ExecBoth("INSERT INTO T2 VALUES (" + std::to_string(k1) + ", " + std::to_string(k2) + ", " +
                 std::to_string(k2 * 3) + ", 'seed')");
      }
    }
  }

  int Pick(int From, int To) { return std::uniform_int_distribution<int>(From, To)(FRandom); }
  bool Chance(int Percent) { return Pick(1, 100) <= Percent; }

  // A key for a new row: now and then one whose row a key-in-text DELETE removed.
  int NewKey(int& Next, std::vector<int>& Deleted) {
    if (!Deleted.empty() && Chance(30)) {
      const size_t at = static_cast<size_t>(Pick(0, static_cast<int>(Deleted.size()) - 1));
      const int key = Deleted[at];
      Deleted.erase(Deleted.begin() + static_cast<ptrdiff_t>(at));
      return key;
    }
    return Next++;
  }

  // Values of the columns; a string may hold quotes, commas, line breaks, the log's marks and
  // Latin-1 letters, and a float has at most 15 significant digits (what the log keeps).
  void SetA(TParam& P) { Chance(10) ? SetNull(P, ftInteger) : P.SetAsInteger(Pick(-5, 100)); }
  void SetB(TParam& P) {
    static const char* const kTexts[] = {"plain",
                                         "A\xE7\xE3o \xC7\xC3O",
                                         "say \"hi\" to all",
                                         "a, b, c",
                                         "two\r\nlines",
                                         "lf\nonly",
                                         "cr\ronly",
                                         " <SQLP> ",
                                         "semi;colon",
                                         "N03",
                                         "T",
                                         "#20260101 000000#",
                                         "",
                                         "'single'",
                                         "\"",
                                         "ends with \""};
    if (Chance(10)) return SetNull(P, ftString);
    P.SetAsString(kTexts[Pick(0, std::size(kTexts) - 1)]);
  }
  void SetC(TParam& P) {
    static const double kFloats[] = {0, 18, 12.5, -3.25, 0.125, 1234567.891, 1e-7, 2.5e20, 0.1};
    Chance(10) ? SetNull(P, ftFloat) : P.SetAsFloat(kFloats[Pick(0, std::size(kFloats) - 1)]);
  }
  void SetD(TParam& P) {
    if (Chance(10)) return SetNull(P, ftDate);
    P.SetAsDateTime(Pick(45000, 47000));
    P.SetDataType(ftDate);
  }
  void SetE(TParam& P) {
    if (Chance(10)) return SetNull(P, ftDateTime);
    P.SetAsDateTime(Pick(45000, 47000) + Pick(1, 86399) / 86400.0);
  }
  // NUMERIC: SQLite keeps 18 as an integer, PostgreSQL gives a float back.
  void SetF(TParam& P) {
    static const double kNumbers[] = {0, 18, 12.5, -3.25, 0.125, 1234567.891};
    Chance(10) ? SetNull(P, ftFloat) : P.SetAsFloat(kNumbers[Pick(0, std::size(kNumbers) - 1)]);
  }
  void SetRow(TQuery& Q) {
    Q.ParamByName("id").SetAsInteger(NewKey(FNextId, FDeletedIds));
    SetA(Q.ParamByName("a"));
    SetB(Q.ParamByName("b"));
    SetC(Q.ParamByName("c"));
    SetD(Q.ParamByName("d"));
    SetE(Q.ParamByName("e"));
    SetF(Q.ParamByName("f"));
  }
  int AnyId() { return Pick(1, FNextId - 1); }

  // One random statement, handed to the logger and run on the source.
  void RandomStatement() {
    TQuery q;
    q.SetDatabaseName(kSourceDb);
    TChangeLogOptions options = coQueryKeys;
    switch (Pick(0, 18)) {
      case 0:  // keys in the text, from a parameter
        q.SetSQL("INSERT INTO T1 (ID, A, B, C, D, E, F) VALUES (:id, :a, :b, :c, :d, :e, :f)");
        SetRow(q);
        break;
      case 1:  // no column list: a SQL-text record
        q.SetSQL("INSERT INTO T1 VALUES (:id, :a, :b, :c, :d, :e, :f)");
        SetRow(q);
        break;
      case 2:  // SQL-text by the caller's choice
        q.SetSQL("INSERT INTO T1 (ID, A, B, C, D, E, F) VALUES (:id, :a, :b, :c, :d, :e, :f)");
        SetRow(q);
        options = coSqlText;
        break;
      case 3: {  // several rows, keys as literals and as a parameter
        const int literal = NewKey(FNextId, FDeletedIds);
        q.SetSQL("INSERT INTO T1 (ID, A, B) VALUES (" + std::to_string(literal) +
                 ", 4, 'multi'), (:id, :a, :b)");
        q.ParamByName("id").SetAsInteger(NewKey(FNextId, FDeletedIds));
        SetA(q.ParamByName("a"));
        SetB(q.ParamByName("b"));
        break;
      }
      case 4:
        q.SetSQL("UPDATE T1 SET A = :a, B = :b WHERE ID = :id");
        SetA(q.ParamByName("a"));
        SetB(q.ParamByName("b"));
        q.ParamByName("id").SetAsInteger(AnyId());
        break;
      case 5:  // keys by key query
        q.SetSQL("UPDATE T1 SET C = :c, E = :e WHERE A < :a");
        SetC(q.ParamByName("c"));
        SetE(q.ParamByName("e"));
        q.ParamByName("a").SetAsInteger(Pick(-5, 20));
        break;
      case 6:  // without key queries: a SQL-text record, which applied twice would show
        q.SetSQL("UPDATE T1 SET A = A + 1 WHERE B = :b");
        SetB(q.ParamByName("b"));
        options = 0;
        break;
      case 7:
        q.SetSQL("UPDATE T1 SET D = :d WHERE ID = :id");
        SetD(q.ParamByName("d"));
        q.ParamByName("id").SetAsInteger(AnyId());
        options = coSqlText;
        break;
      case 8:
      case 9: {
        const int id = AnyId();
        q.SetSQL("DELETE FROM T1 WHERE ID = :id");
        q.ParamByName("id").SetAsInteger(id);
        if (Pick(8, 9) == 9) options = coSqlText;
        if (std::find(FDeletedIds.begin(), FDeletedIds.end(), id) == FDeletedIds.end()) {
          FDeletedIds.push_back(id);
        }
        break;
      }
      case 10:
        q.SetSQL("DELETE FROM T1 WHERE A = :a");
        q.ParamByName("a").SetAsInteger(Pick(0, 30));
        break;
      case 11:
        q.SetSQL("DELETE FROM T1 WHERE A > :a");
        q.ParamByName("a").SetAsInteger(Pick(85, 100));
        options = 0;
        break;
      case 12:  // several keys
        q.SetSQL("INSERT INTO T2 (K1, K2, A, B) VALUES (:k1, :k2, :a, :b)");
        q.ParamByName("k1").SetAsInteger(Pick(1, 4));
        q.ParamByName("k2").SetAsInteger(FNextK2++);
        SetA(q.ParamByName("a"));
        SetB(q.ParamByName("b"));
        break;
      case 13: {  // several rows, the keys in another order than the table's
        const int k2 = FNextK2++;
        q.SetSQL("INSERT INTO T2 (A, K2, K1) VALUES (:a, :k2, :k1), (7, " + std::to_string(k2) +
                 ", " + std::to_string(Pick(1, 4)) + ")");
        SetA(q.ParamByName("a"));
        q.ParamByName("k2").SetAsInteger(FNextK2++);
        q.ParamByName("k1").SetAsInteger(Pick(1, 4));
        break;
      }
      case 14:
        q.SetSQL("UPDATE T2 SET A = :a WHERE K1 = :k1 and K2 = :k2");
        SetA(q.ParamByName("a"));
        q.ParamByName("k1").SetAsInteger(Pick(1, 4));
        q.ParamByName("k2").SetAsInteger(Pick(1, FNextK2 - 1));
        break;
      case 15:  // a part of the key: key query
        q.SetSQL("UPDATE T2 SET B = :b WHERE K1 = :k1");
        SetB(q.ParamByName("b"));
        q.ParamByName("k1").SetAsInteger(Pick(1, 4));
        break;
      case 16: {
        const int k2 = Pick(1, FNextK2 - 1);
        q.SetSQL("DELETE FROM T2 WHERE K1 = :k1 and K2 = :k2");
        q.ParamByName("k1").SetAsInteger(Pick(1, 4));
        q.ParamByName("k2").SetAsInteger(k2);
        break;
      }
      case 17:
        q.SetSQL("DELETE FROM T2 WHERE A < :a");
        q.ParamByName("a").SetAsInteger(Pick(-5, 10));
        break;
      default:
        q.SetSQL("UPDATE T2 SET A = A + 1 WHERE K1 = :k1");
        q.ParamByName("k1").SetAsInteger(Pick(1, 4));
        options = 0;
    }
    LogAndRun(q, options);
  }

  std::mt19937 FRandom;
  int FNextId = 21;
  int FNextK2 = 6;
  std::vector<int> FDeletedIds;  // keys that a key-in-text DELETE removed
};

// The window's way of running: statements handed to the logger, flushed now and then, on
// several days; a replay runs at random points in between, so that it also goes on from the
// middle of files. The target ends equal to the source, and a second replay finds nothing to do.
TEST_P(ReplayConvergenceTest, RandomStatementsConverge) {
  constexpr int kStatements = 240;
  int day = 1;
  int64_t replayed = 0;
  for (int i = 1; i <= kStatements; ++i) {
    RandomStatement();
    if (i % 6 == 0) ++FCounter;
    if (i % 20 != 0) continue;
    if (Chance(25)) SetDay(++day);
    Flush();
    if (Chance(35)) replayed += Replay().Records;
  }
  Flush();
  replayed += Replay().Records;
  EXPECT_GT(replayed, kStatements / 2);
  const TVerifyResult result = Verify();
  EXPECT_TRUE(result.Equal) << result.Difference;
  EXPECT_EQ(result.Tables, 2);
  EXPECT_EQ(result.Rows, Scalar(kSourceDb, "SELECT COUNT(*) FROM T1") +
                             Scalar(kSourceDb, "SELECT COUNT(*) FROM T2"));
  EXPECT_EQ(Scalar(kTargetDb, std::string("SELECT COUNT(*) FROM ") + kWaitingKeyTable), 0);

  const TReplaySummary again = Replay();
  EXPECT_EQ(again.Records, 0);
  EXPECT_EQ(again.RowsWritten + again.RowsDeleted, 0);
  EXPECT_TRUE(Verify().Equal);
}

INSTANTIATE_TEST_SUITE_P(
    Engines, ReplayConvergenceTest,
    ::testing::Combine(::testing::Values(TEngines{teSqlite, teSqlite, "sqlite"},
                                         TEngines{tePostgres, tePostgres, "postgresql"},
                                         TEngines{teSqlite, tePostgres, "sqlite_to_postgresql"},
                                         TEngines{tePostgres, teSqlite, "postgresql_to_sqlite"}),
                       ::testing::Values(1, 2, 3)),
    [](const auto& Info) {
      return std::string(std::get<0>(Info.param).Name) + "_" +
             std::to_string(std::get<1>(Info.param));
    });

// ---------------------------------------------------------------------------------------------
// Order, tables, the check.

class ReplayTest : public TReplayFixture {
 public:
  void SetUp() override {
    StartDatabases(teSqlite, teSqlite);
    FKeys = {{"T1", {"ID"}}, {"T2", {"K1", "K2"}}};
  }

  void Run(const std::string& SQL, TChangeLogOptions Options = coQueryKeys) {
    TQuery q;
    q.SetDatabaseName(kSourceDb);
    q.SetSQL(SQL);
    LogAndRun(q, Options);
  }

  std::string LogPath(const std::string& Table, int Day = 1) const {
    char day[16];
    std::snprintf(day, sizeof day, "202603%02d", Day);
    return FDir.Path() + "logs/" + day + "/SRC." + Table + ".log";
  }
};

// A key record copies the source's row as it is now. Read before a later SQL-text record of
// its table, that copy would already hold the statement's effect, which the statement would
// then add once more; the copy waits for the statement instead, and a delete is done at once.
TEST_F(ReplayTest, CopiesWaitForTheLastStatementOfTheirTable) {
  ExecBoth("CREATE TABLE T1 (ID INTEGER NOT NULL PRIMARY KEY, A INTEGER)");
  ExecBoth("INSERT INTO T1 VALUES (1, 0), (2, 0), (3, 0)");
  Run("UPDATE T1 SET A = 10 WHERE ID = 1");
  Run("INSERT INTO T1 (ID, A) VALUES (4, 20)");
  Run("DELETE FROM T1 WHERE ID = 3");
  Run("INSERT INTO T1 VALUES (3, 30)");  // no column list: SQL text, after the delete of 3
  Run("UPDATE T1 SET A = A + 1", coSqlText);
  Run("UPDATE T1 SET A = 7 WHERE ID = 2");  // after the last SQL-text record: copied at once
  Flush();
  const TReplaySummary summary = Replay();
  EXPECT_EQ(summary.Records, 6);
  EXPECT_EQ(Scalar(kTargetDb, "SELECT A FROM T1 WHERE ID = 1"), 11);
  EXPECT_EQ(Scalar(kTargetDb, "SELECT A FROM T1 WHERE ID = 3"), 31);
  EXPECT_EQ(Scalar(kTargetDb, "SELECT A FROM T1 WHERE ID = 4"), 21);
  EXPECT_EQ(Scalar(kTargetDb, "SELECT A FROM T1 WHERE ID = 2"), 7);
  EXPECT_EQ(Scalar(kTargetDb, std::string("SELECT COUNT(*) FROM ") + kWaitingKeyTable), 0);
  EXPECT_TRUE(Verify().Equal);
}

// --tables replays and checks those tables only; the others wait for a later replay. The check
// names the first table and key that differ, and what differs; a table whose logs name no key
// is matched row by row.
TEST_F(ReplayTest, TablesOptionAndTheCheck) {
  ExecBoth("CREATE TABLE T1 (ID INTEGER NOT NULL PRIMARY KEY, A INTEGER, B VARCHAR(20))");
  ExecBoth("CREATE TABLE T2 (K1 INTEGER, K2 INTEGER, A INTEGER)");
  ExecBoth("INSERT INTO T2 VALUES (1, 1, 1)");
  FKeys["T2"] = {};  // no key: only SQL-text records
  Run("INSERT INTO T1 (ID, A, B) VALUES (1, 1, 'x'), (2, 2, 'x'), (3, 3, 'x')");
  Run("UPDATE T2 SET A = 5", coSqlText);
  Flush();
  EXPECT_EQ(Replay({"t2"}).Records, 1);
  EXPECT_TRUE(Verify({"T2"}).Equal);
  TVerifyResult result = Verify();
  EXPECT_FALSE(result.Equal);
  EXPECT_EQ(result.Difference, "T1, key ID=1: missing on the target");
  EXPECT_EQ(Replay().Records, 3);
  result = Verify();
  EXPECT_TRUE(result.Equal) << result.Difference;
  EXPECT_EQ(result.Rows, 4);
  EXPECT_EQ(result.Tables, 2);

  const struct {
    const char* Change;  // made on the target, then undone
    const char* Undo;
    const char* Difference;
  } cases[] = {
      {"UPDATE T1 SET B = 'y' WHERE ID = 2", "UPDATE T1 SET B = 'x' WHERE ID = 2",
       "T1, key ID=2: column B is 'x' on the source, 'y' on the target"},
      {"UPDATE T1 SET B = NULL WHERE ID = 2", "UPDATE T1 SET B = 'x' WHERE ID = 2",
       "T1, key ID=2: column B is 'x' on the source, NULL on the target"},
      {"UPDATE T1 SET A = 2.5 WHERE ID = 2", "UPDATE T1 SET A = 2 WHERE ID = 2",
       "T1, key ID=2: column A is 2 on the source, 2.5 on the target"},
      {"DELETE FROM T1 WHERE ID = 3", "INSERT INTO T1 VALUES (3, 3, 'x')",
       "T1, key ID=3: missing on the target"},
      {"INSERT INTO T1 VALUES (9, 9, 'x')", "DELETE FROM T1 WHERE ID = 9",
       "T1, key ID=9: missing on the source"},
      {"INSERT INTO T2 VALUES (1, 1, 1)", "DELETE FROM T2 WHERE A = 1",
       "T2, row K1=1, K2=1, A=1: missing on the source"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Change);
    ExecSQL(kTargetDb, c.Change);
    result = Verify();
    ExecSQL(kTargetDb, c.Undo);
    EXPECT_FALSE(result.Equal);
    EXPECT_EQ(result.Difference, c.Difference);
  }
  EXPECT_TRUE(Verify().Equal);
}

// The check reads each side in key order a slice of rows at a time: differences at any place,
// a key held twice also where a slice ends between the two rows, show as in a small table.
TEST_F(ReplayTest, TheCheckReadsLargeTablesInSlices) {
  ExecBoth("CREATE TABLE T1 (ID INTEGER, A INTEGER)");
  ExecBoth(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500) "
      "INSERT INTO T1 SELECT i, 1 FROM n");
  Run("INSERT INTO T1 (ID, A) VALUES (2501, 1)");
  Flush();
  EXPECT_EQ(Replay().Records, 1);
  TVerifyResult result = Verify();
  EXPECT_TRUE(result.Equal) << result.Difference;
  EXPECT_EQ(result.Rows, 2501);
  static_assert(kVerifySliceRows == 1000, "the cases below stand at the ends of slices");
  const struct {
    const char* Change;  // made on the target, then undone
    const char* Undo;
    const char* Difference;
  } cases[] = {
      {"UPDATE T1 SET A = 7 WHERE ID = 2400", "UPDATE T1 SET A = 1 WHERE ID = 2400",
       "T1, key ID=2400: column A is 1 on the source, 7 on the target"},
      {"INSERT INTO T1 VALUES (1000, 1)",
       "DELETE FROM T1 WHERE rowid = (SELECT MAX(rowid) FROM T1)",
       "T1, key ID=1000: more than one row on the target"},
      {"INSERT INTO T1 VALUES (1001, 1)",
       "DELETE FROM T1 WHERE rowid = (SELECT MAX(rowid) FROM T1)",
       "T1, key ID=1001: more than one row on the target"},
      {"INSERT INTO T1 VALUES (1500, 1)",
       "DELETE FROM T1 WHERE rowid = (SELECT MAX(rowid) FROM T1)",
       "T1, key ID=1500: more than one row on the target"},
      {"DELETE FROM T1 WHERE ID = 2001", "INSERT INTO T1 VALUES (2001, 1)",
       "T1, key ID=2001: missing on the target"},
      {"INSERT INTO T1 VALUES (3000, 1)", "DELETE FROM T1 WHERE ID = 3000",
       "T1, key ID=3000: missing on the source"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Change);
    ExecSQL(kTargetDb, c.Change);
    result = Verify();
    ExecSQL(kTargetDb, c.Undo);
    EXPECT_FALSE(result.Equal);
    EXPECT_EQ(result.Difference, c.Difference);
  }
  EXPECT_TRUE(Verify().Equal);
  // A key that is no integer cannot be read in key order.
  ExecBoth("UPDATE T1 SET ID = 'x' WHERE ID = 5");
  try {
    Verify();
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "The key column ID of table T1 holds 'x' on the source, which is no integer: the "
              "check reads rows in the order of their key");
  }
}

// A position table of an older replay, without the hash of the bytes replayed, is given its
// column; its positions hold as they are (when they stand at the end of a line) and get their
// hash at their next save.
TEST_F(ReplayTest, AnOlderPositionTableGetsTheHash) {
  ExecBoth("CREATE TABLE T1 (ID INTEGER NOT NULL PRIMARY KEY, A INTEGER)");
  Run("INSERT INTO T1 (ID, A) VALUES (1, 1)");
  Run("INSERT INTO T1 (ID, A) VALUES (2, 1)");
  Flush();
  EXPECT_EQ(Replay().Records, 2);
  const std::string table = kPositionTable;
  for (const std::string& sql :
       {"CREATE TABLE OLD_POSITIONS AS SELECT FILE_NAME, FILE_OFFSET FROM " + table,
        "DROP TABLE " + table,
        "CREATE TABLE " + table +
            " (FILE_NAME VARCHAR(300) NOT NULL PRIMARY KEY, FILE_OFFSET BIGINT NOT NULL)",
        "INSERT INTO " + table + " SELECT * FROM OLD_POSITIONS"}) {
    ExecSQL(kTargetDb, sql);
  }
  Run("INSERT INTO T1 (ID, A) VALUES (3, 1)");
  Flush();
  std::vector<std::string> warnings;
  TReplayEvents events;
  events.Warning = [&](const std::string& Text) { warnings.push_back(Text); };
  EXPECT_EQ(TReplay(Options(), events).Run().Records, 1);
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(Scalar(kTargetDb, "SELECT COUNT(*) FROM " + table + " WHERE FILE_HASH IS NOT NULL"), 1);
  EXPECT_TRUE(Verify().Equal);

  // An older position that is not at the end of a line: the file was replaced.
  ExecSQL(kTargetDb, "UPDATE " + table + " SET FILE_OFFSET = 5, FILE_HASH = NULL");
  EXPECT_EQ(TReplay(Options(), events).Run().Records, 3);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("its first 5 bytes are not the ones the replay applied"),
            std::string::npos);
}

// A record whose last line is still being written is left, with a notice, and applied once it
// is whole.
TEST_F(ReplayTest, ATornLastRecordWaitsForItsEnd) {
  ExecBoth("CREATE TABLE T1 (ID INTEGER NOT NULL PRIMARY KEY, A INTEGER)");
  Run("INSERT INTO T1 (ID, A) VALUES (1, 1)");
  Run("INSERT INTO T1 (ID, A) VALUES (2, 2)");
  Flush();
  ExecSQL(kSourceDb, "INSERT INTO T1 VALUES (77, 7)");
  const std::string path = LogPath("T1");
  Append(path, "i090000000000000000002;ID=");
  std::vector<std::string> notices;
  TReplayEvents events;
  events.Notice = [&](const std::string& Text) { notices.push_back(Text); };
  EXPECT_EQ(TReplay(Options(), events).Run().Records, 2);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0],
            "20260301/SRC.T1.log, line 3: the last record is not complete yet; it is left for "
            "the next replay");
  EXPECT_EQ(Scalar(kTargetDb, "SELECT COUNT(*) FROM T1 WHERE ID = 77"), 0);
  Append(path, "77\r\n");
  EXPECT_EQ(Replay().Records, 1);
  EXPECT_TRUE(Verify().Equal);
}

// What stops a replay, and what it says.
struct TErrorCase {
  const char* Name;
  std::function<void(ReplayTest&)> Act;
  std::vector<std::string> Message;  // parts of the error's text
};

void PrintTo(const TErrorCase& Case, std::ostream* Out) { *Out << Case.Name; }

class ReplayErrorTest : public ReplayTest, public ::testing::WithParamInterface<TErrorCase> {};

TEST_P(ReplayErrorTest, StopsWithAClearMessage) {
  try {
    GetParam().Act(*this);
    FAIL() << "no error";
  } catch (const Exception& e) {
    for (const std::string& part : GetParam().Message) {
      EXPECT_NE(e.Message().find(part), std::string::npos) << e.Message();
    }
  }
}

const TErrorCase kErrorCases[] = {
    {"alias_not_resolved",
     [](ReplayTest& T) {
       TReplayOptions options = T.Options();
       options.Target = "NOWHERE";
       TReplay replay(options);
     },
     {"Unknown alias 'NOWHERE'"}},
    {"one_alias",
     [](ReplayTest& T) {
       TReplayOptions options = T.Options();
       options.Target = "src";
       TReplay replay(options);
     },
     {"the same alias"}},
    {"one_database_under_two_aliases",
     [](ReplayTest& T) {
       T.FDir.Write("aliases.ini", "[SRC]\n[TWIN]\nengine=sqlite\npath=SRC.db\n");
       TReplayOptions options = T.Options();
       options.Target = "TWIN";
       TReplay replay(options);
     },
     {"The source SRC and the target TWIN are the same database file"}},
    {"no_table_name",
     [](ReplayTest& T) {
       TReplayOptions options = T.Options();
       options.Tables = {"T1;DROP TABLE T1"};
       TReplay replay(options);
     },
     {"'T1;DROP TABLE T1' is no table name"}},
    {"column_missing_on_the_target",
     [](ReplayTest& T) {
       ExecSQL(kSourceDb, "CREATE TABLE T1 (ID INTEGER, A INTEGER, B INTEGER)");
       ExecSQL(kTargetDb, "CREATE TABLE T1 (ID INTEGER, A INTEGER)");
       T.Run("INSERT INTO T1 (ID, A) VALUES (1, 2)");
       T.Flush();
       T.Replay();
     },
     {"line 1: The table T1 on the target has no column B"}},
    {"table_dropped_on_the_source",
     [](ReplayTest& T) {
       T.ExecBoth("CREATE TABLE T1 (ID INTEGER, A INTEGER)");
       T.Run("INSERT INTO T1 (ID, A) VALUES (1, 2)");
       T.Flush();
       ExecSQL(kSourceDb, "DROP TABLE T1");
       T.Replay();
     },
     {"line 1: The table T1 cannot be read on the source", "no such table"}},
    {"key_that_is_no_column",
     [](ReplayTest& T) {
       T.ExecBoth("CREATE TABLE T1 (ID INTEGER, A INTEGER)");
       TParams none;
       T.FLogger->LogStatement(
           0, kSourceAlias, "DELETE FROM T1 WHERE NOPE = 5", none, 0,
           [&](const std::string&, std::vector<std::string>& Keys) { Keys = {"NOPE"}; }, nullptr);
       T.Flush();
       T.Replay();
     },
     {"line 1: The key NOPE of table T1 is no column of T1 on the source"}},
    {"record_that_cannot_be_read",
     [](ReplayTest& T) {
       T.ExecBoth("CREATE TABLE T1 (ID INTEGER, A INTEGER)");
       T.Run("INSERT INTO T1 (ID, A) VALUES (1, 2)");
       T.Run("INSERT INTO T1 (ID, A) VALUES (2, 2)");
       T.Flush();
       Append(T.LogPath("T1"), "i090000000000000000002;ID=1;DROP TABLE T1\r\n");
       try {
         T.Replay();
       } catch (...) {
         // Nothing of the file was applied.
         EXPECT_EQ(T.Scalar(kTargetDb, "SELECT COUNT(*) FROM T1"), 0);
         throw;
       }
     },
     {"20260301/SRC.T1.log, line 3: the key field 'DROP TABLE T1' has no \"=\""}},
    {"record_the_check_cannot_read",
     [](ReplayTest& T) {
       T.ExecBoth("CREATE TABLE T1 (ID INTEGER, A INTEGER)");
       std::filesystem::create_directories(T.FDir.Path() + "logs/20260301");
       T.FDir.Write("logs/20260301/SRC.T1.log", "i0900000000000000000000;ID=1\r\n");
       T.Verify();
     },
     {"20260301/SRC.T1.log, line 1: "}},
    {"file_naming_no_table",
     [](ReplayTest& T) {
       std::filesystem::create_directories(T.FDir.Path() + "logs/20260301");
       T.FDir.Write("logs/20260301/SRC.T1 OR 1=1.log", "");
       T.Replay();
     },
     {"20260301/SRC.T1 OR 1=1.log names no table that can be replayed"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReplayErrorTest, ::testing::ValuesIn(kErrorCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------------------------------------
// The program's command line.

// The program as it would be installed beside the folder's aliases and logs; the lines it
// prints and its exit status.
struct TProgramRun {
  std::vector<std::string> Lines;
  std::optional<int> Status;
};

TProgramRun RunProgram(const TTempDir& Dir, const std::vector<std::string>& Arguments) {
  const std::string name = std::string("norvale-replay") + kExecutableSuffix;
  const std::string program = Dir.Path() + name;
  if (!std::filesystem::exists(program)) {
    std::filesystem::copy_file(ExecutableDirectory() + name, program);
  }
  TChildProcess child(program, Arguments);
  TProgramRun run;
  while (std::optional<std::string> line = child.ReadLine(std::chrono::minutes(1))) {
    run.Lines.push_back(*line);
  }
  run.Status = child.Wait(std::chrono::minutes(1));
  return run;
}

// A scheduled run with --quiet prints the summary alone, however many day folders there are;
// without it, a line per file.
TEST_F(ReplayTest, QuietRunsPrintOnlyTheSummary) {
  ExecBoth("CREATE TABLE T1 (ID INTEGER NOT NULL PRIMARY KEY, A INTEGER)");
  constexpr int kDays = 30;
  for (int day = 1; day <= kDays; ++day) {
    SetDay(day);
    Run("INSERT INTO T1 (ID, A) VALUES (" + std::to_string(day) + ", 1)");
    Flush();
  }
  FSource.reset();  // the program opens the databases itself
  FTarget.reset();
  const std::vector<std::string> aliases = {"--source", kSourceAlias, "--target", kTargetAlias};
  std::vector<std::string> quiet = aliases;
  quiet.push_back("--quiet");
  TProgramRun run = RunProgram(FDir, quiet);
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Lines,
            std::vector<std::string>{"files: 30, records applied: 30, rows written: 30, rows "
                                     "deleted: 0"});
  quiet.push_back("--verify");
  run = RunProgram(FDir, quiet);
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Lines, (std::vector<std::string>{
                           "files: 0, records applied: 0, rows written: 0, rows deleted: 0",
                           "tables equal: 30 rows in 1 tables"}));
  run = RunProgram(FDir, aliases);
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Lines.size(), 2u);  // "replaying 0 records of 0 files" and the summary
}

// What the command line refuses, and what it answers without a database.
TEST_F(ReplayTest, TheCommandLine) {
  const struct {
    std::vector<std::string> Arguments;
    int Status;
    std::vector<std::string> Lines;  // on standard output
  } cases[] = {
      {{"--source", "SRC", "--target", "TGT", "--verify", "--verify-only"}, 2, {}},
      {{"--verify-only", "--source", "SRC", "--verify", "--target", "TGT"}, 2, {}},
      {{"--source", "SRC", "--target", "TGT", "--quiet=yes"}, 2, {}},
      {{"--version"}, 0, {std::string("norvale-replay ") + kNorvaleVersion}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Arguments.back());
    const TProgramRun run = RunProgram(FDir, c.Arguments);
    EXPECT_EQ(run.Status, c.Status);
    EXPECT_EQ(run.Lines, c.Lines);
  }
}

// ---------------------------------------------------------------------------------------------
// Killed replays.

// The program, beside the folder's aliases and logs as it would be installed, is killed at
// random moments (before it has read the logs, in the middle of a batch, during a commit, while
// it copies the keys that waited) and started again until it finishes. The target then equals
// the source, and each SQL-text increment happened exactly once.
TEST_F(ReplayTest, KilledReplaysApplyEveryRecordOnce) {
  ExecBoth("CREATE TABLE T1 (ID INTEGER NOT NULL PRIMARY KEY, A INTEGER, B VARCHAR(20))");
  ExecBoth("CREATE TABLE C (ID INTEGER NOT NULL PRIMARY KEY, N INTEGER)");
  FKeys["C"] = {"ID"};
  constexpr int kCounters = 10;
  for (int id = 1; id <= kCounters; ++id) {
    ExecBoth("INSERT INTO C VALUES (" + std::to_string(id) + ", 0)");
  }
  std::mt19937 random(20261213);
  auto pick = [&](int From, int To) {
    return std::uniform_int_distribution<int>(From, To)(random);
  };
  std::vector<int> increments(kCounters + 1, 0);
  TQuery insert, update, remove, bump, bumpRow;
  for (TQuery* q : {&insert, &update, &remove, &bump, &bumpRow}) q->SetDatabaseName(kSourceDb);
  insert.SetSQL("INSERT INTO T1 (ID, A, B) VALUES (:id, :a, 'row')");
  update.SetSQL("UPDATE T1 SET A = :a WHERE ID = :id");
  remove.SetSQL("DELETE FROM T1 WHERE A = :a");
  bump.SetSQL("UPDATE C SET N = N + 1 WHERE ID = :id");
  bumpRow.SetSQL("UPDATE T1 SET A = A + 1 WHERE ID = :id");
  int nextId = 1;
  constexpr int kStatements = 10000;
  for (int i = 1; i <= kStatements; ++i) {
    switch (pick(0, 4)) {
      case 0:
        insert.ParamByName("id").SetAsInteger(nextId++);
        insert.ParamByName("a").SetAsInteger(pick(0, 50));
        LogAndRun(insert, coQueryKeys);
        break;
      case 1:
        update.ParamByName("id").SetAsInteger(pick(1, nextId));
        update.ParamByName("a").SetAsInteger(pick(0, 50));
        LogAndRun(update, coQueryKeys);
        break;
      case 2:
        remove.ParamByName("a").SetAsInteger(pick(0, 50));
        LogAndRun(remove, coQueryKeys);
        break;
      case 3: {
        const int id = pick(1, kCounters);
        bump.ParamByName("id").SetAsInteger(id);
        LogAndRun(bump, coSqlText);
        ++increments[static_cast<size_t>(id)];
        break;
      }
      default:  // rows that key records copy too: those copies wait for these statements
        bumpRow.ParamByName("id").SetAsInteger(pick(1, nextId));
        LogAndRun(bumpRow, coSqlText);
    }
    if (i % 1000 == 0) Flush();
    if (i == kStatements / 2) SetDay(2);
  }
  Flush();
  FSource.reset();  // the program opens the databases itself
  FTarget.reset();

  const std::string name = std::string("norvale-replay") + kExecutableSuffix;
  const std::string program = FDir.Path() + name;
  std::filesystem::copy_file(ExecutableDirectory() + name, program);
  const std::vector<std::string> arguments = {"--source", kSourceAlias, "--target", kTargetAlias};
  // Killed rounds, each a little later than the last on average, then one left to finish.
  constexpr int kKilledRounds = 40;
  int kills = 0;
  for (int round = 0; round <= kKilledRounds; ++round) {
    TChildProcess child(program, arguments);
    if (round == kKilledRounds) {
      ASSERT_EQ(child.Wait(std::chrono::minutes(2)), 0) << "the last replay failed";
      break;
    }
    if (round % 4 != 0) {
      // From the moment it has read the logs ("replaying N records of M files").
      ASSERT_TRUE(child.ReadLine(std::chrono::minutes(1)));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(pick(0, 1000 * (round + 1))));
    child.Kill();
    const std::optional<int> status = child.Wait(std::chrono::minutes(1));
    ASSERT_TRUE(status);
    ASSERT_LE(*status, 0) << "the replay failed";
    if (*status < 0) ++kills;
  }
  EXPECT_GT(kills, 0);

  TChildProcess check(program, {"--source", kSourceAlias, "--target", kTargetAlias, "--verify"});
  std::vector<std::string> lines;
  while (std::optional<std::string> line = check.ReadLine(std::chrono::minutes(1))) {
    lines.push_back(*line);
  }
  EXPECT_EQ(check.Wait(std::chrono::minutes(1)), 0);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "files: 0, records applied: 0, rows written: 0, rows deleted: 0"),
            lines.end());
  EXPECT_EQ(lines.back().rfind("tables equal: ", 0), 0u) << lines.back();

  FTarget = std::make_unique<TDatabase>();
  FTarget->SetAliasDirectory(FDir.Path());
  FTarget->SetAliasName(kTargetAlias);
  FTarget->SetDatabaseName(kTargetDb);
  FTarget->Open();
  for (int id = 1; id <= kCounters; ++id) {
    EXPECT_EQ(Scalar(kTargetDb, "SELECT N FROM C WHERE ID = " + std::to_string(id)),
              increments[static_cast<size_t>(id)])
        << id;
  }
  EXPECT_EQ(Scalar(kTargetDb, std::string("SELECT COUNT(*) FROM ") + kWaitingKeyTable), 0);
  TQuery positions;
  positions.SetDatabaseName(kTargetDb);
  positions.SetSQL(std::string("SELECT FILE_NAME, FILE_OFFSET FROM ") + kPositionTable);
  int files = 0;
  for (positions.Open(); !positions.Eof(); positions.Next(), ++files) {
    const std::string path = FDir.Path() + "logs/" + positions.Fields(0)->AsString();
    EXPECT_EQ(positions.Fields(1)->AsLargeInt(),
              static_cast<int64_t>(std::filesystem::file_size(path)));
  }
  EXPECT_EQ(files, 4);  // T1 and C on two days
}

}  // namespace
}  // namespace norvale
