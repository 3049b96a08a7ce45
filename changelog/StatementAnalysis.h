// The change logger's statement analysis: which rows a data-changing statement changes, read
// from the statement itself (its verb, its table and the key values its text states) or by a key
// query run before the statement, and so which records the logger queues for it: none, one key
// record per changed row, or one record of the statement's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "changelog/ChangeLogTypes.h"

namespace norvale {

class TParams;
class TQuery;
class TScanner;

// One statement handed to the logger, with what its caller lends for its analysis.
struct TStatement {
  const std::string& Alias;  // names the statement's log files
  const std::string& SQL;
  const TParams& Params;
  TChangeLogOptions Options;
  const TGetKeyFieldsEvent& GetKeyFields;
  const TCreateQueryEvent& CreateQuery;
};

// The records a statement asks for: all of one table and operation, either one record of the
// statement's text or one key record per changed row.
struct TStatementRecords {
  std::string Table;  // the table as the records name it
  TChangeOperation Operation = opInsert;
  bool SqlText = false;
  TKeyList Keys;                 // the table's key fields, in record order
  std::vector<int32_t> KeyRows;  // key form: each changed row's key values, in key order
  size_t Count = 0;              // the records
  // The key fields with the values of changed row Row (key form).
  const TKeyList& KeysOfRow(size_t Row) {
    for (size_t k = 0; k < Keys.size(); ++k) Keys[k].Value = KeyRows[Row * Keys.size() + k];
    return Keys;
  }
};

// Not thread-safe: it belongs to one logger. It keeps its scanner, its buffers and the last key
// query from statement to statement.
class TStatementAnalysis {
 public:
  TStatementAnalysis();
  ~TStatementAnalysis();
  TStatementAnalysis(const TStatementAnalysis&) = delete;
  TStatementAnalysis& operator=(const TStatementAnalysis&) = delete;

  // The records Statement asks for, valid until the next call. Looks the table's key fields up
  // in the module's key information list, and may run a key query through the statement's
  // callback. Raises for a statement whose records cannot be told or written (an INSERT ...
  // SELECT, a key field wider than 4 bytes, a table that cannot name a log file, a key value
  // that is no integer) and with the callbacks' and the key query's failures.
  TStatementRecords& Analyze(const TStatement& Statement);

 private:
  void AnalyzeInsert();
  bool ReadInsertRows(int First);
  void AnalyzeDelete();
  void AnalyzeUpdate();
  void LoadKeys();
  bool ParseKeyCondition(int W) noexcept;
  std::string TextFrom(int Index) const;
  std::string NextValueToken(int& Cursor) const;
  int32_t KeyValueOf(const std::string& Text) const;
  void QueryKeyValues(const std::string& SelectText);
  void RecordRow();
  void RecordText();
  void CheckLogFileName();
  std::string KeyNames() const;

  const TStatement* FStatement = nullptr;  // the statement being analysed
  std::unique_ptr<TScanner> FScanner;
  TStatementRecords FRecords;
  // The value slots of an INSERT's tuples and each tuple's key values, one row after another;
  // kept between statements for their room.
  struct TSlot {
    int First = 0;  // its first token
    int Count = 0;  // its tokens
  };
  std::vector<TSlot> FSlots;
  std::vector<size_t> FTupleEnds;
  std::vector<int32_t> FRowKeys;
  // The alias and table whose log file name was last found valid, so that it is checked once
  // per change of table rather than once per statement.
  std::string FCheckedAlias;
  std::string FCheckedTable;
  // The last key query, owned from the callback that made it, and its text.
  std::unique_ptr<TQuery> FKeyQuery;
  std::string FKeyQueryText;
};

}  // namespace norvale
