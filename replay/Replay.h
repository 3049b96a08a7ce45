// The replay of a source installation's change logs onto another installation of the same
// database, and the check that the two converged.
//
// A key record makes the target's row of its key equal to the source's row of that key as it
// is now, or deletes it when the source has none, so that replaying a record twice or out of
// order with other tables' records cannot make the replica wrong. A SQL-text record runs its
// statement on the target. Where the replay stands in each file is kept in the target, in the
// transaction of the records it covers, so that a replay killed at any moment and started again
// applies every record exactly once.
//
// A key record read before a later SQL-text record of its table would copy a row that already
// holds that statement's effect, which the statement would then add a second time. Such keys
// are copied only after the last SQL-text record of their table (a delete is done at once, as
// the row was gone at that point on the source too), and are kept in the target until then.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "replay/LogFolder.h"
#include "replay/Verify.h"

namespace norvale {

class TDatabase;
class TTableCopy;
struct TLogRecord;

// The replay's own tables on the target, made when missing: the position after the last
// applied record of each log file (by its path below the log folder), and the keys whose copy
// waits for a later SQL-text record.
inline constexpr char kPositionTable[] = "NORVALE_REPLAY";
inline constexpr char kWaitingKeyTable[] = "NORVALE_REPLAY_KEYS";

struct TReplayOptions {
  std::string Source;  // aliases, resolved through aliases.ini or <alias>.db
  std::string Target;
  std::string LogFolder;            // empty: the "logs" folder of DataDirectory()
  std::string AliasDirectory;       // empty: DataDirectory(); tests give their own folder
  std::vector<std::string> Tables;  // empty: every table that has log files
};

// What a replay tells while it runs; each may be empty.
struct TReplayEvents {
  // Before the first record: how many records wait in how many files.
  std::function<void(int64_t Records, int Files)> Started;
  // After each committed batch.
  std::function<void(int64_t Done, int64_t Total)> Progress;
  std::function<void(const std::string& RelativePath, int64_t Records)> FileDone;
  // Something left for the next replay (a last record still being written).
  std::function<void(const std::string& Text)> Notice;
};

struct TReplaySummary {
  int Files = 0;  // files with records to apply
  int64_t Records = 0;
  int64_t RowsWritten = 0;
  int64_t RowsDeleted = 0;
};

// Not thread-safe; one replay at a time in a process (its connections have fixed local names).
class TReplay {
 public:
  // Opens both databases. Raises when an alias does not resolve, a connection fails, source and
  // target are one alias, or a name of Tables is no plain table name (IsPlainSqlName).
  explicit TReplay(TReplayOptions Options, TReplayEvents Events = {});
  ~TReplay();
  TReplay(const TReplay&) = delete;
  TReplay& operator=(const TReplay&) = delete;

  // Applies every record not applied yet, in the order of the day folders and of the files in
  // each. Raises at a record that cannot be read or applied (naming the file and the line);
  // what was committed before stays, and the next replay goes on from there.
  TReplaySummary Run();

  // Compares every table that has log files (or those of the options) on source and target.
  TVerifyResult Verify();

 private:
  struct TPendingFile;
  struct TBatch;

  std::vector<TLogFileRef> SelectedFiles(bool Required) const;
  bool Selected(const std::string& Table) const;
  void MakeOwnTables();
  void LoadPositions();
  std::vector<TPendingFile> ScanFiles(const std::vector<TLogFileRef>& Files);
  void ApplyFile(TPendingFile& File);
  void ApplyRecord(const TPendingFile& File, const TLogRecord& Record, int64_t Index,
                   TBatch& Batch);
  void RunStatement(const TLogRecord& Record);
  void FlushBatch(TBatch& Batch);
  void SavePosition(const TPendingFile& File, int64_t From, int64_t To);
  void CopyWaitingKeys();
  void CopyWaiting(const std::string& Table, const std::vector<std::string>& KeyNames,
                   const std::vector<std::vector<int32_t>>& Keys,
                   const std::vector<std::string>& Bodies);
  TTableCopy& CopyFor(const std::string& Table, const std::vector<std::string>& KeyNames);
  std::vector<std::string> KeyNamesOf(const std::vector<TLogFileRef>& Files) const;

  TReplayOptions FOptions;
  TReplayEvents FEvents;
  std::unique_ptr<TDatabase> FSource;
  std::unique_ptr<TDatabase> FTarget;
  // By table and key names; after the connections, so that their queries go first.
  std::map<std::string, std::unique_ptr<TTableCopy>> FCopies;
  std::map<std::string, int64_t> FPositions;  // by relative path
  // Of each table (in lower case), the replay-order index of its last SQL-text record in this
  // run.
  std::map<std::string, int64_t> FLastSqlText;
  TReplaySummary FSummary;
  int64_t FTotal = 0;
};

}  // namespace norvale
