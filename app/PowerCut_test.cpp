// The capture against power cuts. The program's run, in a child process under the power-cut
// layer (platform/PowerCutTesting.h), is killed just before one of its calls on the
// installation's files, its forced writes or its conversation with the server, and the
// installation's folder is rebuilt as a power cut at that moment leaves it: what was not forced
// is lost, or, as the system may have written it back on its own, partly kept. A recovery then
// runs under the layer too, is cut in turn, and one more finishes the work. After every cut the
// log must hold each change the database kept exactly once and nothing else, as the audit table
// tells that triggers fill in the changes' own transactions (a ground truth that owes nothing to
// the logger), and at the end a replay makes the branch equal.
//
// What the database keeps: SQLite's files are in the folder and are cut with it; a COMMIT that
// returned is taken as durable there, since the run forces SQLite's WAL at every COMMIT (WAL with
// synchronous=FULL), and whatever the layer keeps of a COMMIT cut short is what SQLite's own
// recovery makes of it. A PostgreSQL server keeps what it committed (its promise at COMMIT): only
// the installation's folder is cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/FaultTesting.h"
#include "app/Rebuild.h"
#include "testing/TestCluster.h"
#include "platform/FileSystem.h"
#include "platform/PowerCutTesting.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using testing::THelperRun;
using testing::TInstallation;
using testing::TPowerCut;

std::string Lines(const THelperRun& Run) {
  std::string text = "status " + (Run.Status ? std::to_string(*Run.Status) : "none") + ":";
  for (const std::string& line : Run.Lines) text += "\n  " + line;
  return text;
}

// How many log files of the log folder end in the middle of a line, as a cut append leaves them.
int TornLogs(const std::string& Logs) {
  int torn = 0;
  if (!IsDirectory(Logs)) return 0;
  for (const TDirEntry& day : ListDirectory(Logs)) {
    if (day.Kind != deDirectory || day.Name == "journal") continue;
    const std::string folder = Logs + kPathDelim + day.Name;
    for (const TDirEntry& file : ListDirectory(folder)) {
      if (file.Kind != deFile || !file.Name.ends_with(".log")) continue;
      const std::string all = ReadWholeFile(folder + kPathDelim + file.Name);
      if (!all.empty() && !all.ends_with("\r\n")) ++torn;
    }
  }
  return torn;
}

class PowerCutTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!testing::HasPowerCutLayer()) GTEST_SKIP() << "no power-cut layer on this system";
    if (GetParam()) REQUIRE_CLUSTER();
    FInstallation.emplace(GetParam(), 40);
    FPower.emplace(FInstallation->Folder());
  }

  // Runs the helper in Mode under the layer, killed before its counted call KillAt (0: never),
  // with the test's connections let go, since a cut rewrites the files they hold.
  THelperRun UnderLayer(const std::string& Mode, long KillAt) {
    FInstallation->Disconnect();
    std::vector<std::string> environment = FPower->Start(KillAt);
    environment.push_back(kGroups);
    return FInstallation->Run(Mode, environment);
  }

  // Recovers until the killed run's session has given the run's lock up and its transaction
  // has ended on the server (PostgreSQL).
  void RecoverAll() {
    for (int attempt = 0;; ++attempt) {
      const THelperRun recovery = FInstallation->Run("recover");
      if (recovery.Status == 0 && recovery.After("undecided") == "0") return;
      if (recovery.Status != 0) {
        ASSERT_EQ(recovery.After("error"), std::string(kAnotherRunMessage)) << Lines(recovery);
      }
      ASSERT_LT(attempt, 400) << "the killed run's session never ends: " << Lines(recovery);
      std::this_thread::sleep_for(25ms);
    }
  }

  // Groups of four products: a run of 32 products commits eight times.
  static constexpr char kGroups[] = "NORVALE_HELPER_GROUP=4";
  std::optional<TInstallation> FInstallation;
  std::optional<TPowerCut> FPower;
};

