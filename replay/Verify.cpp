// Comparing the tables of two databases row by row.
#include "replay/Verify.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

#include "db/StoredQuery.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace norvale {
namespace {

using TRow = std::vector<TStoredValue>;
using TKey = std::vector<int64_t>;

// Oids of the PostgreSQL types whose order is the order of their integer values.
constexpr uint32_t kIntegerOrderedTypes[] = {20, 21, 23, 26,
                                             1700};  // int8, int2, int4, oid, numeric

// WHERE 1 = 0 returns no rows but still yields the column list. A failure is thrown again with the
// table and the side named.
std::vector<TStoredColumn> Describe(const TCopySide& Side, const std::string& Table,
                                    const char* Name) {
  TStoredQuery query;
  query.SetDatabaseName(Side.Database);
  query.SetSQL("SELECT * FROM " + Table + " WHERE 1 = 0");
  try {
    query.Execute();
  } catch (const Exception& e) {
    throw Exception("The table " + Table + " cannot be read on the " + Name + ": " + e.Message());
  }
  std::vector<TStoredColumn> columns;
  for (int i = 0; i < query.ColumnCount(); ++i) columns.push_back(query.Column(i));
  return columns;
}

// The index of the first column whose name matches by SameText, or -1.
int FindColumn(const std::vector<TStoredColumn>& Columns, const std::string& Name) {
  for (size_t i = 0; i < Columns.size(); ++i) {
    if (SameText(Columns[i].Name, Name)) return static_cast<int>(i);
  }
  return -1;
}

// A key field's value as an integer, however the engine gives it.
std::optional<int64_t> IntegerOf(const TStoredValue& Value) {
  // An integer is taken as it is. A text is read in full by from_chars: "-5" is read, but "+5", "
  // 5", "5.0" and numbers beyond int64 are not, and any other class is no key.
  if (Value.Class == scInteger) return Value.Integer;
  if (Value.Class != scText) return std::nullopt;
  int64_t number = 0;
  const char* end = Value.Bytes.data() + Value.Bytes.size();
  auto [stop, error] = std::from_chars(Value.Bytes.data(), end, number);
  if (error != std::errc() || stop != end) return std::nullopt;
  return number;
}

// What the comparison knows of one column: its name, how its values compare, and whether each
// side gives it as a number's text (shown without quotes).
struct TColumnPlan {
  std::string Name;
  TValueRule Rule;
  bool SourceNumeric = false;
  bool TargetNumeric = false;
};

// Only a PostgreSQL side gives its numbers and booleans unquoted; a SQLite value is shown by its
// own class.
bool Numeric(const TCopySide& Side, const TStoredColumn& Column) {
  if (Side.Engine != ekPostgres) return false;
  const TNormalKind kind = NormalKindOf(Column.TypeOid);
  return kind == nkNumber || kind == nkBoolean;
}

// The rows of one side of a table in the order of its key, read a slice at a time: each slice
// starts at the last key of the one before ("WHERE key >= last"), so that a key held by two
// rows shows even where a slice ends between them.
class TKeyOrderReader {
 public:
  TKeyOrderReader(const TCopySide& Side, const char* SideName, const std::string& Table,
                  const std::string& Columns, const std::vector<std::string>& KeyNames,
                  std::vector<size_t> KeyIndex, const std::function<bool()>& Interrupted)
      : FSideName(SideName),
        FTable(Table),
        FKeyNames(KeyNames),
        FKeyIndex(std::move(KeyIndex)),
        FInterrupted(Interrupted) {
    // With keys a and b the later query reads WHERE (a, b) >= (:k0, :k1) ORDER BY a, b LIMIT n.
    // The row comparison orders lexicographically, as ORDER BY does and as TKey's operator< does.
    // With one key the parentheses are left out.
    std::string order, tuple, last;
    for (size_t k = 0; k < KeyNames.size(); ++k) {
      order += (k == 0 ? "" : ", ") + KeyNames[k];
      last += (k == 0 ? ":k" : ", :k") + std::to_string(k);
    }
    if (KeyNames.size() > 1) {
      tuple = "(" + order + ")";
      last = "(" + last + ")";
    } else {
      tuple = order;
    }
    const std::string select = "SELECT " + Columns + " FROM " + Table;
    const std::string limit = " ORDER BY " + order + " LIMIT " + std::to_string(kVerifySliceRows);
    FFirst.SetDatabaseName(Side.Database);
    FFirst.SetSQL(select + limit);
    FLater.SetDatabaseName(Side.Database);
    FLater.SetSQL(select + " WHERE " + tuple + " >= " + last + limit);
  }

