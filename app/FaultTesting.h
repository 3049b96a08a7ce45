// An installation of the program for the fault tests: a folder with the alias NORVALE on SQLite
// or on the PostgreSQL test cluster (a schema of its own), the run's two tables with AFTER
// triggers that write every committed change into an audit table (a ground truth that owes
// nothing to the logger), a branch installation BRANCH that starts as a copy, and the
// program's own sequence run in child processes (rebuild_helper), with the system-call shim
// (fault_shim.so) when a test asks for it. For test programs only.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "platform/Process.h"
#include "testing/TempDir.h"
#include "testing/TestCluster.h"

namespace norvale::testing {

// What a child process printed and how it ended (a negative status: killed by a signal).
struct THelperRun {
  std::optional<int> Status;
  std::vector<std::string> Lines;

  // The text after the first line that starts with Prefix + " ", or nothing.
  std::optional<std::string> After(const std::string& Prefix) const;
};

// The records the log holds that the audit lacks, and the audited changes it lacks, each as
// "i<key>" or "d<key>".
struct TLogDifference {
  std::vector<std::string> Extra;
  std::vector<std::string> Missing;
  size_t Logged = 0;
  bool operator==(const TLogDifference&) const = default;
};

// Not thread-safe.
class TInstallation {
 public:
  // Products of the kinds AC and MP (four in five of Products), each with two tax rows of an
  // earlier grid. The caller checks that a cluster is given when Postgres.
  TInstallation(bool Postgres, int Products);
  ~TInstallation();
  TInstallation(const TInstallation&) = delete;
  TInstallation& operator=(const TInstallation&) = delete;

  const std::string& Folder() const { return FDir.Path(); }
  const std::string& Logs() const { return FLogs; }
  bool Postgres() const { return !FSchema.empty(); }
  // The application name of the helpers' sessions (PostgreSQL), to find them on the server.
  std::string ApplicationName() const;

  // Server settings that the helpers' sessions of NORVALE take ("-c name=value ..."); the
  // test's own connection and the branch keep the defaults.
  void SetHelperOptions(const std::string& Options);

  // Starts rebuild_helper in Mode ("run" or "recover") with extra environment.
  std::unique_ptr<TChildProcess> Start(const std::string& Mode,
                                       const std::vector<std::string>& Environment = {}) const;
  // Reads every line until the child ends, then its status.
  static THelperRun Finish(TChildProcess& Child,
                           std::chrono::milliseconds Timeout = std::chrono::minutes(5));
  THelperRun Run(const std::string& Mode, const std::vector<std::string>& Environment = {}) const;
  // The environment that loads the shim with these rules (see platform/fault_shim.c).
  static std::vector<std::string> Shim(const std::string& Rules);

  // The log's records against the audited changes since the installation was made.
  TLogDifference CompareLogWithAudit();
  // norvale-replay --verify from a copy of the program beside the aliases: its status and
  // output.
  THelperRun ReplayVerify() const;

  // The test's own connections opened anew after the server restarted, or after Disconnect.
  void Reconnect();
  // Lets go of the test's own connections, while a power cut rewrites the files they would
  // hold open.
  void Disconnect();

  // The test's own connection to NORVALE.
  void Exec(const std::string& SQL);
  int64_t Scalar(const std::string& SQL);

 private:
  void WriteAliases();
  void MakeTables(const std::string& Database, bool Audit);

  TTempDir FDir{"norvale-faults"};
  std::string FLogs;
  std::string FSchema;
  std::string FHelperOptions;
  std::optional<TDatabase> FSetup;
  std::optional<TDatabase> FBranch;
};

// Stops the test cluster's server at once, as a crash would (pg_ctl stop -m immediate), or
// fast, and starts it again; false with the reason in Why when the cluster's data folder and
// pg_ctl are not given (NORVALE_TEST_PG_DATA, NORVALE_TEST_PG_CTL) or a command fails.
bool RestartServer(bool Immediate, std::string& Why);
// True when the test cluster's server can be stopped and started.
bool ServerControl();

}  // namespace norvale::testing

// Ends the current test unless the test cluster's server can be stopped and started: skipped,
// or failed under CI.
#define REQUIRE_SERVER_CONTROL()                                                          \
  do {                                                                                    \
    REQUIRE_CLUSTER();                                                                    \
    if (!::norvale::testing::ServerControl()) {                                           \
      if (::norvale::testing::UnderCi()) {                                                \
        FAIL() << "CI=true but NORVALE_TEST_PG_DATA and NORVALE_TEST_PG_CTL are not set"; \
      }                                                                                   \
      GTEST_SKIP() << "the test cluster's server cannot be restarted here "               \
                      "(NORVALE_TEST_PG_DATA, NORVALE_TEST_PG_CTL)";                      \
    }                                                                                     \
  } while (0)
