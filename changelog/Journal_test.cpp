// The journal: its entries read back as written and whole ones only, the logger's side of it
// (written ahead, committed, left to a recovery), a full disk as an ordinary error, and the
// recovery's decision for each group: by the journal, by the server's transaction status, or
// by the rows.
#include "changelog/Journal.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/mount.h>
#endif

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "changelog/ChangeLogTesting.h"
#include "changelog/JournalFormat.h"
#include "changelog/LogFormat.h"
#include "changelog/Module.h"
#include "changelog/Recovery.h"
#include "db/db.h"
#include "platform/Exception.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "testing/Database.h"
#include "testing/TempDir.h"
#include "testing/TestCluster.h"

namespace norvale {
namespace {

using namespace norvale::testing;
using TRecord = TPendingLine;

// A key record of table T with key ID, as the logger queues it.
TRecord KeyRecord(char Operation, int32_t Sequence, int32_t Key, const std::string& Table = "T",
                  const std::string& Alias = "JT") {
  char fixed[32];
  std::snprintf(fixed, sizeof fixed, "%c1200%010d%07d", Operation, 0, Sequence);
  return TRecord{Alias, Table + fixed + ";ID=" + std::to_string(Key),
                 static_cast<uint32_t>(Table.size()), Sequence};
}

// A SQL-text record of table T.
TRecord TextRecord(int32_t Sequence) {
  char fixed[32];
  std::snprintf(fixed, sizeof fixed, "d    %010d%07d", 0, Sequence);
  return TRecord{
      "JT",
      std::string("T") + fixed + std::string(kSqlMark) + "DELETE FROM T" + std::string(kParamsMark),
      1, Sequence};
}

bool SameRecords(const std::vector<TRecord>& A, const std::vector<TRecord>& B) {
  return std::equal(A.begin(), A.end(), B.begin(), B.end(), [](const TRecord& X, const TRecord& Y) {
    return X.Alias == Y.Alias && X.Line == Y.Line && X.RecordStart == Y.RecordStart &&
           X.Sequence == Y.Sequence;
  });
}

TEST(JournalFormat, EntriesReadBackAsWrittenAndWholeOnes) {
  const std::vector<TRecord> records = {KeyRecord('d', 0, 7), KeyRecord('i', 1, 9)};
  std::string bytes, entry;
  std::vector<size_t> ends;  // where each entry ends
  BeginBlockEntry(entry, records.size(), TTransactionId{4711, 1234567});
  for (const TRecord& record : records) AddRecordToEntry(entry, record);
  SealEntry(entry);
  bytes += entry;
  ends.push_back(bytes.size());
  CommittedEntry(entry, 0);
  SealEntry(entry);
  bytes += entry;
  ends.push_back(bytes.size());
  const TJournalIntent intent{"JT", "T", 0, 1, "/logs/20261212/JT.T.log", 4096};
  AppendEntry(entry, intent);
  SealEntry(entry);
  bytes += entry;
  ends.push_back(bytes.size());
  DoneEntry(entry);
  SealEntry(entry);
  bytes += entry;
  ends.push_back(bytes.size());

  const TJournalContents all = ReadJournal(bytes + std::string(64, '\0'));
  ASSERT_EQ(all.Blocks.size(), 1u);
  EXPECT_TRUE(SameRecords(all.Blocks[0].Records, records));
  EXPECT_EQ(all.Blocks[0].Transaction, (TTransactionId{4711, 1234567}));
  EXPECT_TRUE(all.Blocks[0].Committed);
  ASSERT_EQ(all.Intents.size(), 1u);
  EXPECT_EQ(all.Intents[0].Path, intent.Path);
  EXPECT_EQ(all.Intents[0].Offset, intent.Offset);
  EXPECT_EQ(all.Intents[0].First, 0);
  EXPECT_EQ(all.Intents[0].Last, 1);
  EXPECT_TRUE(all.Done);
  EXPECT_EQ(all.End, bytes.size());

  // Cut anywhere, or with a byte changed, only the entries before the damage count.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    const size_t whole =
        static_cast<size_t>(std::upper_bound(ends.begin(), ends.end(), cut) - ends.begin());
    for (const std::string& damaged :
         {bytes.substr(0, cut),
          bytes.substr(0, cut) + char(bytes[cut] ^ 0x20) + bytes.substr(cut + 1)}) {
      const TJournalContents read = ReadJournal(damaged);
      EXPECT_EQ(read.End, whole == 0 ? 0 : ends[whole - 1]) << "cut at " << cut;
      EXPECT_EQ(read.Blocks.size(), whole >= 1 ? 1u : 0u) << "cut at " << cut;
      EXPECT_EQ(read.Done, whole == 4) << "cut at " << cut;
    }
  }
}

TEST(JournalFormat, BlocksOfEarlierVersionsHaveNoTransaction) {
  // "B <records>" as the journals of earlier versions wrote it.
  std::string entry = "B 1\n";
  AddRecordToEntry(entry, KeyRecord('i', 3, 5));
  SealEntry(entry);
  const TJournalContents read = ReadJournal(entry);
  ASSERT_EQ(read.Blocks.size(), 1u);
  EXPECT_EQ(read.Blocks[0].Transaction.Id, 0);
  EXPECT_FALSE(read.Blocks[0].Committed);
  EXPECT_EQ(read.Blocks[0].Records[0].Sequence, 3);
}

// The journals of the module's folder whose lock is free: those a recovery would take.
std::vector<TJournalContents> DeadJournals() {
  std::vector<TJournalContents> journals;
  std::vector<TDirEntry> entries;
  try {
    entries = ListDirectory(JournalFolder());
  } catch (const std::system_error&) {
    return journals;
  }
  for (const TDirEntry& entry : entries) {
    const std::string path = JournalFolder() + kPathDelim + entry.Name;
    TFile file = OpenExistingFile(path, true);
    if (!TryLockFile(file.Get())) continue;
    journals.push_back(TChangeJournal(std::move(file), path).Contents());
  }
  return journals;
}

void RemoveJournals() {
  for (const TDirEntry& entry : ListDirectory(JournalFolder())) {
    RemoveFile(JournalFolder() + kPathDelim + entry.Name);
  }
}

TEST(ChangeJournal, WrittenAheadCommittedAndLeftToRecovery) {
  TTestDatabase db;
  db.Exec("CREATE TABLE T (ID INTEGER)");
  auto key = [](const std::string&, std::vector<std::string>& Keys) { Keys = {"ID"}; };
  TChangeLogger logger;
  TParams none;
  auto log = [&](int Key) {
    logger.LogStatement(0, "JT", "INSERT INTO T (ID) VALUES (" + std::to_string(Key) + ")", none,
                        coQueryKeys, key, db.QueryMaker());
  };
  log(1);
  logger.WriteAhead(TTransactionId{77, 5});
  logger.Committed();
  log(2);
  log(3);
  logger.WriteAhead(TTransactionId{78, 5});
  EXPECT_EQ(DeadJournals().size(), 0u) << "a living logger's journal is locked";

  // The second group's COMMIT failed: the queue empties, the journal goes to a recovery.
  logger.LeaveToRecovery();
  EXPECT_TRUE(logger.Pending().empty());
  std::vector<TJournalContents> dead = DeadJournals();
  ASSERT_EQ(dead.size(), 1u);
  ASSERT_EQ(dead[0].Blocks.size(), 2u);
  EXPECT_TRUE(dead[0].Blocks[0].Committed);
  EXPECT_EQ(dead[0].Blocks[0].Transaction, (TTransactionId{77, 5}));
  EXPECT_FALSE(dead[0].Blocks[1].Committed);
  EXPECT_EQ(dead[0].Blocks[1].Records.size(), 2u);
  RemoveJournals();

  // The sequence goes on in a new journal, which a flush empties and its logger removes.
  log(4);
  EXPECT_EQ(logger.Pending().back().Sequence, 3);
  logger.WriteAhead();
  logger.Committed();
  logger.Flush();
  EXPECT_EQ(ListDirectory(JournalFolder()).size(), 1u);
  { TChangeLogger other; }
  const std::string log4 = ReadLogLines(DayFolder() + "JT.T.log").back();
  EXPECT_EQ(log4.substr(15, 7), "0000003");
}

#ifndef _WIN32
// A journal made in a folder of a small tmpfs: the space it cannot get is an error, never a
// fault at a copy, and the entries before stay whole. (A small disk of its own needs a mount.)
TEST(ChangeJournal, FullDiskIsAnErrorOfMakingOrGrowing) {
  TTempDir dir("norvale-fulljournal");
  const std::string folder = dir.Path() + "small";
  MakeDirectory(folder);
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1600k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (mounting needs root)";
  }
  struct TUnmount {
    std::string Folder;
    ~TUnmount() { ::umount2(Folder.c_str(), MNT_DETACH); }
  } unmount{folder};
  std::vector<TRecord> block;
  for (int i = 0; i < 100; ++i) block.push_back(KeyRecord('i', i, i));
  std::string path;
  int written = 0;
  {
    TChangeJournal journal(folder);
    path = journal.Path();
    try {
      for (;; ++written) journal.AppendBlock(block.begin(), block.end(), TTransactionId{});
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::errc::no_space_on_device) << e.what();
    }
    EXPECT_GT(written, 100);
    // What cannot grow the journal leaves it usable: a small entry still fits.
    journal.NoteCommitted(0);
    TJournalContents contents = journal.Contents();
    EXPECT_EQ(contents.Blocks.size(), static_cast<size_t>(written));
  }
  EXPECT_TRUE(IsRegularFile(path)) << "a journal that holds records stays";
  RemoveFile(path);
  // A second journal cannot be made while the filler takes the room.
  WriteWholeFile(folder + "/filler", std::string(1200 * 1024, 'x'));
  try {
    TChangeJournal refused(folder);
    ADD_FAILURE() << "a journal was made on a full disk";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find(folder), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("No space left on device"), std::string::npos) << e.Message();
  }
  EXPECT_EQ(ListDirectory(folder).size(), 1u) << "nothing of the refused journal stays";
}
#endif

