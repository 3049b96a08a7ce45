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
//
// Since a key record's effect does not depend on when it is applied, a row that a constraint of
// the target refuses for now (its parent row comes in a later file, or its children are deleted
// by one) waits in the same way, and is written after the other files of the run, when the rows
// it needs are there.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "replay/LogFolder.h"
#include "replay/TableCopy.h"
#include "replay/Verify.h"

namespace norvale {

class TDatabase;
struct TLogRecord;

// The replay's own tables on the target, made when missing: where the replay stands in each log
// file (by its path below the log folder: the offset after the last applied record and a hash
// of the bytes before it, by which a file replaced under its name is told), and the keys whose
// copy waits: for a later SQL-text record of their table, or for rows of other tables that a
// constraint of the target wants written first.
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
  // Something left for the next replay as a matter of course (a last record still being
  // written).
  std::function<void(const std::string& Text)> Notice;
  // Something the operator should know of: a log file replaced under its name and read from
  // its start, a table whose files are left because it cannot be read on one side.
  std::function<void(const std::string& Text)> Warning;
  // Asked after each committed batch (and between slices of the check): true ends the work
  // there with TInterrupted, whose message says where the next replay goes on.
  std::function<bool()> Interrupted;
};

struct TReplaySummary {
  int Files = 0;  // files with records applied
  int64_t Records = 0;
  int64_t RowsWritten = 0;
  int64_t RowsDeleted = 0;
  // Tables whose files were left, each with the reason; their records wait for a later replay.
  std::vector<std::string> TablesLeft;
};

// Not thread-safe; one replay at a time in a process (its connections have fixed local names).
class TReplay {
 public:
  // Opens both databases. Raises when an alias does not resolve, a connection fails, source and
  // target are one alias or lead to one database (one SQLite file; on PostgreSQL one server,
  // database and schema), or a name of Tables is no plain table name (IsPlainSqlName).
  explicit TReplay(TReplayOptions Options, TReplayEvents Events = {});
  ~TReplay();
  TReplay(const TReplay&) = delete;
  TReplay& operator=(const TReplay&) = delete;

  // Applies every record not applied yet, in the order of the day folders and of the files in
  // each. A table that cannot be read on one side (missing on the target, say) has its files
  // left, with a warning and a line in the summary, and the other tables go on. Raises at a
  // record that cannot be read or applied (naming the file and the line); what was committed
  // before stays, and the next replay goes on from there.
  TReplaySummary Run();

  // Compares every table that has log files (or those of the options) on source and target.
  TVerifyResult Verify();

 private:
  struct TPendingFile;
  struct TBatch;

  std::vector<TLogFileRef> SelectedFiles(bool Required) const;
  bool Selected(const std::string& Table) const;
  void CheckDistinctDatabases();
  void MakeOwnTables();
  void LoadPositions();
  std::vector<TPendingFile> ScanFiles(const std::vector<TLogFileRef>& Files);
  bool Readable(const std::string& Table);
  void ApplyFile(TPendingFile& File);
  void ApplyRecord(const TPendingFile& File, const TLogRecord& Record, int64_t Index,
                   TBatch& Batch);
  void RunStatement(const TLogRecord& Record);
  void FlushBatch(TBatch& Batch);
  void CopyGuarded(TTableCopy& Copy, std::vector<std::vector<int32_t>> Keys, bool Delete,
                   TBatch& Batch);
  void SavePosition(const TPendingFile& File, int64_t From, int64_t To, uint64_t Hash);
  void CopyWaitingKeys();
  TTableCopy& CopyFor(const std::string& Table, const std::vector<std::string>& KeyNames);
  std::vector<std::string> KeyNamesOf(const std::vector<TLogFileRef>& Files) const;
  bool InterruptRequested() const { return FEvents.Interrupted && FEvents.Interrupted(); }

  TReplayOptions FOptions;
  TReplayEvents FEvents;
  std::unique_ptr<TDatabase> FSource;
  std::unique_ptr<TDatabase> FTarget;
  TCopySide FSourceSide;
  TCopySide FTargetSide;
  // By table and key names; after the connections, so that their queries go first.
  std::map<std::string, std::unique_ptr<TTableCopy>> FCopies;
  struct TPosition {
    int64_t Offset = 0;
    std::optional<uint64_t> Hash;  // none in a row written before hashes were kept
  };
  std::map<std::string, TPosition> FPositions;  // by relative path
  // Of each table (in lower case), the replay-order index of its last SQL-text record in this
  // run.
  std::map<std::string, int64_t> FLastSqlText;
  // Tables (in lower case) whose files are left in this run, and whether each was found
  // readable on both sides.
  std::map<std::string, bool> FReadable;
  TReplaySummary FSummary;
  int64_t FTotal = 0;
};

}  // namespace norvale
