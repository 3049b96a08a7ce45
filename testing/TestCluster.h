// The PostgreSQL cluster that the tests run against: scripts/test starts a throwaway one and
// names it in NORVALE_TEST_PG. Without it the server tests skip, except under CI=true, where
// they fail. For test programs only; REQUIRE_CLUSTER is for GoogleTest's test bodies.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace norvale::testing {

// The test cluster's conninfo, or nothing when none is given.
inline std::optional<std::string> TestCluster() {
  const char* conninfo = std::getenv("NORVALE_TEST_PG");
  if (conninfo != nullptr && *conninfo != '\0') return conninfo;
  return std::nullopt;
}

inline bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

}  // namespace norvale::testing

// Ends the current test unless there is a cluster: skipped, or failed under CI. A macro, as
// GoogleTest's skip and failure must be written in the test body itself. A build without the
// PostgreSQL engine (the Windows programs) skips always.
#ifdef NORVALE_NO_POSTGRES
#define REQUIRE_CLUSTER() GTEST_SKIP() << "this build has no PostgreSQL engine"
#else
#define REQUIRE_CLUSTER()                                              \
  do {                                                                 \
    if (!::norvale::testing::TestCluster()) {                          \
      if (::norvale::testing::UnderCi()) {                             \
        FAIL() << "CI=true but NORVALE_TEST_PG is not set";            \
      }                                                                \
      GTEST_SKIP() << "no PostgreSQL cluster given (NORVALE_TEST_PG)"; \
    }                                                                  \
  } while (0)
#endif
