// The capture against kills: the rebuild run, in a child process, is killed at random instants,
// then a recovery runs; after each round the log must hold exactly the changes the database
// committed (every deleted key once as "d", every inserted key once as "i", nothing else), and
// every product must hold either its old rows or a whole new set. At the end the logs, replayed
// onto a copy taken before the first round, make the copy equal to the database.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/Rebuild.h"
#include "app/Statements.h"
#include "db/db.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "replay/Replay.h"
#include "testing/Database.h"
#include "testing/TempDir.h"
#include "testing/TestCluster.h"

namespace norvale {
namespace {

using testing::ExecSQL;
using testing::TestCluster;
using namespace std::chrono_literals;

struct TRow {
  int32_t Product;
  std::string State;
};
using TTable = std::map<int32_t, TRow>;  // by key

// The log's records of the table, as operation letter and key, in file order (day folders in
// date order).
std::vector<std::pair<char, int32_t>> LogRecords(const std::string& Root) {
  std::vector<std::string> days;
  for (const auto& entry : std::filesystem::directory_iterator(Root)) {
    const std::string name = entry.path().filename().string();
    if (name.size() == 8 && name.find_first_not_of("0123456789") == std::string::npos) {
      days.push_back(entry.path().string());
    }
  }
  std::sort(days.begin(), days.end());
  std::vector<std::pair<char, int32_t>> records;
  const std::regex record(R"(([id])\d{4}\d{10}\d{7};IMPOSTO_PRODUTO=(\d+))");
  for (const std::string& day : days) {
    std::ifstream in(day + "/NORVALE.IMPOSTOS_PRODUTOS.log", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t from = 0;
    for (size_t at; (at = all.find("\r\n", from)) != std::string::npos; from = at + 2) {
      std::smatch m;
      const std::string line = all.substr(from, at - from);
      EXPECT_TRUE(std::regex_match(line, m, record)) << line;
      if (!m.empty()) records.emplace_back(m[1].str()[0], std::stoi(m[2]));
    }
    EXPECT_EQ(from, all.size()) << "a torn last line in " << day;
  }
  return records;
}

class CrashSafe : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      REQUIRE_CLUSTER();
      FSchema = "crashsafe_test_" + std::to_string(::getpid());
      FDir.Write("aliases.ini", "[NORVALE]\nengine=postgresql\nconninfo=" + *TestCluster() +
                                    " options='-c search_path=" + FSchema +
                                    "'\n[BRANCH]\nengine=postgresql\n" +
                                    "conninfo=" + *TestCluster() +
                                    " options='-c search_path=" + FSchema + "_branch'\n");
    } else {
      FDir.Write("NORVALE.db", "");
      FDir.Write("BRANCH.db", "");
    }
    // The database of the runs, and a branch installation that starts as a copy of it.
    for (auto [database, alias, schema] :
         {std::tuple{&FSetup, "NORVALE", FSchema}, {&FBranch, "BRANCH", FSchema + "_branch"}}) {
      testing::OpenDatabase(*database, FDir.Path(), alias, std::string("CRASH") + alias);
      if (!FSchema.empty()) {
        ExecSQL(database->DatabaseName(), "DROP SCHEMA IF EXISTS " + schema + " CASCADE");
        ExecSQL(database->DatabaseName(), "CREATE SCHEMA " + schema);
      }
      MakeTables(database->DatabaseName());
    }
  }

  void MakeTables(const std::string& Database) {
    auto exec = [&](const std::string& SQL) { ExecSQL(Database, SQL); };
    exec(kProdutosTableSQL);
    exec(kImpostosProdutosTableSQL);
    exec("CREATE INDEX impostos_produto ON IMPOSTOS_PRODUTOS (produto)");
    // Every product has two rows of an earlier, other grid, so each product's rebuild shows.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(Products()) +
         ") INSERT INTO produtos SELECT i, 'P' || i, CASE WHEN i % 5 = 0 THEN 'PA' WHEN i % 2 = 0 "
         "THEN 'AC' ELSE 'MP' END FROM n");
    exec(
        "INSERT INTO IMPOSTOS_PRODUTOS SELECT produto * 2 + s.n, produto, s.e, 'T', 'I', 17, 'F', "
        "0, 0, 0, 0, 0 FROM produtos, (SELECT 0 AS n, 'MG' AS e UNION ALL SELECT 1, 'BA') s");
  }

  void TearDown() override {
    if (!FSchema.empty() && FSetup.Connected()) {
      ExecSQL(FSetup.DatabaseName(), "DROP SCHEMA " + FSchema + " CASCADE");
      ExecSQL(FSetup.DatabaseName(), "DROP SCHEMA " + FSchema + "_branch CASCADE");
    }
  }

  int Products() const { return GetParam() ? 400 : 3000; }

  TTable Table() {
    TQuery q;
    q.SetDatabaseName("CRASHNORVALE");
    q.SetSQL("SELECT imposto_produto, produto, estado FROM IMPOSTOS_PRODUTOS");
    q.Open();
    TTable table;
    for (; !q.Eof(); q.Next()) {
      table[q.Fields(0)->AsInteger()] = TRow{q.Fields(1)->AsInteger(), q.Fields(2)->AsString()};
    }
    return table;
  }

  std::unique_ptr<TChildProcess> Helper(const std::string& Mode) {
    return std::make_unique<TChildProcess>(ExecutableDirectory() + "rebuild_helper",
                                           std::vector<std::string>{Mode, FDir.Path(), FLogs});
  }

  TTempDir FDir{"norvale-crashsafe"};
  std::string FLogs = FDir.Path() + "logs";
  TDatabase FSetup;
  TDatabase FBranch;
  std::string FSchema;
};

