// The rebuild run without a window or a change logger, against a scratch database in a
// temporary folder: it completes while another connection commits in its middle, and a large
// run on SQLite leaves the WAL file small.
#include "app/Rebuild.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "testing/Database.h"
#include "testing/TempDir.h"
#include "testing/TestCluster.h"

namespace norvale {
namespace {

using testing::ExecSQL;
using testing::TestCluster;

enum TTestEngine { teSqlite, tePostgres };

// The initial grid has three states with a rate.
constexpr int kRatedRows = 3;

int64_t Scalar(const std::string& Database, const std::string& SQL) {
  TQuery q;
  q.SetDatabaseName(Database);
  q.SetSQL(SQL);
  q.Open();
  return q.Fields(0)->AsLargeInt();
}

class RebuildTest : public ::testing::Test {
 protected:
  // The alias NORVALE on the engine, opened under the run's local name, with the two tables.
  void Start(TTestEngine Engine) {
    if (Engine == tePostgres) {
      // Test programs share the cluster: this one works in a schema of its own.
      FSchema = "rebuild_test_" + std::to_string(::getpid());
      FDir.Write("aliases.ini", "[NORVALE]\nengine=postgresql\nconninfo=" + *TestCluster() +
                                    " options='-c search_path=" + FSchema + "'\n");
    } else {
      FDir.Write("NORVALE.db", "");
    }
    FDatabase = OpenDatabase(kRebuildDatabase);
    if (!FSchema.empty()) {
      ExecSQL(kRebuildDatabase, "DROP SCHEMA IF EXISTS " + FSchema + " CASCADE");
      ExecSQL(kRebuildDatabase, "CREATE SCHEMA " + FSchema);
    }
    ExecSQL(kRebuildDatabase,
            "CREATE TABLE produtos (produto INTEGER PRIMARY KEY, cod_produto VARCHAR(20), "
            "tipo_prod VARCHAR(2))");
    ExecSQL(kRebuildDatabase,
            "CREATE TABLE IMPOSTOS_PRODUTOS (imposto_produto INTEGER PRIMARY KEY, produto INTEGER, "
            "estado VARCHAR(2), icms CHAR(1), ipi CHAR(1), al_icms NUMERIC(6,2), "
            "ipi_incide_icms CHAR(1), red_ipi NUMERIC(6,2), red_icms NUMERIC(6,2), "
            "subst_icms NUMERIC(6,2), al_iss NUMERIC(6,2), al_ipi NUMERIC(6,2))");
    ExecSQL(kRebuildDatabase, "CREATE INDEX impostos_produto ON IMPOSTOS_PRODUTOS (produto)");
  }

  void TearDown() override {
    if (!FSchema.empty() && FDatabase)
      ExecSQL(kRebuildDatabase, "DROP SCHEMA " + FSchema + " CASCADE");
  }

  // Another connection to the same database, as another program would hold.
  std::unique_ptr<TDatabase> OpenDatabase(const std::string& Name) {
    return testing::OpenDatabase(FDir.Path(), kRebuildAlias, Name);
  }

  // Products 1..Count of the kinds AC and MP, each with the rows that a run gives it already,
  // as after an earlier run.
  void Seed(int Count) {
    ExecSQL(kRebuildDatabase,
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                std::to_string(Count) +
                ") INSERT INTO produtos SELECT i, 'P' || i, CASE WHEN i % 2 = 0 THEN 'AC' ELSE "
                "'MP' END FROM n");
    ExecSQL(kRebuildDatabase,
            "INSERT INTO IMPOSTOS_PRODUTOS SELECT produto * 3 + s.n, produto, s.e, 'T', 'I', 18, "
            "'F', 0, 0, 0, 0, 0 FROM produtos, (SELECT 0 AS n, 'SP' AS e UNION ALL SELECT 1, 'RJ' "
            "UNION ALL SELECT 2, 'PR') s");
  }

  TTempDir FDir{"norvale-rebuild"};
  std::unique_ptr<TDatabase> FDatabase;
  std::string FSchema;
};

class RebuildEngineTest : public RebuildTest, public ::testing::WithParamInterface<TTestEngine> {
 protected:
  void SetUp() override {
    if (GetParam() == tePostgres) REQUIRE_CLUSTER();
    Start(GetParam());
  }
};

// Another program commits while the run is in its middle, between two groups of products (the
// eleventh product, which starts the third group of five, is shown before the group's
// transaction begins). On SQLite a result left open kept the run on a stale read snapshot, and
// its next write failed at once: "database is locked", with the table half rebuilt.
TEST_P(RebuildEngineTest, CompletesWhileAnotherConnectionCommits) {
  constexpr int kProducts = 30;
  Seed(kProducts);
  const int64_t highest =
      Scalar(kRebuildDatabase, "SELECT MAX(imposto_produto) FROM IMPOSTOS_PRODUTOS");
  std::unique_ptr<TDatabase> other = OpenDatabase("OTHERDB");
  int shown = 0;
  TRebuildRun run(*FDatabase, InitialGridHooks([&](const std::string&) {
    if (++shown != 11) return;
    other->StartTransaction();
    ExecSQL("OTHERDB", "INSERT INTO produtos VALUES (100000, 'OTHER', 'PA')");
    ExecSQL("OTHERDB", "UPDATE produtos SET cod_produto = 'X' WHERE produto = 100000");
    other->Commit();
  }),
                  nullptr, TGroupLimits{5, 0});
  run.Execute();
  EXPECT_EQ(shown, kProducts);
  EXPECT_EQ(Scalar(kRebuildDatabase, "SELECT COUNT(*) FROM IMPOSTOS_PRODUTOS"),
            kProducts * kRatedRows);
  EXPECT_EQ(Scalar(kRebuildDatabase, "SELECT MIN(imposto_produto) FROM IMPOSTOS_PRODUTOS"),
            highest + 1);
  EXPECT_EQ(Scalar("OTHERDB", "SELECT COUNT(*) FROM produtos"), kProducts + 1);
}

INSTANTIATE_TEST_SUITE_P(Engines, RebuildEngineTest, ::testing::Values(teSqlite, tePostgres),
                         [](const auto& Info) {
                           return Info.param == teSqlite ? "sqlite" : "postgresql";
                         });

// A result left open for the whole run kept every checkpoint from resetting the WAL file, which
// grew with each statement: 1.43 GB after 50,000 products for a database of 10 MB.
TEST_F(RebuildTest, LargeSqliteRunKeepsTheWalFileSmall) {
  constexpr int kProducts = 50000;
  Start(teSqlite);
  Seed(kProducts);
  ExecSQL(kRebuildDatabase, "PRAGMA wal_checkpoint(TRUNCATE)");  // the seeding's pages are written
  TRebuildRun run(*FDatabase, InitialGridHooks(nullptr));
  run.Execute();
  EXPECT_EQ(Scalar(kRebuildDatabase, "SELECT COUNT(*) FROM IMPOSTOS_PRODUTOS"),
            kProducts * kRatedRows);
  // Measured with the connection still open: closing it checkpoints and removes the file.
  const double mb = 1024.0 * 1024.0;
  const double wal = std::filesystem::file_size(FDir.Path() + "NORVALE.db-wal") / mb;
  const double database = std::filesystem::file_size(FDir.Path() + "NORVALE.db") / mb;
  std::printf("WAL file after a run of %d products: %.2f MB (database %.2f MB)\n", kProducts, wal,
              database);
  EXPECT_LT(wal, 64.0);
}

}  // namespace
}  // namespace norvale
