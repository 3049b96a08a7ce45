// Comparing the tables of two databases row by row.
#include "replay/Verify.h"

#include <algorithm>

#include "db/db.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "changelog/LogReader.h"
#include "replay/Values.h"

namespace norvale {
namespace {

using TRow = std::vector<TValue>;

struct TTableRows {
  std::vector<std::string> Columns;
  std::vector<TRow> Rows;
};

TTableRows ReadTable(const std::string& Database, const std::string& Table, const char* Side) {
  TQuery query;
  query.SetDatabaseName(Database);
  query.SetSQL("SELECT * FROM " + Table);
  try {
    query.Open();
  } catch (const Exception& e) {
    throw Exception("The table " + Table + " cannot be read on the " + Side + ": " + e.Message());
  }
  TTableRows table;
  for (int i = 0; i < query.FieldCount(); ++i)
    table.Columns.push_back(query.Fields(i)->FieldName());
  for (; !query.Eof(); query.Next()) {
    TRow& row = table.Rows.emplace_back();
    for (int i = 0; i < query.FieldCount(); ++i) row.push_back(query.Fields(i)->Value());
  }
  return table;
}

int FindColumn(const std::vector<std::string>& Names, const std::string& Name) {
  for (size_t i = 0; i < Names.size(); ++i) {
    if (SameText(Names[i], Name)) return static_cast<int>(i);
  }
  return -1;
}

// Rows ordered by the values of some of their columns, in the order given.
struct TRowOrder {
  const std::vector<int>* Columns;
  int operator()(const TRow& A, const TRow& B) const {
    for (int c : *Columns) {
      if (int order = CompareValues(A[static_cast<size_t>(c)], B[static_cast<size_t>(c)])) {
        return order;
      }
    }
    return 0;
  }
};

std::string KeyText(const std::vector<std::string>& Columns, const std::vector<int>& Order,
                    const TRow& Row) {
  std::string text;
  for (int c : Order) {
    text += (text.empty() ? "" : ", ") + Columns[static_cast<size_t>(c)] + "=" +
            ShowValue(Row[static_cast<size_t>(c)]);
  }
  return text;
}

// The first difference between the two tables, or nothing.
std::string CompareTable(const TTableToCompare& Table, TTableRows Source, TTableRows Target) {
  // The same columns on both sides, the target's rows rearranged into the source's order.
  for (const std::string& name : Target.Columns) {
    if (FindColumn(Source.Columns, name) < 0) return "column " + name + " is missing on the source";
  }
  std::vector<int> targetIndex;
  for (const std::string& name : Source.Columns) {
    const int index = FindColumn(Target.Columns, name);
    if (index < 0) return "column " + name + " is missing on the target";
    targetIndex.push_back(index);
  }
  for (TRow& row : Target.Rows) {
    TRow arranged;
    for (int index : targetIndex) arranged.push_back(std::move(row[static_cast<size_t>(index)]));
    row = std::move(arranged);
  }

  // Matched by key; without a key, by the whole row.
  std::vector<int> order;
  for (const std::string& key : Table.KeyNames) {
    const int index = FindColumn(Source.Columns, key);
    if (index < 0) return "its key " + key + " is no column";
    order.push_back(index);
  }
  if (order.empty()) {
    for (size_t c = 0; c < Source.Columns.size(); ++c) order.push_back(static_cast<int>(c));
  }
  const TRowOrder compare{&order};
  auto before = [&](const TRow& A, const TRow& B) { return compare(A, B) < 0; };
  std::stable_sort(Source.Rows.begin(), Source.Rows.end(), before);
  std::stable_sort(Target.Rows.begin(), Target.Rows.end(), before);

  const char* what = Table.KeyNames.empty() ? "row " : "key ";
  size_t s = 0, t = 0;
  while (s < Source.Rows.size() || t < Target.Rows.size()) {
    const int relation = s == Source.Rows.size()   ? 1
                         : t == Target.Rows.size() ? -1
                                                   : compare(Source.Rows[s], Target.Rows[t]);
    if (relation < 0)
      return what + KeyText(Source.Columns, order, Source.Rows[s]) + ": missing on the target";
    if (relation > 0)
      return what + KeyText(Source.Columns, order, Target.Rows[t]) + ": missing on the source";
    for (size_t c = 0; c < Source.Columns.size(); ++c) {
      if (!SameValue(Source.Rows[s][c], Target.Rows[t][c])) {
        return what + KeyText(Source.Columns, order, Source.Rows[s]) + ": column " +
               Source.Columns[c] + " is " + ShowValue(Source.Rows[s][c]) + " on the source, " +
               ShowValue(Target.Rows[t][c]) + " on the target";
      }
    }
    ++s, ++t;
  }
  return {};
}

}  // namespace

TVerifyResult CompareTables(const std::string& SourceDatabase, const std::string& TargetDatabase,
                            const std::vector<TTableToCompare>& Tables) {
  TVerifyResult result;
  for (const TTableToCompare& table : Tables) {
    TTableRows source = ReadTable(SourceDatabase, table.Name, "source");
    TTableRows target = ReadTable(TargetDatabase, table.Name, "target");
    result.Rows += static_cast<int64_t>(source.Rows.size());
    ++result.Tables;
    std::string difference = CompareTable(table, std::move(source), std::move(target));
    if (!difference.empty()) {
      result.Equal = false;
      result.Difference = table.Name + ", " + difference;
      return result;
    }
  }
  return result;
}

}  // namespace norvale
