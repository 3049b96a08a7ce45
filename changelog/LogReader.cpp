// Reading records back from a table's log.
#include "changelog/LogReader.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <optional>

#include "changelog/LogFormat.h"
#include "changelog/StatementScanner.h"
#include "db/SqlText.h"

namespace norvale {
namespace {

// " <SQLP>": the parameters mark without its last blank, which a record without parameters
// lacks.
constexpr std::string_view kParamsWord = kParamsMark.substr(0, kParamsMark.size() - 1);
// The statement verbs by TChangeOperation, as the scanner compares them (upper case).
constexpr const char* kVerbs[] = {"INSERT", "DELETE", "UPDATE"};
// How many closing-quote candidates the search for a record's parameters may try before the
// record is called unreadable: enough for any record the logger writes, finite for any file.
constexpr int64_t kMaxSteps = int64_t{1} << 20;
// A null parameter's text is "N" and the ordinal of its type; ftGuid is the last one.
constexpr int kLastFieldType = ftGuid;

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// A fixed-width field of digits, such as the counter: zero-padded, within 32 bits.
bool ParseDigits(std::string_view Text, int32_t& Value) {
  if (!std::all_of(Text.begin(), Text.end(), IsDigit)) return false;
  auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  return error == std::errc() && end == Text.data() + Text.size();
}

// The largest double written with 15 significant digits rounds up beyond it
// ("1.79769313486232E308"); it reads back as the largest double, which the writer had.
bool ReadsAsLargestDouble(std::string_view Text, double& Value) {
  const double largest = std::numeric_limits<double>::max();
  for (const double candidate : {largest, -largest}) {
    if (Text == FloatToLogText(candidate)) {
      Value = candidate;
      return true;
    }
  }
  return false;
}

// The text of a float as the log writes it: digits with a fraction or an exponent (a text
// without either is an integer), or NAN, INF, -INF. Beyond tells a number past the range of a
// double.
bool ParseLogFloat(std::string_view Text, double& Value, bool& Beyond) {
  if (Text == "NAN") return Value = std::numeric_limits<double>::quiet_NaN(), true;
  if (Text == "INF") return Value = std::numeric_limits<double>::infinity(), true;
  if (Text == "-INF") return Value = -std::numeric_limits<double>::infinity(), true;
  size_t i = Text.empty() || Text[0] != '-' ? 0 : 1;
  auto digits = [&] {
    const size_t from = i;
    while (i < Text.size() && IsDigit(Text[i])) ++i;
    return i > from;
  };
  if (!digits()) return false;
  bool decorated = false;
  if (i < Text.size() && Text[i] == '.') {
    ++i, decorated = true;
    if (!digits()) return false;
  }
  if (i < Text.size() && Text[i] == 'E') {
    ++i, decorated = true;
    if (i < Text.size() && Text[i] == '-') ++i;
    if (!digits()) return false;
  }
  if (!decorated || i != Text.size()) return false;
  auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  if (error == std::errc::result_out_of_range) {
    Beyond = !ReadsAsLargestDouble(Text, Value);
    return !Beyond;
  }
  return error == std::errc() && end == Text.data() + Text.size();
}

// "#yyyymmdd hhnnss#" back into a date-time counted in days from 1899-12-30, the time of day
// being the fraction's magnitude (so a date before 1899-12-30 goes down by its time of day), as
// the log renders it. The type is a guess, since the record does not keep it: the date
// 1899-12-30 is a time, a time of 00:00:00 a date, anything else a date and time.
bool ParseLogDateTime(std::string_view Text, TParam& Param) {
  using namespace std::chrono;
  // The shape of the text: '#', the date's and the time's digits, a blank, '#'.
  constexpr std::string_view kShape = "#yyyymmdd hhnnss#";
  if (Text.size() != kShape.size() || Text.front() != '#' || Text.back() != '#' ||
      Text[kShape.find(' ')] != ' ') {
    return false;
  }
  int fields[6];
  const size_t starts[6] = {kShape.find('y'), kShape.find('m'), kShape.find('d'),
                            kShape.find('h'), kShape.find('n'), kShape.find('s')};
  const size_t widths[6] = {4, 2, 2, 2, 2, 2};
  for (int f = 0; f < 6; ++f) {
    std::string_view part = Text.substr(starts[f], widths[f]);
    if (!std::all_of(part.begin(), part.end(), IsDigit)) return false;
    std::from_chars(part.data(), part.data() + part.size(), fields[f]);
  }
  const year_month_day date{year{fields[0]}, month{static_cast<unsigned>(fields[1])},
                            day{static_cast<unsigned>(fields[2])}};
  if (fields[0] < 1 || !date.ok() || fields[3] > 23 || fields[4] > 59 || fields[5] > 59) {
    return false;
  }
  const auto days = (sys_days{date} - sys_days{1899y / December / 30}).count();
  const int seconds = fields[3] * 3600 + fields[4] * 60 + fields[5];
  const double fraction = seconds / 86400.0;
  Param.SetAsDateTime(days < 0 ? days - fraction : days + fraction);
  if (days == 0) {
    Param.SetDataType(ftTime);
  } else if (seconds == 0) {
    Param.SetDataType(ftDate);
  }
  return true;
}

// One parameter that is not a string: a null with its type's ordinal, a boolean, an integer, a
// float or a date-time. Fault says why a number cannot be read.
bool ParseScalar(std::string_view Text, TParam& Param, std::string& Fault) {
  if (Text.size() == 3 && Text[0] == 'N' && IsDigit(Text[1]) && IsDigit(Text[2])) {
    const int type = (Text[1] - '0') * 10 + (Text[2] - '0');
    if (type > kLastFieldType) return false;
    Param.Clear();
    Param.SetDataType(static_cast<TFieldType>(type));
    return true;
  }
  if (Text == "T" || Text == "F") return Param.SetAsBoolean(Text == "T"), true;
  if (!Text.empty() && Text[0] == '#') return ParseLogDateTime(Text, Param);
  int64_t whole = 0;
  if (ParseLogInteger(Text, whole)) {
    if (whole >= std::numeric_limits<int32_t>::min() &&
        whole <= std::numeric_limits<int32_t>::max()) {
      Param.SetAsInteger(static_cast<int32_t>(whole));
    } else {
      Param.SetAsLargeInt(whole);
    }
    return true;
  }
  double value = 0;
  bool beyond = false;
  if (ParseLogFloat(Text, value, beyond)) return Param.SetAsFloat(value), true;
  if (beyond) Fault = "the number " + std::string(Text) + " lies beyond the range of a double";
  return false;
}

// Whether Line begins as a record does: its operation letter, the time "hhnn" or four blanks,
// the counter's and the sequence's digits, ";" and, after blanks, the rest of the SQL-text
// mark. When not Whole, Line may stop anywhere (a record still being written) and only the
// bytes it has are checked.
bool FitsFixedFields(std::string_view Line, bool Whole) {
  const bool sqlText = Line.size() > kOperationWidth && Line[kOperationWidth] == ' ';
  const size_t need = kFixedWidth + (sqlText ? kSqlMark.size() : 1);
  if (Whole && Line.size() < need) return false;
  for (size_t i = 0; i < Line.size() && i < need; ++i) {
    const char c = Line[i];
    bool fits;
    if (i < kOperationWidth) {
      fits = std::find(std::begin(kOperationLetters), std::end(kOperationLetters), c) !=
             std::end(kOperationLetters);
    } else if (i < kOperationWidth + kTimeWidth) {
      fits = sqlText ? c == ' ' : IsDigit(c);
    } else if (i < kFixedWidth) {
      fits = IsDigit(c);
    } else {
      fits = c == kSqlMark[i - kFixedWidth];  // ";" of both forms, then "<SQL> "
    }
    if (!fits) return false;
  }
  return true;
}

// A record's line ends in CR LF; a whole line ended by a line feed alone is a file whose line
// ends were converted on its way (a copy in text mode), not a record still being written.
constexpr char kBareLineFeed[] =
    "the line ends in a line feed without a carriage return, as no record of the log does: the "
    "file's line ends were converted on its way";

// Whether Rest, which holds no CR LF, begins with such a line: a key record's line (which never
// holds a line feed), or a SQL-text record's line followed by the beginning of another record
// (a line feed alone may stand in one of its strings).
bool BeginsWithBareLine(std::string_view Rest) {
  const size_t feed = Rest.find('\n');
  if (feed == std::string_view::npos || !FitsFixedFields(Rest.substr(0, feed), true)) return false;
  if (Rest[kOperationWidth] != ' ') return true;
  const std::string_view next = Rest.substr(feed + 1);
  const size_t nextFeed = next.find('\n');
  return !next.empty() &&
         FitsFixedFields(next.substr(0, nextFeed), nextFeed != std::string_view::npos);
}

}  // namespace

TLogReader::TLogReader(std::string_view Data, std::string Table)
    : FData(Data), FTable(std::move(Table)) {}

TLogReader::~TLogReader() = default;

TReadResult TLogReader::Malformed(std::string Why) {
  FError = std::move(Why);
  return rrMalformed;
}

TReadResult TLogReader::Next(TLogRecord& Record) {
  FError.clear();
  if (FOffset >= FData.size()) return rrEnd;
  const size_t lineEnd = FData.find(kLineBreak, FOffset);
  if (lineEnd == std::string_view::npos) {
    // The last line has no CR LF yet: a record being written, when it begins like one.
    if (BeginsWithBareLine(FData.substr(FOffset))) return Malformed(kBareLineFeed);
    if (FitsFixedFields(FData.substr(FOffset), false)) return rrIncomplete;
    return Malformed("the last line is not the beginning of a record");
  }
  const std::string_view line = FData.substr(FOffset, lineEnd - FOffset);
  if (!FitsFixedFields(line, true)) {
    return Malformed("the line does not begin with a record's fixed fields ('" + ShownText(line) +
                     "')");
  }
  Record.Operation = static_cast<TChangeOperation>(
      std::find(std::begin(kOperationLetters), std::end(kOperationLetters), line[0]) -
      std::begin(kOperationLetters));
  if (!ParseDigits(line.substr(kOperationWidth + kTimeWidth, kCounterWidth), Record.Counter) ||
      !ParseDigits(line.substr(kFixedWidth - kSequenceWidth, kSequenceWidth), Record.Sequence)) {
    return Malformed("the counter or the sequence number does not fit in 32 bits");
  }
  Record.Line = FLine;
  Record.Begin = FOffset;
  Record.Keys.clear();
  Record.Statement.clear();
  Record.Params.clear();
  Record.SqlText = line[kOperationWidth] == ' ';
  if (!Record.SqlText) {
    if (line.find('\n') != std::string_view::npos) return Malformed(kBareLineFeed);
    std::string why;
    if (!ParseKeyBody(line.substr(kFixedWidth), Record.Keys, why)) return Malformed(why);
    Record.End = lineEnd + kLineBreak.size();
  } else if (TReadResult result = ReadSqlBody(lineEnd, Record); result != rrRecord) {
    return result;
  }
  FLine += std::count(FData.begin() + static_cast<ptrdiff_t>(Record.Begin),
                      FData.begin() + static_cast<ptrdiff_t>(Record.End), '\n');
  FOffset = Record.End;
  return rrRecord;
}

TReadResult TLogReader::ReadSqlBody(size_t LineEnd, TLogRecord& Record) {
  const size_t statementStart = FOffset + kFixedWidth + kSqlMark.size();
  FRanOut = false;
  FTooAmbiguous = false;
  FSteps = 0;
  FScalarFault.clear();
  // The statement has no line break, so the parameters mark lies on the first line; the
  // statement may hold that mark itself (in a quoted text), so each occurrence is tried. A
  // reading that ends before another record's beginning is preferred; failing that, any
  // reading, so that a broken line after a good record is reported as itself.
  for (const bool boundary : {true, false}) {
    for (size_t mark = FData.find(kParamsWord, statementStart);
         mark != std::string_view::npos && mark + kParamsWord.size() <= LineEnd;
         mark = FData.find(kParamsWord, mark + 1)) {
      const std::string_view statement = FData.substr(statementStart, mark - statementStart);
      const int count = static_cast<int>(ParamNames(statement).size());
      const size_t after = mark + kParamsWord.size();
      size_t end = 0;
      bool found = false;
      FParams.clear();
      FFailed.clear();
      if (count == 0) {
        found = after == LineEnd;
        end = LineEnd + kLineBreak.size();
      } else if (after < LineEnd && FData[after] == ' ') {
        found = ReadParams(after + 1, count, boundary, end);
      }
      if (found) {
        Record.Statement = statement;
        Record.Params = std::move(FParams);
        Record.End = end;
        if (std::string fault = StatementFault(Record); !fault.empty()) return Malformed(fault);
        return rrRecord;
      }
      if (FTooAmbiguous) {
        return Malformed("its parameters cannot be told apart (too many possible readings)");
      }
    }
  }
  if (FRanOut && !LaterRecordStarts(LineEnd + kLineBreak.size())) return rrIncomplete;
  if (!FScalarFault.empty()) return Malformed("a parameter cannot be read: " + FScalarFault);
  return Malformed(
      "its parameters do not match the statement's parameter references, or it has no "
      "parameters mark");
}

bool TLogReader::ReadParams(size_t Pos, int Count, bool RequireBoundary, size_t& End) {
  if (FFailed.count({Pos, Count}) != 0) return false;
  if (Pos >= FData.size()) {
    FRanOut = true;
    return false;
  }
  if (FData[Pos] == kTextQuote) {
    // Each later quote may close the string: try them in order.
    for (size_t close = FData.find(kTextQuote, Pos + 1);;
         close = FData.find(kTextQuote, close + 1)) {
      if (close == std::string_view::npos) {
        FRanOut = true;
        break;
      }
      if (++FSteps > kMaxSteps) {
        FTooAmbiguous = true;
        return false;
      }
      const size_t after = close + 1;
      const bool last = Count == 1;
      if (!last && after >= FData.size()) FRanOut = true;
      if (last ? EndsRecordAt(after, RequireBoundary)
               : after < FData.size() && FData[after] == kParamSeparator) {
        FParams.emplace_back("").SetAsString(std::string(FData.substr(Pos + 1, close - Pos - 1)));
        if (last) {
          End = after + kLineBreak.size();
          return true;
        }
        if (ReadParams(after + 1, Count - 1, RequireBoundary, End)) return true;
        FParams.pop_back();
        if (FTooAmbiguous) return false;
      }
    }
  } else {
    const size_t stop = FData.find_first_of(",\r\n", Pos);
    if (stop == std::string_view::npos) {
      FRanOut = true;
    } else {
      TParam param("");
      const bool last = Count == 1;
      std::string fault;
      const bool read = ParseScalar(FData.substr(Pos, stop - Pos), param, fault);
      if (!fault.empty() && FScalarFault.empty()) FScalarFault = fault;
      if (read && (last ? EndsRecordAt(stop, RequireBoundary) : FData[stop] == kParamSeparator)) {
        FParams.push_back(std::move(param));
        if (last) {
          End = stop + kLineBreak.size();
          return true;
        }
        if (ReadParams(stop + 1, Count - 1, RequireBoundary, End)) return true;
        FParams.pop_back();
        if (FTooAmbiguous) return false;
      }
    }
  }
  FFailed.emplace(Pos, Count);
  return false;
}

bool TLogReader::EndsRecordAt(size_t At, bool RequireBoundary) {
  const std::string_view rest = FData.substr(std::min(At, FData.size()));
  if (rest.size() < kLineBreak.size()) {
    if (kLineBreak.substr(0, rest.size()) == rest) FRanOut = true;
    return false;
  }
  if (rest.substr(0, kLineBreak.size()) != kLineBreak) return false;
  const size_t next = At + kLineBreak.size();
  return !RequireBoundary || next == FData.size() || StartsRecord(next);
}

bool TLogReader::StartsRecord(size_t At) const {
  const size_t lineEnd = FData.find(kLineBreak, At);
  if (lineEnd == std::string_view::npos) return FitsFixedFields(FData.substr(At), false);
  return FitsFixedFields(FData.substr(At, lineEnd - At), true);
}

bool TLogReader::LaterRecordStarts(size_t From) const {
  for (size_t at = From; at < FData.size();) {
    if (StartsRecord(at)) return true;
    const size_t lineEnd = FData.find(kLineBreak, at);
    if (lineEnd == std::string_view::npos) break;
    at = lineEnd + kLineBreak.size();
  }
  return false;
}

std::string TLogReader::StatementFault(const TLogRecord& Record) {
  if (Record.Statement.find_first_of("\r\n") != std::string::npos) {
    return "its statement holds a line break, which the log writes as a blank";
  }
  // The statement's line breaks became blanks in the record: a "--" comment that ended at one
  // now runs to the statement's end and would hide the rest of it (a WHERE, say).
  if (SqlTextFault(Record.Statement)) {
    return "its statement holds a \"--\" comment, which now that the statement's line breaks "
           "are blanks would hide the rest of it";
  }
  // The logger's reading of a statement: its verb, and its table where the verb wants it.
  if (!FTokens) FTokens = std::make_unique<TStatementTokens>();
  FTokens->Scan(Record.Statement);
  const std::optional<TStatementHead> head = ReadStatementHead(*FTokens);
  const std::string verb = kVerbs[Record.Operation];
  if (!head || head->Unrecordable || head->Table < 0 || head->Operation != Record.Operation) {
    return "its statement is not the " + verb + " that its operation letter says";
  }
  if (head->ChangesMore) {
    return "its statement's WITH clause changes rows itself, which the log's table does not tell";
  }
  // The table in any letter case: the logger names a table's file after one spelling of it.
  const std::string_view table = FTokens->Text(head->Table);
  if (!SameText(table, FTable)) {
    return "its statement changes the table '" + ShownText(table) + "', not the log's table " +
           FTable;
  }
  return {};
}

}  // namespace norvale
