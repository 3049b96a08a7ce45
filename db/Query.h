// A statement bound to an open connection by its local database name. Setting its text
// rebuilds the parameter list; the statement is prepared once and re-executions only bind new
// values. An execution takes effect by itself unless the connection's TDatabase has a
// transaction active.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "db/Field.h"
#include "db/Params.h"

namespace norvale {

namespace engine {
class TConnection;
class TStatement;
}  // namespace engine

// Not thread-safe: one thread uses a query (and the connection it runs on).
class TQuery {
 public:
  TQuery();
  ~TQuery();
  TQuery(const TQuery&) = delete;
  TQuery& operator=(const TQuery&) = delete;

  // The local name of the connection (a TDatabase's DatabaseName); looked up when the query
  // is prepared. Changing it closes the query and drops its prepared statement.
  const std::string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::string& Name);

  // The statement text. Setting it closes the query, drops the prepared statement and
  // rebuilds Params(): one parameter per ":name" in order of appearance, outside quotes and
  // comments ("::" is not a parameter). Reading gives every line followed by CR LF.
  const std::string& SQL() const { return FText; }
  void SetSQL(const std::string& Text);

  TParams& Params() { return FParams; }
  const TParams& Params() const { return FParams; }
  TParam& ParamByName(const std::string& Name) { return FParams.ParamByName(Name); }

  // Prepares now; Open and ExecSQL prepare on first use anyway.
  void Prepare();
  // Runs a statement that returns rows and stands on the first one (Eof() at once when
  // there is none). No effect when already open.
  void Open();
  bool Active() const { return FActive; }
  bool Eof() const { return FEof; }
  void Next();
  // Ends the result; the prepared statement is kept for the next Open.
  void Close();
  // Runs a statement that returns no rows with the current parameter values.
  void ExecSQL();
  // The same, sent without waiting for its outcome where the engine can (PostgreSQL, inside a
  // transaction: a pipeline, so that a run of statements costs one round trip to the server).
  // A failure is then raised later, by TDatabase::Synchronize or by the next statement or
  // transaction call on the connection, as a TDeferredError carrying Tag; on SQLite, and outside
  // a transaction, the statement runs at once and its failure is a TDeferredError carrying Tag
  // too. RowsAffected is then 0 where the statement was only sent.
  void ExecSQLDeferred(int64_t Tag);
  // A statement that returns rows, sent without waiting for them where the engine can
  // (PostgreSQL, inside a transaction): true then, and TakeDeferred opens the query on its rows
  // later, in the order sent; a failure comes as ExecSQLDeferred's do, carrying the tag of the
  // statement deferred last before it. False, and nothing sent, elsewhere: Open runs it.
  bool OpenDeferred();
  // Opens the query on the rows of the oldest statement OpenDeferred sent, waiting for them
  // when they have not arrived; raises that statement's failure.
  void TakeDeferred();
  // Forgets what OpenDeferred sent and TakeDeferred did not take.
  void DropDeferred() noexcept;
  // Rows changed by the last ExecSQL.
  int64_t RowsAffected() const { return FRowsAffected; }

  // Fields of the current row, by position from 0 (valid while open).
  int FieldCount() const { return static_cast<int>(FFields.size()); }
  TField* Fields(int Index);
  TField* FieldByName(const std::string& Name);

  // How many rows the engine may read ahead at a time; a hint (0 = the engine's choice).
  int BlockReadSize() const { return FBlockReadSize; }
  void SetBlockReadSize(int Rows) { FBlockReadSize = Rows; }

 private:
  void EnsurePrepared();
  // Closes the query and gives its prepared statement back to the connection for reuse.
  void ReleaseStatement() noexcept;
  void LoadRow();
  // Stands on the first row of the statement's current result.
  void StartResult();

  std::string FDatabaseName;
  std::string FText;  // as SQL() gives it: built once, as a run hands it over for every row
  TParams FParams;
  std::vector<TField> FFields;
  std::shared_ptr<engine::TConnection> FConnection;
  std::unique_ptr<engine::TStatement> FStatement;
  std::string FPreparedText;  // FStatement's text, with the engine's placeholders
  bool FActive = false;
  bool FEof = true;
  int64_t FRowsAffected = 0;
  int FBlockReadSize = 0;
};

}  // namespace norvale
