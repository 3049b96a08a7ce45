// Comparing and showing values of rows, and the normal form between engines.
#include "replay/Values.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "db/PostgresTypes.h"

namespace norvale {
namespace {

// Tags of the normal form: what a value is, before its canonical text.
constexpr char kNullTag = '0';
// Each normal form starts with one of these tags, so a number never equals a text or a blob whose
// bytes after the tag are the same, and a NULL, which is the tag alone, never equals an empty
// text.
constexpr char kNumberTag = 'n';
constexpr char kTextTag = 't';
constexpr char kBytesTag = 'b';

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// Reads 1 to MaxDigits digits at Pos.
bool ReadNumber(std::string_view Text, size_t& Pos, size_t MaxDigits, int& Value) {
  const size_t from = Pos;
  Value = 0;
  // The count Pos - from stops the loop after MaxDigits digits: with 4, "20241" yields 2024 and
  // leaves Pos on the "1" for the caller's next ReadChar to refuse. False means no digit stood at
  // Pos.
  while (Pos < Text.size() && IsDigit(Text[Pos]) && Pos - from < MaxDigits) {
    Value = Value * 10 + (Text[Pos++] - '0');
  }
  return Pos > from;
}

bool ReadChar(std::string_view Text, size_t& Pos, char C) {
  if (Pos >= Text.size() || Text[Pos] != C) return false;
  ++Pos;
  return true;
}

// A date, a time of day and an offset from UTC in seconds, as read from a text.
struct TDateTimeParts {
  int Year = 0, Month = 0, Day = 0;
  int Hour = 0, Minute = 0, Second = 0;
  std::string Fraction;  // the digits after the seconds' point, trailing zeros removed
  bool HasDate = false, HasTime = false, HasOffset = false;
  int Offset = 0;
};

bool ReadDate(std::string_view Text, size_t& Pos, TDateTimeParts& Parts) {
  using namespace std::chrono;
  // Month and day may have one digit, so "2024-1-5" reads as 2024-01-05. A failed read leaves Pos
  // and Parts partly moved, which ReadDateTime undoes.
  if (!ReadNumber(Text, Pos, 4, Parts.Year) || !ReadChar(Text, Pos, '-') ||
      !ReadNumber(Text, Pos, 2, Parts.Month) || !ReadChar(Text, Pos, '-') ||
      !ReadNumber(Text, Pos, 2, Parts.Day)) {
    return false;
  }
  const year_month_day date{year{Parts.Year}, month{static_cast<unsigned>(Parts.Month)},
                            day{static_cast<unsigned>(Parts.Day)}};
  // ok() refuses a day that the month lacks, such as 2024-02-30, and the year 0 is refused as
  // well.
  Parts.HasDate = Parts.Year >= 1 && date.ok();
  return Parts.HasDate;
}

bool ReadTime(std::string_view Text, size_t& Pos, TDateTimeParts& Parts) {
  if (!ReadNumber(Text, Pos, 2, Parts.Hour) || !ReadChar(Text, Pos, ':') ||
      !ReadNumber(Text, Pos, 2, Parts.Minute)) {
    return false;
  }
  if (ReadChar(Text, Pos, ':')) {
    if (!ReadNumber(Text, Pos, 2, Parts.Second)) return false;
    if (ReadChar(Text, Pos, '.')) {
      const size_t from = Pos;
      while (Pos < Text.size() && IsDigit(Text[Pos])) ++Pos;
      if (Pos == from) return false;
      Parts.Fraction = Text.substr(from, Pos - from);
      // For all zeros find_last_not_of gives npos, and npos + 1 wraps to 0, so ".000" leaves an
      // empty fraction while ".500" leaves "5".
      Parts.Fraction.erase(Parts.Fraction.find_last_not_of('0') + 1);
    }
  }
  // The hour 24 is taken only as exactly 24:00:00 with no fraction; CanonicalDateTime then refuses
  // it for a time of day.
  const bool fits = Parts.Minute <= 59 && Parts.Second <= 59 &&
                    (Parts.Hour <= 23 || (Parts.Hour == 24 && Parts.Minute == 0 &&
                                          Parts.Second == 0 && Parts.Fraction.empty()));
  Parts.HasTime = fits;
  return fits;
}

// "Z", or a sign and hours with minutes (and seconds) after a colon or without one.
bool ReadOffset(std::string_view Text, size_t& Pos, TDateTimeParts& Parts) {
  if (ReadChar(Text, Pos, 'Z')) {
    Parts.HasOffset = true;
    return true;
  }
  if (Pos >= Text.size() || (Text[Pos] != '+' && Text[Pos] != '-')) return false;
  const int sign = Text[Pos++] == '-' ? -1 : 1;
  int hours = 0, minutes = 0, seconds = 0;
  if (!ReadNumber(Text, Pos, 2, hours)) return false;
  // Minutes follow a colon or come straight after the hours, as in "+0530"; seconds come only
  // after a second colon.
  if (ReadChar(Text, Pos, ':') || (Pos < Text.size() && IsDigit(Text[Pos]))) {
    if (!ReadNumber(Text, Pos, 2, minutes)) return false;
    if (ReadChar(Text, Pos, ':') && !ReadNumber(Text, Pos, 2, seconds)) return false;
  }
  // "-03:00" gives -1 * 3 * 3600 = -10800. Offset is stored before the range check, but a false
  // HasOffset makes the whole read fail.
  Parts.Offset = sign * (hours * 3600 + minutes * 60 + seconds);
  Parts.HasOffset = hours <= 15 && minutes <= 59 && seconds <= 59;
  return Parts.HasOffset;
}

// A date, a time, or both joined by "T" or a blank, then an offset when Offset allows one
// (blanks before it allowed).
bool ReadDateTime(std::string_view Text, bool Offset, TDateTimeParts& Parts) {
  size_t pos = 0;
  if (ReadDate(Text, pos, Parts)) {
    if (pos < Text.size() && (Text[pos] == 'T' || Text[pos] == ' ')) {
      ++pos;
      if (!ReadTime(Text, pos, Parts)) return false;
    }
  } else {
    // A failed date may have moved pos and filled some fields, so both are reset before the text
    // is read as a time alone; "2024-02-30" then fails there too, because "20" is not followed by
    // a colon.
    pos = 0;
    Parts = TDateTimeParts();
    if (!ReadTime(Text, pos, Parts)) return false;
  }
  // Only text left after the date or time can be an offset, and blanks before it are skipped.
  // Without Offset, such text makes the final check fail.
  if (Offset && pos < Text.size()) {
    while (pos < Text.size() && Text[pos] == ' ') ++pos;
    if (!ReadOffset(Text, pos, Parts)) return false;
  }
  return pos == Text.size();
}

std::string DateText(const TDateTimeParts& Parts) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", Parts.Year, Parts.Month, Parts.Day);
  return text;
}

std::string TimeText(const TDateTimeParts& Parts) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", Parts.Hour, Parts.Minute, Parts.Second);
  // The point is written only with a fraction, so "10:00:00.500" and "10:00:00.5" give the same
  // text.
  return Parts.Fraction.empty() ? text : text + ("." + Parts.Fraction);
}

