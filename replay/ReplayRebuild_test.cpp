// The window's run end to end: the rebuild of IMPOSTOS_PRODUTOS on a source installation,
// captured as the window captures it, then replayed onto a branch installation that started as
// a copy of the source.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/Rebuild.h"
#include "app/RebuildCapture.h"
#include "changelog/Module.h"
#include "db/db.h"
#include "replay/Replay.h"
#include "testing/Database.h"
#include "testing/TempDir.h"

namespace norvale {
namespace {

using testing::ExecSQL;

constexpr char kBranchAlias[] = "BRANCH";
constexpr char kBranchDatabase[] = "BRANCHDB";
constexpr int kProducts = 40;  // of the kinds AC and MP; as many of another kind

std::unique_ptr<TDatabase> Open(const TTempDir& Dir, const std::string& Alias,
                                const std::string& Name) {
  Dir.Write(Alias + ".db", "");  // an empty file is an empty SQLite database
  return testing::OpenDatabase(Dir.Path(), Alias, Name);
}

// The two tables of the run, with products and the rows an earlier run gave them.
void MakeTables(const std::string& Database) {
  ExecSQL(Database,
          "CREATE TABLE produtos (produto INTEGER PRIMARY KEY, cod_produto VARCHAR(20), "
          "tipo_prod VARCHAR(2))");
  ExecSQL(Database,
          "CREATE TABLE IMPOSTOS_PRODUTOS (imposto_produto INTEGER PRIMARY KEY, produto INTEGER, "
          "estado VARCHAR(2), icms CHAR(1), ipi CHAR(1), al_icms NUMERIC(6,2), "
          "ipi_incide_icms CHAR(1), red_ipi NUMERIC(6,2), red_icms NUMERIC(6,2), "
          "subst_icms NUMERIC(6,2), al_iss NUMERIC(6,2), al_ipi NUMERIC(6,2))");
  ExecSQL(Database,
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
              std::to_string(2 * kProducts) +
              ") INSERT INTO produtos SELECT i, 'P' || i, CASE WHEN i % 2 = 0 THEN 'PA' WHEN i % 4 "
              "= 1 THEN 'AC' ELSE 'MP' END FROM n");
  ExecSQL(
      Database,
      "INSERT INTO IMPOSTOS_PRODUTOS SELECT produto * 3 + s.n, produto, s.e, 'T', 'I', 17.5, "
      "'F', 0, 0, 0, 0, 0 FROM produtos, (SELECT 0 AS n, 'SP' AS e UNION ALL SELECT 1, 'MG') s");
}

TEST(ReplayRebuild, TheWindowsRunReplaysOntoACopy) {
  TTempDir dir("norvale-replay-rebuild");
  TChangeLogModule module(dir.Path() + "logs");
  std::unique_ptr<TDatabase> source = Open(dir, kRebuildAlias, kRebuildDatabase);
  std::unique_ptr<TDatabase> branch = Open(dir, kBranchAlias, kBranchDatabase);
  MakeTables(kRebuildDatabase);
  MakeTables(kBranchDatabase);

  std::unique_ptr<TChangeLogger> logger;
  int32_t counter = 0;
  TRebuildCapture capture(logger, counter);
  TRebuildRun(*source, InitialGridHooks(), &capture).Execute();
  logger->Flush();

  TReplayOptions options;
  options.Source = kRebuildAlias;
  options.Target = kBranchAlias;
  options.LogFolder = dir.Path() + "logs";
  options.AliasDirectory = dir.Path();
  TReplay replay(options);
  const TReplaySummary summary = replay.Run();
  // Every row of each product deleted (two) and inserted (three), each by its key.
  EXPECT_EQ(summary.Files, 1);
  EXPECT_EQ(summary.Records, 5 * kProducts);
  EXPECT_EQ(summary.RowsDeleted, 2 * kProducts);
  EXPECT_EQ(summary.RowsWritten, 3 * kProducts);
  const TVerifyResult result = replay.Verify();
  EXPECT_TRUE(result.Equal) << result.Difference;
  EXPECT_EQ(result.Tables, 1);
  EXPECT_EQ(result.Rows, 3 * kProducts + 2 * kProducts);  // the other kinds' rows stay
}

}  // namespace
}  // namespace norvale
