// The window's toolkit-free side against a scratch SQLite database, with hooks that record what
// a window would be asked to do: the order of a run's steps as the user sees them, what a
// failed run leaves, the flush before closing, and the reading of rate texts.
#include "app/RunDriver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Rebuild.h"
#include "app/Statements.h"
#include "changelog/Module.h"
#include "platform/Exception.h"
#include "testing/Database.h"
#include "testing/TempDir.h"

namespace norvale {
namespace {

class RunDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FDir.Write("NORVALE.db", "");
    FModule = std::make_unique<TChangeLogModule>(FDir.Path() + "logs");
    testing::OpenDatabase(FSetup, FDir.Path(), kRebuildAlias, "SETUP");
    Exec(kProdutosTableSQL);
    Exec(kImpostosProdutosTableSQL);
    Exec("INSERT INTO produtos VALUES (1, 'A-1', 'AC'), (2, 'M-2', 'MP')");
    Exec("INSERT INTO IMPOSTOS_PRODUTOS VALUES (50, 2, 'SP', 'T', 'I', 17, 'F', 0, 0, 0, 0, 0)");

    SetUpDatabase1(FDatabase1);
    FDatabase1.SetAliasDirectory(FDir.Path());
    FWindow.RowCount = [this] { return static_cast<int>(FGrid.size()); };
    FWindow.Cell = [this](int Col, int Row) { return FGrid[Row][Col]; };
    FWindow.ParseRate = [](const std::string& Text) { return ParseLocaleNumber(Text, "."); };
    FWindow.SetRunning = [this](bool Running) {
      FEvents.push_back(Running ? "running" : "restored");
    };
    FWindow.ShowStatus = [this](const std::string& Text) { FEvents.push_back("status " + Text); };
    FWindow.ShowMessage = [this](const std::string& Text) {
      // The records are written, and the logger gone, before the user is told.
      FEvents.push_back("message " + Text + (FLogger ? " (logger kept)" : "") + " " +
                        std::to_string(LogRecords()) + " records");
    };
    FWindow.ShowWarning = [this](const std::string& Text) { FEvents.push_back("warning " + Text); };
    FWindow.Close = [this] { FEvents.push_back("close"); };
  }

  void TearDown() override {
    FLogger.reset();
    FModule.reset();
  }

  void Exec(const std::string& SQL) { testing::ExecSQL("SETUP", SQL); }

  void Run() { DriveRun(FDatabase1, FLogger, FGroupCounter, FWindow); }

  // The records in the day's log file; 0 when there is none.
  size_t LogRecords() const {
    std::error_code error;
    for (const auto& day : std::filesystem::directory_iterator(FDir.Path() + "logs", error)) {
      std::ifstream log(day.path() / "NORVALE.IMPOSTOS_PRODUTOS.log", std::ios::binary);
      if (!log) continue;
      const std::string text((std::istreambuf_iterator<char>(log)), {});
      size_t lines = 0;
      for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2))
        ++lines;
      return lines;
    }
    return 0;
  }

  TTempDir FDir{"norvale-rundriver"};
  std::unique_ptr<TChangeLogModule> FModule;
  TDatabase FSetup;
  TDatabase FDatabase1;
  std::unique_ptr<TChangeLogger> FLogger;
  int32_t FGroupCounter = 0;
  std::vector<std::vector<std::string>> FGrid = {
      {"UF", "%"}, {"SP", "18"}, {"RJ", "12"}, {"PR", "18"}, {"", ""}};
  TWindowHooks FWindow;
  std::vector<std::string> FEvents;
};

TEST_F(RunDriverTest, SuccessfulRunRestoresFlushesTellsAndCloses) {
  Run();
  // Two products in well under the redraw interval: the first is shown at once.
  ASSERT_GE(FEvents.size(), 5u);
  EXPECT_EQ(FEvents[0], "running");
  EXPECT_EQ(FEvents[1], "status A-1");
  const std::vector<std::string> last(FEvents.end() - 3, FEvents.end());
  EXPECT_EQ(last, (std::vector<std::string>{"restored", "message Teminado... 7 records", "close"}));
  EXPECT_EQ(FLogger, nullptr);
  EXPECT_EQ(FGroupCounter, 2);
}

TEST_F(RunDriverTest, FailedRunRestoresAndKeepsItsRecordsUntilTheWindowCloses) {
  // The second product cannot be rebuilt: the first one's records stay queued.
  Exec(
      "CREATE TRIGGER no_delete BEFORE DELETE ON IMPOSTOS_PRODUTOS WHEN old.produto = 2 BEGIN "
      "SELECT RAISE(ABORT, 'blocked'); END");
  try {
    Run();
    FAIL() << "the run went through";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "blocked");
  }
  ASSERT_FALSE(FEvents.empty());
  EXPECT_EQ(FEvents.front(), "running");
  EXPECT_EQ(FEvents.back(), "restored");
  ASSERT_NE(FLogger, nullptr);
  EXPECT_EQ(FLogger->Pending().size(), 3u);
  EXPECT_EQ(FGroupCounter, 1);
  EXPECT_EQ(LogRecords(), 0u);

  FlushBeforeClose(FLogger);
  EXPECT_EQ(FLogger, nullptr);
  EXPECT_EQ(LogRecords(), 3u);
  FlushBeforeClose(FLogger);  // nothing left: nothing to do
  EXPECT_EQ(LogRecords(), 3u);
}

