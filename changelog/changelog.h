// The replication change logger: every data-changing statement is handed to it before it
// runs; it finds the table and the key values of the rows the statement changes and queues
// one short record per row, which Flush appends to the day's per-table log files that
// another installation replays.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "changelog/ChangeLogTypes.h"
#include "changelog/StatementAnalysis.h"
#include "db/Transaction.h"

namespace norvale {

class TChangeJournal;
class TParams;

// Where a logger's queue stood: Mark() takes one before statements that may not take effect,
// RollbackTo(mark) withdraws every record queued after it.
struct TChangeLogMark {
  int32_t Sequence = 0;
};

// Not thread-safe: a logger is used by one thread at a time. Loggers of several threads may
// flush at once (they share the module's key list, lock and write-file cache).
class TChangeLogger {
 public:
  TChangeLogger();
  ~TChangeLogger();
  TChangeLogger(const TChangeLogger&) = delete;
  TChangeLogger& operator=(const TChangeLogger&) = delete;

  // Hands one statement to the logger before it is executed; queues zero or more records.
  void LogStatement(int32_t Counter, const std::string& Alias, const std::string& SQL,
                    const TParams& Params, TChangeLogOptions Options,
                    const TGetKeyFieldsEvent& GetKeyFields, const TCreateQueryEvent& CreateQuery);

  // Appends every queued record to its log file. When a file cannot be written, the records
  // of the other files are written all the same; that file's records stay queued in their
  // order, and Flush raises naming it. A later Flush writes what stayed, and nothing twice.
  // Once the logger writes ahead, each file's appends are forced to the disk before the journal
  // lets its records go (see WriteAhead).
  void Flush();

  // The point the queue has reached, and the withdrawal of every record queued after it (the
  // records of a statement whose execution failed, or of a transaction rolled back). Records
  // flushed meanwhile stay written. The sequence continues from the mark.
  TChangeLogMark Mark() const { return TChangeLogMark{FSequence}; }
  void RollbackTo(const TChangeLogMark& Mark);

  // Makes the records queued since the last call durable before the statements that queued
  // them commit: they are appended to the logger's journal (made at the first call, beside the
  // logs), with TransactionId, the engine's id of the transaction about to commit where it has
  // one, which a recovery reads should the process die before Flush has written them. Once a
  // logger writes ahead, Flush also announces each append in the journal and empties it when
  // everything is written. Raises when the journal cannot be made or grow (a full disk, a folder
  // that cannot be made); the transaction must then not commit.
  void WriteAhead(std::optional<TTransactionId> TransactionId = std::nullopt);
  // The transaction of the records written ahead last committed: the journal says so, so that a
  // recovery takes them without asking the database.
  void Committed();
  // The COMMIT of the records written ahead last failed, so whether they took effect is
  // unknown: the journal, which holds every queued record, is closed and left to a recovery,
  // which decides from the database, and the queue is emptied. The next WriteAhead makes a new
  // journal; the sequence goes on.
  void LeaveToRecovery();

  // Records queued and not yet flushed, in queueing order.
  const std::deque<TPendingLine>& Pending() const { return FPending; }

 private:
  void QueueRecords(TStatementRecords& Records, const std::string& SQL, const TParams& Params);

  TStatementAnalysis FAnalysis;
  std::deque<TPendingLine> FPending;  // a deque: a long run's queue never moves its lines
  std::string FAlias;
  int32_t FCounter = 0;
  int32_t FSequence = 0;

  // The journal, once written ahead: each block's sequences and where it starts in the file,
  // the sequence from which records are not in it yet, and the first sequence of the block
  // written last while its COMMIT is still to come.
  struct TBlockPlace {
    int32_t First;
    int32_t Last;
    int64_t Offset;
  };
  std::unique_ptr<TChangeJournal> FJournal;
  std::vector<TBlockPlace> FJournalBlocks;
  int32_t FJournaled = 0;
  std::optional<int32_t> FCommitting;
  // Whether a forced write of a log file failed.
  bool FUnforced = false;
};

}  // namespace norvale
