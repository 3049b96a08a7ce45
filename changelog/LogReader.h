// Reading a table's log back: each record of the bytes a log file holds, into its operation,
// counter and sequence and either its key values or its statement text and parameters. Names
// and values that will reach another database's statements are checked here. Pure: no file, no
// database, no global.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "changelog/ChangeLogTypes.h"
#include "changelog/LogFormat.h"
#include "db/Params.h"

namespace norvale {

class TStatementTokens;

// One record read back. Offsets and lines count from the start of the reader's data.
struct TLogRecord {
  TChangeOperation Operation = opInsert;
  bool SqlText = false;
  int32_t Counter = 0;
  int32_t Sequence = 0;
  TKeyList Keys;               // key form: the key fields in record order
  std::string Statement;       // SQL-text form: the statement, its line breaks made blanks,
  std::vector<TParam> Params;  // and its parameters in order (unnamed)
  int64_t Line = 0;            // the line of the record's first byte, from 1
  size_t Begin = 0;            // the record's bytes, up to and including its final CR LF
  size_t End = 0;
};

enum TReadResult : uint8_t {
  rrRecord,      // a record was read
  rrEnd,         // the data ends after the last record
  rrIncomplete,  // the rest of the data is the beginning of a record still being written
  rrMalformed,   // the data at Line() holds no readable record; Error() says why
};

// Reads the records of one table's log from data that starts at a record boundary. A string
// parameter of a SQL-text record is written between quotes with quotes and line breaks inside
// unchanged, so where it ends is found from what else is known: the statement has exactly as
// many parameters as ":name" references, and the record ends at a CR LF followed by the start
// of another record or by the end of the data. Of several readings the one that ends each
// string at its earliest possible quote is taken: a record whose strings hold what
// CanCarryText (changelog/LogFormat.h) allows, as every record a logger writes now does, reads
// back exactly as written. Not thread-safe.
class TLogReader {
 public:
  // Data must outlive the reader. Table is the log's table: the statement of a SQL-text record
  // must change that table (named in any letter case), and nothing else, with the record's
  // operation.
  TLogReader(std::string_view Data, std::string Table);
  ~TLogReader();
  TLogReader(const TLogReader&) = delete;
  TLogReader& operator=(const TLogReader&) = delete;

  TReadResult Next(TLogRecord& Record);

  // Where the next record starts, and its line; after rrIncomplete or rrMalformed, where the
  // record that could not be read starts.
  size_t Offset() const { return FOffset; }
  int64_t Line() const { return FLine; }
  const std::string& Error() const { return FError; }

 private:
  TReadResult Malformed(std::string Why);
  TReadResult ReadSqlBody(size_t LineEnd, TLogRecord& Record);
  bool ReadParams(size_t Pos, int Count, bool RequireBoundary, size_t& End);
  bool EndsRecordAt(size_t At, bool RequireBoundary);
  bool StartsRecord(size_t At) const;
  bool LaterRecordStarts(size_t From) const;
  std::string StatementFault(const TLogRecord& Record);

  std::string_view FData;
  std::string FTable;
  size_t FOffset = 0;
  int64_t FLine = 1;
  std::string FError;
  std::unique_ptr<TStatementTokens> FTokens;  // made at the first SQL-text record
  // The parameter search of the current record: its readings so far, the states known to
  // fail, whether it met the end of the data, and how much work it has done.
  std::vector<TParam> FParams;
  std::set<std::pair<size_t, int>> FFailed;
  bool FRanOut = false;
  bool FTooAmbiguous = false;
  int64_t FSteps = 0;
  std::string FScalarFault;  // why a number of the record could not be read
};

}  // namespace norvale