  // Moves to the next row; false after the last. Duplicate() tells when its key is the one
  // of the row before.
  bool Next() {
    // Once a short slice has run out, Next stays false and runs no further query.
    if (FEnd) return false;
    for (;;) {
      if (FQuery != nullptr && FQuery->Next()) {
        ++FInSlice;
        TKey key = KeyOf(*FQuery);
        // A slice after the first starts with the row it starts at, which was compared.
        if (FInSlice == 1 && FQuery == &FLater && key == FKey) continue;
        // A second row with the same key sets FDuplicate. When a slice ended between two rows of
        // key K, the next slice returns both rows, skips the first as already seen and flags the
        // second.
        FDuplicate = FHaveKey && key == FKey;
        FKey = std::move(key);
        FHaveKey = true;
        FRow.resize(static_cast<size_t>(FQuery->ColumnCount()));
        for (size_t i = 0; i < FRow.size(); ++i) FRow[i] = FQuery->Value(static_cast<int>(i));
        return true;
      }
      // A slice with fewer rows than kVerifySliceRows was the last one; a full slice may be
      // followed by more, so another is read from the last key. If the table ends exactly at a
      // slice's end, the next slice holds only the repeated last row, which is skipped, and its
      // count of 1 ends the reading.
      if (FQuery != nullptr && FInSlice < kVerifySliceRows) {
        FEnd = true;
        return false;
      }
      ReadSlice();
    }
  }

  const TRow& Row() const { return FRow; }
  const TKey& Key() const { return FKey; }
  bool Duplicate() const { return FDuplicate; }

 private:
  void ReadSlice() {
    // Interruption is checked before each slice, so a long table can stop between slices.
    if (FInterrupted && FInterrupted()) {
      throw TInterrupted("the check stopped while comparing the table " + FTable);
    }
    if (FQuery == nullptr) {
      FQuery = &FFirst;
    } else {
      FQuery = &FLater;
      // The last key is bound as integers to :k0, :k1 and so on, in key order.
      for (size_t k = 0; k < FKey.size(); ++k) {
        FLater.Param(static_cast<int>(k)) = TStoredValue::OfInteger(FKey[k]);
      }
    }
    FQuery->Execute();
    FInSlice = 0;
  }

  TKey KeyOf(const TStoredQuery& Query) const {
    TKey key;
    for (size_t k = 0; k < FKeyIndex.size(); ++k) {
      const TStoredValue& value = Query.Value(static_cast<int>(FKeyIndex[k]));
      const std::optional<int64_t> number = IntegerOf(value);
      if (!number) {
        // Rows are merged by comparing int64 keys, so a key value that is no integer stops the
        // check, and the message shows the value.
        throw Exception("The key column " + FKeyNames[k] + " of table " + FTable + " holds " +
                        ShowValue(value) + " on the " + FSideName +
                        ", which is no integer: the check reads rows in the order of their key");
      }
      key.push_back(*number);
    }
    return key;
  }

