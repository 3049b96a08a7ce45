// Key queries sent without waiting for their rows (PostgreSQL's pipeline, inside a
// transaction): the logger queues the same records, in the same order and with the same
// sequences, as when each key query runs at once; a mark taken while statements wait withdraws
// exactly the statements after it; and a key query that fails on the server fails with the
// statements sent before it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "changelog/ChangeLogTesting.h"
#include "changelog/changelog.h"
#include "db/db.h"
#include "platform/Process.h"
#include "testing/Database.h"
#include "testing/TempDir.h"
#include "testing/TestCluster.h"

namespace norvale {
namespace {

using testing::ExecSQL;

constexpr char kDatabase[] = "SENTKEYS";
constexpr char kAlias[] = "SENT";

// SK_ROWS has the key ID; SK_NOKEY has a row without one, whose DELETE can only be recorded as
// its text. Names of their own: the key information list keeps every table's keys for the life
// of the test program.
constexpr char kRows[] =
    "INSERT INTO SK_ROWS (ID, GRP, NAME) VALUES (1, 1, 'a'), (2, 1, 'b'), (3, 2, 'c'), (4, 3, "
    "'d'), "
    "(5, 3, 'e'), (6, 3, 'f'), (7, 4, 'g')";
constexpr char kNullKeyRows[] = "INSERT INTO SK_NOKEY (ID, GRP) VALUES (10, 1), (NULL, 2), (11, 3)";

void IdKey(const std::string&, std::vector<std::string>& Keys) { Keys = {"ID"}; }

std::unique_ptr<TQuery> MakeQuery(const std::string& SQL, const TParams& Params) {
  auto query = std::make_unique<TQuery>();
  query->SetDatabaseName(kDatabase);
  query->SetSQL(SQL);
  query->Params().AssignValues(Params);
  return query;
}

class SentKeyQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_CLUSTER();
    FDir.Write("aliases.ini", "[" + std::string(kAlias) + "]\nengine=postgresql\nconninfo=" +
                                  *testing::TestCluster() + "\n");
    FDatabase = testing::OpenDatabase(FDir.Path(), kAlias, kDatabase);
    FSchema = "sentkeys" + std::to_string(CurrentProcessId());
    ExecSQL(kDatabase, "DROP SCHEMA IF EXISTS " + FSchema + " CASCADE");
    ExecSQL(kDatabase, "CREATE SCHEMA " + FSchema);
    ExecSQL(kDatabase, "SET search_path TO " + FSchema);
    ExecSQL(kDatabase,
            "CREATE TABLE SK_ROWS (ID INTEGER PRIMARY KEY, GRP INTEGER, NAME VARCHAR(10))");
    ExecSQL(kDatabase, "CREATE TABLE SK_NOKEY (ID INTEGER, GRP INTEGER)");
    testing::SetTestClock(TLocalTime{2026, 12, 13, 10, 4, 0});
  }

  void TearDown() override {
    if (!FSchema.empty()) ExecSQL(kDatabase, "DROP SCHEMA " + FSchema + " CASCADE");
  }

  void Reset() {
    ExecSQL(kDatabase, "DELETE FROM SK_ROWS");
    ExecSQL(kDatabase, "DELETE FROM SK_NOKEY");
    ExecSQL(kDatabase, kRows);
    ExecSQL(kDatabase, kNullKeyRows);
  }

  // Statement Step of the script, handed to Logger and then run (deferred with tag Step when
  // Deferred): for each group, its rows of SK_ROWS deleted (a key query), one put back (keys from
  // the text), and its rows of SK_NOKEY deleted (a key query; group 2's row has no key).
  void Run(TChangeLogger& Logger, int Step, bool Deferred) {
    const int group = Step / 3 + 1;
    TQuery query;
    query.SetDatabaseName(kDatabase);
    switch (Step % 3) {
      case 0:
        query.SetSQL("DELETE FROM SK_ROWS WHERE GRP = :grp");
        query.Params()[0].SetAsInteger(group);
        break;
      case 1:
        query.SetSQL("INSERT INTO SK_ROWS (ID, GRP, NAME) VALUES (:id, :grp, :name)");
        query.Params()[0].SetAsInteger(100 + group);
        query.Params()[1].SetAsInteger(group);
        query.Params()[2].SetAsString("new");
        break;
      default:
        query.SetSQL("DELETE FROM SK_NOKEY WHERE GRP = :grp");
        query.Params()[0].SetAsInteger(group);
    }
    Logger.LogStatement(group, kAlias, query.SQL(), query.Params(), coQueryKeys, IdKey, MakeQuery);
    if (Deferred) {
      query.ExecSQLDeferred(Step);
    } else {
      query.ExecSQL();
    }
  }