TEST_P(PowerCutTest, EveryChangeTheDatabaseKeptIsLoggedOnceAfterEachCut) {
  constexpr int kRounds = 120;
  std::mt19937 random(20261213 + GetParam());

  // Two runs without a cut: the second, which finds the log folder and file made, shows the
  // calls a run makes. The rounds cut a run before one of them: any call; one of the capture's
  // own (on the log folder: the journal, the log files and their folders); or the call that
  // follows a write to a log file, before the write is forced, with the system's writeback,
  // which leaves a part of the append, a torn last line at times, for the recovery to cut.
  std::vector<std::string> calls;
  for (int run = 0; run < 2; ++run) {
    const THelperRun whole = UnderLayer("run", 0);
    ASSERT_EQ(whole.Status, 0) << Lines(whole);
    calls = FPower->CallList();
  }
  std::vector<long> any, capture, afterLogWrite;
  for (size_t i = 0; i < calls.size(); ++i) {
    const long number = static_cast<long>(i + 1);
    any.push_back(number);
    if (calls[i].find(" logs") != std::string::npos) capture.push_back(number);
    if (calls[i].starts_with("write logs/") && calls[i].ends_with(".log") && i + 1 < calls.size()) {
      afterLogWrite.push_back(number + 1);
    }
  }
  ASSERT_FALSE(capture.empty());
  ASSERT_FALSE(afterLogWrite.empty());
  FInstallation->Reconnect();
  const testing::TLogDifference first = FInstallation->CompareLogWithAudit();
  ASSERT_EQ(first.Missing, std::vector<std::string>{});
  ASSERT_EQ(first.Extra, std::vector<std::string>{});

  auto pick = [&](const std::vector<long>& Points) {
    return Points[std::uniform_int_distribution<size_t>(0, Points.size() - 1)(random)];
  };
  int cuts = 0, torn = 0, writebacks = 0, recoveriesCut = 0;
  for (int round = 0; round < kRounds; ++round) {
    const int kind = round % 3;
    const long at = pick(kind == 0 ? any : kind == 1 ? capture : afterLogWrite);
    const bool writeback = kind == 2 || std::uniform_int_distribution<int>(0, 1)(random) == 1;
    SCOPED_TRACE("round " + std::to_string(round) + ", cut before call " + std::to_string(at) +
                 (writeback ? ", with writeback" : ""));
    const THelperRun run = UnderLayer("run", at);
    const std::string lastCall = FPower->LastCall();
    if (run.Status != 0) ++cuts;
    FPower->Cut(writeback ? &random : nullptr);
    writebacks += writeback;
    torn += TornLogs(FInstallation->Logs());

    // The recovery after the restart, itself cut anywhere in its first calls.
    const long recoveryAt = std::uniform_int_distribution<long>(1, 40)(random);
    const THelperRun recovery = UnderLayer("recover", recoveryAt);
    if (recovery.Status && *recovery.Status < 0) {
      ++cuts;
      ++recoveriesCut;
      FPower->Cut(writeback ? &random : nullptr);
      torn += TornLogs(FInstallation->Logs());
    }
    RecoverAll();
    if (HasFatalFailure()) return;

    FInstallation->Reconnect();
    try {
      const testing::TLogDifference difference = FInstallation->CompareLogWithAudit();
      EXPECT_EQ(difference.Missing, std::vector<std::string>{})
          << "records missing after a cut before " << lastCall;
      EXPECT_EQ(difference.Extra, std::vector<std::string>{})
          << "records extra after a cut before " << lastCall;
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what() << ", after a cut before " << lastCall;
    }
    if (HasFailure()) return;
  }
  std::printf(
      "%d cuts (%d of them in recoveries, %d rounds with writeback); %d log files left with a "
      "torn last line, cut back by the recovery; a run makes %zu calls, %zu of them the "
      "capture's\n",
      cuts, recoveriesCut, writebacks, torn, calls.size(), capture.size());
  EXPECT_GE(cuts, kRounds);
  EXPECT_GT(torn, 0) << "no cut left a torn last line";

  FInstallation->Disconnect();
  const THelperRun replay = FInstallation->ReplayVerify();
  EXPECT_EQ(replay.Status, 0) << Lines(replay);
}

INSTANTIATE_TEST_SUITE_P(Engines, PowerCutTest, ::testing::Bool(),
                         [](const auto& Info) { return Info.param ? "postgresql" : "sqlite"; });

}  // namespace
}  // namespace norvale
