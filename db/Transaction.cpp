// Scoped transactions.
#include "db/Transaction.h"

#include "db/Database.h"

namespace norvale {

// Commit sets FEnded before its COMMIT runs, so when that COMMIT raises the destructor still skips
// Rollback.
TTransaction::TTransaction(TDatabase& Database) : FDatabase(Database) {
  FDatabase.StartTransaction();
}

TTransaction::~TTransaction() {
  if (!FEnded) FDatabase.Rollback();
}

std::optional<TTransactionId> TTransaction::Id() {
  // FAskedId marks the asking, so an empty answer is kept and never asked again.
  if (!FAskedId) {
    FId = FDatabase.TransactionId();
    FAskedId = true;
  }
  return FId;
}

void TTransaction::Commit() {
  FEnded = true;
  FDatabase.Commit();
}

}  // namespace norvale
