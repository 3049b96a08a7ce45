// The program's data in folders named as its users name theirs ("Área de Trabalho\Impostos São
// Paulo", and "Łódź Документы", whose letters no ANSI code page holds): the rebuild run, killed
// at random instants in a process of its own (rebuild_helper) and recovered, must leave no
// journal behind and a log equal to the committed changes; then the real norvale-replay, told
// the folder by NORVALE_HOME, by --logs, or standing in the folder itself (Windows), must bring
// a branch to the same rows. On POSIX a name is bytes and this holds trivially; under wine it
// checks that every path reaches Windows whole.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/Rebuild.h"
#include "app/Statements.h"
#include "db/db.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "testing/Database.h"
#include "testing/TempDir.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using testing::ExecSQL;

constexpr int kProducts = 1000;
constexpr int kRounds = 8;

// The records of the run's log in file order (day folders in date order), as "d<key>" and
// "i<key>".
std::vector<std::string> LogRecords(const std::string& Root) {
  std::vector<std::string> days;
  if (IsDirectory(Root)) {
    for (const TDirEntry& entry : ListDirectory(Root)) {
      if (entry.Kind == deDirectory && entry.Name.size() == 8 &&
          entry.Name.find_first_not_of("0123456789") == std::string::npos) {
        days.push_back(entry.Name);
      }
    }
  }
  std::sort(days.begin(), days.end());
  std::vector<std::string> records;
  for (const std::string& day : days) {
    const std::string path = Root + kPathDelim + day + kPathDelim + "NORVALE.IMPOSTOS_PRODUTOS.log";
    if (!IsRegularFile(path)) continue;
    const std::string all = ReadWholeFile(path);
    size_t from = 0;
    for (size_t at; (at = all.find("\r\n", from)) != std::string::npos; from = at + 2) {
      const std::string line = all.substr(from, at - from);
      const size_t key = line.find(";IMPOSTO_PRODUTO=");
      EXPECT_NE(key, std::string::npos) << line;
      if (key != std::string::npos) records.push_back(line.substr(0, 1) + line.substr(key + 17));
    }
    EXPECT_EQ(from, all.size()) << "a torn last line in " << path;
  }
  return records;
}

struct TFolderCase {
  const char* Test;
  std::vector<std::string> Names;  // the folder and its parents below a temporary one
};

void PrintTo(const TFolderCase& Case, std::ostream* Out) { *Out << Case.Test; }

class FolderNames : public ::testing::TestWithParam<TFolderCase> {
 protected:
  void SetUp() override {
    FFolder = FTemp.Path();
    for (const std::string& name : GetParam().Names) {
      FFolder += name;
      ASSERT_TRUE(MakeDirectory(FFolder)) << FFolder;
      FFolder += kPathDelim;
    }
    FLogs = FFolder + "logs";
    // The installation and a branch that starts as a copy of it.
    for (const char* alias : {"NORVALE", "FILIAL"}) {
      WriteWholeFile(FFolder + alias + ".db", "");
      auto database = testing::OpenDatabase(FFolder, alias, std::string("FOLDER") + alias);
      const std::string name = database->DatabaseName();
      ExecSQL(name, kProdutosTableSQL);
      ExecSQL(name, kImpostosProdutosTableSQL);
      ExecSQL(name, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                        std::to_string(kProducts) +
                        ") INSERT INTO produtos SELECT i, 'P' || i, CASE WHEN i % 2 = 0 THEN 'AC' "
                        "ELSE 'MP' END FROM n");
      ExecSQL(name,
              "INSERT INTO IMPOSTOS_PRODUTOS SELECT produto, produto, 'MG', 'T', 'I', 17, 'F', 0, "
              "0, 0, 0, 0 FROM produtos");
      FDatabases.push_back(std::move(database));
    }
  }

  std::set<int32_t> Keys() {
    TQuery q;
    q.SetDatabaseName("FOLDERNORVALE");
    q.SetSQL("SELECT imposto_produto FROM IMPOSTOS_PRODUTOS");
    q.Open();
    std::set<int32_t> keys;
    for (; !q.Eof(); q.Next()) keys.insert(q.Fields(0)->AsInteger());
    return keys;
  }

  // Runs in groups of 100 products: the journal holds records from the first group's COMMIT
  // to the flush at the run's end, most of a run, where the kills below fall.
  std::unique_ptr<TChildProcess> Helper(const std::string& Mode) {
    return std::make_unique<TChildProcess>(ExecutableDirectory() + "rebuild_helper",
                                           std::vector<std::string>{Mode, FFolder, FLogs},
                                           std::vector<std::string>{"NORVALE_HELPER_GROUP=100"});
  }