TEST_P(CrashSafe, KilledRunsLeaveTheLogEqualToTheCommittedChanges) {
  constexpr int kRounds = 30;
  std::mt19937 random(20261212 + GetParam());
  // A round without a kill first, to learn how long a run takes from its first statement.
  std::chrono::milliseconds runTime;
  {
    auto run = Helper("run");
    ASSERT_EQ(run->ReadLine(5min), "started");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run->Wait(5min), 0);
    runTime = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
  }
  size_t seen = LogRecords(FLogs).size();
  int killed = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const TTable before = Table();
    {
      auto run = Helper("run");
      ASSERT_EQ(run->ReadLine(5min), "started");
      // Anywhere from the first statement to about the end of the run and its flush.
      std::uniform_int_distribution<int> instant(0, static_cast<int>(runTime.count()));
      const std::chrono::milliseconds wait(instant(random));
      std::this_thread::sleep_for(wait);
      run->Kill();
      const std::optional<int> status = run->Wait(1min);
      ASSERT_TRUE(status.has_value());
      if (*status != 0) {
        ++killed;
      } else {
        // The run ended before the kill: the first run was slower than runs are, since the
        // machine is shared, so later instants are drawn from the time this one took at most.
        runTime = std::min(runTime, wait * 9 / 10);
      }
    }
    // The killed run's session may live on in the server for a moment, holding the run's lock.
    for (int attempt = 0;; ++attempt) {
      auto recovery = Helper("recover");
      std::string first = recovery->ReadLine(5min).value_or("");
      const std::optional<int> status = recovery->Wait(5min);
      if (status == 0) break;
      ASSERT_EQ(first, std::string("error ") + kAnotherRunMessage);
      ASSERT_LT(attempt, 200) << "the killed run's lock is never given up";
      std::this_thread::sleep_for(50ms);
    }
    const TTable after = Table();
    const auto records = LogRecords(FLogs);
    std::multiset<int32_t> deleted, inserted;
    for (size_t i = seen; i < records.size(); ++i) {
      (records[i].first == 'd' ? deleted : inserted).insert(records[i].second);
    }
    seen = records.size();
    std::multiset<int32_t> gone, added;
    for (const auto& [key, row] : before) {
      if (!after.count(key)) gone.insert(key);
    }
    for (const auto& [key, row] : after) {
      if (!before.count(key)) added.insert(key);
    }
    EXPECT_EQ(deleted, gone);
    EXPECT_EQ(inserted, added);
    // Whole products: each holds the two old rows, or the three new ones.
    std::map<int32_t, std::set<std::string>> states;
    for (const auto& [key, row] : after) states[row.Product].insert(row.State);
    for (const auto& [product, set] : states) {
      const bool old = set == std::set<std::string>{"BA", "MG"};
      const bool rebuilt = set == std::set<std::string>{"PR", "RJ", "SP"};
      EXPECT_TRUE(old || rebuilt) << "product " << product << " is half rebuilt";
    }
    if (HasFailure()) break;
  }
  std::printf("%d of %d runs killed before their end (a run takes %lld ms)\n", killed, kRounds,
              static_cast<long long>(runTime.count()));
  EXPECT_GT(killed, kRounds / 2);

  TReplayOptions options;
  options.Source = "NORVALE";
  options.Target = "BRANCH";
  options.LogFolder = FLogs;
  options.AliasDirectory = FDir.Path();
  TReplay replay(options);
  replay.Run();
  const TVerifyResult result = replay.Verify();
  EXPECT_TRUE(result.Equal) << result.Difference;
}

INSTANTIATE_TEST_SUITE_P(Engines, CrashSafe, ::testing::Bool(),
                         [](const auto& Info) { return Info.param ? "postgresql" : "sqlite"; });

}  // namespace
}  // namespace norvale
