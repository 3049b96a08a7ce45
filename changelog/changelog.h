// The replication change logger: every data-changing statement is handed to it before it
// runs; it finds the table and the key values of the rows the statement changes and queues
// one short record per row, which Flush appends to the day's per-table log files that
// another installation replays.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "changelog/KeyList.h"

namespace norvale {

class TParams;
class TScanner;
class TQuery;

// Options of one statement, a set of bits.
enum TChangeLogOption : uint8_t {
  coSqlText = 1,    // record the statement text and its parameters instead of key values
  coQueryKeys = 2,  // key values missing from a DELETE or UPDATE may be read by a key query
  coSkip = 4,       // do not log the statement at all
};
using TChangeLogOptions = uint8_t;

// The kind of a recorded statement; its record letter is "i", "d" or "u".
enum TChangeOperation : uint8_t { opInsert = 0, opDelete = 1, opUpdate = 2 };

// Appends to Keys (received empty) the key-field names of TableName, in record order;
// appending nothing declares that the table has no key. Called at most once per table name
// (ignoring case) in the life of the process.
using TGetKeyFieldsEvent =
    std::function<void(const std::string& TableName, std::vector<std::string>& Keys)>;

// Makes a new, unopened query on the statements' database whose text is SQL and whose
// parameters carry the values of the same-named parameters of Params.
using TCreateQueryEvent =
    std::function<std::unique_ptr<TQuery>(const std::string& SQL, const TParams& Params)>;

class TChangeLogger {
 public:
  TChangeLogger();
  ~TChangeLogger();
  TChangeLogger(const TChangeLogger&) = delete;
  TChangeLogger& operator=(const TChangeLogger&) = delete;

  // Hands one statement to the logger before it is executed; queues zero or more records.
  void LogStatement(int32_t Counter, const std::string& Alias, const std::string& SQL,
                    const TParams& Params, TChangeLogOptions Options,
                    const TGetKeyFieldsEvent& GetKeyFields, const TCreateQueryEvent& CreateQuery);

  // Appends every queued record to its log file. On failure the records not yet written
  // stay queued, so a later Flush writes them, and none twice.
  void Flush();

  // A queued record: its pending line (table name + record) and the alias of the statement
  // that queued it, which names its log file.
  struct TPendingLine {
    std::string Alias;
    std::string Line;
  };

  // Records queued and not yet flushed, in queueing order.
  const std::vector<TPendingLine>& Pending() const { return FPending; }

 private:
  void AnalyzeStatement(const std::string& SQL);
  void AnalyzeInsert(const std::string& SQL);
  void AnalyzeDelete(const std::string& SQL);
  void AnalyzeUpdate(const std::string& SQL);
  void LoadKeys();
  bool ParseKeyCondition(int w, const std::string& SQL) noexcept;
  std::string TextFrom(int index, const std::string& SQL) const;
  std::string NextValueToken(int& cursor) const;
  int32_t KeyValueOf(const std::string& text) const;
  int32_t ParamAsInteger(const std::string& name) const;
  void QueryKeyValues(const std::string& selectText, const std::string& SQL);
  void QueueRecord(const std::string& SQL);
  std::string KeyNames() const;

  std::unique_ptr<TScanner> FScanner;
  TChangeOperation FOperation = opInsert;
  std::vector<TPendingLine> FPending;
  TKeyList FKeys;
  std::string FTableName;
  std::string FAlias;
  int32_t FCounter = 0;
  int32_t FSequence = 0;
  TChangeLogOptions FOptions = 0;
  TCreateQueryEvent FCreateQuery;
  TGetKeyFieldsEvent FGetKeyFields;
  const TParams* FParams = nullptr;
};

}  // namespace norvale