  const char* FSideName;
  std::string FTable;
  std::vector<std::string> FKeyNames;
  std::vector<size_t> FKeyIndex;
  // Refers to the caller's function, which must outlive the reader.
  const std::function<bool()>& FInterrupted;
  TStoredQuery FFirst;
  TStoredQuery FLater;
  TStoredQuery* FQuery = nullptr;  // the query of the current slice
  int FInSlice = 0;                // rows taken from the current slice
  bool FEnd = false;
  TRow FRow;
  // The current row's key, and after a full slice the key that the next slice starts from;
  // FHaveKey is false only before the first row.
  TKey FKey;
  bool FHaveKey = false;
  bool FDuplicate = false;
};

std::string KeyText(const std::vector<std::string>& KeyNames, const TKey& Key) {
  std::string text;
  for (size_t k = 0; k < KeyNames.size(); ++k) {
    text += (k == 0 ? "" : ", ") + KeyNames[k] + "=" + std::to_string(Key[k]);
  }
  return text;
}

// The first column in which two rows of one key differ, as a message; empty when none.
std::string RowDifference(const std::vector<TColumnPlan>& Columns, const TRow& Source,
                          const TRow& Target) {
  // Both rows come from one column list, so index c is the same column on each side; only the
  // first difference is reported.
  for (size_t c = 0; c < Columns.size(); ++c) {
    const TColumnPlan& column = Columns[c];
    if (!SameValue(Source[c], Target[c], column.Rule)) {
      return "column " + column.Name + " is " + ShowValue(Source[c], column.SourceNumeric) +
             " on the source, " + ShowValue(Target[c], column.TargetNumeric) + " on the target";
    }
  }
  return {};
}

std::string CompareByKey(const TCopySide& Source, const TCopySide& Target,
                         const TTableToCompare& Table, const std::string& Columns,
                         const std::vector<TColumnPlan>& Plans, std::vector<size_t> KeyIndex,
                         const std::function<bool()>& Interrupted, int64_t& Rows) {
  TKeyOrderReader source(Source, "source", Table.Name, Columns, Table.KeyNames, KeyIndex,
                         Interrupted);
  TKeyOrderReader target(Target, "target", Table.Name, Columns, Table.KeyNames, KeyIndex,
                         Interrupted);
  // The two key-ordered streams are merged: rows with equal keys are compared, and a key found on
  // one side only is reported at once.
  bool s = source.Next(), t = target.Next();
  while (s || t) {
    // A repeated key on either side stops the check before any keys are matched.
    for (auto [reader, name, more] : {std::tuple{&source, "source", s}, {&target, "target", t}}) {
      if (more && reader->Duplicate()) {
        return "key " + KeyText(Table.KeyNames, reader->Key()) + ": more than one row on the " +
               name;
      }
    }
    // When one side has run out, every key left on the other side is missing from it: with the
    // source done, relation 1 reports the target's key.
    const int relation = !s                            ? 1
                         : !t                          ? -1
                         : source.Key() < target.Key() ? -1
                         : target.Key() < source.Key() ? 1
                                                       : 0;
    if (relation < 0)
      return "key " + KeyText(Table.KeyNames, source.Key()) + ": missing on the target";
    if (relation > 0)
      return "key " + KeyText(Table.KeyNames, target.Key()) + ": missing on the source";
    const std::string difference = RowDifference(Plans, source.Row(), target.Row());
    if (!difference.empty())
      return "key " + KeyText(Table.KeyNames, source.Key()) + ": " + difference;
    // Rows counts only rows that are equal on both sides, and adds to the caller's running total.
    ++Rows;
    s = source.Next();
    t = target.Next();
  }
  return {};
}

// A row as bytes that are equal exactly when the rows are equal by the columns' rules.
std::string RowSignature(const std::vector<TColumnPlan>& Plans, const TRow& Row) {
  std::string signature;
  for (size_t c = 0; c < Row.size(); ++c) {
    std::string form;
    const TStoredValue& value = Row[c];
    if (Plans[c].Rule.CrossEngine) {
      form = NormalForm(value, Plans[c].Rule.Kind);
    } else {
      // Within one engine the form is the class as one character, then the integer's decimal text
      // or the float's raw bits, then the bytes; 0.0 and -0.0 differ here as in SameStored.
      form = static_cast<char>('0' + value.Class);
      if (value.Class == scInteger) form += std::to_string(value.Integer);
      if (value.Class == scFloat)
        form.append(reinterpret_cast<const char*>(&value.Float), sizeof(double));
      form += value.Bytes;
    }
    // Each field is prefixed by its length so that field bounds cannot shift: texts "ab","c" give
    // "3:tab2:tc" and "a","bc" give "2:ta3:tbc".
    signature += std::to_string(form.size()) + ":" + form;
  }
  return signature;
}

// A table without a known key: its rows, whole, as a sorted list on each side. Such a table is
// held in memory.
std::string CompareWholeRows(const TCopySide& Source, const TCopySide& Target,
                             const TTableToCompare& Table, const std::string& Columns,
                             const std::vector<TColumnPlan>& Plans, int64_t& Rows) {
  // Each side is read whole, without ORDER BY, and sorted by signature so that the two lists can
  // be walked in step.
  auto read = [&](const TCopySide& Side) {
    TStoredQuery query;
    query.SetDatabaseName(Side.Database);
    query.SetSQL("SELECT " + Columns + " FROM " + Table.Name);
    query.Execute();
    std::vector<std::pair<std::string, TRow>> rows;
    while (query.Next()) {
      TRow row(static_cast<size_t>(query.ColumnCount()));
      for (size_t i = 0; i < row.size(); ++i) row[i] = query.Value(static_cast<int>(i));
      rows.emplace_back(RowSignature(Plans, row), std::move(row));
    }
    std::sort(rows.begin(), rows.end(),
              [](const auto& A, const auto& B) { return A.first < B.first; });
    return rows;
  };
  const auto source = read(Source);
  const auto target = read(Target);
  auto show = [&](const TRow& Row, bool OnSource) {
    std::string text;
    for (size_t c = 0; c < Row.size(); ++c) {
      text += (c == 0 ? "" : ", ") + Plans[c].Name + "=" +
              ShowValue(Row[c], OnSource ? Plans[c].SourceNumeric : Plans[c].TargetNumeric);
    }
    return text;
  };
  // In the sorted lists, the first index where the signatures differ holds the smaller one, which
  // the other side lacks. Source [A, B] against target [A, C], with B before C, stops at 1 with B
  // missing on the target. Repeats count, so [A, A] against [A] reports A missing on the target.
  for (size_t i = 0; i < source.size() || i < target.size(); ++i) {
    if (i == target.size() || (i < source.size() && source[i].first < target[i].first)) {
      return "row " + show(source[i].second, true) + ": missing on the target";
    }
    // Reached when the target's signature is the smaller one or the source has run out.
    if (i == source.size() || target[i].first < source[i].first) {
      return "row " + show(target[i].second, false) + ": missing on the source";
    }
    ++Rows;
  }
  return {};
}

}  // namespace

