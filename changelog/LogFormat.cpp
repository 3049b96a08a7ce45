// The replication log's record format.
#include "changelog/LogFormat.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "db/DateTime.h"
#include "db/SqlText.h"
#include "db/db.h"
#include "platform/Clock.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"

namespace norvale {
namespace {

// Indexed by the boolean as 0 or 1 in RenderParam.
constexpr char kBooleanTexts[] = {'F', 'T'};
constexpr std::string_view kLogSuffix = ".log";

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// The most a padded number takes: a sign and 20 digits, or the padding asked for.
constexpr size_t kMaxPadded = 24;

// Value in decimal, zero-padded on the left to at least `digits` digits (after any sign), as
// printf's "%.<digits>d" gives it, written at Out (room for kMaxPadded characters, or Digits
// and a sign); gives the end.
char* WritePadded(char* Out, int64_t Value, int Digits) {
  // Digits are built from the end of buf towards its start, so the number's first character is
  // known only once all are written.
  char buf[kMaxPadded];
  char* end = buf + sizeof buf;
  char* p = end;
  // The magnitude is taken as unsigned: 0 minus the converted value also works for the most
  // negative int64, where negating the signed value would overflow.
  uint64_t magnitude = Value < 0 ? 0 - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
  // Every record writes four numbers: two digits per division.
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  // Each pass writes the two lowest digits. Example: 12345 writes 45, then 23, and leaves 1 for
  // the single-digit branch, giving "12345".
  while (magnitude >= 100) {
    const unsigned pair = static_cast<unsigned>(magnitude % 100) * 2;
    magnitude /= 100;
    *--p = kPairs[pair + 1];
    *--p = kPairs[pair];
  }
  if (magnitude >= 10) {
    const unsigned pair = static_cast<unsigned>(magnitude) * 2;
    *--p = kPairs[pair + 1];
    *--p = kPairs[pair];
  } else {
    *--p = static_cast<char>('0' + magnitude);
  }
  while (end - p < Digits && p > buf + 1) *--p = '0';
  // The padding loop keeps one byte of buf free, so the sign always fits. The sign goes before the
  // zeros, as printf puts it: -7 with Digits 3 gives "-007".
  if (Value < 0) *--p = '-';
  // Out must have room for end - p bytes. The callers give a kMaxPadded buffer or a line sized
  // with kMaxPadded per number.
  std::memcpy(Out, p, static_cast<size_t>(end - p));
  return Out + (end - p);
}

void AppendPadded(std::string& Out, int64_t Value, int Digits) {
  char buf[kMaxPadded];
  // Padding stops short of kMaxPadded characters, so a large Digits cannot overrun buf.
  Out.append(buf, WritePadded(buf, Value, Digits));
}

std::string Padded(int64_t Value, int Digits) {
  std::string out;
  AppendPadded(out, Value, Digits);
  return out;
}

// "yyyymmdd hhnnss" of a date-time counted in days from 1899-12-30, the whole part being the
// date and the fraction's magnitude the time of day. Raises for a value that is no date of the
// years 1 to 9999.
std::string DateTimeText(double Value, const std::string& Name) {
  using namespace std::chrono;
  // Written in the negated form so that NaN, for which every comparison is false, is rejected too.
  if (!(Value > kFirstCalendarDay - 1 && Value < kLastCalendarDay + 1)) {
    throw Exception("(Replica\xE7\xE3o de Dados) O par\xE2metro '" + Name +
                    "' n\xE3o tem uma data e hora que o log possa gravar");
  }
  double whole = std::trunc(Value);
  // For a negative value, the fraction's magnitude gives the time. Example: -1.25 has whole -1, so
  // the date is 1899-12-29, and ms is 21600000, so the time is 06:00:00.
  int64_t ms = std::llround(std::fabs(Value - whole) * 86400000.0);
  // A fraction just under 1 can round to 86400000 ms; it is clamped to 23:59:59.999 instead of
  // showing hour 24.
  if (ms >= 86400000) ms = 86399999;  // rounding never rolls over into the next day
  year_month_day ymd{sys_days{1899y / December / 30} + days{static_cast<int64_t>(whole)}};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02u%02u %02lld%02lld%02lld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long long>(ms / 3600000), static_cast<long long>(ms / 60000 % 60),
                static_cast<long long>(ms / 1000 % 60));
  return buf;
}

}  // namespace

