// The capture against a PostgreSQL server that stops: at random instants during runs, as a crash
// of the server would (pg_ctl stop -m immediate), and between two runs of one window. These
// tests stop the test cluster's server, so ctest runs them alone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/FaultTesting.h"
#include "app/Rebuild.h"
#include "app/RunDriver.h"
#include "changelog/Module.h"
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

void ExpectLogEqualsAudit(TInstallation& Installation) {
  const testing::TLogDifference difference = Installation.CompareLogWithAudit();
  EXPECT_EQ(difference.Missing, std::vector<std::string>{}) << "records missing";
  EXPECT_EQ(difference.Extra, std::vector<std::string>{}) << "records extra";
}

// Waits until a helper's COMMIT waits for the standby.
bool WaitForCommitWaiting(TInstallation& Installation) {
  const std::string query =
      "SELECT COUNT(*) FROM pg_stat_activity WHERE wait_event = 'SyncRep' AND "
      "application_name = '" +
      Installation.ApplicationName() + "'";
  for (int i = 0; i < 6000; ++i) {
    if (Installation.Scalar(query) > 0) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// 20 stops of the server during runs, each followed by a start and a recovery: the log holds
// every committed change once, whichever statement or COMMIT the stop cut. Every other stop
// comes at a random instant; the others while a COMMIT that the server made durable waits for a
// standby that never answers, so that its answer is lost for sure.
TEST(ServerFaultsTest, ImmediateStopsLoseNoRecordAndAddNone) {
  REQUIRE_SERVER_CONTROL();
  constexpr int kStops = 20;
  TInstallation installation(true, 400);
  const auto start = std::chrono::steady_clock::now();
  const THelperRun first = installation.Run("run");
  ASSERT_EQ(first.Status, 0) << Lines(first);
  const auto runTime = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  std::mt19937 random(20261213);
  int failedRuns = 0;
  for (int stop = 0; stop < kStops; ++stop) {
    SCOPED_TRACE("stop " + std::to_string(stop));
    const bool lostAnswer = stop % 2 == 1;
    installation.SetHelperOptions(lostAnswer ? "-c synchronous_commit=on" : "");
    auto run = installation.Start("run");
    ASSERT_EQ(run->ReadLine(5min), "started");
    if (lostAnswer) {
      ASSERT_TRUE(WaitForCommitWaiting(installation));
    } else {
      std::uniform_int_distribution<int> instant(0, static_cast<int>(runTime.count()));
      std::this_thread::sleep_for(std::chrono::milliseconds(instant(random)));
    }
    std::string why;
    ASSERT_TRUE(testing::RestartServer(true, why)) << why;
    const THelperRun end = TInstallation::Finish(*run);
    ASSERT_TRUE(end.Status == 0 || end.Status == 1) << "no signal: " << Lines(end);
    if (end.Status == 1) ++failedRuns;
    const THelperRun recovery = installation.Run("recover");
    ASSERT_EQ(recovery.Status, 0) << Lines(recovery);
    installation.Reconnect();
    ExpectLogEqualsAudit(installation);
    if (HasFailure()) break;
  }
  std::printf("%d of %d runs cut by the server's stop (a run takes %lld ms)\n", failedRuns, kStops,
              static_cast<long long>(runTime.count()));
  EXPECT_GT(failedRuns, kStops / 2);
  installation.SetHelperOptions("");
  const THelperRun replay = installation.ReplayVerify();
  EXPECT_EQ(replay.Status, 0) << Lines(replay);
}

// One window, two runs, the server restarted between them: the second run opens its connection
// anew instead of failing with the server's farewell.
TEST(ServerFaultsTest, RestartBetweenTwoRunsIsNoError) {
  REQUIRE_SERVER_CONTROL();
  TInstallation installation(true, 20);
  TChangeLogModule module(installation.Logs());
  TDatabase database1;
  SetUpDatabase1(database1);
  database1.SetAliasDirectory(installation.Folder());
  std::vector<std::string> said;
  TWindowHooks window;
  window.RowCount = [] { return static_cast<int>(std::size(kInitialGrid)); };
  window.Cell = [](int Col, int Row) { return std::string(kInitialGrid[Row][Col]); };
  window.ParseRate = [](const std::string& Text) { return ParseLocaleNumber(Text, "."); };
  window.SetRunning = [](bool) {};
  window.ShowStatus = [](const std::string&) {};
  window.ShowMessage = [&](const std::string& Text) { said.push_back(Text); };
  window.ShowWarning = [&](const std::string& Text) { said.push_back(Text); };
  window.Close = [] {};
  std::unique_ptr<TChangeLogger> logger;
  int32_t counter = 0;
  DriveRun(database1, logger, counter, window);
  std::string why;
  ASSERT_TRUE(testing::RestartServer(false, why)) << why;
  EXPECT_NO_THROW(DriveRun(database1, logger, counter, window));
  EXPECT_EQ(said, (std::vector<std::string>{kFinishedMessage, kFinishedMessage}));
  installation.Reconnect();
  ExpectLogEqualsAudit(installation);
}

}  // namespace
}  // namespace norvale