// Moves a date and time by its offset to UTC.
void ToUtc(TDateTimeParts& Parts) {
  using namespace std::chrono;
  // The offset is subtracted: 07:00 at -03:00 (offset -10800) becomes 10:00. floor<days> carries a
  // move past midnight into the date, so 23:30 at -03 on the 5th gives 02:30 on the 6th. The
  // fraction is left unchanged.
  const sys_days day = sys_days{year{Parts.Year} / Parts.Month / Parts.Day};
  const sys_seconds instant = day + hours{Parts.Hour} + minutes{Parts.Minute} +
                              seconds{Parts.Second} - seconds{Parts.Offset};
  const sys_days utcDay = floor<days>(instant);
  const year_month_day date{utcDay};
  const hh_mm_ss<seconds> time{instant - utcDay};
  Parts.Year = static_cast<int>(date.year());
  Parts.Month = static_cast<int>(static_cast<unsigned>(date.month()));
  Parts.Day = static_cast<int>(static_cast<unsigned>(date.day()));
  Parts.Hour = static_cast<int>(time.hours().count());
  Parts.Minute = static_cast<int>(time.minutes().count());
  Parts.Second = static_cast<int>(time.seconds().count());
}

// The canonical text of a date-time for its kind, or nothing when Text does not read as one.
std::optional<std::string> CanonicalDateTime(std::string_view Text, TNormalKind Kind) {
  TDateTimeParts parts;
  // PostgreSQL takes a timestamp's offset and drops it; a time or a date has none.
  const bool offset = Kind == nkTimestamp || Kind == nkTimestampTz;
  if (!ReadDateTime(Text, offset, parts)) return std::nullopt;
  switch (Kind) {
    case nkDate:
      // A date kind takes a date alone, so "2024-01-05 10:00" is no date.
      if (!parts.HasDate || parts.HasTime) return std::nullopt;
      return DateText(parts);
    case nkTime:
      if (parts.HasDate || parts.Hour == 24) return std::nullopt;
      return TimeText(parts);
    default:
      // A timestamp needs the date but not the time, whose fields stay 0: "2024-01-05" becomes
      // "2024-01-05 00:00:00".
      if (!parts.HasDate) return std::nullopt;
      if (Kind == nkTimestamp) return DateText(parts) + " " + TimeText(parts);
      // Without an offset, a text is taken as UTC, as the check's sessions show times.
      ToUtc(parts);
      return DateText(parts) + " " + TimeText(parts) + "+00";
  }
}

