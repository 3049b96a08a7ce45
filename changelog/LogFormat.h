// The replication log's record format: the pending line built for one changed row, the record
// that reaches the file, and the text of each statement parameter in a SQL-text record. Another
// installation replays these records, so every byte here is part of an external format. Pure:
// no file, no global, no lock (the local time comes from platform/Clock.h). Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "changelog/ChangeLogTypes.h"

namespace norvale {

class TParam;

// A record is the operation letter, the local time "hhnn" (blanks in the SQL-text form), the
// caller's counter "%.10d" and the record's sequence "%.7d", with no separator; its body follows
// from the first ";". A pending line is the table name followed by the record.
inline constexpr size_t kOperationWidth = 1;
inline constexpr size_t kTimeWidth = 4;
inline constexpr size_t kCounterWidth = 10;
inline constexpr size_t kSequenceWidth = 7;
inline constexpr size_t kFixedWidth = kOperationWidth + kTimeWidth + kCounterWidth + kSequenceWidth;

// The marks of the SQL-text body: ";<SQL> " + statement + " <SQLP> " + parameters.
inline constexpr std::string_view kSqlMark = ";<SQL> ";
inline constexpr std::string_view kParamsMark = " <SQLP> ";

// The record letters of the operations, by TChangeOperation.
inline constexpr char kOperationLetters[] = {'i', 'd', 'u'};

// One pending line: table name + record. Raises for a parameter of an unsupported data type (or
// a date and time that has none) in the SQL-text form, and when the line could not be split back
// into exactly this table name (a negative counter, a sequence past 9999999 or a ";" in the
// table name would make the record land in another file).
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

// Splits a pending line at the fixed distance (kFixedWidth) before its first ";". Nothing when
// the line has no ";" or is too short to hold the fixed fields.
std::optional<TSplitLine> SplitPendingLine(std::string_view Line);

}  // namespace norvale
