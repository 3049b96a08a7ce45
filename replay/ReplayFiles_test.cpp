// The log files that the replay follows and the records that would stop it, on both engines and
// across them: a log file replaced under its name, a table missing on the target, rows that
// foreign keys want in another order than the files give them, one database under two aliases,
// and a replay asked to stop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "platform/Exception.h"
#include "replay/ReplayTesting.h"
#include "testing/TempDir.h"
#include "testing/TestCluster.h"

namespace norvale {
namespace {

using namespace norvale::testing;

class ReplayFilesTest : public TReplayFixture, public ::testing::WithParamInterface<TEnginePair> {
 protected:
  void SetUp() override {
    if (GetParam().Source == tePostgres || GetParam().Target == tePostgres) REQUIRE_CLUSTER();
    StartDatabases(GetParam().Source, GetParam().Target);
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

  // A replay that keeps its warnings.
  TReplaySummary ReplayWatched(std::vector<std::string>& Warnings) {
    TReplayEvents events;
    events.Warning = [&](const std::string& Text) { Warnings.push_back(Text); };
    return TReplay(Options(), events).Run();
  }

  static int64_t Waiting() {
    return Scalar(kTargetDb, std::string("SELECT COUNT(*) FROM ") + kWaitingKeyTable);
  }
};

// A collector moved the day's file away and a new one began under its name: the replay reads
// the new file from its start, says so, and the replica ends equal to the source. A file that
// is only copied anew, byte for byte, is not read again.
TEST_P(ReplayFilesTest, AReplacedLogFileIsReadFromItsStart) {
  FKeys["T1"] = {"ID"};
  ExecBoth("CREATE TABLE T1 (ID INTEGER NOT NULL PRIMARY KEY, A INTEGER)");
  // Records of one length each, so that the new file has a record boundary where the old one
  // ended.
  for (int id = 10; id < 50; ++id)
    Run("INSERT INTO T1 (ID, A) VALUES (" + std::to_string(id) + ", 1)");
  Flush();
  std::vector<std::string> warnings;
  EXPECT_EQ(ReplayWatched(warnings).Records, 40);
  EXPECT_TRUE(warnings.empty());

  std::filesystem::rename(LogPath("T1"), FDir.Path() + "collected.log");
  for (int id = 50; id < 90; ++id)
    Run("INSERT INTO T1 (ID, A) VALUES (" + std::to_string(id) + ", 2)");
  Flush();
  ASSERT_EQ(std::filesystem::file_size(LogPath("T1")),
            std::filesystem::file_size(FDir.Path() + "collected.log"));
  EXPECT_EQ(ReplayWatched(warnings).Records, 40);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "20260301/SRC.T1.log was replaced since the last replay (its first 1200 bytes are not "
            "the ones the replay applied): it is read from its start");
  TVerifyResult result = Verify();
  EXPECT_TRUE(result.Equal) << result.Difference;
  EXPECT_EQ(result.Rows, 80);

  // The same bytes copied anew: nothing to do. (Files are moved away rather than deleted, as
  // Windows keeps the name of a deleted file that the logger still holds open.)
  std::filesystem::rename(LogPath("T1"), FDir.Path() + "copy.log");
  std::filesystem::copy_file(FDir.Path() + "copy.log", LogPath("T1"));
  warnings.clear();
  EXPECT_EQ(ReplayWatched(warnings).Records, 0);
  EXPECT_TRUE(warnings.empty());