// Whether the bytes at Pos start a UTF-8 character (no overlong form, no surrogate, at most
// U+10FFFF); its length in Length.
bool Utf8CharAt(std::string_view Text, size_t Pos, size_t& Length) {
  const auto byte = [&](size_t I) { return static_cast<unsigned char>(Text[I]); };
  const unsigned char first = byte(Pos);
  if (first < 0x80) return Length = 1, true;
  uint32_t code;
  // Lead bytes C0 and C1 could only start an overlong form, and F5 to FF could only go beyond
  // U+10FFFF. Those lead bytes are refused, like a lone continuation byte.
  if (first >= 0xC2 && first <= 0xDF) {
    Length = 2, code = first & 0x1F;
  } else if (first >= 0xE0 && first <= 0xEF) {
    Length = 3, code = first & 0x0F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    Length = 4, code = first & 0x07;
  } else {
    return false;
  }
  if (Pos + Length > Text.size()) return false;
  for (size_t i = 1; i < Length; ++i) {
    if ((byte(Pos + i) & 0xC0) != 0x80) return false;
    code = code << 6 | (byte(Pos + i) & 0x3F);
  }
  // The least code point for each length: E0 80 80 decodes to 0, below 0x800, so it is overlong;
  // ED A0 80 decodes to 0xD800, a surrogate.
  const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  return code >= least[Length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
}

std::string Hex(std::string_view Bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (char c : Bytes) {
    text += kDigits[static_cast<unsigned char>(c) >> 4];
    text += kDigits[static_cast<unsigned char>(c) & 0xF];
  }
  return text;
}

}  // namespace

TNormalKind NormalKindOf(uint32_t TypeOid) {
  switch (TypeOid) {
    case kInt2Oid:
    case kInt4Oid:
    case kInt8Oid:
    case kOidOid:
    case kFloat4Oid:
    case kFloat8Oid:
    case kNumericOid:
      return nkNumber;
    case kBoolOid:
      return nkBoolean;
    case kBpcharOid:
      return nkPaddedText;
    case kDateOid:
      return nkDate;
    case kTimeOid:
      return nkTime;
    case kTimestampOid:
      return nkTimestamp;
    case kTimestampTzOid:
      return nkTimestampTz;
    case kByteaOid:
      return nkBytes;
    default:
      return nkText;
  }
}

TValueRule RuleFor(TEngineKind Source, TEngineKind Target, uint32_t PostgresType) {
  TValueRule rule;
  // Within one engine the kind stays nkText and is not used, because SameValue then compares
  // exactly.
  rule.CrossEngine = Source != Target;
  if (rule.CrossEngine) rule.Kind = NormalKindOf(PostgresType);
  return rule;
}

