// Copying rows of one table from the source database to the target by key: where the source
// has a row of a key, the target's row becomes equal to it (inserted, or updated where a
// column differs); where the source has none, the target's row is deleted. What a key record of
// the log asks for, done for many keys at a time. Values travel in the engines' own forms
// (db/StoredValue.h), between engines by the mapping of ValueMapping.h.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/StoredQuery.h"
#include "platform/Exception.h"
#include "replay/Values.h"

namespace norvale {

struct TCopyCounts {
  int64_t Written = 0;  // rows inserted or updated on the target
  int64_t Deleted = 0;  // rows deleted from the target
};

// The values of one key, in the order of a copy's key names.
using TKeyValues = std::vector<int32_t>;

// One side of a copy or a check: the local name of its connection, and its engine.
struct TCopySide {
  std::string Database;
  TEngineKind Engine = ekSqlite;
};

// A value of the source that the target cannot hold, or would hold as another value; the
// message names the table, the key and the column. Retrying cannot help.
class TValueRefused : public Exception {
 public:
  using Exception::Exception;
};

// The target's statements run in whatever transaction its connection has. Not thread-safe.
class TTableCopy {
 public:
  // Reads the columns of Table on both sides and checks them: the table readable on each
  // ("The table T cannot be read on the target: ..."), every key a column of the source, every
  // column of the source one of the target. Raises with a message naming the table. Table and
  // KeyNames must be plain names (IsPlainSqlName, IsPlainColumnName); the source's column names
  // are checked here.
  TTableCopy(TCopySide Source, TCopySide Target, std::string Table,
             std::vector<std::string> KeyNames);
  ~TTableCopy();
  TTableCopy(const TTableCopy&) = delete;
  TTableCopy& operator=(const TTableCopy&) = delete;

  const std::string& Table() const { return FTable; }
  const std::vector<std::string>& KeyNames() const { return FKeyNames; }

  // Makes the target's rows of these keys equal to the source's rows of the same keys as they
  // are now. A key given twice counts once. Raises TValueRefused for a value the target cannot
  // hold as it is; other failures (a constraint of the target) raise Exception.
  void Sync(std::vector<TKeyValues> Keys, TCopyCounts& Counts);
  // Deletes the target's rows of these keys.
  void Delete(std::vector<TKeyValues> Keys, TCopyCounts& Counts);

  // After writing the row of Key failed and the target's work since was undone: raises
  // TValueRefused when a value of the source's row is one that the target's column refuses (a
  // PostgreSQL target is asked to read each value as its column's type), and returns when the
  // values are fine, so that the failure was a constraint's.
  void Diagnose(const TKeyValues& Key);

  // The key as messages show it: "ID=5, K2=7".
  std::string KeyText(const TKeyValues& Key) const;

 private:
  using TRow = std::vector<TStoredValue>;
  struct TColumn {
    std::string Name;
    TStoredColumn Source;
    TStoredColumn Target;
    TValueRule Rule;
    bool Checked = false;    // read back after writing: the target may hold it otherwise
    std::string TargetType;  // PostgreSQL's name of the target's type, found when needed
  };

  std::vector<TStoredColumn> ReadColumns(const TCopySide& Side, const char* Name) const;
  std::string KeyCondition(int& NextParam) const;
  std::map<TKeyValues, TRow> ReadRows(TStoredQuery& Query, const std::vector<TKeyValues>& Keys,
                                      size_t From);
  void BindKeys(TStoredQuery& Query, int FirstParam, const std::vector<TKeyValues>& Keys,
                size_t From) const;
  TStoredValue ForTarget(const TStoredValue& Value, size_t Column, const TKeyValues& Key) const;
  void DeleteChunk(const std::vector<TKeyValues>& Keys, size_t From, TCopyCounts& Counts);
  void Update(const TRow& Row, const TKeyValues& Key, TCopyCounts& Counts);
  void Insert(const std::vector<std::pair<TKeyValues, const TRow*>>& Rows, TCopyCounts& Counts);
  void CheckWritten(const std::map<TKeyValues, TRow>& Source, const std::vector<TKeyValues>& Keys);
  std::unique_ptr<TStoredQuery> InsertQuery(size_t RowCount) const;
  std::string Refusal(size_t Column, const TKeyValues& Key, const TStoredValue& Value,
                      const std::string& Why) const;

  TCopySide FSource;
  TCopySide FTarget;
  std::string FTable;
  std::vector<std::string> FKeyNames;
  std::vector<TColumn> FColumns;      // the source's, in its order
  std::vector<size_t> FKeyIndex;      // of each key among the columns
  std::vector<size_t> FValueColumns;  // the columns that are no key
  bool FCheckWrites = false;          // some column is read back after writing
  size_t FRowsPerInsert = 1;
  TStoredQuery FSourceSelect;
  TStoredQuery FTargetSelect;
  TStoredQuery FTargetDelete;
  TStoredQuery FTargetUpdate;
  std::unique_ptr<TStoredQuery> FFullInsert;
};

}  // namespace norvale