TEST_F(RunDriverTest, BadRateIsNamedAndTheRunStopsBeforeTheMessage) {
  FGrid[2][1] = "12.0.0";
  try {
    Run();
    FAIL() << "the run went through";
  } catch (const Exception& e) {
    EXPECT_EQ(ErrorDisplayText(e.Message()), "'12.0.0' is not a valid floating point value.");
  }
  EXPECT_EQ(FEvents.back(), "restored");
  for (const std::string& event : FEvents) EXPECT_NE(event, "close");
}

TEST_F(RunDriverTest, SecondRunIsRefusedAtOnce) {
  {
    TRunLock other(FSetup);  // another window's run on the same database
    try {
      Run();
      FAIL() << "the run went through";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), kAnotherRunMessage);
    }
    EXPECT_EQ(FEvents, std::vector<std::string>{}) << "refused before anything shows";
  }
  Run();
  EXPECT_EQ(FEvents.back(), "close");
}

TEST_F(RunDriverTest, WhatRecoveryNotesIsShownAsAWarningAndTheRunGoesOn) {
  std::filesystem::create_directories(FDir.Path() + "logs/journal/odd.jnl");
  Run();
  ASSERT_GE(FEvents.size(), 2u);
  EXPECT_EQ(FEvents[0].rfind("warning ", 0), 0u) << FEvents[0];
  EXPECT_NE(FEvents[0].find("odd.jnl"), std::string::npos) << FEvents[0];
  EXPECT_EQ(FEvents[1], "running");
  EXPECT_EQ(FEvents.back(), "close");
}

TEST_F(RunDriverTest, CloseSaysRecordsWaitForTheNextStartWhichWritesThemOnce) {
  Exec(
      "CREATE TRIGGER no_delete BEFORE DELETE ON IMPOSTOS_PRODUTOS WHEN old.produto = 2 BEGIN "
      "SELECT RAISE(ABORT, 'blocked'); END");
  EXPECT_THROW(Run(), Exception);
  ASSERT_NE(FLogger, nullptr);
  ASSERT_EQ(FLogger->Pending().size(), 3u);
  // The day's log cannot be written: a folder stands where the file should be.
  const std::time_t now = std::time(nullptr);
  char day[16];
  std::strftime(day, sizeof day, "%Y%m%d", std::localtime(&now));
  const std::string blocker = FDir.Path() + "logs/" + day + "/NORVALE.IMPOSTOS_PRODUTOS.log";
  std::filesystem::create_directories(blocker);
  const std::optional<std::string> said = FlushBeforeClose(FLogger);
  ASSERT_TRUE(said.has_value());
  EXPECT_NE(said->find(kWrittenAtNextStart), std::string::npos) << *said;
  EXPECT_EQ(FLogger, nullptr) << "the window closes";
  std::filesystem::remove(blocker);
  // The next start writes them, once.
  RecoverQuietly(FDatabase1);
  EXPECT_EQ(LogRecords(), 3u);
  RecoverQuietly(FDatabase1);
  EXPECT_EQ(LogRecords(), 3u);
}

TEST(ParseLocaleNumberTest, ReadsOnlyNumbersInTheGivenFormat) {
  struct TCase {
    const char* Text;
    const char* Separator;
    std::optional<double> Value;
  };
  const TCase cases[] = {
      {"18", ".", 18},     {"7.5", ".", 7.5},     {"7,5", ",", 7.5}, {" 7,5\t", ",", 7.5},
      {"+4", ".", 4},      {"-2.25", ".", -2.25}, {"1e2", ".", 100}, {",5", ",", 0.5},
      {"1::5", "::", 1.5}, {"7.5", ",", {}},      {"7,5", ".", {}},  {"1.000,5", ",", {}},
      {"", ".", {}},       {"   ", ".", {}},      {"+", ".", {}},    {"+-1", ".", {}},
      {"--1", ".", {}},    {"12abc", ".", {}},    {"1 2", ".", {}},  {"0x10", ".", {}},
      {"doze", ".", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string("'") + c.Text + "' with '" + c.Separator + "'");
    EXPECT_EQ(ParseLocaleNumber(c.Text, c.Separator), c.Value);
  }
  // What is no finite number is read as such, and left to the run to refuse.
  for (const char* text : {"nan", "inf", "-inf"}) {
    const std::optional<double> value = ParseLocaleNumber(text, ".");
    ASSERT_TRUE(value.has_value()) << text;
    EXPECT_FALSE(std::isfinite(*value)) << text;
  }
  EXPECT_EQ(ParseLocaleNumber("1e999", "."), std::nullopt);  // out of range
}

}  // namespace
}  // namespace norvale
