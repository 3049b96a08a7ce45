// A branch's ordinary day against the capture, each fault made exactly (a synchronous standby
// that never answers, a system-call shim that kills or fails a process at one call, a full
// tmpfs, odd files) and checked against a ground truth that owes nothing to the logger: the
// audit table that AFTER triggers fill with every committed change. After each, the log holds
// every audited change once and nothing else, and a replay makes the branch equal.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/FaultTesting.h"
#include "app/Rebuild.h"
#include "testing/TestCluster.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using testing::THelperRun;
using testing::TInstallation;

std::string Lines(const THelperRun& Run) {
  std::string text = "status " + (Run.Status ? std::to_string(*Run.Status) : "none") + ":";
  for (const std::string& line : Run.Lines) text += "\n  " + line;
  return text;
}

#define EXPECT_LOG_EQUALS_AUDIT(Installation)                                        \
  do {                                                                               \
    const testing::TLogDifference difference = (Installation).CompareLogWithAudit(); \
    EXPECT_EQ(difference.Missing, std::vector<std::string>{}) << "records missing";  \
    EXPECT_EQ(difference.Extra, std::vector<std::string>{}) << "records extra";      \
  } while (0)

std::vector<std::string> JournalFiles(const TInstallation& Installation) {
  std::vector<std::string> names;
  std::error_code missing;
  for (const auto& entry :
       std::filesystem::directory_iterator(Installation.Logs() + "/journal", missing)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The day folder's name of today, as the log files have it.
std::string Today() {
  const std::time_t now = std::time(nullptr);
  char name[16];
  std::strftime(name, sizeof name, "%Y%m%d", std::localtime(&now));
  return name;
}

bool Contains(const std::optional<std::string>& Text, const std::string& Part) {
  return Text && Text->find(Part) != std::string::npos;
}

class FaultsTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) REQUIRE_CLUSTER();
  }
};

