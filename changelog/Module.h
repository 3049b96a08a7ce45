// Start-up and shut-down of the change log's process-wide objects: the key information list,
// the lock that flushes hold shared, and the write-file cache of the log files. The program
// makes one TChangeLogModule before the window and destroys it after; the order of making
// and freeing is explicit here rather than left to static initialisation.
#pragma once

#include <string>

namespace norvale {

class TKeyInfoList;
class TMultiReadExclusiveWriteSynchronizerFix;
class TWriteFileCache;

class TChangeLogModule {
 public:
  // Makes KeyInfoList, LogSync and WriteFileCache (cross-process; release interval
  // 30000 ms, idle time-out 60000 ms), in that order. Log files go below LogRoot, by default
  // the "logs" folder beside the executable; only tests give another root.
  explicit TChangeLogModule(std::string LogRoot = {});
  // Frees KeyInfoList, then WriteFileCache (its releaser stops first, then every cached file
  // is closed), then LogSync.
  ~TChangeLogModule();
  TChangeLogModule(const TChangeLogModule&) = delete;
  TChangeLogModule& operator=(const TChangeLogModule&) = delete;
};

// The module's objects; each raises when no module is running.
TKeyInfoList& KeyInfoList();
TMultiReadExclusiveWriteSynchronizerFix& LogSync();
TWriteFileCache& WriteFileCache();
// The log folder, ending with the path separator.
const std::string& LogRoot();
// The folder of the loggers' journals, beside the day folders of the log.
std::string JournalFolder();

inline constexpr int kReleaseInterval = 30000;  // ms between the releaser's sweeps
inline constexpr int kIdleTimeout = 60000;      // ms a log file stays open unused

}  // namespace norvale