std::optional<std::string> CanonicalNumber(std::string_view Text) {
  if (Text == "NaN" || Text == "Infinity" || Text == "-Infinity") return std::string(Text);
  size_t pos = 0;
  const bool negative = !Text.empty() && Text[0] == '-';
  if (!Text.empty() && (Text[0] == '-' || Text[0] == '+')) ++pos;
  std::string digits;
  int64_t point = 0;  // where the point stands among digits
  bool any = false;
  // The digits of the integer part. point counts them, so the value is 0.digits times ten to the
  // point.
  for (; pos < Text.size() && IsDigit(Text[pos]); ++pos, any = true) digits += Text[pos];
  point = static_cast<int64_t>(digits.size());
  if (pos < Text.size() && Text[pos] == '.') {
    for (++pos; pos < Text.size() && IsDigit(Text[pos]); ++pos, any = true) digits += Text[pos];
  }
  // A digit is needed somewhere, so "-", "." and "" are refused while "5." and ".5" are numbers.
  if (!any) return std::nullopt;
  if (pos < Text.size() && (Text[pos] == 'e' || Text[pos] == 'E')) {
    ++pos;
    int64_t exponent = 0;
    // from_chars takes no "+", so the "+" is stepped over by hand; first == last refuses "1e" and
    // "1e+".
    const char* first = Text.data() + pos + (pos < Text.size() && Text[pos] == '+' ? 1 : 0);
    const char* last = Text.data() + Text.size();
    auto [end, error] = std::from_chars(first, last, exponent);
    if (error != std::errc() || end != last || first == last) return std::nullopt;
    // Beyond any number a database holds; keeps the sum below from overflowing.
    if (exponent > (int64_t{1} << 40) || exponent < -(int64_t{1} << 40)) return std::nullopt;
    point += exponent;
    pos = Text.size();
  }
  if (pos != Text.size()) return std::nullopt;
  const size_t first = digits.find_first_not_of('0');
  // All zeros give "0" whatever the sign, so "-0.0" equals "0".
  if (first == std::string::npos) return std::string("0");
  digits.erase(digits.find_last_not_of('0') + 1);
  // Leading zeros move the point left and trailing ones are dropped: "-0.00125" has digits 000125
  // and point 1; three leading zeros give point -2, so the result is "-125e-2".
  point -= static_cast<int64_t>(first);
  digits.erase(0, first);
  return (negative ? "-" : "") + digits + "e" + std::to_string(point);
}

std::string ShortestText(double Value) {
  if (std::isnan(Value)) return "NaN";
  if (std::isinf(Value)) return Value > 0 ? "Infinity" : "-Infinity";
  // The general form keeps the shortest digits also for large numbers, where the fixed form
  // would write the double's exact integer instead.
  char text[40];
  return std::string(
      text, std::to_chars(text, text + sizeof text, Value, std::chars_format::general).ptr);
}

std::string NormalForm(const TStoredValue& Value, TNormalKind Kind) {
  switch (Value.Class) {
    case scNull:
      return std::string(1, kNullTag);
    case scBlob:
      // A blob keeps its bytes under the bytes tag for any kind, so it equals only a blob with the
      // same bytes.
      return kBytesTag + Value.Bytes;
    case scInteger:
    case scFloat: {
      const std::string text =
          Value.Class == scInteger ? std::to_string(Value.Integer) : ShortestText(Value.Float);
      // The texts from to_string and ShortestText always read as numbers, so the optional holds a
      // value. A boolean takes the number as it is: 1 gives "1e1", as "t" does below, while 2
      // gives "2e1".
      if (Kind == nkNumber || Kind == nkBoolean) return kNumberTag + *CanonicalNumber(text);
      // A number in a text column is the text of its decimal form.
      if (Kind == nkText || Kind == nkPaddedText) return kTextTag + text;
      return kNumberTag + *CanonicalNumber(text);
    }
    default:
      break;
  }
  std::string_view text = Value.Bytes;
  switch (Kind) {
    case nkNumber:
      if (std::optional<std::string> number = CanonicalNumber(text)) return kNumberTag + *number;
      break;
    case nkBoolean:
      // PostgreSQL writes booleans as "t" and "f", which become the forms of 1 and 0. Other texts
      // are read as numbers, or else kept as text.
      if (text == "t" || text == "f") return kNumberTag + std::string(text == "t" ? "1e1" : "0");
      if (std::optional<std::string> number = CanonicalNumber(text)) return kNumberTag + *number;
      break;
    case nkPaddedText:
      // Only trailing blanks are removed. An all-blank text gives npos + 1 = 0 and so the empty
      // text; leading blanks stay.
      text = text.substr(0, text.find_last_not_of(' ') + 1);
      break;
    case nkDate:
    case nkTime:
    case nkTimestamp:
    case nkTimestampTz:
      // A text that does not read as the kind, such as "2024-02-30", keeps its own bytes and so
      // equals no canonical form.
      if (std::optional<std::string> time = CanonicalDateTime(text, Kind)) return kTextTag + *time;
      break;
    default:
      break;
  }
  return kTextTag + std::string(text);
}

