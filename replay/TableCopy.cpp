// Copying rows by key from the source to the target.
#include "replay/TableCopy.h"

#include <algorithm>

#include "platform/Exception.h"
#include "platform/Text.h"
#include "changelog/LogReader.h"
#include "replay/Values.h"

namespace norvale {
namespace {

// Keys read, written or deleted by one statement. A shorter last group repeats its last key,
// so that every statement of a kind has one text and is prepared once.
constexpr size_t kKeysPerStatement = 64;
// Rows of one multi-row INSERT: at most this many, and at most this many parameters.
constexpr size_t kMaxInsertRows = 64;
constexpr size_t kMaxInsertParams = 960;

int FindColumn(const std::vector<std::string>& Names, const std::string& Name) {
  for (size_t i = 0; i < Names.size(); ++i) {
    if (SameText(Names[i], Name)) return static_cast<int>(i);
  }
  return -1;
}

// A value read from the source as a parameter for the target. Numbers and booleans keep a type
// of their column's kind, so that a server sees the same parameter types from row to row; a
// text (dates and times among them) and a null of another kind go untyped, so that a server
// takes the type of the column it is meant for.
void BindValue(TParam& Param, const TValue& Value, TFieldType Type) {
  const TFieldFamily family = FieldTypeInfo(Type).Family;
  if (Value.IsNull()) {
    Param.Clear();
    Param.SetDataType(family == ffBoolean   ? ftBoolean
                      : family == ffFloat   ? ftFloat
                      : family == ffInteger ? ftLargeint
                                            : ftUnknown);
  } else if (Value.HoldsText()) {
    Param.SetAsString(Value.Text());
    Param.SetDataType(ftUnknown);
  } else if (family == ffBoolean) {
    Param.SetAsBoolean(Value.AsBoolean());
  } else if (family == ffFloat || Value.HoldsFloat()) {
    Param.SetAsFloat(Value.AsFloat());
  } else {
    Param.SetAsLargeInt(Value.Int());
  }
}

// The key of a row read back, or false when a key column holds no 32-bit integer.
bool KeyOf(const std::vector<TValue>& Row, const std::vector<int>& KeyIndex, TKeyValues& Key) {
  Key.clear();
  for (int index : KeyIndex) {
    const TValue& value = Row[static_cast<size_t>(index)];
    if (value.IsNull() || value.HoldsText()) return false;
    try {
      Key.push_back(value.AsInteger());
    } catch (const Exception&) {
      return false;
    }
  }
  return true;
}

}  // namespace

TTableCopy::TTableCopy(std::string SourceDatabase, std::string TargetDatabase, std::string Table,
                       std::vector<std::string> KeyNames)
    : FSource(std::move(SourceDatabase)),
      FTarget(std::move(TargetDatabase)),
      FTable(std::move(Table)),
      FKeyNames(std::move(KeyNames)) {
  FColumns = ReadColumns(FSource, "source");
  const std::vector<TColumn> targetColumns = ReadColumns(FTarget, "target");
  std::vector<std::string> sourceNames, targetNames;
  for (const TColumn& c : FColumns) {
    if (!IsPlainColumnName(c.Name)) {
      throw Exception("The column '" + c.Name + "' of table " + FTable +
                       " on the source cannot be named without quotes");
    }
    if (FieldTypeInfo(c.Type).Family == ffBinary) {
      throw Exception("The column " + c.Name + " of table " + FTable +
                       " is binary, which the replay cannot copy");
    }
    sourceNames.push_back(c.Name);
  }
  for (const TColumn& c : targetColumns) targetNames.push_back(c.Name);
  for (const std::string& name : sourceNames) {
    const int index = FindColumn(targetNames, name);
    if (index < 0) {
      throw Exception("The table " + FTable + " on the target has no column " + name);
    }
    FTargetIndex.push_back(index);
  }
  for (const std::string& key : FKeyNames) {
    const int index = FindColumn(sourceNames, key);
    if (index < 0) {
      throw Exception("The key " + key + " of table " + FTable + " is no column of " + FTable +
                       " on the source");
    }
    FSourceKeyIndex.push_back(index);
    FTargetKeyIndex.push_back(FTargetIndex[static_cast<size_t>(index)]);
  }
  for (size_t i = 0; i < FColumns.size(); ++i) {
    if (std::find(FSourceKeyIndex.begin(), FSourceKeyIndex.end(), static_cast<int>(i)) ==
        FSourceKeyIndex.end()) {
      FValueColumns.push_back(static_cast<int>(i));
    }
  }
  FRowsPerInsert =
      std::max<size_t>(1, std::min(kMaxInsertRows, kMaxInsertParams / FColumns.size()));

  int param = 0;
  const std::string select = "SELECT * FROM " + FTable + " WHERE " + KeyCondition(param);
  FSourceSelect.SetDatabaseName(FSource);
  FSourceSelect.SetSQL(select);
  FTargetSelect.SetDatabaseName(FTarget);
  FTargetSelect.SetSQL(select);
  param = 0;
  FTargetDelete.SetDatabaseName(FTarget);
  FTargetDelete.SetSQL("DELETE FROM " + FTable + " WHERE " + KeyCondition(param));
  if (!FValueColumns.empty()) {
    std::string update = "UPDATE " + FTable + " SET ";
    for (size_t i = 0; i < FValueColumns.size(); ++i) {
      update += (i == 0 ? "" : ", ") + FColumns[static_cast<size_t>(FValueColumns[i])].Name +
                " = :v" + std::to_string(i);
    }
    update += " WHERE ";
    for (size_t k = 0; k < FKeyNames.size(); ++k) {
      update += (k == 0 ? "" : " AND ") + FKeyNames[k] + " = :k" + std::to_string(k);
    }
    FTargetUpdate.SetDatabaseName(FTarget);
    FTargetUpdate.SetSQL(update);
  }
  FFullInsert = InsertQuery(FRowsPerInsert);
}

TTableCopy::~TTableCopy() = default;

std::vector<TTableCopy::TColumn> TTableCopy::ReadColumns(const std::string& Database,
                                                         const char* Side) const {
  TQuery query;
  query.SetDatabaseName(Database);
  query.SetSQL("SELECT * FROM " + FTable + " WHERE 1 = 0");
  try {
    query.Open();
  } catch (const Exception& e) {
    throw Exception("The table " + FTable + " cannot be read on the " + Side + ": " + e.Message());
  }
  std::vector<TColumn> columns;
  for (int i = 0; i < query.FieldCount(); ++i) {
    columns.push_back(TColumn{query.Fields(i)->FieldName(), query.Fields(i)->DataType()});
  }
  return columns;
}

std::string TTableCopy::KeyCondition(int& NextParam) const {
  std::string condition;
  if (FKeyNames.size() == 1) {
    condition = FKeyNames[0] + " IN (";
    for (size_t i = 0; i < kKeysPerStatement; ++i) {
      condition += (i == 0 ? ":k" : ", :k") + std::to_string(NextParam++);
    }
    return condition + ")";
  }
  for (size_t i = 0; i < kKeysPerStatement; ++i) {
    condition += i == 0 ? "(" : " OR (";
    for (size_t k = 0; k < FKeyNames.size(); ++k) {
      condition += (k == 0 ? "" : " AND ") + FKeyNames[k] + " = :k" + std::to_string(NextParam++);
    }
    condition += ")";
  }
  return condition;
}

void TTableCopy::BindKeys(TQuery& Query, int FirstParam, const std::vector<TKeyValues>& Keys,
                          size_t From) const {
  TParams& params = Query.Params();
  int param = FirstParam;
  for (size_t i = 0; i < kKeysPerStatement; ++i) {
    const TKeyValues& key = Keys[std::min(From + i, Keys.size() - 1)];
    for (int32_t value : key) params[param++].SetAsInteger(value);
  }
}

std::map<TKeyValues, TTableCopy::TRow> TTableCopy::ReadRows(TQuery& Query,
                                                            const std::vector<TKeyValues>& Keys,
                                                            size_t From,
                                                            const std::vector<int>& KeyIndex) {
  BindKeys(Query, 0, Keys, From);
  Query.Open();
  std::map<TKeyValues, TRow> rows;
  TRow row(static_cast<size_t>(Query.FieldCount()));
  TKeyValues key;
  for (; !Query.Eof(); Query.Next()) {
    for (size_t i = 0; i < row.size(); ++i) row[i] = Query.Fields(static_cast<int>(i))->Value();
    if (KeyOf(row, KeyIndex, key)) rows.emplace(key, row);
  }
  Query.Close();
  return rows;
}

void TTableCopy::Sync(std::vector<TKeyValues> Keys, TCopyCounts& Counts) {
  std::sort(Keys.begin(), Keys.end());
  Keys.erase(std::unique(Keys.begin(), Keys.end()), Keys.end());
  std::vector<TKeyValues> gone;
  std::vector<const TRow*> fresh;
  for (size_t from = 0; from < Keys.size(); from += kKeysPerStatement) {
    const std::map<TKeyValues, TRow> source = ReadRows(FSourceSelect, Keys, from, FSourceKeyIndex);
    const std::map<TKeyValues, TRow> target = ReadRows(FTargetSelect, Keys, from, FTargetKeyIndex);
    gone.clear();
    fresh.clear();
    const size_t end = std::min(from + kKeysPerStatement, Keys.size());
    for (size_t i = from; i < end; ++i) {
      const auto s = source.find(Keys[i]);
      const auto t = target.find(Keys[i]);
      if (s == source.end()) {
        if (t != target.end()) gone.push_back(Keys[i]);
      } else if (t == target.end()) {
        fresh.push_back(&s->second);
      } else {
        for (size_t c = 0; c < FColumns.size(); ++c) {
          if (!SameValue(s->second[c], t->second[static_cast<size_t>(FTargetIndex[c])])) {
            Update(s->second, Keys[i], Counts);
            break;
          }
        }
      }
    }
    if (!gone.empty()) DeleteChunk(gone, 0, Counts);
    if (!fresh.empty()) Insert(fresh, Counts);
  }
}

void TTableCopy::Delete(std::vector<TKeyValues> Keys, TCopyCounts& Counts) {
  std::sort(Keys.begin(), Keys.end());
  Keys.erase(std::unique(Keys.begin(), Keys.end()), Keys.end());
  for (size_t from = 0; from < Keys.size(); from += kKeysPerStatement) {
    DeleteChunk(Keys, from, Counts);
  }
}

void TTableCopy::DeleteChunk(const std::vector<TKeyValues>& Keys, size_t From,
                             TCopyCounts& Counts) {
  BindKeys(FTargetDelete, 0, Keys, From);
  FTargetDelete.ExecSQL();
  Counts.Deleted += FTargetDelete.RowsAffected();
}

void TTableCopy::Update(const TRow& Row, const TKeyValues& Key, TCopyCounts& Counts) {
  if (FValueColumns.empty()) return;  // the row is its key, which matches already
  TParams& params = FTargetUpdate.Params();
  int param = 0;
  for (int column : FValueColumns) {
    const auto c = static_cast<size_t>(column);
    BindValue(params[param++], Row[c], FColumns[c].Type);
  }
  for (int32_t value : Key) params[param++].SetAsInteger(value);
  FTargetUpdate.ExecSQL();
  Counts.Written += FTargetUpdate.RowsAffected();
}

std::unique_ptr<TQuery> TTableCopy::InsertQuery(size_t RowCount) const {
  std::string sql = "INSERT INTO " + FTable + " (";
  for (size_t c = 0; c < FColumns.size(); ++c) sql += (c == 0 ? "" : ", ") + FColumns[c].Name;
  sql += ") VALUES ";
  int param = 0;
  for (size_t r = 0; r < RowCount; ++r) {
    sql += r == 0 ? "(" : ", (";
    for (size_t c = 0; c < FColumns.size(); ++c) {
      sql += (c == 0 ? ":v" : ", :v") + std::to_string(param++);
    }
    sql += ")";
  }
  auto query = std::make_unique<TQuery>();
  query->SetDatabaseName(FTarget);
  query->SetSQL(sql);
  return query;
}

void TTableCopy::Insert(const std::vector<const TRow*>& Rows, TCopyCounts& Counts) {
  for (size_t from = 0; from < Rows.size(); from += FRowsPerInsert) {
    const size_t count = std::min(FRowsPerInsert, Rows.size() - from);
    // A shorter last group has a text of its own; the connection keeps it prepared for reuse.
    std::unique_ptr<TQuery> partial = count == FRowsPerInsert ? nullptr : InsertQuery(count);
    TQuery& query = partial ? *partial : *FFullInsert;
    TParams& params = query.Params();
    int param = 0;
    for (size_t r = from; r < from + count; ++r) {
      for (size_t c = 0; c < FColumns.size(); ++c) {
        BindValue(params[param++], (*Rows[r])[c], FColumns[c].Type);
      }
    }
    query.ExecSQL();
    Counts.Written += query.RowsAffected();
  }
}

}  // namespace norvale