  bool JournalLeft() const {
    const std::string journals = FLogs + kPathDelim + "journal";
    return IsDirectory(journals) && !ListDirectory(journals).empty();
  }

  // Runs the replay program with Arguments and the environment entries; its exit status and
  // its output's last line.
  std::pair<int, std::string> Replay(const std::string& Program,
                                     const std::vector<std::string>& Arguments,
                                     const std::vector<std::string>& Environment) {
    TChildProcess replay(Program, Arguments, Environment);
    std::string last;
    while (std::optional<std::string> line = replay.ReadLine(5min)) last = *line;
    const std::optional<int> status = replay.Wait(5min);
    return {status.value_or(-1), last};
  }

  TTempDir FTemp{"norvale-folders"};
  std::string FFolder;
  std::string FLogs;
  std::vector<std::unique_ptr<TDatabase>> FDatabases;
};

TEST_P(FolderNames, KilledRunsAreRecoveredAndReplayed) {
  std::mt19937 random(20261213);
  // A whole run first, to learn how long one takes from its first statement on, where the kills
  // below count their instants from (the program's start, slow under wine, comes before).
  std::chrono::milliseconds runTime{};
  {
    auto run = Helper("run");
    ASSERT_EQ(run->ReadLine(5min), "started");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run->Wait(5min), 0);
    runTime = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
  }
  size_t seen = LogRecords(FLogs).size();
  EXPECT_EQ(seen, 4u * kProducts);  // one delete and three inserts per product
  int recovered = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::set<int32_t> before = Keys();
    {
      auto run = Helper("run");
      ASSERT_EQ(run->ReadLine(5min), "started");
      std::uniform_int_distribution<int> instant(0, static_cast<int>(runTime.count()));
      std::this_thread::sleep_for(std::chrono::milliseconds(instant(random)));
      run->Kill();
      ASSERT_TRUE(run->Wait(1min).has_value());
    }
    const bool left = JournalLeft();
    ASSERT_EQ(Helper("recover")->Wait(5min), 0);
    EXPECT_FALSE(JournalLeft()) << "a journal stays after the recovery";
    if (left) ++recovered;
    // Every committed change once in the log, nothing else.
    const std::set<int32_t> after = Keys();
    std::multiset<std::string> expected, logged;
    for (int32_t key : before) {
      if (!after.count(key)) expected.insert("d" + std::to_string(key));
    }
    for (int32_t key : after) {
      if (!before.count(key)) expected.insert("i" + std::to_string(key));
    }
    const std::vector<std::string> records = LogRecords(FLogs);
    logged.insert(records.begin() + static_cast<std::ptrdiff_t>(seen), records.end());
    seen = records.size();
    EXPECT_EQ(logged, expected);
    if (HasFailure()) break;
  }
  EXPECT_GT(recovered, 0) << "no run was killed while its journal was there";

  // The replay reads the folder's logs, found through the data folder or named outright.
  const std::string replay = ExecutableDirectory() + "norvale-replay";
  const std::vector<std::string> home = {std::string(kHomeVariable) + "=" + FFolder};
  const std::vector<std::string> aliases = {"--source", "NORVALE", "--target", "FILIAL",
                                            "--verify"};
  auto withLogs = aliases;
  withLogs.insert(withLogs.end(), {"--logs", FLogs});
  for (const auto& arguments : {aliases, withLogs}) {
    const auto [status, last] = Replay(replay, arguments, home);
    EXPECT_EQ(status, 0) << last;
    EXPECT_EQ(last.rfind("tables equal: ", 0), 0u) << last;
  }
#ifdef _WIN32
  // As the zip is used: the program in the folder, beside its data.
  const std::string beside = FFolder + "norvale-replay.exe";
  WriteWholeFile(beside, ReadWholeFile(replay + kExecutableSuffix));
  const auto [status, last] = Replay(beside, aliases, {});
  EXPECT_EQ(status, 0) << last;
  EXPECT_EQ(last.rfind("tables equal: ", 0), 0u) << last;
#endif
}

INSTANTIATE_TEST_SUITE_P(Users, FolderNames,
                         ::testing::Values(TFolderCase{"Latin1",
                                                       {kDesktopFolderName, kAccentedFolderName}},
                                           TFolderCase{"OutsideTheCodePage", {kForeignFolderName}}),
                         [](const auto& Info) { return std::string(Info.param.Test); });

}  // namespace
}  // namespace norvale
