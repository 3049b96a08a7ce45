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
TQuery::~TQuery() { ReleaseStatement(); }

void TQuery::ReleaseStatement() noexcept {
  if (!statement_) return;
  try {
    Close();
    TDatabase::GiveStatement(database_name_, connection_.get(), std::move(prepared_text_),
                             std::move(statement_));
  } catch (...) {
    // A statement that cannot be reset is simply not reused.
  }
  statement_.reset();
  prepared_text_.clear();
  active_ = false;
  eof_ = true;
  fields_.clear();
}

void TQuery::SetDatabaseName(const std::string& name) {
  ReleaseStatement();
  connection_.reset();
  database_name_ = name;
}

std::string TQuery::SQL() const {
  std::string text;
  for (const std::string& line : lines_) text += line + "\r\n";
  return text;
}

void TQuery::SetSQL(const std::string& text) {
  ReleaseStatement();
  lines_ = SplitLines(text);
  params_.Clear();
  for (const std::string& name : ParamNames(SQL())) params_.CreateParam(name);
}

void TQuery::EnsurePrepared() {
  if (statement_) return;
  std::shared_ptr<engine::Connection> conn = TDatabase::Find(database_name_);
  std::string text = ReplaceParams(SQL(), [&](int n) { return conn->Placeholder(n); });
  statement_ = TDatabase::TakeStatement(database_name_, conn.get(), text);
  if (!statement_) statement_ = conn->Prepare(text, params_.Count());
  prepared_text_ = std::move(text);
  connection_ = std::move(conn);
}

void TQuery::Prepare() { EnsurePrepared(); }

void TQuery::Open() {
  if (active_) return;
  EnsurePrepared();
  statement_->Execute(params_);
  try {
    bool has_row = statement_->NextRow();
    fields_.clear();
    for (int i = 0, n = statement_->ColumnCount(); i < n; ++i) {
      engine::Column c = statement_->ColumnInfo(i);
      fields_.emplace_back(c.name, c.type, c.size);
    }
    eof_ = !has_row;
    if (has_row) LoadRow();
  } catch (...) {
    statement_->Reset();
    fields_.clear();
    eof_ = true;
    throw;
  }
  active_ = true;
}

void TQuery::LoadRow() {
  for (int i = 0; i < FieldCount(); ++i) statement_->ReadColumn(i, &fields_[i].MutableValue());
}

void TQuery::Next() {
  if (!active_) throw Exception("Cannot perform this operation on a closed dataset");
  if (eof_) return;
  if (statement_->NextRow()) {
    LoadRow();
  } else {
    eof_ = true;
    for (TField& f : fields_) f.MutableValue().Clear();
  }
}

void TQuery::Close() {
  if (!active_) return;
  statement_->Reset();
  fields_.clear();
  active_ = false;
  eof_ = true;
}

void TQuery::ExecSQL() {
  Close();
  EnsurePrepared();
  statement_->Execute(params_);
  rows_affected_ = statement_->RowsAffected();
  statement_->Reset();
}

TField* TQuery::Fields(int i) {
  if (!active_) throw Exception("Cannot perform this operation on a closed dataset");
  if (i < 0 || i >= FieldCount()) {
    throw Exception("List index out of bounds (" + std::to_string(i) + ")");
  }
  return &fields_[i];
}

TField* TQuery::FieldByName(const std::string& name) {
  if (!active_) throw Exception("Cannot perform this operation on a closed dataset");
  for (TField& f : fields_) {
    if (SameText(f.FieldName(), name)) return &f;
  }
  throw Exception("Field '" + name + "' not found");
}

}  // namespace norvale