TVerifyResult CompareTables(const TCopySide& Source, const TCopySide& Target,
                            const std::vector<TTableToCompare>& Tables,
                            const std::function<bool()>& Interrupted) {
  TVerifyResult result;
  for (const TTableToCompare& table : Tables) {
    const std::vector<TStoredColumn> source = Describe(Source, table.Name, "source");
    const std::vector<TStoredColumn> target = Describe(Target, table.Name, "target");
    // Every target column must be on the source, and below every source column must be on the
    // target, so both sides select the same set in the source's order.
    for (const TStoredColumn& column : target) {
      if (FindColumn(source, column.Name) < 0) {
        throw Exception("The table " + table.Name + " has the column " + column.Name +
                        " on the target only");
      }
    }
    std::vector<TColumnPlan> plans;
    std::string columns;
    for (const TStoredColumn& column : source) {
      const int index = FindColumn(target, column.Name);
      if (index < 0) {
        throw Exception("The table " + table.Name + " has the column " + column.Name +
                        " on the source only");
      }
      const TStoredColumn& other = target[static_cast<size_t>(index)];
      // The oid of the PostgreSQL side's column; when both sides share an engine, RuleFor does not
      // use it.
      const uint32_t postgresType = Source.Engine == ekPostgres ? column.TypeOid : other.TypeOid;
      plans.push_back({column.Name, RuleFor(Source.Engine, Target.Engine, postgresType),
                       Numeric(Source, column), Numeric(Target, other)});
      columns += (columns.empty() ? "" : ", ") + column.Name;
    }
    std::vector<size_t> keyIndex;
    for (const std::string& key : table.KeyNames) {
      const int index = FindColumn(source, key);
      if (index < 0) {
        throw Exception("The key " + key + " of table " + table.Name + " is no column of it");
      }
      for (const auto& [side, columnsOf, name] :
           {std::tuple{&Source, &source, "source"}, std::tuple{&Target, &target, "target"}}) {
        // The checks above make every source column a column of the target as well, so FindColumn
        // never returns -1 here.
        const TStoredColumn& column =
            (*columnsOf)[static_cast<size_t>(FindColumn(*columnsOf, key))];
        // A PostgreSQL key must sort as integers, so that the server's ORDER BY matches the int64
        // order the readers compare; a SQLite key is checked row by row in KeyOf.
        if (side->Engine == ekPostgres &&
            std::find(std::begin(kIntegerOrderedTypes), std::end(kIntegerOrderedTypes),
                      column.TypeOid) == std::end(kIntegerOrderedTypes)) {
          throw Exception("The key column " + key + " of table " + table.Name + " on the " + name +
                          " is of a type that does not sort as integers: the check reads rows "
                          "in the order of their key");
        }
      }
      keyIndex.push_back(static_cast<size_t>(index));
    }
    if (Interrupted && Interrupted()) {
      throw TInterrupted("the check stopped before comparing the table " + table.Name);
    }
    // Tables counts each table whose comparison begins.
    ++result.Tables;
    // A table without key names is compared by whole rows held in memory.
    const std::string difference =
        table.KeyNames.empty()
            ? CompareWholeRows(Source, Target, table, columns, plans, result.Rows)
            : CompareByKey(Source, Target, table, columns, plans, keyIndex, Interrupted,
                           result.Rows);
    // The first difference ends the whole check: later tables are not compared, and Difference
    // names the table before the message.
    if (!difference.empty()) {
      result.Equal = false;
      result.Difference = table.Name + ", " + difference;
      return result;
    }
  }
  return result;
}

}  // namespace norvale
