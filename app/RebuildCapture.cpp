// The rebuild run's hand-off to the change logger.
#include "app/RebuildCapture.h"

#include "app/Rebuild.h"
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

void TRebuildCapture::ProductCommitted() { ++FGroupCounter; }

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
