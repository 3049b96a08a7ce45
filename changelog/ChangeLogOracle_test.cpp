// The change logger against the oracle: random statements of every form the logger meets, each
// checked against the rows SQLite says it changed.
#include "changelog/ChangeLogOracle.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "testing/TempDir.h"

namespace norvale::testing {
namespace {

TEST(ChangeLogOracle, EveryChangedRowIsRecordedOrTheStatementRefused) {
  TTempDir dir("norvale-oracle");
  TChangeLogOracle oracle(dir.Path());
  TRandomChoices choices(20261213);
  constexpr int kStatements = 3000;
  for (int i = 1; i <= kStatements; ++i) {
    if (i % 40 == 0) oracle.Reset();
    const std::optional<std::string> wrong = oracle.Step(choices);
    ASSERT_FALSE(wrong) << *wrong;
  }
  // Every way a statement can end was met.
  const TOracleCounts& counts = oracle.Counts();
  EXPECT_GT(counts.Keyed, kStatements / 10);
  EXPECT_GT(counts.Text, kStatements / 20);
  EXPECT_GT(counts.Refused, kStatements / 40);
  EXPECT_GT(counts.Failed, 0);
  EXPECT_GT(counts.Unchanged, 0);
  std::printf("statements %d: by key %d, as text %d, refused %d, failed %d, unchanged %d\n",
              counts.Statements, counts.Keyed, counts.Text, counts.Refused, counts.Failed,
              counts.Unchanged);
}

}  // namespace
}  // namespace norvale::testing
