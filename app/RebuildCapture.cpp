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
  // The committed groups' records go to the logs in batches during the run: the journal stays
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

TRebuildCapture::TGroup::TGroup(TRebuildCapture* Capture) : FCapture(Capture) {}

TRebuildCapture::TGroup::~TGroup() {
  if (!FCapture || !FCapture->FLogger || FState == gsCommitted) return;
  if (FState == gsCommitting) {
    // Whatever became of the group, the next product is handed over with the counter of the
    // group's first, as after any product that did not commit.
    FCapture->FLogger->LeaveToRecovery();
    if (!FStarts.empty()) FCapture->FGroupCounter = FStarts.front().Counter;
  } else {
    try {
      Withdraw(0);
    } catch (...) {
      // Nothing of the group is queued: the rows its statements waited for are dropped.
    }
  }
}

void TRebuildCapture::TGroup::ProductStarts() {
  if (!FCapture) return;
  // Before the logger exists its first hand-off makes it, and the counter starts at 0 then.
  const std::unique_ptr<TChangeLogger>& logger = FCapture->FLogger;
  FStarts.push_back(logger ? TStart{logger->Mark(), FCapture->FGroupCounter} : TStart{});
}

void TRebuildCapture::TGroup::ProductEnds() {
  if (FCapture) ++FCapture->FGroupCounter;
}

void TRebuildCapture::TGroup::Withdraw(size_t Product) {
  if (!FCapture || Product >= FStarts.size()) return;
  if (FCapture->FLogger) FCapture->FLogger->RollbackTo(FStarts[Product].Mark);
  FCapture->FGroupCounter = FStarts[Product].Counter;
  FStarts.resize(Product);
}

void TRebuildCapture::TGroup::Resolve() {
  if (FCapture && FCapture->FLogger) FCapture->FLogger->Resolve();
}

void TRebuildCapture::TGroup::BeforeCommit(TTransaction& Transaction) {
  if (!FCapture || !FCapture->FLogger) return;
  TChangeLogger& logger = *FCapture->FLogger;
  // The id costs a round trip on a server: asked only when there is something to write ahead.
  logger.WriteAhead(logger.Pending().empty() ? std::nullopt : Transaction.Id());
  FState = gsCommitting;
}

void TRebuildCapture::TGroup::Committed() {
  FState = gsCommitted;
  if (!FCapture || !FCapture->FLogger) return;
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
