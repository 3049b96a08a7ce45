// The change log's side of the rebuild run, shared by the window, the headless run and the
// benchmark: every statement goes to the logger before it runs (the logger is made at the first
// hand-off, and the group counter starts at 0 then), a group's records are written ahead to the
// logger's journal before its transaction commits, and a product's are withdrawn when it rolls
// back to its savepoint.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "changelog/Recovery.h"
#include "changelog/changelog.h"
#include "db/db.h"

namespace norvale {

// Not thread-safe: it runs on the thread of the run.
class TRebuildCapture {
 public:
  // Logger and GroupCounter belong to the caller (the window keeps them across runs).
  TRebuildCapture(std::unique_ptr<TChangeLogger>& Logger, int32_t& GroupCounter);

  // Hands Query's statement, with its parameter values, to the logger under the run's alias and
  // counter, with the run's key-field and query callbacks.
  void LogQuery(TQuery& Query);

  // One group's transaction as the capture sees it (products that commit together), made once
  // the transaction has begun. Unless Committed is called, the group's records are withdrawn
  // when it goes (its transaction rolls back), or, once BeforeCommit has written them ahead,
  // left in the journal for a recovery to decide: the COMMIT was sent and failed, so nobody here
  // knows its outcome.
  class TGroup {
   public:
    explicit TGroup(TRebuildCapture* Capture);  // nothing is captured without a capture
    ~TGroup();
    TGroup(const TGroup&) = delete;
    TGroup& operator=(const TGroup&) = delete;

    // A product begins, and ends once its statements were all handed over: the next product
    // gets the next counter.
    void ProductStarts();
    void ProductEnds();
    // The products from Product on (counted from 0 in the group) did not take effect: their
    // records are withdrawn and the counter goes back to Product's.
    void Withdraw(size_t Product);
    // Every statement of the group was answered: the records of those whose key queries were
    // sent without waiting are queued. Raises as TChangeLogger::Resolve does; the group must
    // then go back whole.
    void Resolve();

    // Just before the COMMIT: the records go to the journal with the transaction's id, forced
    // to the disk. Raises when they cannot (the transaction must then roll back).
    void BeforeCommit(TTransaction& Transaction);
    // After the COMMIT: the journal notes it, and the records queued so far may be flushed.
    void Committed();

   private:
    enum TState { gsOpen, gsCommitting, gsCommitted };
    // Where a product started: the logger's queue and the counter.
    struct TStart {
      TChangeLogMark Mark;
      int32_t Counter = 0;
    };
    TRebuildCapture* FCapture;
    std::vector<TStart> FStarts;
    TState FState = gsOpen;
  };

 private:
  // Queued records from which a group's commit writes them to the logs: a flush forces the log
  // files and the journal's announcements, so it waits for several groups.
  static constexpr size_t kFlushBatch = 16384;

  void FlushBatch();

  std::unique_ptr<TChangeLogger>& FLogger;
  int32_t& FGroupCounter;
  size_t FNextFlush = kFlushBatch;
};

// The key-field names of a table: IMPOSTO_PRODUTO for IMPOSTOS_PRODUTOS (exact name and case),
// otherwise the table name without its last character (produtos -> produto).
void GetRebuildKeyFields(const std::string& TableName, std::vector<std::string>& Keys);

// A new, unopened query on the run's database with the text SQL, whose parameters take the
// values of their namesakes (ignoring case) in Params.
std::unique_ptr<TQuery> CreateRebuildQuery(const std::string& SQL, const TParams& Params);

// What a run says when the transaction of a product of an earlier run, whose COMMIT lost its
// answer, has not ended on the server yet.
inline constexpr char kUndecidedMessage[] =
    "Uma transa\xE7\xE3o de uma execu\xE7\xE3o anterior ainda est\xE1 em andamento no servidor; "
    "tente novamente em instantes.";

// Brings the records of runs that were killed in their middle, or whose COMMIT lost its answer,
// into the logs (the committed products' records, once each) before anything else changes the
// tables. The caller holds the run's lock (TRunLock). Raises when a journal cannot be opened, a
// log file cannot be written or the database cannot be read, and kUndecidedMessage when a
// product's transaction is still in progress on the server.
TRecoveryResult RecoverRebuildRecords(TDatabase& Database);

}  // namespace norvale
