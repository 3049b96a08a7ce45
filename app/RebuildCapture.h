// The change log's side of the rebuild run, shared by the window, the headless run and the
// benchmark: every statement goes to the logger before it runs (the logger is made at the first
// hand-off, and the group counter starts at 0 then), a product's records are written ahead to
// the logger's journal before its transaction commits, and they are withdrawn when it rolls back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

  // The steps of one product's transaction.
  void ProductStarts();
  void ProductCommits();     // just before the COMMIT: the records go to the journal
  void ProductCommitted();   // the next product gets the next counter
  void ProductRolledBack();  // the product's records are withdrawn

 private:
  std::unique_ptr<TChangeLogger>& FLogger;
  int32_t& FGroupCounter;
  TChangeLogMark FMark;
};

// The key-field names of a table: IMPOSTO_PRODUTO for IMPOSTOS_PRODUTOS (exact name and case),
// otherwise the table name without its last character (produtos -> produto).
void GetRebuildKeyFields(const std::string& TableName, std::vector<std::string>& Keys);

// A new, unopened query on the run's database with the text SQL, whose parameters take the
// values of their namesakes (ignoring case) in Params.
std::unique_ptr<TQuery> CreateRebuildQuery(const std::string& SQL, const TParams& Params);

// Brings the records of runs that were killed in their middle into the logs (the committed
// products' records, once each) before anything else changes the tables. Raises when a log file
// cannot be written or the database cannot be read.
void RecoverRebuildRecords();

}  // namespace norvale
