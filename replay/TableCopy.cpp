// Copying rows by key from the source to the target.
#include "replay/TableCopy.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "changelog/LogReader.h"
#include "platform/Text.h"
#include "replay/ValueMapping.h"

namespace norvale {
namespace {

// Keys read, written or deleted by one statement. A shorter last group repeats its last key,
// so that every statement of a kind has one text and is prepared once.
constexpr size_t kKeysPerStatement = 64;
// Rows of one multi-row INSERT: at most this many, and at most this many parameters.
constexpr size_t kMaxInsertRows = 64;
// Sets how many rows one INSERT holds, through FRowsPerInsert = min(64, 960 / columns). With 7
// columns that is 960 / 7 = 137, capped to 64 rows; with 40 columns it is 24 rows of 960
// parameters.
constexpr size_t kMaxInsertParams = 960;

// Gives the index of the first column whose name SameText matches, or -1 when none does. The
// constructor treats -1 as a missing column and raises.
int FindColumn(const std::vector<TStoredColumn>& Columns, const std::string& Name) {
  for (size_t i = 0; i < Columns.size(); ++i) {
    if (SameText(Columns[i].Name, Name)) return static_cast<int>(i);
  }
  return -1;
}

// A key field's value as read back: an integer however the engine gives it.
std::optional<int32_t> KeyValueOf(const TStoredValue& Value) {
  int64_t number = 0;
  if (Value.Class == scInteger) {
    number = Value.Integer;
  } else if (Value.Class == scText) {
    const char* end = Value.Bytes.data() + Value.Bytes.size();
    // from_chars must consume the whole text, so "12" gives 12, while " 12", "12a" or "" give no
    // key.
    auto [stop, error] = std::from_chars(Value.Bytes.data(), end, number);
    if (error != std::errc() || stop != end) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // A value outside int32 is no key of this kind, so ReadRows skips its row instead of truncating
  // it.
  if (number < INT32_MIN || number > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(number);
}

// Whether a column's values may arrive changed on the target: between engines always, within
// one engine when the two columns are declared differently (another affinity on SQLite,
// another type or length on PostgreSQL).
bool NeedsCheck(const TCopySide& Source, const TCopySide& Target, const TStoredColumn& From,
                const TStoredColumn& To) {
  // Across engines every column is checked. Within one engine, only a differing declaration or
  // type can make the target hold a value otherwise.
  if (Source.Engine != Target.Engine) return true;
  if (Source.Engine == ekSqlite) return !SameText(From.Declared, To.Declared);
  return From.TypeOid != To.TypeOid || From.TypeModifier != To.TypeModifier;
}

// Whether a side's value of a column is a number's text, shown without quotes.
bool NumericOn(const TCopySide& Side, const TStoredColumn& Column) {
  // Only a PostgreSQL side has type oids to judge by, so a SQLite side always shows values quoted.
  if (Side.Engine != ekPostgres) return false;
  const TNormalKind kind = NormalKindOf(Column.TypeOid);
  return kind == nkNumber || kind == nkBoolean;
}

}  // namespace

TTableCopy::TTableCopy(TCopySide Source, TCopySide Target, std::string Table,
                       std::vector<std::string> KeyNames)
    : FSource(std::move(Source)),
      FTarget(std::move(Target)),
      FTable(std::move(Table)),
      FKeyNames(std::move(KeyNames)) {
  // Both sides are read before any check, so an unreadable table fails with its own message first.
  const std::vector<TStoredColumn> sourceColumns = ReadColumns(FSource, "source");
  const std::vector<TStoredColumn> targetColumns = ReadColumns(FTarget, "target");
  // FColumns follows the source's columns one to one and in their order. Columns only the target
  // has are never named, so the target fills them itself on insert.
  for (const TStoredColumn& s : sourceColumns) {
    if (!IsPlainColumnName(s.Name)) {
      throw Exception("The column '" + s.Name + "' of table " + FTable +
                      " on the source cannot be named without quotes");
    }
    const int index = FindColumn(targetColumns, s.Name);
    if (index < 0)
      throw Exception("The table " + FTable + " on the target has no column " + s.Name);
    TColumn column;
    column.Name = s.Name;
    column.Source = s;
    column.Target = targetColumns[static_cast<size_t>(index)];
    // The rule is chosen by the PostgreSQL side's type. When both sides are SQLite, the target's
    // TypeOid is passed.
    const uint32_t postgresType =
        FSource.Engine == ekPostgres ? column.Source.TypeOid : column.Target.TypeOid;
    column.Rule = RuleFor(FSource.Engine, FTarget.Engine, postgresType);
    column.Checked = NeedsCheck(FSource, FTarget, column.Source, column.Target);
    // One checked column is enough for Sync to read back every written chunk.
    FCheckWrites = FCheckWrites || column.Checked;
    FColumns.push_back(std::move(column));
  }
  for (const std::string& key : FKeyNames) {
    // The index is sought among the source's columns. It is also the index into FColumns and into
    // each row that ReadRows builds, because FColumns mirrors those columns.
    const int index = FindColumn(sourceColumns, key);
    if (index < 0) {
      throw Exception("The key " + key + " of table " + FTable + " is no column of " + FTable +
                      " on the source");
    }
    FKeyIndex.push_back(static_cast<size_t>(index));
  }
  for (size_t i = 0; i < FColumns.size(); ++i) {
    if (std::find(FKeyIndex.begin(), FKeyIndex.end(), i) == FKeyIndex.end()) {
      FValueColumns.push_back(i);
    }
  }
  // When the columns exceed 960, the division gives 0 and max keeps one row per INSERT.
  FRowsPerInsert =
      std::max<size_t>(1, std::min(kMaxInsertRows, kMaxInsertParams / FColumns.size()));

  std::string columns;
  for (const TColumn& c : FColumns) columns += (columns.empty() ? "" : ", ") + c.Name;
  int param = 0;
  // Both selects share one text, since the target holds every source column under the same name.
  // Each row therefore comes back with columns in FColumns order on either side.
  const std::string select =
      "SELECT " + columns + " FROM " + FTable + " WHERE " + KeyCondition(param);
  FSourceSelect.SetDatabaseName(FSource.Database);
  FSourceSelect.SetSQL(select);
  FTargetSelect.SetDatabaseName(FTarget.Database);
  FTargetSelect.SetSQL(select);
  // Numbering restarts, so the DELETE's parameters are :k0 onward, as BindKeys assumes from
  // FirstParam 0.
  param = 0;
  FTargetDelete.SetDatabaseName(FTarget.Database);
  FTargetDelete.SetSQL("DELETE FROM " + FTable + " WHERE " + KeyCondition(param));
  // Without value columns no UPDATE is prepared, and Update returns before touching FTargetUpdate.
  if (!FValueColumns.empty()) {
    std::string update = "UPDATE " + FTable + " SET ";
    for (size_t i = 0; i < FValueColumns.size(); ++i) {
      update +=
          (i == 0 ? "" : ", ") + FColumns[FValueColumns[i]].Name + " = :v" + std::to_string(i);
    }
    update += " WHERE ";
    // The value parameters :v0… come first and the key parameters :k0… after them. Update binds
    // them in that same order.
    for (size_t k = 0; k < FKeyNames.size(); ++k) {
      update += (k == 0 ? "" : " AND ") + FKeyNames[k] + " = :k" + std::to_string(k);
    }
    FTargetUpdate.SetDatabaseName(FTarget.Database);
    FTargetUpdate.SetSQL(update);
  }
  // The full-size INSERT is built once and reused for every full group of rows.
  FFullInsert = InsertQuery(FRowsPerInsert);
}

TTableCopy::~TTableCopy() = default;

std::vector<TStoredColumn> TTableCopy::ReadColumns(const TCopySide& Side, const char* Name) const {
  TStoredQuery query;
  query.SetDatabaseName(Side.Database);
  // The condition matches no row, so the statement yields only the column descriptions.
  query.SetSQL("SELECT * FROM " + FTable + " WHERE 1 = 0");
  try {
    query.Execute();
  } catch (const Exception& e) {
    throw Exception("The table " + FTable + " cannot be read on the " + Name + ": " + e.Message());
  }
  std::vector<TStoredColumn> columns;
  for (int i = 0; i < query.ColumnCount(); ++i) columns.push_back(query.Column(i));
  return columns;
}

// A single key ID gives "ID IN (:k0, …, :k63)". Keys A and B give "(A = :k0 AND B = :k1) OR … (A =
// :k126 AND B = :k127)". Each call advances NextParam by 64 times the number of keys.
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

std::string TTableCopy::KeyText(const TKeyValues& Key) const {
  std::string text;
  // Stops at the shorter of the names and the values, so a short key shows only its first fields.
  for (size_t k = 0; k < FKeyNames.size() && k < Key.size(); ++k) {
    text += (k == 0 ? "" : ", ") + FKeyNames[k] + "=" + std::to_string(Key[k]);
  }
  return text;
}

std::string TTableCopy::Refusal(size_t Column, const TKeyValues& Key, const TStoredValue& Value,
                                const std::string& Why) const {
  const TColumn& column = FColumns[Column];
  return "The value " + ShowValue(Value, NumericOn(FSource, column.Source)) + " of column " +
         column.Name + " of table " + FTable + " (key " + KeyText(Key) +
         ") cannot be held by the target: " + Why;
}

// Every statement takes exactly 64 keys, so a short chunk repeats its last key. With 70 keys and
// From 64, places 0–5 take Keys[64..69] and places 6–63 all take Keys[69]. Keys must not be empty.
void TTableCopy::BindKeys(TStoredQuery& Query, int FirstParam, const std::vector<TKeyValues>& Keys,
                          size_t From) const {
  int param = FirstParam;
  for (size_t i = 0; i < kKeysPerStatement; ++i) {
    const TKeyValues& key = Keys[std::min(From + i, Keys.size() - 1)];
    for (int32_t value : key) Query.Param(param++) = TStoredValue::OfInteger(value);
  }
}

std::map<TKeyValues, TTableCopy::TRow> TTableCopy::ReadRows(TStoredQuery& Query,
                                                            const std::vector<TKeyValues>& Keys,
                                                            size_t From) {
  // Repeated padding keys match the same rows, and the map keeps one entry per key.
  BindKeys(Query, 0, Keys, From);
  Query.Execute();
  std::map<TKeyValues, TRow> rows;
  TKeyValues key;
  while (Query.Next()) {
    key.clear();
    for (size_t index : FKeyIndex) {
      const std::optional<int32_t> value = KeyValueOf(Query.Value(static_cast<int>(index)));
      // A key field that is not an integer leaves the key short, so the whole row is skipped.
      if (!value) break;
      key.push_back(*value);
    }
    if (key.size() != FKeyIndex.size()) continue;  // no key of the log's kind
    TRow& row = rows[key];
    // Columns are taken by position, which matches FColumns because the select names them in that
    // order.
    row.resize(FColumns.size());
    for (size_t i = 0; i < row.size(); ++i) row[i] = Query.Value(static_cast<int>(i));
  }
  return rows;
}

TStoredValue TTableCopy::ForTarget(const TStoredValue& Value, size_t Column,
                                   const TKeyValues& Key) const {
  const TColumn& column = FColumns[Column];
  TStoredValue mapped;
  std::string why;
  // MapValue passes a value unchanged within one engine. Between engines it may refuse with a
  // reason, which becomes the TValueRefused message.
  if (!MapValue(Value, FSource.Engine, column.Source, FTarget.Engine, column.Target, mapped, why)) {
    throw TValueRefused(Refusal(Column, Key, Value, why));
  }
  return mapped;
}

void TTableCopy::Sync(std::vector<TKeyValues> Keys, TCopyCounts& Counts) {
  // Sorting and removing duplicates makes the chunks disjoint, so each key is compared and written
  // once.
  std::sort(Keys.begin(), Keys.end());
  Keys.erase(std::unique(Keys.begin(), Keys.end()), Keys.end());
  std::vector<TKeyValues> gone, written;
  std::vector<std::pair<TKeyValues, const TRow*>> fresh;
  // Each chunk is read from both sides before anything of it is written.
  for (size_t from = 0; from < Keys.size(); from += kKeysPerStatement) {
    const std::map<TKeyValues, TRow> source = ReadRows(FSourceSelect, Keys, from);
    const std::map<TKeyValues, TRow> target = ReadRows(FTargetSelect, Keys, from);
    gone.clear();
    fresh.clear();
    written.clear();
    const size_t end = std::min(from + kKeysPerStatement, Keys.size());
    for (size_t i = from; i < end; ++i) {
      const auto s = source.find(Keys[i]);
      const auto t = target.find(Keys[i]);
      if (s == source.end()) {
        if (t != target.end()) gone.push_back(Keys[i]);
      } else if (t == target.end()) {
        // The pointer refers into this chunk's source map. Insert uses it before that map is
        // destroyed at the end of the iteration.
        fresh.emplace_back(Keys[i], &s->second);
        written.push_back(Keys[i]);
      } else {
        for (size_t c = 0; c < FColumns.size(); ++c) {
          // The first differing column writes every value column of the row, then stops comparing.
          if (!SameValue(s->second[c], t->second[c], FColumns[c].Rule)) {
            Update(s->second, Keys[i], Counts);
            written.push_back(Keys[i]);
            break;
          }
        }
      }
    }
    // Deletes and inserts of the chunk run after all its updates, and the read-back comes last.
    // The read-back thereby sees every write of the chunk.
    if (!gone.empty()) DeleteChunk(gone, 0, Counts);
    if (!fresh.empty()) Insert(fresh, Counts);
    if (FCheckWrites && !written.empty()) CheckWritten(source, written);
  }
}

// Reads back the rows just written and compares the columns that the target may have taken
// otherwise than they were given: a value the target holds as another is refused.
void TTableCopy::CheckWritten(const std::map<TKeyValues, TRow>& Source,
                              const std::vector<TKeyValues>& Keys) {
  // The written keys number at most 64, so one padded select reads them all.
  const std::map<TKeyValues, TRow> target = ReadRows(FTargetSelect, Keys, 0);
  for (const TKeyValues& key : Keys) {
    // at() does not fail, since every written key was found in this chunk's source rows.
    const TRow& row = Source.at(key);
    const auto held = target.find(key);
    if (held == target.end()) {
      throw TValueRefused("The row of key " + KeyText(key) + " of table " + FTable +
                          " was written to the target but cannot be read back by its key");
    }
    for (size_t c = 0; c < FColumns.size(); ++c) {
      const TColumn& column = FColumns[c];
      if (column.Checked && !SameValue(row[c], held->second[c], column.Rule)) {
        throw TValueRefused(
            Refusal(c, key, row[c],
                    "it holds " + ShowValue(held->second[c], NumericOn(FTarget, column.Target)) +
                        " instead" +
                        (FTarget.Engine == ekSqlite
                             ? " (in a column declared '" + column.Target.Declared + "')"
                             : std::string())));
      }
    }
  }
}

// Deduplicates and chunks like Sync, but deletes without reading either side.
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
  FTargetDelete.Execute();
  // A padded key repeats an earlier one, whose row is already gone, so RowsAffected counts each
  // row once.
  Counts.Deleted += FTargetDelete.RowsAffected();
}

void TTableCopy::Update(const TRow& Row, const TKeyValues& Key, TCopyCounts& Counts) {
  if (FValueColumns.empty()) return;  // the row is its key, which matches already
  int param = 0;
  for (size_t column : FValueColumns) {
    FTargetUpdate.Param(param++) = ForTarget(Row[column], column, Key);
  }
  // Key values are bound as integers after the value parameters, matching the UPDATE's :k0…
  // placement.
  for (int32_t value : Key) FTargetUpdate.Param(param++) = TStoredValue::OfInteger(value);
  FTargetUpdate.Execute();
  Counts.Written += FTargetUpdate.RowsAffected();
}

std::unique_ptr<TStoredQuery> TTableCopy::InsertQuery(size_t RowCount) const {
  std::string sql = "INSERT INTO " + FTable + " (";
  for (size_t c = 0; c < FColumns.size(); ++c) sql += (c == 0 ? "" : ", ") + FColumns[c].Name;
  sql += ") VALUES ";
  int param = 0;
  // Parameters are numbered across rows: 3 columns and 2 rows give :v0–:v2 for the first row and
  // :v3–:v5 for the second.
  for (size_t r = 0; r < RowCount; ++r) {
    sql += r == 0 ? "(" : ", (";
    for (size_t c = 0; c < FColumns.size(); ++c) {
      sql += (c == 0 ? ":v" : ", :v") + std::to_string(param++);
    }
    sql += ")";
  }
  auto query = std::make_unique<TStoredQuery>();
  query->SetDatabaseName(FTarget.Database);
  query->SetSQL(sql);
  return query;
}

void TTableCopy::Insert(const std::vector<std::pair<TKeyValues, const TRow*>>& Rows,
                        TCopyCounts& Counts) {
  // For 150 rows and FRowsPerInsert 64, the groups hold 64, 64 and 22 rows. Only the last builds
  // its own statement.
  for (size_t from = 0; from < Rows.size(); from += FRowsPerInsert) {
    const size_t count = std::min(FRowsPerInsert, Rows.size() - from);
    // A shorter last group has a text of its own; the connection keeps it prepared for reuse.
    std::unique_ptr<TStoredQuery> partial = count == FRowsPerInsert ? nullptr : InsertQuery(count);
    TStoredQuery& query = partial ? *partial : *FFullInsert;
    int param = 0;
    for (size_t r = from; r < from + count; ++r) {
      const auto& [key, row] = Rows[r];
      for (size_t c = 0; c < FColumns.size(); ++c) {
        query.Param(param++) = ForTarget((*row)[c], c, key);
      }
    }
    query.Execute();
    Counts.Written += query.RowsAffected();
  }
}

void TTableCopy::Diagnose(const TKeyValues& Key) {
  // The row is read afresh from the source. A key whose row has since disappeared leaves nothing
  // to diagnose.
  if (FTarget.Engine != ekPostgres) return;  // SQLite takes any value into any column
  const std::map<TKeyValues, TRow> source = ReadRows(FSourceSelect, {Key}, 0);
  const auto row = source.find(Key);
  if (row == source.end()) return;
  for (size_t c = 0; c < FColumns.size(); ++c) {
    TColumn& column = FColumns[c];
    const TStoredValue value = ForTarget(row->second[c], c, Key);
    // NULL is skipped, since a cast of NULL to any type succeeds.
    if (value.Class == scNull) continue;
    // The type's name is asked of the server once per column and cached in TargetType. A missing
    // name makes the column be skipped.
    if (column.TargetType.empty()) {
      TStoredQuery type;
      type.SetDatabaseName(FTarget.Database);
      type.SetSQL("SELECT format_type(:o, :m)");
      type.Param(0) = TStoredValue::OfInteger(column.Target.TypeOid);
      // A negative modifier means the type has none, and format_type is given NULL for it.
      type.Param(1) = column.Target.TypeModifier < 0
                          ? TStoredValue::Null()
                          : TStoredValue::OfInteger(column.Target.TypeModifier);
      type.Execute();
      if (!type.Next() || type.Value(0).Class != scText) continue;
      column.TargetType = type.Value(0).Bytes;
    }
    // The value read as the column's type; an explicit cast cuts a text to a character
    // type's length silently, so that length is compared apart.
    TStoredQuery cast;
    cast.SetDatabaseName(FTarget.Database);
    std::string sql = "SELECT CAST(:v AS " + column.TargetType + ")";
    const std::string& type = column.TargetType;
    const size_t open = type.find('(');
    const std::string base = type.substr(0, open);
    // For "character varying(5)" the base is "character varying" and the length is "5". The select
    // then also yields whether char_length of the text is at most 5.
    if (open != std::string::npos && (base == "character varying" || base == "character")) {
      const std::string length = type.substr(open + 1, type.find(')') - open - 1);
      // For character, trailing spaces are trimmed before counting.
      const char* text = base == "character" ? "rtrim(CAST(:t AS text))" : "CAST(:t AS text)";
      sql = "SELECT CAST(:v AS " + type + "), char_length(" + text + ") <= " + length;
    }
    cast.SetSQL(sql);
    // Every parameter, :v and the :t of a length check alike, takes the same mapped value.
    for (int p = 0; p < cast.ParamCount(); ++p) cast.Param(p) = value;
    try {
      cast.Execute();
    } catch (const Exception& e) {
      throw TValueRefused(
          Refusal(c, Key, row->second[c], "the column is of type " + type + ": " + e.Message()));
    }
    // "f" in the second column means the text is longer than the type's length. The cast alone
    // would have cut it silently.
    if (cast.Next() && cast.ColumnCount() == 2 && cast.Value(1).Bytes == "f") {
      throw TValueRefused(Refusal(c, Key, row->second[c],
                                  "it is longer than the column's type, " + type + ", holds"));
    }
  }
}

}  // namespace norvale
