// The change log's vocabulary, shared by the logger, its statement analysis, its journal, the
// log format and the replay's reader: the options of a statement, the kinds of statement
// recorded, the two callbacks a caller lends the logger, the key fields of a table with their
// values, and a queued record.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Text.h"

namespace norvale {

class TParams;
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

// A key field of the table of the statement being logged, with its value for the row being
// recorded (-1: not found yet). A table's key list holds them in the order the records list
// them.
struct TKeyField {
  std::string Name;
  int32_t Value = -1;
};

using TKeyList = std::vector<TKeyField>;

// The first key whose name equals Name ignoring letter case, or nullptr.
inline TKeyField* FindKey(TKeyList& Keys, std::string_view Name) {
  for (auto& key : Keys) {
    if (SameText(key.Name, Name)) return &key;
  }
  return nullptr;
}

// A queued record: its pending line (table name + record), where the record starts in it,
// its sequence number, and the alias of the statement that queued it, which names its file.
struct TPendingLine {
  std::string Alias;
  std::string Line;
  uint32_t RecordStart = 0;
  int32_t Sequence = 0;

  std::string_view TableName() const { return std::string_view(Line).substr(0, RecordStart); }
  std::string_view Record() const { return std::string_view(Line).substr(RecordStart); }
};

}  // namespace norvale
