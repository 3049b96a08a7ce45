// The rebuild run's hand-off to the change logger.
#include "app/RebuildCapture.h"

#include "app/Statements.h"
#include "platform/Exception.h"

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

void TRebuildCapture::FlushBatch() {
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

TRebuildCapture::TProduct::TProduct(TRebuildCapture* Capture) : FCapture(Capture) {
  if (FCapture && FCapture->FLogger) FMark = FCapture->FLogger->Mark();
}

TRebuildCapture::TProduct::~TProduct() {
  if (!FCapture || !FCapture->FLogger || FState == psCommitted) return;
  if (FState == psCommitting) {
    FCapture->FLogger->LeaveToRecovery();
  } else {
    FCapture->FLogger->RollbackTo(FMark);
  }
}

void TRebuildCapture::TProduct::BeforeCommit(TTransaction& Transaction) {
  if (!FCapture || !FCapture->FLogger) return;
  TChangeLogger& logger = *FCapture->FLogger;
  // The id costs a round trip on a server: asked only when there is something to write ahead.
  logger.WriteAhead(logger.Pending().empty() ? std::nullopt : Transaction.Id());
  FState = psCommitting;
}

void TRebuildCapture::TProduct::Committed() {
  FState = psCommitted;
  if (!FCapture) return;
  ++FCapture->FGroupCounter;
  if (!FCapture->FLogger) return;
  FCapture->FLogger->Committed();
  FCapture->FlushBatch();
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

TRecoveryResult RecoverRebuildRecords(TDatabase& Database) {
  TRecoveryResult result = RecoverJournals(kRebuildAlias, Database);
  if (result.Undecided > 0) throw Exception(kUndecidedMessage);
  return result;
}

}  // namespace norvale
