// The small interface between the query layer and a database engine. An engine connection
// prepares statements whose parameters are positional placeholders and groups them in
// transactions; a statement binds a parameter list in order, runs, and hands out rows. Text
// crossing it is Latin-1.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "db/Field.h"
#include "db/Params.h"

namespace norvale::engine {

struct Column {
  std::string name;
  TFieldType type = ftUnknown;
  int size = 0;
};

class Statement {
 public:
  virtual ~Statement() = default;
  // Binds params (parameter i to placeholder i + 1), runs the statement and takes its whole
  // result, so that no read transaction of the engine outlives the call. Afterwards rows are
  // taken with NextRow. Raises with the engine's message; the statement stays usable.
  virtual void Execute(const TParams& params) = 0;
  // Moves to the next row of the result; false at its end.
  virtual bool NextRow() = 0;
  virtual int ColumnCount() = 0;
  // Valid after Execute; a column without a declared type is typed by its first row's value.
  virtual Column ColumnInfo(int i) = 0;
  virtual void ReadColumn(int i, TValue* value) = 0;
  virtual int64_t RowsAffected() = 0;
  // Ends the current result and keeps the statement prepared.
  virtual void Reset() = 0;
};

class Connection {
 public:
  virtual ~Connection() = default;
  // The engine's placeholder for the n-th parameter (from 1).
  virtual std::string Placeholder(int n) const = 0;
  // Prepares a statement (Latin-1 text with the engine's placeholders).
  virtual std::unique_ptr<Statement> Prepare(const std::string& sql, int param_count) = 0;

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

  // True once the engine knows the connection lost (the server ended the session, say); it
  // stays so, and only a new connection helps.
  virtual bool Broken() const = 0;
};

}  // namespace norvale::engine