  // A new file shorter than where the replay stood.
  std::filesystem::rename(LogPath("T1"), FDir.Path() + "copied.log");
  Run("INSERT INTO T1 (ID, A) VALUES (90, 3)");
  Flush();
  EXPECT_EQ(ReplayWatched(warnings).Records, 1);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "20260301/SRC.T1.log was replaced since the last replay (it is shorter (30 bytes) than "
            "the position the replay reached in it (1200)): it is read from its start");
  result = Verify();
  EXPECT_TRUE(result.Equal) << result.Difference;
}

// A log copied through a tool that turned its line ends into line feeds alone: an error
// naming the file, not 4,000 records taken for one that is still being written.
TEST_P(ReplayFilesTest, ALogWithLineFeedsAloneIsAnError) {
  FKeys["T1"] = {"ID"};
  ExecBoth("CREATE TABLE T1 (ID INTEGER NOT NULL PRIMARY KEY, A INTEGER)");
  TQuery insert;
  insert.SetDatabaseName(kSourceDb);
  insert.SetSQL("INSERT INTO T1 (ID, A) VALUES (:id, 1)");
  for (int id = 1; id <= 4000; ++id) {
    insert.ParamByName("id").SetAsInteger(id);
    LogAndRun(insert, coQueryKeys);
  }
  Flush();
  std::string bytes;
  {
    std::ifstream in(LogPath("T1"), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  for (size_t at; (at = bytes.find("\r\n")) != std::string::npos;) bytes.erase(at, 1);
  std::filesystem::rename(LogPath("T1"), FDir.Path() + "original.log");
  std::ofstream(LogPath("T1"), std::ios::binary) << bytes;
  try {
    Replay();
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "20260301/SRC.T1.log, line 1: the line ends in a line feed without a carriage "
              "return, as no record of the log does: the file's line ends were converted on its "
              "way");
  }
  EXPECT_EQ(Scalar(kTargetDb, "SELECT COUNT(*) FROM T1"), 0);
}

// The largest double, which a SQL-text record writes rounded up beyond it, arrives as itself.
TEST_P(ReplayFilesTest, TheLargestDoubleIsReplayed) {
  FKeys["T1"] = {"ID"};
  ExecBoth("CREATE TABLE T1 (ID INTEGER NOT NULL PRIMARY KEY, C DOUBLE PRECISION)");
  ExecBoth("INSERT INTO T1 VALUES (1, 0), (2, 0)");
  TQuery update;
  update.SetDatabaseName(kSourceDb);
  update.SetSQL("UPDATE T1 SET C = :c WHERE ID = :id");
  for (const auto& [id, value] : {std::pair{1, std::numeric_limits<double>::max()},
                                  std::pair{2, -std::numeric_limits<double>::max()}}) {
    update.ParamByName("c").SetAsFloat(value);
    update.ParamByName("id").SetAsInteger(id);
    LogAndRun(update, coSqlText);
  }
  Flush();
  EXPECT_EQ(Replay().Records, 2);
  EXPECT_EQ(Scalar(kTargetDb, "SELECT COUNT(*) FROM T1 WHERE C = 1.7976931348623157e308"), 1);
  EXPECT_EQ(Scalar(kTargetDb, "SELECT COUNT(*) FROM T1 WHERE C = -1.7976931348623157e308"), 1);
  const TVerifyResult result = Verify();
  EXPECT_TRUE(result.Equal) << result.Difference;
}

// A table that the target lacks has its files left, with a warning and a line in the summary;
// the other tables go on, and once the table is made its records are applied.
TEST_P(ReplayFilesTest, ATableMissingOnTheTargetLeavesOnlyItsFiles) {
  FKeys = {{"T1", {"ID"}}, {"T2", {"ID"}}};
  ExecSQL(kSourceDb, "CREATE TABLE T1 (ID INTEGER NOT NULL PRIMARY KEY, A INTEGER)");
  ExecBoth("CREATE TABLE T2 (ID INTEGER NOT NULL PRIMARY KEY, A INTEGER)");
  Run("INSERT INTO T1 (ID, A) VALUES (1, 1)");
  Run("UPDATE T1 SET A = A + 1", coSqlText);
  Run("INSERT INTO T2 (ID, A) VALUES (1, 1)");
  Flush();
  SetDay(2);
  Run("INSERT INTO T1 (ID, A) VALUES (2, 2)");
  Run("INSERT INTO T2 (ID, A) VALUES (2, 2)");
  Flush();
  std::vector<std::string> warnings;
  TReplaySummary summary = ReplayWatched(warnings);
  EXPECT_EQ(summary.Records, 2);
  EXPECT_EQ(summary.Files, 2);
  ASSERT_EQ(summary.TablesLeft.size(), 1u);
  EXPECT_EQ(summary.TablesLeft[0].rfind("The table T1 cannot be read on the target (", 0), 0u)
      << summary.TablesLeft[0];
  EXPECT_NE(summary.TablesLeft[0].find("): its records are left for a later replay"),
            std::string::npos);
  EXPECT_EQ(warnings, summary.TablesLeft);
  EXPECT_TRUE(Verify({"T2"}).Equal);

  ExecSQL(kTargetDb, "CREATE TABLE T1 (ID INTEGER NOT NULL PRIMARY KEY, A INTEGER)");
  warnings.clear();
  summary = ReplayWatched(warnings);
  EXPECT_EQ(summary.Records, 3);
  EXPECT_TRUE(summary.TablesLeft.empty());
  EXPECT_TRUE(warnings.empty());
  const TVerifyResult result = Verify();
  EXPECT_TRUE(result.Equal) << result.Difference;
  EXPECT_EQ(Scalar(kTargetDb, "SELECT A FROM T1 WHERE ID = 1"), 2);
}

// Foreign keys between tables whose files come in the other order: the child's file sorts
// before its parent's (A_CHILD, B_PARENT), and a parent's file before its child's (C_PARENT,
// D_CHILD), whose deletes then meet children still there. Rows that a constraint holds back
// wait and are written after the other files. The target enforces the keys: PostgreSQL by its
// foreign keys, SQLite (which checks foreign keys only on a connection that asks) by triggers.
TEST_P(ReplayFilesTest, ForeignKeysInEitherOrderOfTheFiles) {
  FKeys = {{"A_CHILD", {"ID"}}, {"B_PARENT", {"ID"}}, {"C_PARENT", {"ID"}}, {"D_CHILD", {"ID"}}};
  for (const char* sql :
       {"CREATE TABLE B_PARENT (ID INTEGER NOT NULL PRIMARY KEY, N VARCHAR(10))",
        "CREATE TABLE A_CHILD (ID INTEGER NOT NULL PRIMARY KEY, P INTEGER REFERENCES B_PARENT)",
        "CREATE TABLE C_PARENT (ID INTEGER NOT NULL PRIMARY KEY, N VARCHAR(10))",
        "CREATE TABLE D_CHILD (ID INTEGER NOT NULL PRIMARY KEY, P INTEGER REFERENCES C_PARENT)"}) {
    ExecBoth(sql);
  }
  if (GetParam().Target == teSqlite) {
    for (const auto& [child, parent] :
         {std::pair{"A_CHILD", "B_PARENT"}, std::pair{"D_CHILD", "C_PARENT"}}) {
      const std::string c = child, p = parent;
      for (const char* event : {"INSERT", "UPDATE"}) {
        ExecSQL(kTargetDb,
                "CREATE TRIGGER " + c + "_" + event + " BEFORE " + event + " ON " + c +
                    " WHEN NEW.P IS NOT NULL AND NOT EXISTS (SELECT 1 FROM " + p +
                    " WHERE ID = NEW.P) BEGIN SELECT RAISE(ABORT, 'no parent row'); END");
      }
      ExecSQL(kTargetDb, "CREATE TRIGGER " + p + "_DELETE BEFORE DELETE ON " + p +
                             " WHEN EXISTS (SELECT 1 FROM " + c +
                             " WHERE P = OLD.ID) BEGIN SELECT RAISE(ABORT, 'child rows'); END");
    }
  }
  for (const char* parent : {"B_PARENT", "C_PARENT"}) {
    Run(std::string("INSERT INTO ") + parent + " (ID, N) VALUES (1, 'one'), (2, 'two')");
  }
  for (const char* child : {"A_CHILD", "D_CHILD"}) {
    Run(std::string("INSERT INTO ") + child + " (ID, P) VALUES (1, 1), (2, 2), (3, 2)");
  }
  Flush();
  EXPECT_EQ(Replay().Records, 10);
  EXPECT_EQ(Waiting(), 0);
  TVerifyResult result = Verify();
  EXPECT_TRUE(result.Equal) << result.Difference;

  SetDay(2);
  for (const char* child : {"A_CHILD", "D_CHILD"}) {
    Run(std::string("DELETE FROM ") + child + " WHERE P = 2");
  }
  for (const char* parent : {"B_PARENT", "C_PARENT"}) {
    Run(std::string("DELETE FROM ") + parent + " WHERE ID = 2");
    Run(std::string("INSERT INTO ") + parent + " (ID, N) VALUES (3, 'three')");
  }
  Run("INSERT INTO A_CHILD (ID, P) VALUES (4, 3)");
  Run("UPDATE D_CHILD SET P = 3 WHERE ID = 1");
  Flush();
  EXPECT_EQ(Replay().Records, 10);
  EXPECT_EQ(Waiting(), 0);
  result = Verify();
  EXPECT_TRUE(result.Equal) << result.Difference;
  EXPECT_EQ(Scalar(kTargetDb, "SELECT COUNT(*) FROM C_PARENT WHERE ID = 2"), 0);
}

// The cases that need foreign keys the source does not have, or constraints that wait for the
// commit, which SQLite's triggers cannot: on a PostgreSQL target.
class ReplayConstraintTest : public ReplayFilesTest {};

// A row whose parent never comes: the rest is applied, the error names the table and the key,
// and the row waits until its parent arrives.
TEST_P(ReplayConstraintTest, ARowWhoseParentNeverComesWaits) {
  FKeys = {{"A_CHILD", {"ID"}}, {"B_PARENT", {"ID"}}};
  ExecSQL(kSourceDb, "CREATE TABLE B_PARENT (ID INTEGER NOT NULL PRIMARY KEY)");
  ExecSQL(kSourceDb, "CREATE TABLE A_CHILD (ID INTEGER NOT NULL PRIMARY KEY, P INTEGER)");
  ExecSQL(kTargetDb, "CREATE TABLE B_PARENT (ID INTEGER NOT NULL PRIMARY KEY)");
  ExecSQL(kTargetDb,
          "CREATE TABLE A_CHILD (ID INTEGER NOT NULL PRIMARY KEY, P INTEGER REFERENCES B_PARENT)");
  Run("INSERT INTO A_CHILD (ID, P) VALUES (1, 9), (2, NULL)");
  Flush();
  try {
    Replay();
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message().rfind("The rows that wait for rows of other tables cannot be written "
                                "to the target (A_CHILD: ID=1); they wait for the next replay: ",
                                0),
              0u)
        << e.Message();
  }
  EXPECT_EQ(Waiting(), 1);
  EXPECT_EQ(Scalar(kTargetDb, "SELECT COUNT(*) FROM A_CHILD"), 1);

  Run("INSERT INTO B_PARENT (ID) VALUES (9)");
  Flush();
  EXPECT_EQ(Replay().Records, 1);
  EXPECT_EQ(Waiting(), 0);
  const TVerifyResult result = Verify();
  EXPECT_TRUE(result.Equal) << result.Difference;
}

// Rows that need each other, under constraints that may wait for the commit: written together
// at the end in one transaction with those constraints deferred.
TEST_P(ReplayConstraintTest, RowsThatNeedEachOther) {
  FKeys = {{"E1", {"ID"}}, {"F1", {"ID"}}};
  ExecBoth("CREATE TABLE E1 (ID INTEGER NOT NULL PRIMARY KEY, F INTEGER)");
  ExecBoth("CREATE TABLE F1 (ID INTEGER NOT NULL PRIMARY KEY, E INTEGER)");
  ExecSQL(kTargetDb,
          "ALTER TABLE E1 ADD FOREIGN KEY (F) REFERENCES F1 DEFERRABLE INITIALLY IMMEDIATE");
  ExecSQL(kTargetDb,
          "ALTER TABLE F1 ADD FOREIGN KEY (E) REFERENCES E1 DEFERRABLE INITIALLY IMMEDIATE");
  Run("INSERT INTO E1 (ID, F) VALUES (1, 1)");
  Run("INSERT INTO F1 (ID, E) VALUES (1, 1)");
  Flush();
  EXPECT_EQ(Replay().Records, 2);
  EXPECT_EQ(Waiting(), 0);
  const TVerifyResult result = Verify();
  EXPECT_TRUE(result.Equal) << result.Difference;
}

// A replay asked to stop ends after the batch it is applying and says where the next one goes
// on; the next one applies the rest.
TEST_P(ReplayFilesTest, AnInterruptedReplayGoesOnFromWhereItStopped) {
  FKeys["T1"] = {"ID"};
  ExecBoth("CREATE TABLE T1 (ID INTEGER NOT NULL PRIMARY KEY, A INTEGER)");
  TQuery insert;
  insert.SetDatabaseName(kSourceDb);
  insert.SetSQL("INSERT INTO T1 (ID, A) VALUES (:id, 1)");
  for (int id = 1; id <= 2500; ++id) {
    insert.ParamByName("id").SetAsInteger(id);
    LogAndRun(insert, coQueryKeys);
  }
  Flush();
  TReplayEvents events;
  int batches = 0;
  events.Progress = [&](int64_t, int64_t) { ++batches; };
  events.Interrupted = [&] { return batches >= 1; };
  try {
    TReplay(Options(), events).Run();
    ADD_FAILURE() << "not interrupted";
  } catch (const TInterrupted& e) {
    EXPECT_EQ(e.Message(),
              "the replay stopped before line 1001 of 20260301/SRC.T1.log, where the next replay "
              "goes on (1000 of 2500 records applied)");
  }
  EXPECT_EQ(Scalar(kTargetDb, "SELECT COUNT(*) FROM T1"), 1000);
  EXPECT_EQ(Replay().Records, 1500);
  const TVerifyResult result = Verify();
  EXPECT_TRUE(result.Equal) << result.Difference;

  // The check stops too.
  events.Interrupted = [] { return true; };
  EXPECT_THROW(TReplay(Options(), events).Verify(), TInterrupted);
}

INSTANTIATE_TEST_SUITE_P(Engines, ReplayFilesTest, ::testing::ValuesIn(kEnginePairs),
                         [](const auto& Info) { return std::string(Info.param.Name); });

INSTANTIATE_TEST_SUITE_P(Engines, ReplayConstraintTest,
                         ::testing::Values(TEnginePair{tePostgres, tePostgres, "postgresql"},
                                           TEnginePair{teSqlite, tePostgres,
                                                       "sqlite_to_postgresql"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// One PostgreSQL database under two aliases, its settings written in another order: the replay
// refuses, as it would change its own source. The same server and database under another
// schema is another installation (the fixture's own two aliases).
TEST(ReplayIdentity, OnePostgresDatabaseUnderTwoAliases) {
  REQUIRE_CLUSTER();
  TTempDir dir("norvale-identity");
  std::vector<std::string> words;
  for (size_t from = 0, to; from < TestCluster()->size(); from = to + 1) {
    to = TestCluster()->find(' ', from);
    if (to == std::string::npos) to = TestCluster()->size();
    if (to > from) words.push_back(TestCluster()->substr(from, to - from));
  }
  std::string reversed;
  for (auto it = words.rbegin(); it != words.rend(); ++it) reversed += *it + " ";
  dir.Write("aliases.ini", "[SRC]\nengine=postgresql\nconninfo=" + *TestCluster() +
                               "\n[TWIN]\nengine=postgresql\nconninfo=" + reversed + "\n");
  TReplayOptions options;
  options.Source = "SRC";
  options.Target = "TWIN";
  options.AliasDirectory = dir.Path();
  options.LogFolder = dir.Path() + "logs";
  try {
    TReplay replay(options);
    ADD_FAILURE() << "not refused";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message().rfind("The source SRC and the target TWIN are the same database: "
                                "database ",
                                0),
              0u)
        << e.Message();
  }
}

}  // namespace
}  // namespace norvale
