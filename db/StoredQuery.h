// A statement whose parameters and results are values in the engine's own forms
// (db/StoredValue.h): what a copy of rows from one database to another, and the check that two
// databases hold the same rows, read and write, so that no value passes through the program's
// code page or a double. Found by local database name and prepared once, like TQuery.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "db/StoredValue.h"

namespace norvale {

namespace engine {
class TConnection;
class TStatement;
}  // namespace engine

// Not thread-safe: one thread uses a query (and the connection it runs on).
class TStoredQuery {
 public:
  TStoredQuery();
  ~TStoredQuery();
  TStoredQuery(const TStoredQuery&) = delete;
  TStoredQuery& operator=(const TStoredQuery&) = delete;

  // The local name of the connection (a TDatabase's DatabaseName), and the statement, whose
  // ":name" references become its parameters in order of appearance (all null at first).
  // Setting either ends the result and drops the prepared statement.
  void SetDatabaseName(const std::string& Name);
  void SetSQL(const std::string& Text);

  int ParamCount() const { return static_cast<int>(FParams.size()); }
  TStoredValue& Param(int Index) { return FParams.at(static_cast<size_t>(Index)); }

  // Runs the statement with the parameters' values and takes its whole result (rows and
  // columns), standing before its first row: Next() moves to a row, false after the last.
  // Raises with the engine's message.
  void Execute();
  bool Next();
  int64_t RowsAffected() const { return FRowsAffected; }

  // The result's columns, and the values of the row Next() moved to.
  int ColumnCount() const { return static_cast<int>(FColumns.size()); }
  const TStoredColumn& Column(int Index) const { return FColumns.at(static_cast<size_t>(Index)); }
  const TStoredValue& Value(int Index) const { return FRow.at(static_cast<size_t>(Index)); }

 private:
  void Release() noexcept;

  std::string FDatabaseName;
  std::string FSQL;
  std::vector<TStoredValue> FParams;
  std::vector<TStoredColumn> FColumns;
  std::vector<TStoredValue> FRow;
  std::shared_ptr<engine::TConnection> FConnection;
  std::unique_ptr<engine::TStatement> FStatement;
  std::string FPreparedText;  // FStatement's text, with the engine's placeholders
  int64_t FRowsAffected = 0;
};

}  // namespace norvale
