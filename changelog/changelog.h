// The replication change logger: every data-changing statement is handed to it before it
// runs; it finds the table and the key values of the rows the statement changes and queues
// one short record per row, which Flush appends to the day's per-table log files that
// another installation replays.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "changelog/ChangeLogTypes.h"

namespace norvale {

class TChangeJournal;
class TParams;
class TScanner;
class TQuery;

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
  void Flush();

  // The point the queue has reached, and the withdrawal of every record queued after it (the
  // records of a statement whose execution failed, or of a transaction rolled back). Records
  // flushed meanwhile stay written. The sequence continues from the mark.
  TChangeLogMark Mark() const { return TChangeLogMark{FSequence}; }
  void RollbackTo(const TChangeLogMark& Mark);

  // Makes the records queued since the last call durable before the statements that queued
  // them commit: they are appended to the logger's journal (made at the first call, beside the
  // logs), which a recovery reads should the process die before Flush has written them. Once
  // a logger writes ahead, Flush also announces each append in the journal and empties it when
  // everything is written.
  void WriteAhead();

  // Records queued and not yet flushed, in queueing order.
  const std::deque<TPendingLine>& Pending() const { return FPending; }

 private:
  void AnalyzeStatement(const std::string& SQL);
  void AnalyzeInsert(const std::string& SQL);
  bool ReadInsertRows(int First);
  void AnalyzeDelete(const std::string& SQL);
  void AnalyzeUpdate(const std::string& SQL);
  void LoadKeys();
  bool ParseKeyCondition(int W, const std::string& SQL) noexcept;
  std::string TextFrom(int Index, const std::string& SQL) const;
  std::string NextValueToken(int& Cursor) const;
  int32_t KeyValueOf(const std::string& Text) const;
  int32_t ParamAsInteger(const std::string& Name) const;
  void QueryKeyValues(const std::string& SelectText, const std::string& SQL);
  void QueueRecord(const std::string& SQL);
  void CheckLogFileName();
  std::string KeyNames() const;

  std::unique_ptr<TScanner> FScanner;
  TChangeOperation FOperation = opInsert;
  std::deque<TPendingLine> FPending;  // a deque: a long run's queue never moves its lines
  TKeyList FKeys;
  std::string FTableName;
  std::string FAlias;
  int32_t FCounter = 0;
  int32_t FSequence = 0;
  TChangeLogOptions FOptions = 0;
  TCreateQueryEvent FCreateQuery;
  TGetKeyFieldsEvent FGetKeyFields;
  const TParams* FParams = nullptr;
  // The value slots of an INSERT's tuples and each tuple's key values, one row after another;
  // kept between statements for their room.
  struct TSlot {
    int First = 0;  // its first token
    int Count = 0;  // its tokens
  };
  std::vector<TSlot> FSlots;
  std::vector<size_t> FTupleEnds;
  std::vector<int32_t> FRowKeys;
  // The alias and table whose log file name was last found valid, so that it is checked once
  // per change of table rather than once per record.
  std::string FCheckedAlias;
  std::string FCheckedTable;

  // The journal, once written ahead: each block's sequences and where it starts in the file,
  // and the sequence from which records are not in it yet.
  struct TJournalBlock {
    int32_t First;
    int32_t Last;
    int64_t Offset;
  };
  std::unique_ptr<TChangeJournal> FJournal;
  // The last key query, owned by the logger from the callback that made it, and its text.
  std::unique_ptr<TQuery> FKeyQuery;
  std::string FKeyQueryText;
  std::vector<TJournalBlock> FJournalBlocks;
  int32_t FJournaled = 0;
};

}  // namespace norvale
