// The small interface between the query layer and a database engine. An engine connection
// prepares statements whose parameters are positional placeholders and groups them in
// transactions; a statement binds a parameter list in order, runs, and hands out rows. Text
// crossing it is Latin-1, except values in the engines' own forms (db/StoredValue.h), which
// cross it unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/DeferredError.h"
#include "db/Field.h"
#include "db/Params.h"
#include "db/StoredValue.h"
#include "db/Transaction.h"

namespace norvale::engine {

// A column of a result as the engine describes it. A plain value: not thread-safe while one
// thread changes it.
struct TColumn {
  std::string Name;
  TFieldType Type = ftUnknown;
  int Size = 0;  // the field's data size, see TFieldTypeInfo::Size
};

// A prepared statement and its last result. Not thread-safe: used by one thread at a time,
// like its connection.
class TStatement {
 public:
  virtual ~TStatement() = default;
  // Binds Params (parameter i to placeholder i + 1), runs the statement and takes its whole
  // result, so that no read transaction of the engine outlives the call. Afterwards rows are
  // taken with NextRow. Raises with the engine's message; the statement stays usable.
  virtual void Execute(const TParams& Params) = 0;
  // Moves to the next row of the result; false at its end.
  virtual bool NextRow() = 0;
  virtual int ColumnCount() = 0;
  // Valid after Execute; a column without a declared type is typed by its first row's value.
  virtual TColumn ColumnInfo(int Index) = 0;
  virtual void ReadColumn(int Index, TValue* Value) = 0;
  virtual int64_t RowsAffected() = 0;
  // Ends the current result and keeps the statement prepared.
  virtual void Reset() = 0;

  // Runs the statement as Execute does, its rows not kept. An engine that pipelines its
  // statements (PostgreSQL, inside a transaction) only sends it: its failure comes later, as a
  // TDeferredError carrying Tag, from TConnection::Synchronize or from the next statement or
  // transaction call on the connection, and RowsAffected stays 0. Elsewhere it runs at once,
  // and its failure is a TDeferredError carrying Tag too.
  virtual void ExecuteDeferred(const TParams& Params, int64_t Tag) = 0;

  // A statement that returns rows, sent as ExecuteDeferred sends it where the engine pipelines
  // its statements: its rows are kept, in the order sent, for TakeDeferredRows, and its failure
  // comes as a TDeferredError carrying the tag of the execution deferred last before it (the
  // query belongs with the statements sent before it). False, and nothing sent, where the
  // engine runs each statement at once (SQLite; PostgreSQL outside a transaction): the caller
  // runs it with Execute.
  virtual bool ExecuteDeferredRows(const TParams& Params) = 0;
  // Makes the rows of the oldest execution sent by ExecuteDeferredRows the current result, as
  // Execute would have left them, waiting for them (TConnection::Synchronize) when they have
  // not arrived. Raises the execution's failure, and when nothing was sent.
  virtual void TakeDeferredRows() = 0;
  // Forgets every execution sent by ExecuteDeferredRows whose rows were not taken.
  virtual void DropDeferredRows() noexcept = 0;

  // The same in the engine's own forms (db/StoredValue.h), for copies that must not change a
  // byte: ExecuteStored binds each value as it is held (a PostgreSQL text for the server to
  // read as the type its use asks for) and takes the whole result as Execute does; ReadStored
  // reads column Index of the current row; DescribeStored tells the column's declared type.
  virtual void ExecuteStored(const std::vector<TStoredValue>& Params) = 0;
  virtual void ReadStored(int Index, TStoredValue* Value) = 0;
  virtual TStoredColumn DescribeStored(int Index) = 0;
};

// An open connection to one database. Not thread-safe: one thread at a time uses it and its
// statements.
class TConnection {
 public:
  virtual ~TConnection() = default;
  // The engine's placeholder for the N-th parameter (from 1).
  virtual std::string Placeholder(int N) const = 0;
  // Prepares a statement (Latin-1 text with the engine's placeholders).
  virtual std::unique_ptr<TStatement> Prepare(const std::string& SQL, int ParamCount) = 0;

  // Statements run in autocommit until StartTransaction (the caller makes sure that no
  // transaction is active; the engines do not agree on a nested BEGIN). Commit raises with the
  // engine's message when the commit fails; afterwards no transaction is active either way.
  // Rollback ends an active transaction and is harmless when there is none, also when the engine
  // has ended it by itself after an error. InTransaction asks the engine, so it also sees a
  // transaction that the engine ended.
  virtual void StartTransaction() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() noexcept = 0;
  virtual bool InTransaction() const = 0;

  // From now on a COMMIT that returns is on the disk, so that a power cut cannot take it back.
  // SQLite: synchronous=FULL, the WAL forced at every commit (the connection opens with NORMAL,
  // which forces it at checkpoints only). A server keeps its own setting (PostgreSQL's
  // synchronous_commit, on unless its administrator chose otherwise). Raises with the engine's
  // message.
  virtual void MakeCommitsDurable() = 0;

  // Waits for the outcome of every deferred execution (TStatement::ExecuteDeferred) and raises
  // the TDeferredError of the first that failed; the engine has then skipped the statements
  // sent after it, and the transaction is the engine's to roll back, whole or to a savepoint.
  // Nothing to do on an engine that runs each statement at once.
  virtual void Synchronize() = 0;

  // True once the engine knows the connection lost (the server ended the session, say); it
  // stays so, and only a new connection helps.
  virtual bool Broken() const = 0;
  // A cheap round trip to the server: false when the connection no longer works (Broken() is
  // then true). An embedded engine has nothing to ask.
  virtual bool Alive() = 0;

  // The id under which the engine keeps the active transaction's outcome, taken inside it, or
  // nothing where the engine keeps none (SQLite). Raises with the engine's message.
  virtual std::optional<TTransactionId> TransactionId() = 0;
  // What became of the transaction with that id (see TDatabase::TransactionStatus). Raises
  // with the engine's message.
  virtual TTransactionStatus TransactionStatus(const TTransactionId& Id) = 0;

  // Takes the lock Name for this connection without waiting: false when another connection,
  // of this process or another, holds it. It lasts until Unlock or the connection ends (a
  // process that dies gives it up). Raises when the lock cannot be asked for.
  virtual bool TryLock(const std::string& Name) = 0;
  virtual void Unlock(const std::string& Name) noexcept = 0;
};

}  // namespace norvale::engine