  // The lines queued for steps 0..Steps-1, each key query run at once.
  std::vector<std::string> AtOnce(int Steps) {
    Reset();
    TChangeLogger logger;
    for (int step = 0; step < Steps; ++step) Run(logger, step, false);
    return Lines(logger);
  }

  static std::vector<std::string> Lines(TChangeLogger& Logger) {
    std::vector<std::string> lines;
    for (const TPendingLine& line : Logger.Pending()) lines.push_back(line.Line);
    return lines;
  }

  TTempDir FDir{"norvale-sentkeys"};
  std::unique_ptr<TDatabase> FDatabase;
  std::string FSchema;
};

TEST_F(SentKeyQueryTest, SentKeyQueriesQueueWhatKeyQueriesRunAtOnceQueue) {
  constexpr int kSteps = 12;
  const std::vector<std::string> expected = AtOnce(kSteps);
  // 7 deleted rows of SK_ROWS, 4 put back, 2 of SK_NOKEY and one text.
  ASSERT_EQ(expected.size(), 14u);

  Reset();
  TChangeLogger logger;
  FDatabase->StartTransaction();
  for (int step = 0; step < kSteps; ++step) Run(logger, step, true);
  // The first key query of each text ran at once (it is prepared then); the later ones wait.
  EXPECT_TRUE(logger.Mark().Waiting);
  FDatabase->Synchronize();
  logger.Resolve();
  EXPECT_FALSE(logger.Mark().Waiting);
  FDatabase->Commit();
  EXPECT_EQ(Lines(logger), expected);
}

TEST_F(SentKeyQueryTest, AMarkTakenWhileStatementsWaitWithdrawsTheStatementsAfterIt) {
  // Withdrawn while the statements after the mark wait, and after a call that queued them;
  // then the database goes back to its savepoint and the next statement's records follow the
  // kept ones, as if the withdrawn statements had never been handed over.
  const std::vector<std::string> expected = AtOnce(8);
  for (bool queuedFirst : {false, true}) {
    SCOPED_TRACE(queuedFirst ? "queued before the withdrawal" : "withdrawn while waiting");
    Reset();
    TChangeLogger logger;
    FDatabase->StartTransaction();
    for (int step = 0; step < 7; ++step) Run(logger, step, true);
    const TChangeLogMark mark = logger.Mark();
    ASSERT_TRUE(mark.Waiting);
    ExecSQL(kDatabase, "SAVEPOINT later");
    for (int step = 7; step < 12; ++step) Run(logger, step, true);
    FDatabase->Synchronize();
    if (queuedFirst) {
      EXPECT_EQ(Lines(logger).size(), 14u);
    }
    logger.RollbackTo(mark);
    ExecSQL(kDatabase, "ROLLBACK TO SAVEPOINT later");
    Run(logger, 7, true);
    FDatabase->Synchronize();
    EXPECT_EQ(Lines(logger), expected);
    FDatabase->Rollback();
  }
}

TEST_F(SentKeyQueryTest, AKeyQueryThatFailsOnTheServerFailsWithTheStatementSentBeforeIt) {
  Reset();
  TChangeLogger logger;
  FDatabase->StartTransaction();
  // Its first key query is prepared, and so runs at once; the second is sent, and the server
  // fails it (a division by zero), after the statement deferred with tag 41.
  TQuery del;
  del.SetDatabaseName(kDatabase);
  del.SetSQL("DELETE FROM SK_ROWS WHERE GRP = 10 / :d");
  del.Params()[0].SetAsInteger(10);
  logger.LogStatement(1, kAlias, del.SQL(), del.Params(), coQueryKeys, IdKey, MakeQuery);
  del.ExecSQLDeferred(40);
  TQuery before;
  before.SetDatabaseName(kDatabase);
  before.SetSQL("UPDATE SK_NOKEY SET GRP = GRP");
  before.ExecSQLDeferred(41);
  del.Params()[0].SetAsInteger(0);
  EXPECT_NO_THROW(
      logger.LogStatement(2, kAlias, del.SQL(), del.Params(), coQueryKeys, IdKey, MakeQuery));
  EXPECT_TRUE(logger.Mark().Waiting);
  try {
    FDatabase->Synchronize();
    FAIL() << "the key query's failure was not raised";
  } catch (const TDeferredError& e) {
    EXPECT_EQ(e.Tag(), 41);
    EXPECT_NE(e.Message().find("division by zero"), std::string::npos) << e.Message();
  }
  // The statement whose key query failed queues nothing: its records cannot be told.
  EXPECT_THROW(logger.Resolve(), std::exception);
  EXPECT_EQ(Lines(logger).size(), 2u);  // group 1's rows of SK_ROWS, from the query run at once
  FDatabase->Rollback();
}

}  // namespace
}  // namespace norvale