// A group's COMMIT is made durable by the server, and its answer never arrives: the run keeps
// the group's records in its journal and stops; the recovery asks the server what became of the
// transaction. Groups of three products: the first holds products 1 to 3, whose rebuild deletes
// two rows and inserts three each.
TEST(LostCommitTest, TheServerDecidesWhatTheRunNeverHeard) {
  REQUIRE_CLUSTER();
  TInstallation installation(true, 10);
  const std::vector<std::string> groupsOfThree{"NORVALE_HELPER_GROUP=3"};
  // Commits of the helpers' sessions wait for a standby that never answers.
  installation.SetHelperOptions("-c synchronous_commit=on");
  auto waitingBackend = [&]() -> int64_t {
    const std::string query =
        "SELECT COALESCE(MAX(pid), 0) FROM pg_stat_activity WHERE wait_event = 'SyncRep' AND "
        "application_name = '" +
        installation.ApplicationName() + "'";
    for (int i = 0; i < 6000; ++i) {
      if (const int64_t pid = installation.Scalar(query)) return pid;
      std::this_thread::sleep_for(10ms);
    }
    return 0;
  };
  auto endBackend = [&](int64_t Pid) {
    installation.Exec("SELECT pg_terminate_backend(" + std::to_string(Pid) + ")");
    for (int i = 0; i < 6000; ++i) {
      if (installation.Scalar("SELECT COUNT(*) FROM pg_stat_activity WHERE pid = " +
                              std::to_string(Pid)) == 0) {
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    FAIL() << "the backend " << Pid << " does not end";
  };

  // The program dies while its first group's COMMIT waits. Its session lives on in the server,
  // its transaction undecided and the run's lock still held: nobody recovers or runs meanwhile.
  {
    auto run = installation.Start("run", groupsOfThree);
    const int64_t backend = waitingBackend();
    ASSERT_NE(backend, 0) << "no COMMIT waits for the standby";
    run->Kill();
    ASSERT_TRUE(run->Wait(1min).has_value());
    for (const char* mode : {"recover", "run"}) {
      const THelperRun early = installation.Run(mode);
      EXPECT_EQ(early.Status, 1) << Lines(early);
      EXPECT_EQ(early.After("error"), kAnotherRunMessage) << Lines(early);
    }
    EXPECT_EQ(installation.CompareLogWithAudit().Logged, 0u);
    endBackend(backend);
  }
  // Ended, the transaction has committed: the records are appended, once.
  THelperRun recovered = installation.Run("recover");
  EXPECT_EQ(recovered.After("undecided"), "0") << Lines(recovered);
  EXPECT_EQ(recovered.After("recovered"), "15") << Lines(recovered);
  EXPECT_EQ(installation.Scalar("SELECT COUNT(*) FROM audit"), 15);
  EXPECT_LOG_EQUALS_AUDIT(installation);

  // The program lives on and sees its COMMIT fail: the run stops with the error, and the next
  // recovery appends the group's records (three products, three rows deleted and three inserted
  // each).
  {
    auto run = installation.Start("run", groupsOfThree);
    const int64_t backend = waitingBackend();
    ASSERT_NE(backend, 0);
    endBackend(backend);
    const THelperRun failed = TInstallation::Finish(*run);
    EXPECT_EQ(failed.Status, 1) << Lines(failed);
    EXPECT_TRUE(failed.After("error")) << Lines(failed);
    EXPECT_FALSE(failed.After("closing")) << "nothing left unwritten: " << Lines(failed);
  }
  EXPECT_EQ(JournalFiles(installation).size(), 1u);
  recovered = installation.Run("recover");
  EXPECT_EQ(recovered.After("recovered"), "18") << Lines(recovered);
  EXPECT_LOG_EQUALS_AUDIT(installation);

  // Answered commits again: a whole run, then the branch replays the log.
  installation.SetHelperOptions("");
  const THelperRun whole = installation.Run("run");
  EXPECT_EQ(whole.Status, 0) << Lines(whole);
  EXPECT_LOG_EQUALS_AUDIT(installation);
  EXPECT_EQ(JournalFiles(installation), std::vector<std::string>{});
  const THelperRun replay = installation.ReplayVerify();
  EXPECT_EQ(replay.Status, 0) << Lines(replay);
}

// SQLite keeps no transaction ids: a COMMIT cut short, by a failed write of SQLite's WAL file
// or by a kill in the middle of it, is decided from the rows. Groups of ten products, so that
// the WAL is written at 24 COMMITs of a run and the chosen writes fall in several of them.
TEST(SqliteCommitTest, CommitCutShortIsDecidedByTheRows) {
  TInstallation installation(false, 300);
  for (const char* rule : {"write:NORVALE.db-wal:EIO:40", "write:NORVALE.db-wal:kill:90",
                           "write:NORVALE.db-wal:EIO:150", "write:NORVALE.db-wal:kill:230"}) {
    SCOPED_TRACE(rule);
    std::vector<std::string> environment = TInstallation::Shim(rule);
    environment.push_back("NORVALE_HELPER_GROUP=10");
    const THelperRun run = installation.Run("run", environment);
    EXPECT_NE(run.Status, 0) << Lines(run);
    const THelperRun recovery = installation.Run("recover");
    EXPECT_EQ(recovery.Status, 0) << Lines(recovery);
    EXPECT_LOG_EQUALS_AUDIT(installation);
  }
  EXPECT_GT(installation.CompareLogWithAudit().Logged, 0u);
  const THelperRun replay = installation.ReplayVerify();
  EXPECT_EQ(replay.Status, 0) << Lines(replay);
}

// A recovery killed in the middle of its appends, or after them and before it removes its
// journal, then run again, and a journal that cannot be removed at all: every record reaches the
// log once.
TEST_P(FaultsTest, RecoveryAppendsEachRecordOnceHoweverOftenItIsCutShort) {
  TInstallation installation(GetParam(), GetParam() ? 400 : 1000);
  // A run whose log cannot be written: its products committed, none of their records is in the
  // log, all are in its journal.
  const auto logFails = TInstallation::Shim("write:NORVALE.IMPOSTOS_PRODUTOS.log:EIO");
  THelperRun run = installation.Run("run", logFails);
  ASSERT_EQ(run.Status, 1) << Lines(run);
  ASSERT_TRUE(run.After("closing")) << Lines(run);
  EXPECT_EQ(installation.CompareLogWithAudit().Logged, 0u);

  // Another writer appends to the log meanwhile, so that the recovery's appends start elsewhere
  // than the run announced its own.
  installation.Exec("DELETE FROM IMPOSTOS_PRODUTOS WHERE imposto_produto = 10");
  std::filesystem::create_directories(installation.Logs() + "/" + Today());
  std::ofstream(installation.Logs() + "/" + Today() + "/NORVALE.IMPOSTOS_PRODUTOS.log",
                std::ios::binary | std::ios::app)
      << "d000000000000000000000;IMPOSTO_PRODUTO=10\r\n";
  // Killed at its second write to the log (the records go in writes of 64 KiB): the first
  // write's records are in, and the next recovery appends only the others.
  THelperRun recovery = installation.Run(
      "recover", TInstallation::Shim("write:NORVALE.IMPOSTOS_PRODUTOS.log:kill:2"));
  EXPECT_TRUE(recovery.Status && *recovery.Status < 0) << Lines(recovery);
  const size_t first = installation.CompareLogWithAudit().Logged;
  EXPECT_GT(first, 0u);
  recovery = installation.Run("recover");
  EXPECT_EQ(recovery.Status, 0) << Lines(recovery);
  EXPECT_EQ(recovery.After("recovered"),
            std::to_string(installation.Scalar("SELECT COUNT(*) FROM audit") -
                           static_cast<int64_t>(first)))
      << Lines(recovery);
  EXPECT_EQ(JournalFiles(installation), std::vector<std::string>{});
  EXPECT_LOG_EQUALS_AUDIT(installation);

  // Killed as it removes its journal, its appends done: the next recovery appends nothing.
  run = installation.Run("run", logFails);
  ASSERT_EQ(run.Status, 1) << Lines(run);
  recovery = installation.Run("recover", TInstallation::Shim("unlink:.jnl:kill"));
  EXPECT_TRUE(recovery.Status && *recovery.Status < 0) << Lines(recovery);
  EXPECT_EQ(JournalFiles(installation).size(), 1u);
  EXPECT_LOG_EQUALS_AUDIT(installation);
  recovery = installation.Run("recover");
  EXPECT_EQ(recovery.Status, 0) << Lines(recovery);
  EXPECT_EQ(recovery.After("recovered"), "0") << Lines(recovery);
  EXPECT_EQ(JournalFiles(installation), std::vector<std::string>{});
  EXPECT_LOG_EQUALS_AUDIT(installation);

  // A journal that cannot be removed: the first attempt appends, the later ones say so and
  // append nothing, also when a collector moved the day's file away meanwhile (here into an
  // older day's folder, where the comparison still reads it); a run pressed meanwhile recovers
  // nothing twice either.
  run = installation.Run("run", logFails);
  ASSERT_EQ(run.Status, 1) << Lines(run);
  const auto cannotRemove = TInstallation::Shim("unlink:.jnl:EPERM");
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (attempt == 1) {
      std::filesystem::create_directories(installation.Logs() + "/19990101");
      std::filesystem::rename(
          installation.Logs() + "/" + Today() + "/NORVALE.IMPOSTOS_PRODUTOS.log",
          installation.Logs() + "/19990101/NORVALE.IMPOSTOS_PRODUTOS.log");
    }
    recovery = installation.Run("recover", cannotRemove);
    EXPECT_EQ(recovery.Status, 0) << Lines(recovery);
    EXPECT_TRUE(Contains(recovery.After("note"),
                         "n\xE3o p\xF4"
                         "de ser removido"))
        << Lines(recovery);
    if (attempt > 0) {
      EXPECT_EQ(recovery.After("recovered"), "0") << Lines(recovery);
    }
    EXPECT_LOG_EQUALS_AUDIT(installation);
  }
  const THelperRun pressed = installation.Run("run", cannotRemove);
  EXPECT_EQ(pressed.Status, 0) << Lines(pressed);
  EXPECT_TRUE(Contains(pressed.After("warning"),
                       "n\xE3o p\xF4"
                       "de ser removido"))
      << Lines(pressed);
  EXPECT_LOG_EQUALS_AUDIT(installation);
  recovery = installation.Run("recover");
  EXPECT_EQ(recovery.After("recovered"), "0") << Lines(recovery);
  EXPECT_EQ(JournalFiles(installation), std::vector<std::string>{});
  EXPECT_LOG_EQUALS_AUDIT(installation);
  const THelperRun replay = installation.ReplayVerify();
  EXPECT_EQ(replay.Status, 0) << Lines(replay);
}

// The journals' folder made immutable, as chattr +i does: no journal can be removed, nor a new
// one made. Attempts and runs append nothing twice, each run fails naming the folder.
TEST_P(FaultsTest, ImmutableJournalFolderAddsNoCopy) {
  TInstallation installation(GetParam(), 100);
  THelperRun run =
      installation.Run("run", TInstallation::Shim("write:NORVALE.IMPOSTOS_PRODUTOS.log:EIO"));
  ASSERT_EQ(run.Status, 1) << Lines(run);
  const std::string folder = installation.Logs() + "/journal";
  if (std::system(("chattr +i " + folder + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "chattr +i does not work here (not root, or a file system without it)";
  }
  struct TUndo {
    std::string Folder;
    ~TUndo() { (void)std::system(("chattr -i " + Folder).c_str()); }
  } undo{folder};
  for (int attempt = 0; attempt < 4; ++attempt) {
    const THelperRun recovery = installation.Run("recover");
    EXPECT_TRUE(Contains(recovery.After("note"),
                         "n\xE3o p\xF4"
                         "de ser removido"))
        << Lines(recovery);
    EXPECT_LOG_EQUALS_AUDIT(installation);
  }
  for (int press = 0; press < 2; ++press) {
    run = installation.Run("run");
    EXPECT_EQ(run.Status, 1) << Lines(run);
    EXPECT_TRUE(Contains(run.After("error"), folder)) << Lines(run);
    EXPECT_LOG_EQUALS_AUDIT(installation);
  }
}

// Two processes press Executar on one database: the second is refused at once, and no key is
// drawn twice.
TEST_P(FaultsTest, OneRunAtATimePerDatabase) {
  TInstallation installation(GetParam(), 200);
  const std::string gate = installation.Folder() + "gate";
  auto first = installation.Start("run", {"NORVALE_HELPER_GATE=" + gate});
  ASSERT_EQ(first->ReadLine(1min), "started");
  ASSERT_EQ(first->ReadLine(1min), "waiting");
  const THelperRun second = installation.Run("run");
  EXPECT_EQ(second.Status, 1) << Lines(second);
  EXPECT_EQ(second.After("error"), kAnotherRunMessage) << Lines(second);
  const THelperRun recovery = installation.Run("recover");
  EXPECT_EQ(recovery.Status, 1) << "no recovery while a run goes on: " << Lines(recovery);
  std::ofstream(gate) << "go";
  const THelperRun firstEnd = TInstallation::Finish(*first);
  EXPECT_EQ(firstEnd.Status, 0) << Lines(firstEnd);
  EXPECT_LOG_EQUALS_AUDIT(installation);

  // At once, again and again: each either runs or is refused with the message, nothing else.
  int refused = 0;
  for (int round = 0; round < 8; ++round) {
    auto a = installation.Start("run");
    auto b = installation.Start("run");
    for (auto* child : {a.get(), b.get()}) {
      const THelperRun end = TInstallation::Finish(*child);
      if (end.Status == 1 && end.After("error") == kAnotherRunMessage) {
        ++refused;
      } else {
        EXPECT_EQ(end.Status, 0) << Lines(end);
      }
    }
  }
  std::printf("%d of 16 runs refused\n", refused);
  EXPECT_LOG_EQUALS_AUDIT(installation);
  const THelperRun replay = installation.ReplayVerify();
  EXPECT_EQ(replay.Status, 0) << Lines(replay);
}

// A tmpfs of its own as the log folder, filled by a test.
class TSmallDisk {
 public:
  TSmallDisk(const std::string& Folder, const std::string& Size) : FFolder(Folder) {
    std::filesystem::create_directories(Folder);
    FMounted = ::mount("tmpfs", Folder.c_str(), "tmpfs", 0, ("size=" + Size).c_str()) == 0;
  }
  ~TSmallDisk() {
    if (FMounted) ::umount2(FFolder.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return FMounted; }
  // Writes a file until the disk is full, leaving Spare bytes.
  void Fill(size_t Spare) {
    std::ofstream filler(FFolder + "/filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size())) {
      if (Free() <= Spare + block.size()) break;
    }
  }
  void Empty() { std::filesystem::remove(FFolder + "/filler"); }
  size_t Free() const { return std::filesystem::space(FFolder).available; }

 private:
  std::string FFolder;
  bool FMounted = false;
};

// A full disk before the run, and one that fills during it: an ordinary error that names the
// folder and the reason, no signal; once there is room, nothing missing and nothing extra.
TEST_P(FaultsTest, FullDiskIsAnOrdinaryError) {
  TInstallation installation(GetParam(), GetParam() ? 400 : 2000);
  TSmallDisk disk(installation.Logs(), "3m");
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (mounting needs root)";

  disk.Fill(0);
  THelperRun run = installation.Run("run");
  EXPECT_EQ(run.Status, 1) << Lines(run);
  EXPECT_TRUE(Contains(run.After("error"), installation.Logs() + "/journal")) << Lines(run);
  EXPECT_TRUE(Contains(run.After("error"), "No space left on device")) << Lines(run);
  EXPECT_EQ(installation.Scalar("SELECT COUNT(*) FROM audit"), 0) << "the product rolled back";
  disk.Empty();
  run = installation.Run("run");
  EXPECT_EQ(run.Status, 0) << Lines(run);
  EXPECT_LOG_EQUALS_AUDIT(installation);

  // Room for the journal and a few batches: the run fills the disk in its middle.
  disk.Fill((1 << 20) + 64 * 1024);
  run = installation.Run("run");
  EXPECT_EQ(run.Status, 1) << Lines(run);
  EXPECT_TRUE(Contains(run.After("error"), "No space left on device")) << Lines(run);
  disk.Empty();
  run = installation.Run("run");
  EXPECT_EQ(run.Status, 0) << Lines(run);
  EXPECT_LOG_EQUALS_AUDIT(installation);
  const THelperRun replay = installation.ReplayVerify();
  EXPECT_EQ(replay.Status, 0) << Lines(replay);
}

INSTANTIATE_TEST_SUITE_P(Engines, FaultsTest, ::testing::Bool(),
                         [](const auto& Info) { return Info.param ? "postgresql" : "sqlite"; });

// What else may sit in the journals' folder: a FIFO, a huge sparse file, a folder and a link
// named as journals are skipped with a note, never opened or waited on; a journal being made
// by a process that is gone is removed; a journal that cannot be opened is an error.
TEST(JournalFolderTest, OddFilesAreSkippedWithANote) {
  TInstallation installation(false, 20);
  const std::string folder = installation.Logs() + "/journal/";
  std::filesystem::create_directories(folder + "folder.jnl");
  ASSERT_EQ(::mkfifo((folder + "fifo.jnl").c_str(), 0600), 0);
  { std::ofstream sparse(folder + "huge.jnl", std::ios::binary); }
  std::filesystem::resize_file(folder + "huge.jnl", uintmax_t{4} << 30);
  std::filesystem::create_symlink("/dev/zero", folder + "link.jnl");
  std::ofstream(folder + "1-dead.jnl.new", std::ios::binary) << "";

  const THelperRun recovery = installation.Run("recover");
  EXPECT_EQ(recovery.Status, 0) << Lines(recovery);
  for (const char* name : {"folder.jnl", "fifo.jnl", "huge.jnl", "link.jnl"}) {
    bool noted = false;
    for (const std::string& line : recovery.Lines) {
      noted = noted || (line.rfind("note ", 0) == 0 && line.find(name) != std::string::npos);
    }
    EXPECT_TRUE(noted) << name << ": " << Lines(recovery);
  }
  EXPECT_EQ(JournalFiles(installation),
            (std::vector<std::string>{"fifo.jnl", "folder.jnl", "huge.jnl", "link.jnl"}));

  // A run says the same in a warning, and goes on.
  const THelperRun run = installation.Run("run");
  EXPECT_EQ(run.Status, 0) << Lines(run);
  EXPECT_TRUE(Contains(run.After("warning"), "fifo.jnl")) << Lines(run);
  EXPECT_LOG_EQUALS_AUDIT(installation);

  // A journal that is there and cannot be opened stops the recovery, naming it.
  std::ofstream(folder + "closed.jnl", std::ios::binary) << "";
  const THelperRun refused =
      installation.Run("recover", TInstallation::Shim("open:closed.jnl:EACCES"));
  EXPECT_EQ(refused.Status, 1) << Lines(refused);
}

// The program's folder is not writable: the error names the folder that cannot be made, and
// why.
TEST(JournalFolderTest, FolderThatCannotBeMadeIsNamed) {
  TInstallation installation(false, 20);
  for (const std::string folder : {"/logs", "/journal"}) {
    const THelperRun run =
        installation.Run("run", TInstallation::Shim("mkdir:" + folder + ":EACCES"));
    EXPECT_EQ(run.Status, 1) << Lines(run);
    EXPECT_TRUE(Contains(run.After("error"), "criar a pasta " + installation.Logs() +
                                                 (folder == "/logs" ? "" : folder) +
                                                 ": Permission denied"))
        << Lines(run);
    EXPECT_LOG_EQUALS_AUDIT(installation);
  }
}

}  // namespace
}  // namespace norvale