// Recovery's decision for a group, on a database of rows T(ID): key 1 exists, key 2 does not.
class RecoveryDecision : public ::testing::Test {
 protected:
  void SetUp() override {
    FDb.Exec("CREATE TABLE T (ID INTEGER)");
    FDb.Exec("INSERT INTO T VALUES (1)");
  }
  void TearDown() override { RemoveJournals(); }

  // Writes a dead journal of one block, runs a recovery, and gives what it appended.
  std::vector<std::string> Recover(const std::vector<TRecord>& Block, bool Committed,
                                   TRecoveryResult* Result = nullptr) {
    {
      TChangeJournal journal(JournalFolder());
      journal.AppendBlock(Block.begin(), Block.end(), TTransactionId{});
      if (Committed) journal.NoteCommitted(Block.front().Sequence);
    }
    const size_t before = ReadLogLines(DayFolder() + "JT.T.log").size();
    const TRecoveryResult result = RecoverJournals("JT", FDb.Database());
    if (Result) *Result = result;
    std::vector<std::string> lines = ReadLogLines(DayFolder() + "JT.T.log");
    lines.erase(lines.begin(), lines.begin() + static_cast<ptrdiff_t>(before));
    return lines;
  }

  TTestDatabase FDb;
};

TEST_F(RecoveryDecision, ByTheJournalTheRowsOrAppendedWhenNobodyCanTell) {
  struct TCase {
    const char* Name;
    std::vector<TRecord> Block;
    bool Committed;
    size_t Appended;
  };
  const TCase cases[] = {
      // The journal says it committed: the rows are not asked.
      {"committed entry", {KeyRecord('i', 0, 2)}, true, 1},
      {"inserted row exists", {KeyRecord('d', 0, 2), KeyRecord('i', 1, 1)}, false, 2},
      {"deleted row is gone", {KeyRecord('d', 0, 2)}, false, 1},
      {"inserted row missing", {KeyRecord('i', 0, 2)}, false, 0},
      {"deleted row still there", {KeyRecord('d', 0, 1), KeyRecord('i', 1, 2)}, false, 0},
      // Updates cannot be told from rows: the replica only reads the row again.
      {"updates only", {KeyRecord('u', 0, 1), KeyRecord('u', 1, 2)}, false, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Recover(c.Block, c.Committed).size(), c.Appended);
    EXPECT_EQ(ListDirectory(JournalFolder()).size(), 0u);
  }
  // A statement's text whose group cannot be told is dropped, and the user learns of it.
  TRecoveryResult result;
  EXPECT_EQ(Recover({TextRecord(0), KeyRecord('u', 1, 1)}, false, &result).size(), 1u);
  EXPECT_EQ(result.Dropped, 1);
  ASSERT_EQ(result.Notes.size(), 1u);
  EXPECT_NE(result.Notes[0].find("texto SQL"), std::string::npos) << result.Notes[0];
  // Told by a committed entry, it is appended.
  EXPECT_EQ(Recover({TextRecord(0)}, true).size(), 1u);
}

