// Queries: the statement text and its parameters, preparation on the connection found by
// name, execution and the walk over the rows.
#include "db/Query.h"

#include "db/Database.h"
#include "db/Engine.h"
#include "db/SqlText.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace norvale {

TQuery::TQuery() = default;
// Destroying the query hands its prepared statement back to the database rather than discarding
// it.
TQuery::~TQuery() { ReleaseStatement(); }

// The statement goes back to TDatabase keyed by database name, connection and prepared text, so a
// later query that builds the same text can take it again. It runs from the destructor, so every
// failure is swallowed.
void TQuery::ReleaseStatement() noexcept {
  if (!FStatement) return;
  try {
    Close();
    FStatement->DropDeferredRows();
    TDatabase::GiveStatement(FDatabaseName, FConnection.get(), std::move(FPreparedText),
                             std::move(FStatement));
  } catch (...) {
    // A statement that cannot be reset is simply not reused.
  }
  // The state is cleared whether or not the hand-back succeeded, so the query always ends closed
  // and without a statement.
  FStatement.reset();
  FPreparedText.clear();
  FActive = false;
  FEof = true;
  FFields.clear();
}

void TQuery::SetDatabaseName(const std::string& Name) {
  ReleaseStatement();
  // Dropping the connection makes the next EnsurePrepared look the name up again.
  FConnection.reset();
  FDatabaseName = Name;
}

void TQuery::SetSQL(const std::string& Text) {
  ReleaseStatement();
  FText.clear();
  // The text is rebuilt with CRLF after each line that SplitLines returns.
  for (const std::string& line : SplitLines(Text)) FText += line + "\r\n";
  FParams.Clear();
  // Parameters are recreated from the names in the new text, so any values set earlier are lost.
  for (const std::string& name : ParamNames(FText)) FParams.CreateParam(name);
}

void TQuery::EnsurePrepared() {
  if (FStatement) return;
  std::shared_ptr<engine::TConnection> connection = TDatabase::Find(FDatabaseName);
  // Each numbered parameter becomes the engine's own placeholder, and this rewritten text is what
  // statements are pooled under.
  std::string text = ReplaceParams(SQL(), [&](int N) { return connection->Placeholder(N); });
  FStatement = TDatabase::TakeStatement(FDatabaseName, connection.get(), text);
  // A fresh statement is prepared only when the pool gave none back.
  if (!FStatement) FStatement = connection->Prepare(text, FParams.Count());
  FPreparedText = std::move(text);
  FConnection = std::move(connection);
}

void TQuery::Prepare() { EnsurePrepared(); }

void TQuery::Open() {
  // Calling Open on an active query does not run it again with new parameter values.
  if (FActive) return;
  EnsurePrepared();
  FStatement->Execute(FParams);
  StartResult();
}

bool TQuery::OpenDeferred() {
  Close();
  EnsurePrepared();
  // The answer comes from the engine; rows are read only after TakeDeferred.
  return FStatement->ExecuteDeferredRows(FParams);
}

void TQuery::TakeDeferred() {
  Close();
  EnsurePrepared();
  FStatement->TakeDeferredRows();
  StartResult();
}

void TQuery::DropDeferred() noexcept {
  if (FStatement) FStatement->DropDeferredRows();
}

// The first row is fetched before the columns are read. On any failure the statement is reset and
// the error is rethrown, and FActive stays false.
void TQuery::StartResult() {
  try {
    bool hasRow = FStatement->NextRow();
    FFields.clear();
    for (int i = 0, n = FStatement->ColumnCount(); i < n; ++i) {
      engine::TColumn column = FStatement->ColumnInfo(i);
      FFields.emplace_back(column.Name, column.Type, column.Size);
    }
    FEof = !hasRow;
    if (hasRow) LoadRow();
  } catch (...) {
    FStatement->Reset();
    FFields.clear();
    FEof = true;
    throw;
  }
  FActive = true;
}

void TQuery::LoadRow() {
  for (int i = 0; i < FieldCount(); ++i) FStatement->ReadColumn(i, &FFields[i].MutableValue());
}

void TQuery::Next() {
  if (!FActive) throw Exception("Cannot perform this operation on a closed dataset");
  if (FEof) return;
  if (FStatement->NextRow()) {
    LoadRow();
  } else {
    FEof = true;
    // After the last row the values are cleared, so reads at Eof see empty fields.
    for (TField& field : FFields) field.MutableValue().Clear();
  }
}

void TQuery::Close() {
  if (!FActive) return;
  FStatement->Reset();
  FFields.clear();
  FActive = false;
  FEof = true;
}

void TQuery::ExecSQL() {
  Close();
  EnsurePrepared();
  FStatement->Execute(FParams);
  FRowsAffected = FStatement->RowsAffected();
  FStatement->Reset();
}

void TQuery::ExecSQLDeferred(int64_t Tag) {
  Close();
  EnsurePrepared();
  FStatement->ExecuteDeferred(FParams, Tag);
  FRowsAffected = FStatement->RowsAffected();
  FStatement->Reset();
}

TField* TQuery::Fields(int Index) {
  if (!FActive) throw Exception("Cannot perform this operation on a closed dataset");
  if (Index < 0 || Index >= FieldCount()) {
    throw Exception("List index out of bounds (" + std::to_string(Index) + ")");
  }
  return &FFields[Index];
}

TField* TQuery::FieldByName(const std::string& Name) {
  if (!FActive) throw Exception("Cannot perform this operation on a closed dataset");
  for (TField& field : FFields) {
    // When names repeat, the first SameText match wins.
    if (SameText(field.FieldName(), Name)) return &field;
  }
  throw Exception("Field '" + Name + "' not found");
}

}  // namespace norvale
