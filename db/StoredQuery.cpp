// Statements over values in the engines' own forms.
#include "db/StoredQuery.h"

#include "db/Database.h"
#include "db/Engine.h"
#include "db/SqlText.h"

namespace norvale {

TStoredQuery::TStoredQuery() = default;
TStoredQuery::~TStoredQuery() { Release(); }

// The statement is reset and handed back to TDatabase under its database name, connection and
// prepared text for reuse. If either step throws, it is dropped instead.
void TStoredQuery::Release() noexcept {
  FColumns.clear();
  FRow.clear();
  if (!FStatement) return;
  try {
    FStatement->Reset();
    TDatabase::GiveStatement(FDatabaseName, FConnection.get(), std::move(FPreparedText),
                             std::move(FStatement));
  } catch (...) {
    // A statement that cannot be reset is simply not reused.
  }
  // This drops the statement whether or not the hand-back took it, so the next Execute prepares or
  // takes one anew.
  FStatement.reset();
  FPreparedText.clear();
  FConnection.reset();
}

void TStoredQuery::SetDatabaseName(const std::string& Name) {
  Release();
  FDatabaseName = Name;
}

void TStoredQuery::SetSQL(const std::string& Text) {
  Release();
  FSQL = Text;
  // There is one null value per reference occurrence, so a name used twice takes two slots.
  FParams.assign(ParamNames(FSQL).size(), TStoredValue::Null());
}

void TStoredQuery::Execute() {
  FColumns.clear();
  FRow.clear();
  if (!FStatement) {
    std::shared_ptr<engine::TConnection> connection = TDatabase::Find(FDatabaseName);
    // The rewritten text, in the connection's own placeholders, is also the key for a reused
    // statement. Prepare runs only when none is waiting.
    std::string text = ReplaceParams(FSQL, [&](int N) { return connection->Placeholder(N); });
    FStatement = TDatabase::TakeStatement(FDatabaseName, connection.get(), text);
    if (!FStatement) FStatement = connection->Prepare(text, ParamCount());
    FPreparedText = std::move(text);
    FConnection = std::move(connection);
  }
  // Reset clears the previous result's rows before running again.
  FStatement->Reset();
  FStatement->ExecuteStored(FParams);
  FRowsAffected = FStatement->RowsAffected();
  const int columns = FStatement->ColumnCount();
  for (int i = 0; i < columns; ++i) FColumns.push_back(FStatement->DescribeStored(i));
}

bool TStoredQuery::Next() {
  // This returns false before any Execute and after the last row, leaving FRow empty.
  if (!FStatement || !FStatement->NextRow()) {
    FRow.clear();
    return false;
  }
  FRow.resize(FColumns.size());
  for (size_t i = 0; i < FRow.size(); ++i) FStatement->ReadStored(static_cast<int>(i), &FRow[i]);
  return true;
}

}  // namespace norvale