bool SameStored(const TStoredValue& A, const TStoredValue& B) {
  if (A.Class != B.Class) return false;
  switch (A.Class) {
    case scNull:
      return true;
    case scInteger:
      return A.Integer == B.Integer;
    case scFloat:
      // A float is compared by its bits, so 0.0 and -0.0 differ, and two NaNs with the same bits
      // are equal.
      return std::memcmp(&A.Float, &B.Float, sizeof A.Float) == 0;
    default:
      return A.Bytes == B.Bytes;
  }
}

bool SameValue(const TStoredValue& A, const TStoredValue& B, const TValueRule& Rule) {
  if (!Rule.CrossEngine) return SameStored(A, B);
  return NormalForm(A, Rule.Kind) == NormalForm(B, Rule.Kind);
}

std::string ShowValue(const TStoredValue& Value, bool Numeric) {
  constexpr size_t kMaxCharacters = 60;
  constexpr size_t kMaxBytes = 32;
  switch (Value.Class) {
    case scNull:
      return "NULL";
    case scInteger:
      return std::to_string(Value.Integer);
    case scFloat: {
      // A whole number keeps a point, so that it is not taken for an integer.
      std::string text = ShortestText(Value.Float);
      // The check uses 'e' for an exponent and 'I' and 'N' for Infinity, -Infinity and NaN. So
      // 18.0 is shown as "18.0", and 0.1 stays "0.1".
      if (text.find_first_of(".eIN") == std::string::npos) text += ".0";
      return text;
    }
    case scBlob:
      // At most 32 bytes are shown as hex; a longer blob ends in "..." inside the quote.
      return "X'" + Hex(std::string_view(Value.Bytes).substr(0, kMaxBytes)) +
             (Value.Bytes.size() > kMaxBytes ? "...'" : "'");
    default:
      break;
  }
  const std::string_view text = Value.Bytes;
  std::string shown;
  size_t characters = 0, pos = 0;
  // Each pass counts one character, whether a UTF-8 character or one escaped byte, so the text is
  // cut after 60 of them.
  for (; pos < text.size() && characters < kMaxCharacters; ++characters) {
    size_t length = 0;
    const auto byte = static_cast<unsigned char>(text[pos]);
    // Control bytes and each byte that starts no valid UTF-8 character are written as \xNN, one
    // byte at a time. The byte test comes first, so a NUL is escaped even though Utf8CharAt would
    // accept it.
    if (byte < 0x20 || byte == 0x7F || !Utf8CharAt(text, pos, length)) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      shown += escape;
      ++pos;
    } else {
      shown.append(text.substr(pos, length));
      pos += length;
    }
  }
  if (pos < text.size()) shown += "...";
  return Numeric ? shown : "'" + shown + "'";
}

bool IsPostgresText(std::string_view Text) {
  for (size_t pos = 0, length = 0; pos < Text.size(); pos += length) {
    // NUL is tested first because Utf8CharAt accepts it as a one-byte character. The Length it
    // sets moves pos on, and an empty text is accepted.
    if (Text[pos] == '\0' || !Utf8CharAt(Text, pos, length)) return false;
  }
  return true;
}

}  // namespace norvale
