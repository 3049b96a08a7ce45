// The rebuild run's hand-off to the change logger.
#include "app/RebuildCapture.h"

#include "app/Statements.h"
#include "changelog/Recovery.h"

namespace norvale {

TRebuildCapture::TRebuildCapture(std::unique_ptr<TChangeLogger>& Logger, int32_t& GroupCounter)
    : FLogger(Logger), FGroupCounter(GroupCounter) {}

void TRebuildCapture::LogQuery(TQuery& Query) {
  if (!FLogger) {
    FLogger = std::make_unique<TChangeLogger>();
    FGroupCounter = 0;
  }
  FLogger->LogStatement(FGroupCounter, kRebuildAlias, Query.SQL(), Query.Params(), coQueryKeys,
                        GetRebuildKeyFields, CreateRebuildQuery);
}

void TRebuildCapture::ProductStarts() { FMark = FLogger ? FLogger->Mark() : TChangeLogMark{}; }

void TRebuildCapture::ProductCommits() {
  if (FLogger) FLogger->WriteAhead();
}

void TRebuildCapture::ProductCommitted() {
  ++FGroupCounter;
  // The committed products' records go to the logs in batches during the run: the journal stays
  // small, its pages written again rather than new ones taken (each costs a page fault), and
  // memory stays flat on long runs. A batch that cannot be written stays queued and is tried
  // again later; the flush at the end of the run is where a log that cannot be written is
  // reported.
  if (!FLogger || FLogger->Pending().size() < FNextFlush) return;
  try {
    FLogger->Flush();
    FNextFlush = kFlushBatch;
  } catch (const std::exception&) {
    FNextFlush = FLogger->Pending().size() + kFlushBatch;
  }
}

void TRebuildCapture::ProductRolledBack() {
  if (FLogger) FLogger->RollbackTo(FMark);
}

void GetRebuildKeyFields(const std::string& TableName, std::vector<std::string>& Keys) {
  if (TableName == "IMPOSTOS_PRODUTOS") {
    Keys.push_back("IMPOSTO_PRODUTO");
  } else {
    Keys.push_back(TableName.substr(0, TableName.empty() ? 0 : TableName.size() - 1));
  }
}

std::unique_ptr<TQuery> CreateRebuildQuery(const std::string& SQL, const TParams& Params) {
  auto query = std::make_unique<TQuery>();
  query->SetDatabaseName(kRebuildDatabase);
  query->SetSQL(SQL);
  query->Params().AssignValues(Params);
  return query;
}

void RecoverRebuildRecords() { RecoverJournals(kRebuildAlias, CreateRebuildQuery); }

}  // namespace norvale
