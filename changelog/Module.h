// Start-up and shut-down of the change log's process-wide objects: the key information list,
// the lock that flushes hold shared, and the write-file cache of the log files. The program
// makes one TChangeLogModule before the window and destroys it after; the order of making
// and freeing is explicit here rather than left to static initialisation.
//
// Threads: the thread of each logger (the window's, in the program) and the write-file cache's
// releaser, which closes idle log files. Locks and their order:
//   1. KeyInfoList's lock, held while a table's key-fields callback runs (the callback must
//      not log statements itself). Taken by LogStatement; nothing else is held meanwhile.
//   2. LogSync, held shared for a whole flush (and for a recovery's appends), so loggers of
//      several threads flush at once; nothing takes it exclusively but its destructor.
//   3. Inside that hold, per log file: the cache's guard, briefly, to count the use (never
//      while waiting for an item's lock), then the item's named machine-wide lock, from the
//      file's Acquire to its Release, which serialises the writers of the file across threads
//      and processes. The releaser sweeps under the cache's guard and frees only items that
//      nobody holds.
//   4. A logger's journal is its own: no lock; its file lock only says that it is alive. A
//      recovery holds the file lock of the journal it recovers from opening to removal, and
//      takes LogSync shared for its appends, as a flush does.
// Around all of these, the program's run holds its lock on the database (app/Rebuild.h,
// TRunLock) from before its recovery to its flush: one run at a time per database, across
// processes and machines.
#pragma once

#include <string>

namespace norvale {

class TKeyInfoList;
class TMultiReadExclusiveWriteSynchronizerFix;
class TWriteFileCache;

// Not thread-safe: made and destroyed on the main thread, before and after every other use.
class TChangeLogModule {
 public:
  // Makes KeyInfoList, LogSync and WriteFileCache (cross-process; release interval
  // 30000 ms, idle time-out 60000 ms), in that order. Log files go below LogRoot, by default
  // the "logs" folder of DataDirectory() (beside the executable, or in NORVALE_HOME); only
  // tests give another root.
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