// Each CR or LF becomes one space, so the length is kept and a record stays on a single line.
std::string FlattenLineBreaks(std::string_view Text) {
  std::string out(Text);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

std::string FloatToLogText(double Value) {
  if (Value == 0) return "0";
  if (!std::isfinite(Value)) return std::isnan(Value) ? "NAN" : Value > 0 ? "INF" : "-INF";
  // 15 significant digits, rounded once; the digits and exponent then choose the notation.
  char sci[40];
  // A precision of 14 after the point gives 15 significant digits, e.g. 1234.5 becomes
  // "1.23450000000000e+03".
  auto res = std::to_chars(sci, sci + sizeof sci, Value, std::chars_format::scientific, 14);
  std::string_view text(sci, static_cast<size_t>(res.ptr - sci));
  bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  size_t e = text.find('e');
  int exponent = 0;
  // The '+' of a positive exponent is skipped because std::from_chars does not accept a leading
  // plus sign.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string out = negative ? "-" : "";
  // Exponents from -5 to 14 are written in plain notation, all others as mantissa, E and exponent.
  // Examples: 0.00012 becomes "0.00012", 1e-6 becomes "1E-6", and 1e20 becomes "1E20".
  if (exponent >= -5 && exponent < 15) {
    if (exponent < 0) {
      // For 0.00012 the exponent is -4: three zeros follow "0." and then the digits "12".
      out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    } else if (digits.size() <= static_cast<size_t>(exponent) + 1) {
      // Trailing zeros stripped from the digits are put back. Example: 1500 has digits "15" and
      // exponent 3, giving "1500".
      out += digits + std::string(static_cast<size_t>(exponent) + 1 - digits.size(), '0');
    } else {
      out += digits.substr(0, static_cast<size_t>(exponent) + 1) + "." +
             digits.substr(static_cast<size_t>(exponent) + 1);
    }
  } else {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += "E" + std::to_string(exponent);
  }
  return out;
}

std::string RenderParam(const TParam& Param, const std::string& SQL) {
  const TFieldType type = Param.DataType();
  // A null is written as N and its type's number in two digits, so type 3 gives "N03".
  if (Param.IsNull()) return "N" + Padded(static_cast<int>(type), 2);
  // By the type's family: the log writes texts quoted, whole numbers and floats in decimal,
  // booleans as F or T and date-times as #yyyymmdd hhnnss#; other types are no parameter the
  // log can carry.
  switch (FieldTypeInfo(type).Family) {
    case ffText:
      // Quotes inside the text are written unchanged. CheckSqlTextRecord refuses the texts in
      // which a quote is followed by the parameter separator or a line break.
      return "\"" + Param.AsString() + "\"";
    case ffInteger:
      return std::to_string(Param.AsLargeInt());
    case ffBoolean:
      return std::string(1, kBooleanTexts[Param.AsBoolean() ? 1 : 0]);
    case ffFloat:
      return FloatToLogText(Param.AsFloat());
    case ffDateTime:
      return "#" + DateTimeText(Param.AsDateTime(), Param.Name()) + "#";
    default:
      throw Exception("Tipo de dados n\xE3o suportado como par\xE2metro na replica\xE7\xE3o." +
                      std::string(kLineBreak) + "Consulta: " + SQL);
  }
}

std::optional<std::string> SqlTextFault(std::string_view Statement) {
  // Quoted texts and names ('...', "...", a doubled quote inside) and block comments as the
  // engines read them; SQLite does not nest block comments.
  for (size_t i = 0; i < Statement.size(); ++i) {
    const char c = Statement[i];
    if (c == '\'' || c == '"') {
      for (++i; i < Statement.size(); ++i) {
        // Flattening turns line breaks into spaces. Outside quotes that keeps the statement's
        // meaning, but inside a literal it would change the value, so such a statement is refused.
        if (Statement[i] == '\r' || Statement[i] == '\n') {
          return "uma quebra de linha dentro de aspas";
        }
        if (Statement[i] != c) continue;
        if (i + 1 < Statement.size() && Statement[i + 1] == c) {
          // A doubled quote, as in 'it''s', keeps the scan inside the text.
          ++i;  // a doubled quote inside the text
          continue;
        }
        break;
      }
    } else if (c == '/' && i + 1 < Statement.size() && Statement[i + 1] == '*') {
      const size_t end = Statement.find("*/", i + 2);
      // An unclosed block comment ends the scan with no fault; nothing after it is looked at.
      if (end == std::string_view::npos) return std::nullopt;
      i = end + 1;
    } else if (c == '-' && i + 1 < Statement.size() && Statement[i + 1] == '-') {
      // Once line breaks are flattened, a line comment would swallow everything after it on the
      // single record line.
      return "um coment\xE1rio de linha (--)";
    }
  }
  return std::nullopt;
}

// Looks at each kTextQuote in Value. A quote followed by the parameter separator or by CR or LF
// makes the text unfit; a quote at the very end does not.
bool CanCarryText(std::string_view Value) {
  for (size_t at = Value.find(kTextQuote); at != std::string_view::npos;
       at = Value.find(kTextQuote, at + 1)) {
    if (at + 1 < Value.size() &&
        (Value[at + 1] == kParamSeparator || Value[at + 1] == '\r' || Value[at + 1] == '\n')) {
      return false;
    }
  }
  return true;
}

void CheckSqlTextRecord(std::string_view SQL, const TParams& Params) {
  if (std::optional<std::string> fault = SqlTextFault(SQL)) {
    throw Exception(
        "(Replica\xE7\xE3o de Dados) O comando n\xE3o pode ser gravado no log como "
        "texto, pois tem " +
        *fault + ": " + FlattenLineBreaks(SQL));
  }
  for (int i = 0; i < Params.Count(); ++i) {
    const TParam& param = Params[i];
    // Only non-null text parameters are written between quotes, so only they are checked.
    if (param.IsNull() || FieldTypeInfo(param.DataType()).Family != ffText) continue;
    if (!CanCarryText(param.AsString())) {
      throw Exception("(Replica\xE7\xE3o de Dados) O valor do par\xE2metro :" + param.Name() +
                      " n\xE3o pode ser gravado no log: tem aspas seguidas de v\xEDrgula ou de "
                      "quebra de linha");
    }
  }
}

std::string FormatRecordLine(const std::string& TableName, TChangeOperation Operation, bool SqlText,
                             int32_t Counter, int32_t Sequence, const TKeyList& Keys,
                             const TParams& Params, const std::string& SQL) {
  std::string line;
  if (!SqlText) {
    // A run writes one per changed row: sized once and written in place.
    size_t room = TableName.size() + kFixedWidth + 2 * kMaxPadded;
    for (const TKeyField& key : Keys) room += key.Name.size() + 2 + kMaxPadded;
    line.resize(room);
    char* p = line.data();
    std::memcpy(p, TableName.data(), TableName.size());
    p += TableName.size();
    *p++ = kOperationLetters[Operation];
    // The hour and minute come from the local clock at the moment of each record.
    const TLocalTime now = LocalNow();
    p = WritePadded(p, now.Hour, 2);
    p = WritePadded(p, now.Minute, 2);
    p = WritePadded(p, Counter, kCounterWidth);
    p = WritePadded(p, Sequence, kSequenceWidth);
    for (const TKeyField& key : Keys) {
      *p++ = ';';
      std::memcpy(p, key.Name.data(), key.Name.size());
      p += key.Name.size();
      *p++ = '=';
      p = WritePadded(p, key.Value, 1);
    }
    line.resize(static_cast<size_t>(p - line.data()));
  } else {
    line.reserve(TableName.size() + 64);
    line += TableName;
    line += kOperationLetters[Operation];
    // A SQL-text record has spaces where a key record has the hour and minute.
    line.append(kTimeWidth, ' ');
    AppendPadded(line, Counter, kCounterWidth);
    AppendPadded(line, Sequence, kSequenceWidth);
    line += kSqlMark;
    line += FlattenLineBreaks(SQL);
    line += kParamsMark;
    for (int i = 0; i < Params.Count(); ++i) line += RenderParam(Params[i], SQL) + ",";
    line.pop_back();
  }
  // The line is split again at its first ";" by fixed widths; a record that would come
  // apart elsewhere would be written to another table's file.
  auto split = SplitPendingLine(line);
  // For example, a table name containing ';' would be split off early and name another table's
  // file.
  if (!split || split->TableName != TableName) {
    throw Exception("(Replica\xE7\xE3o de Dados) Registro fora do formato do log para a tabela " +
                    TableName + " (contador " + std::to_string(Counter) + ", sequ\xEAncia " +
                    std::to_string(Sequence) + ")");
  }
  return line;
}

std::optional<TSplitLine> SplitPendingLine(std::string_view Line) {
  size_t p = Line.find(';');
  // The table name ends kFixedWidth characters before the first ';'. A ';' found any earlier
  // leaves no room for the fixed fields, so the line is refused.
  if (p == std::string_view::npos || p < kFixedWidth) return std::nullopt;
  return TSplitLine{Line.substr(0, p - kFixedWidth), Line.substr(p - kFixedWidth)};
}

void AppendKeyBody(std::string& Out, const TKeyList& Keys) {
  for (const auto& key : Keys) {
    Out += ';';
    Out += key.Name;
    Out += '=';
    AppendPadded(Out, key.Value, 1);
  }
}

std::string KeyBody(const TKeyList& Keys) {
  std::string body;
  AppendKeyBody(body, Keys);
  return body;
}

// Body has the form ";NAME=VALUE" repeated. Keys is cleared first, so on failure it holds only the
// fields accepted before the error.
bool ParseKeyBody(std::string_view Body, TKeyList& Keys, std::string& Error) {
  Keys.clear();
  if (Body.empty() || Body[0] != ';') {
    Error = "no key fields";
    return false;
  }
  for (size_t pos = 1;;) {
    const size_t next = Body.find(';', pos);
    // When next is npos, the field runs to the end of Body. An empty field, from ";;" or a
    // trailing ';', has no '=' and fails.
    const std::string_view field = Body.substr(pos, next - pos);
    const size_t equals = field.find('=');
    if (equals == std::string_view::npos) {
      Error = "the key field '" + ShownText(field) + "' has no \"=\"";
      return false;
    }
    const std::string_view name = field.substr(0, equals);
    const std::string_view value = field.substr(equals + 1);
    if (!IsPlainColumnName(name)) {
      Error = "the key name '" + ShownText(name) + "' is not a plain column name";
      return false;
    }
    // Each name is checked only against the keys parsed so far, so the second occurrence of a name
    // is the one reported.
    if (FindKey(Keys, name) != nullptr) {
      Error = "the key " + std::string(name) + " appears twice";
      return false;
    }
    int32_t number = 0;
    if (!ParseLogInteger(value, number)) {
      Error = "the value '" + ShownText(value) + "' of key " + std::string(name) +
              " is not a 32-bit integer";
      return false;
    }
    Keys.push_back(TKeyField{std::string(name), number});
    if (next == std::string_view::npos) return true;
    pos = next + 1;
  }
}

bool IsPlainColumnName(std::string_view Name) {
  return IsPlainSqlName(Name) && Name.find('.') == std::string_view::npos;
}

bool ParseLogInteger(std::string_view Text, int64_t& Value) {
  std::string_view digits = Text.substr(Text.empty() || Text[0] != '-' ? 0 : 1);
  if (digits.empty() || (digits[0] == '0' && (digits.size() > 1 || digits.size() < Text.size()))) {
    return false;  // "", "-", "007", "-0"
  }
  if (!std::all_of(digits.begin(), digits.end(), IsDigit)) return false;
  // A number outside int64 makes from_chars report an error, so the parse returns false.
  auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  return error == std::errc() && end == Text.data() + Text.size();
}

bool ParseLogInteger(std::string_view Text, int32_t& Value) {
  int64_t wide = 0;
  // The 64-bit parse is reused, then the value is range-checked. "2147483648" parses as int64 but
  // is refused here.
  if (!ParseLogInteger(Text, wide) || wide < std::numeric_limits<int32_t>::min() ||
      wide > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  Value = static_cast<int32_t>(wide);
  return true;
}

std::string ShownText(std::string_view Text) {
  // Shows at most 60 characters, with control characters turned into '?' and "..." added when the
  // text was cut.
  constexpr size_t kMaxShown = 60;
  std::string out(Text.substr(0, kMaxShown));
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  }
  if (Text.size() > kMaxShown) out += "...";
  return out;
}

std::string DayFolderName(const TLocalTime& Day) {
  char text[16];
  // For example, 2026-08-01 gives "20260801".
  std::snprintf(text, sizeof text, "%04d%02d%02d", Day.Year, Day.Month, Day.Day);
  return text;
}

bool IsDayFolderName(std::string_view Name) {
  return Name.size() == kDayFolderWidth && std::all_of(Name.begin(), Name.end(), IsDigit);
}

std::string LogFileName(const std::string& Alias, const std::string& TableName) {
  std::string name = Alias + "." + TableName + std::string(kLogSuffix);
  // Alias and table must not steer the path on their own either ("..", say, which stays a
  // plain name once ".log" is added).
  // The table must also be one that a replay can name in its statements (as it reads it back).
  if (!IsPlainFileName(name) || !IsPlainFileName(Alias) || !IsPlainFileName(TableName) ||
      !IsPlainSqlName(TableName)) {
    // NUL, CR and LF are replaced with spaces only in the message text, so it stays one printable
    // line.
    std::string shown = name;
    std::replace(shown.begin(), shown.end(), '\0', ' ');
    std::replace(shown.begin(), shown.end(), '\r', ' ');
    std::replace(shown.begin(), shown.end(), '\n', ' ');
    throw Exception("Nome inv\xE1lido para arquivo de log: " + shown);
  }
  return name;
}

std::optional<std::string> LogFileTable(std::string_view FileName, std::string_view Alias) {
  // The table name starts after the alias and its '.'. Example: "NORVALE.ORDERS.log" with alias
  // NORVALE gives "ORDERS".
  const size_t prefix = Alias.size() + 1;
  // The strict > in the size check refuses an empty table name. The alias is compared through
  // SameText, while the ".log" suffix must match exactly.
  if (FileName.size() <= prefix + kLogSuffix.size() ||
      !SameText(FileName.substr(0, Alias.size()), Alias) || FileName[Alias.size()] != '.' ||
      FileName.substr(FileName.size() - kLogSuffix.size()) != kLogSuffix) {
    return std::nullopt;
  }
  return std::string(FileName.substr(prefix, FileName.size() - prefix - kLogSuffix.size()));
}

}  // namespace norvale
