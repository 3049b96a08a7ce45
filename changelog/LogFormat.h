// The replication log's format, in both directions: the pending line built for one changed row,
// the record that reaches the file and its line break, the text of each statement parameter in
// a SQL-text record, the key body written and read back, and the names of the day folders and
// log files built and read back. Another installation replays these records, so every byte here
// is part of an external format; the reader of whole records is changelog/LogReader.h. Pure: no
// file, no global, no lock (the local time comes from platform/Clock.h). Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "changelog/ChangeLogTypes.h"

namespace norvale {

class TParam;
struct TLocalTime;

// A record is the operation letter, the local time "hhnn" (blanks in the SQL-text form), the
// caller's counter "%.10d" and the record's sequence "%.7d", with no separator; its body follows
// from the first ";". A pending line is the table name followed by the record.
inline constexpr size_t kOperationWidth = 1;
inline constexpr size_t kTimeWidth = 4;
inline constexpr size_t kCounterWidth = 10;
inline constexpr size_t kSequenceWidth = 7;
inline constexpr size_t kFixedWidth = kOperationWidth + kTimeWidth + kCounterWidth + kSequenceWidth;

// The marks of the SQL-text body: ";<SQL> " + statement + " <SQLP> " + parameters, each
// parameter followed by kParamSeparator but the last; a string parameter between kTextQuote.
inline constexpr std::string_view kSqlMark = ";<SQL> ";
inline constexpr std::string_view kParamsMark = " <SQLP> ";
inline constexpr char kParamSeparator = ',';
inline constexpr char kTextQuote = '"';

// The record letters of the operations, by TChangeOperation.
inline constexpr char kOperationLetters[] = {'i', 'd', 'u'};

// What ends every record in a log file, on every platform.
inline constexpr std::string_view kLineBreak = "\r\n";

// One pending line: table name + record. Raises for a parameter of an unsupported data type (or
// a date and time that has none) in the SQL-text form, and when the line could not be split back
// into exactly this table name (a negative counter, a sequence past 9999999 or a ";" in the
// table name would make the record land in another file).
std::string FormatRecordLine(const std::string& TableName, TChangeOperation Operation, bool SqlText,
                             int32_t Counter, int32_t Sequence, const TKeyList& Keys,
                             const TParams& Params, const std::string& SQL);

// The text of one parameter in a SQL-text record.
std::string RenderParam(const TParam& Param, const std::string& SQL);

// What a SQL-text record can carry, so that a reader takes back exactly what was written. Its
// statement is written on one line, every line break made a blank, so it must mean the same
// once flattened: no "--" comment (it would run on to the statement's end) and no line break
// inside a quoted text or name. SqlTextFault gives the reason a statement cannot be carried, or
// nothing. A string parameter is written between quotes as it is, line breaks too, and a reader
// finds its end at the first quote followed by the separator (or, for the last, by the record's
// line break): a value must hold no quote followed by the separator, a carriage return or a
// line feed. A value that did would let its text be read as other parameters or records.
std::optional<std::string> SqlTextFault(std::string_view Statement);
bool CanCarryText(std::string_view Value);

// Raises, naming the reason or the parameter, when a SQL-text record of SQL with Params could
// not be read back as written (above); a logger refuses such a statement before it runs.
void CheckSqlTextRecord(std::string_view SQL, const TParams& Params);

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

// The key body of a record, ";NAME=value" per key in key order, each value in decimal. Records
// and the replay's own tables hold keys in this form.
void AppendKeyBody(std::string& Out, const TKeyList& Keys);
std::string KeyBody(const TKeyList& Keys);

// A key body back into keys: names checked by IsPlainColumnName, values strict decimal 32-bit
// integers as AppendKeyBody writes them, each key once. False (with Error set) for anything
// else.
bool ParseKeyBody(std::string_view Body, TKeyList& Keys, std::string& Error);

// A column name that can stand unquoted in a statement: a plain SQL name (IsPlainSqlName of
// db/SqlText.h, which tables' names pass) without a schema part.
bool IsPlainColumnName(std::string_view Name);

// Decimal digits as the log writes an integer: an optional minus and no leading zeros, within
// the value's range.
bool ParseLogInteger(std::string_view Text, int64_t& Value);
bool ParseLogInteger(std::string_view Text, int32_t& Value);

// A text read from a file as an error message may show it: control characters become "?", and
// a long text is cut.
std::string ShownText(std::string_view Text);

// Log files are <root>/<day folder>/<file name>: the day folder is named after the local date
// "yyyymmdd", the file after the alias and the table, "<alias>.<table>.log".
inline constexpr size_t kDayFolderWidth = 8;
std::string DayFolderName(const TLocalTime& Day);
bool IsDayFolderName(std::string_view Name);

// The file name of a table's log: Alias + "." + TableName + ".log". Raises Exception when that
// cannot stand as one file name (a separator, a NUL, "." or "..", too long for the file system)
// or the table is no plain SQL name (IsPlainSqlName), which a replay could not name.
std::string LogFileName(const std::string& Alias, const std::string& TableName);

// The table part of a log file name of Alias (whose letter case does not matter), or nothing
// when FileName is no log file name of Alias.
std::optional<std::string> LogFileTable(std::string_view FileName, std::string_view Alias);

}  // namespace norvale