// A power cut in the middle of an append that the journal announced leaves the log file ending
// with a part of it: the recovery cuts that part, known by the announced bytes, before it appends
// the missing records, so that the file holds each record once and no torn line. Bytes that are
// not the announced ones belong to someone else and stay.
TEST_F(RecoveryDecision, AnAppendTornByAPowerCutIsCutBackByWhatTheJournalAnnounced) {
  const std::vector<TRecord> block{KeyRecord('i', 0, 7, "U"), KeyRecord('i', 1, 8, "U"),
                                   KeyRecord('i', 2, 9, "U")};
  std::string announced;
  for (const TRecord& record : block) announced.append(record.Record()).append(kLineBreak);
  const size_t first = block[0].Record().size() + kLineBreak.size();
  MakeDirectoryPath(DayFolder());
  const std::string path = DayFolder() + "JT.U.log";
  struct TCase {
    const char* Name;
    std::string Left;  // what the cut left of the append
    std::string Tail;  // what the append's records follow after the recovery
  };
  const TCase cases[] = {
      {"nothing of it", "", ""},
      {"a part of the first record", announced.substr(0, 5), ""},
      {"the first record and a part of the second", announced.substr(0, first + 9), ""},
      {"all but the last line break", announced.substr(0, announced.size() - 1), ""},
      {"whole records only", announced.substr(0, first), ""},
      // Ended by a line break of its own, as any writer ends a line it finds unended.
      {"another writer's unended line", "Ui1200", "Ui1200" + std::string(kLineBreak)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string before = IsRegularFile(path) ? ReadWholeFile(path) : std::string();
    WriteWholeFile(path, before + c.Left);
    {
      TChangeJournal journal(JournalFolder());
      journal.AppendBlock(block.begin(), block.end(), TTransactionId{});
      journal.NoteCommitted(0);
      journal.NoteAppend(
          TJournalIntent{"JT", "U", 0, 2, path, static_cast<int64_t>(before.size())});
    }
    RecoverJournals("JT", FDb.Database());
    EXPECT_EQ(ReadWholeFile(path), before + c.Tail + announced);
    EXPECT_EQ(ListDirectory(JournalFolder()).size(), 0u);
  }
}

// The same against PostgreSQL, where a group's transaction id decides, whatever the rows say.
TEST(RecoveryByTransaction, TheServerDecides) {
  REQUIRE_CLUSTER();
  TTempDir dir("norvale-pgrecovery");
  const std::string schema = "journal_" + std::to_string(CurrentProcessId());
  dir.Write("aliases.ini", "[PGJT]\nengine=postgresql\nconninfo=" + *TestCluster() +
                               " options='-c search_path=" + schema + "'\n");
  std::unique_ptr<TDatabase> db = OpenDatabase(dir.Path(), "PGJT", "PGJT");
  ExecSQL("PGJT", "DROP SCHEMA IF EXISTS " + schema + " CASCADE");
  ExecSQL("PGJT", "CREATE SCHEMA " + schema);
  ExecSQL("PGJT", "CREATE TABLE T (ID INTEGER)");
  ExecSQL("PGJT", "INSERT INTO T VALUES (1)");
  std::optional<TTransactionId> committed, aborted;
  {
    TTransaction t(*db);
    committed = t.Id();
    t.Commit();
  }
  {
    TTransaction t(*db);
    aborted = t.Id();
  }
  std::unique_ptr<TDatabase> other = OpenDatabase(dir.Path(), "PGJT", "PGJT2");
  other->StartTransaction();
  const std::optional<TTransactionId> running = other->TransactionId();

  auto recover = [&](const TTransactionId& Transaction, TRecoveryResult& Result) {
    {
      TChangeJournal journal(JournalFolder());
      // The rows say "committed" (key 1 exists) for every case.
      const std::vector<TRecord> block = {KeyRecord('i', 0, 1)};
      journal.AppendBlock(block.begin(), block.end(), Transaction);
    }
    const size_t before = ReadLogLines(DayFolder() + "JT.T.log").size();
    Result = RecoverJournals("JT", *db);
    return ReadLogLines(DayFolder() + "JT.T.log").size() - before;
  };
  TRecoveryResult result;
  EXPECT_EQ(recover(*committed, result), 1u);
  EXPECT_EQ(recover(*aborted, result), 0u);
  EXPECT_EQ(result.Dropped, 1);
  // Still in progress: the journal waits, nothing appended.
  EXPECT_EQ(recover(*running, result), 0u);
  EXPECT_EQ(result.Undecided, 1);
  EXPECT_EQ(ListDirectory(JournalFolder()).size(), 1u);
  other->Rollback();
  EXPECT_EQ(RecoverJournals("JT", *db).Dropped, 1);
  EXPECT_EQ(ListDirectory(JournalFolder()).size(), 0u);
  ExecSQL("PGJT", "DROP SCHEMA " + schema + " CASCADE");
}

}  // namespace
}  // namespace norvale
