// Copying rows of one table from the source database to the target by key: where the source
// has a row of a key, the target's row becomes equal to it (inserted, or updated where a
// column differs); where the source has none, the target's row is deleted. What a key record of
// the log asks for, done for many keys at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/db.h"

namespace norvale {

struct TCopyCounts {
  int64_t Written = 0;  // rows inserted or updated on the target
  int64_t Deleted = 0;  // rows deleted from the target
};

// The values of one key, in the order of a copy's key names.
using TKeyValues = std::vector<int32_t>;

// Uses the connections registered under the two local names; the target's statements run in
// whatever transaction its connection has. Not thread-safe.
class TTableCopy {
 public:
  // Reads the columns of Table on both sides and checks them: the table readable on each, every
  // key a column of the source, every column of the source one of the target and none of them
  // binary. Raises with a message naming the table. Table and KeyNames must be plain names
  // (IsPlainSqlName, IsPlainColumnName); the source's column names are checked here.
  TTableCopy(std::string SourceDatabase, std::string TargetDatabase, std::string Table,
             std::vector<std::string> KeyNames);
  ~TTableCopy();
  TTableCopy(const TTableCopy&) = delete;
  TTableCopy& operator=(const TTableCopy&) = delete;

  const std::string& Table() const { return FTable; }
  const std::vector<std::string>& KeyNames() const { return FKeyNames; }

  // Makes the target's rows of these keys equal to the source's rows of the same keys as they
  // are now. A key given twice counts once.
  void Sync(std::vector<TKeyValues> Keys, TCopyCounts& Counts);
  // Deletes the target's rows of these keys.
  void Delete(std::vector<TKeyValues> Keys, TCopyCounts& Counts);

 private:
  using TRow = std::vector<TValue>;
  struct TColumn {
    std::string Name;
    TFieldType Type = ftUnknown;
  };

  std::vector<TColumn> ReadColumns(const std::string& Database, const char* Side) const;
  std::string KeyCondition(int& NextParam) const;
  std::map<TKeyValues, TRow> ReadRows(TQuery& Query, const std::vector<TKeyValues>& Keys,
                                      size_t From, const std::vector<int>& KeyIndex);
  void BindKeys(TQuery& Query, int FirstParam, const std::vector<TKeyValues>& Keys,
                size_t From) const;
  void DeleteChunk(const std::vector<TKeyValues>& Keys, size_t From, TCopyCounts& Counts);
  void Update(const TRow& Row, const TKeyValues& Key, TCopyCounts& Counts);
  void Insert(const std::vector<const TRow*>& Rows, TCopyCounts& Counts);
  std::unique_ptr<TQuery> InsertQuery(size_t RowCount) const;

  std::string FSource;
  std::string FTarget;
  std::string FTable;
  std::vector<std::string> FKeyNames;
  std::vector<TColumn> FColumns;     // the source's, in its order
  std::vector<int> FTargetIndex;     // of each source column among the target's columns
  std::vector<int> FSourceKeyIndex;  // of each key among the source's columns
  std::vector<int> FTargetKeyIndex;  // and among the target's
  std::vector<int> FValueColumns;    // the source columns that are no key
  size_t FRowsPerInsert = 1;
  TQuery FSourceSelect;
  TQuery FTargetSelect;
  TQuery FTargetDelete;
  TQuery FTargetUpdate;
  std::unique_ptr<TQuery> FFullInsert;
};

}  // namespace norvale
