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
class Connection;
class Statement;
}  // namespace engine

class TQuery {
 public:
  TQuery();
  ~TQuery();
  TQuery(const TQuery&) = delete;
  TQuery& operator=(const TQuery&) = delete;

  // The local name of the connection (a TDatabase's DatabaseName); looked up when the query
  // is prepared. Changing it closes the query and drops its prepared statement.
  const std::string& DatabaseName() const { return database_name_; }
  void SetDatabaseName(const std::string& name);

  // The statement text. Setting it closes the query, drops the prepared statement and
  // rebuilds Params(): one parameter per ":name" in order of appearance, outside quotes and
  // comments ("::" is not a parameter). Reading gives every line followed by CR LF.
  std::string SQL() const;
  void SetSQL(const std::string& text);

  TParams& Params() { return params_; }
  const TParams& Params() const { return params_; }
  TParam& ParamByName(const std::string& name) { return params_.ParamByName(name); }

  // Prepares now; Open and ExecSQL prepare on first use anyway.
  void Prepare();
  // Runs a statement that returns rows and stands on the first one (Eof() at once when
  // there is none). No effect when already open.
  void Open();
  bool Active() const { return active_; }
  bool Eof() const { return eof_; }
  void Next();
  // Ends the result; the prepared statement is kept for the next Open.
  void Close();
  // Runs a statement that returns no rows with the current parameter values.
  void ExecSQL();
  // Rows changed by the last ExecSQL.
  int64_t RowsAffected() const { return rows_affected_; }

  // Fields of the current row, by position from 0 (valid while open).
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  TField* Fields(int i);
  TField* FieldByName(const std::string& name);

  // How many rows the engine may read ahead at a time; a hint (0 = the engine's choice).
  int BlockReadSize() const { return block_read_size_; }
  void SetBlockReadSize(int rows) { block_read_size_ = rows; }

 private:
  void EnsurePrepared();
  // Closes the query and gives its prepared statement back to the connection for reuse.
  void ReleaseStatement() noexcept;
  void LoadRow();

  std::string database_name_;
  std::vector<std::string> lines_;
  TParams params_;
  std::vector<TField> fields_;
  std::shared_ptr<engine::Connection> connection_;
  std::unique_ptr<engine::Statement> statement_;
  std::string prepared_text_;  // statement_'s text, with the engine's placeholders
  bool active_ = false;
  bool eof_ = true;
  int64_t rows_affected_ = 0;
  int block_read_size_ = 0;
};

}  // namespace norvale
