// The replication log's format: the pending line built for one changed row, the record that
// reaches the file, the text of each statement parameter in a SQL-text record, and the
// append of one record to <log root>/yyyymmdd/<alias>.<table>.log. Another installation
// replays these files, so every byte here is part of an external format.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "changelog/KeyList.h"
#include "changelog/changelog.h"

namespace norvale {

class TParam;

// One pending line: table name + record. Raises for a parameter of an unsupported data type
// in the SQL-text form, and when the line could not be split back into exactly this table
// name (a negative counter, a sequence past 9999999 or a ";" in the table name would make
// the record land in another file).
std::string FormatRecordLine(const std::string& TableName, TChangeOperation Operation, bool SqlText,
                             int32_t Counter, int32_t Sequence, const TKeyList& Keys,
                             const TParams& Params, const std::string& SQL);

// The text of one parameter in a SQL-text record.
std::string RenderParam(const TParam& Param, const std::string& SQL);

// General format with 15 significant digits and "." as decimal separator, whatever the
// locale: fixed notation from 0.00001 up to 15 integer digits, scientific otherwise.
std::string FloatToLogText(double Value);

// A copy of Text with every carriage return and line feed turned into a blank.
std::string FlattenLineBreaks(std::string_view Text);

// The two pieces of a pending line, pointing into it.
struct TSplitLine {
  std::string_view TableName;
  std::string_view Record;
};

// Splits a pending line at the fixed distance (22 characters) before its first ";".
// Nothing when the line has no ";" or is too short to hold the fixed fields.
std::optional<TSplitLine> SplitPendingLine(std::string_view Line);

// One table's log file of the current date, held through the write-file cache for a run of
// appends: the constructor acquires it (making the day's folder when it is missing), the
// destructor releases it. Raises when the file cannot be opened, and refuses an alias or
// table name that would steer the path (a separator, a NUL, "." or "..").
class TLogFile {
 public:
  TLogFile(const std::string& Alias, const std::string& TableName);
  ~TLogFile();
  TLogFile(const TLogFile&) = delete;
  TLogFile& operator=(const TLogFile&) = delete;

  // Appends each record and CR LF at the end of the file, gathered into large writes, and
  // adds to Written each record as soon as it is in the file. Raises when a write fails or
  // is short; a torn batch is cut off again, so the file ends with whole records only.
  void Append(std::span<const std::string_view> Records, size_t& Written);

 private:
  void WriteOut(std::string_view bytes);

  std::string FPath;
  int FHandle = 0;
  off_t FEnd = 0;  // end of the file while it is held: where the next record goes
};

// Appends Record and CR LF to the table's log file of the current date (nothing for an
// empty table name).
void WriteRecord(const std::string& Alias, const std::string& TableName, const std::string& Record);

}  // namespace norvale
