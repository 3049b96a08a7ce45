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
#include "db/Params.h"
#include "db/Transaction.h"

namespace norvale {

class TChangeJournal;

// Where a logger's queue stood: Mark() takes one before statements that may not take effect,
// RollbackTo(mark) withdraws every record queued after it.
struct TChangeLogMark {
  int32_t Sequence = 0;    // the next record's, when no statement was waiting for its rows
  uint64_t Statement = 0;  // the statements handed over before it
  bool Waiting = false;    // some statement was waiting for its key query's rows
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
  // Where the engine pipelines statements (PostgreSQL, inside a transaction), a key query is
  // sent without waiting for its rows: the statement's records, and those of every statement
  // handed over after it, are queued in order once the rows are read, by Resolve (or by any
  // call below that needs the queue).
  void LogStatement(int32_t Counter, const std::string& Alias, const std::string& SQL,
                    const TParams& Params, TChangeLogOptions Options,
                    const TGetKeyFieldsEvent& GetKeyFields, const TCreateQueryEvent& CreateQuery);

  // Appends every queued record to its log file. When a file cannot be written, the records
  // of the other files are written all the same; that file's records stay queued in their
  // order, and Flush raises naming it. A later Flush writes what stayed, and nothing twice.
  // Once the logger writes ahead, each file's appends are forced to the disk before the journal
  // lets its records go (see WriteAhead).
  void Flush();

  // Queues the records of the statements waiting for their key queries' rows, in the order the
  // statements were handed over, waiting for the rows when they have not arrived. Raises as
  // LogStatement would have for the statement whose rows tell no record it can write, and with
  // its key query's failure; the statements from that one on then queue nothing, and their
  // transaction must not commit.
  void Resolve();

  // The point the queue has reached, and the withdrawal of every record queued after it (the
  // records of a statement whose execution failed, or of a transaction rolled back). Records
  // flushed meanwhile stay written. The sequence continues from the mark.
  // Withdrawing to a mark taken while statements were waiting queues the records of those
  // handed over before it (see Resolve), and raises as Resolve does; such a mark holds until
  // the next WriteAhead.
  TChangeLogMark Mark() const { return TChangeLogMark{FSequence, FHanded, !FWaiting.empty()}; }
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

  // Records queued and not yet flushed, in queueing order (Resolve first).
  const std::deque<TPendingLine>& Pending() {
    Resolve();
    return FPending;
  }

 private:
  // A statement handed over while a key query's rows were still to come: its records, or
  // what its key query's rows will tell them from, and what they are written with.
  struct TWaiting {
    uint64_t Statement;  // its place among the statements handed over
    int32_t Counter;
    std::string Alias;
    std::string SQL;  // with its parameters, kept where the records need them (a text, or a
    TParams Params;   // key query's rows, which may tell a text)
    TChangeLogOptions Options;
    TStatementRecords Records;
  };

  void QueueRecords(TStatementRecords& Records, const std::string& SQL, const TParams& Params);
  // Drops the waiting statements from the one at index First on, and their key queries' rows.
  void DropWaiting(size_t First) noexcept;
  // Withdraws the records from Sequence on.
  void RollbackToSequence(int32_t Sequence);

  TStatementAnalysis FAnalysis;
  std::deque<TPendingLine> FPending;  // a deque: a long run's queue never moves its lines
  std::deque<TWaiting> FWaiting;      // in the order handed over
  uint64_t FHanded = 0;               // statements handed over
  // Where the records of each statement queued by Resolve since the last WriteAhead start, for
  // the marks taken while it waited.
  struct TResolvedStart {
    uint64_t Statement;
    int32_t Sequence;
  };
  std::vector<TResolvedStart> FResolvedStarts;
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
