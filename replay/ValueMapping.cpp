// The mapping of values between SQLite and PostgreSQL.
#include "replay/ValueMapping.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "db/PostgresTypes.h"

namespace norvale {
namespace {

std::optional<int64_t> ParseInteger(std::string_view Text) {
  int64_t value = 0;
  auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
  if (error != std::errc() || end != Text.data() + Text.size()) return std::nullopt;
  return value;
}

// A double as PostgreSQL writes one: decimal, or NaN, Infinity, -Infinity.
std::optional<double> ParseServerDouble(std::string_view Text) {
  if (Text == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (Text == "Infinity") return std::numeric_limits<double>::infinity();
  if (Text == "-Infinity") return -std::numeric_limits<double>::infinity();
  double value = 0;
  auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
  if (error != std::errc() || end != Text.data() + Text.size()) return std::nullopt;
  return value;
}

// A PostgreSQL value for SQLite: numbers as SQLite's numbers where they keep their exact value,
// booleans as 0 and 1, everything else as its text.
bool FromPostgres(const TStoredValue& Value, uint32_t Type, TStoredValue& Out, std::string& Why) {
  if (Value.Class != scText) {
    Out = Value;  // null, or the bytes of a bytea
    return true;
  }
  const std::string_view text = Value.Bytes;
  switch (Type) {
    case kInt2Oid:
    case kInt4Oid:
    case kInt8Oid:
    case kOidOid:
      if (std::optional<int64_t> number = ParseInteger(text)) {
        Out = TStoredValue::OfInteger(*number);
        return true;
      }
      break;
    case kBoolOid:
      Out = TStoredValue::OfInteger(text == "t" ? 1 : 0);
      return true;
    case kFloat4Oid:
    case kFloat8Oid:
    case kNumericOid: {
      const std::optional<double> number = ParseServerDouble(text);
      if (number && std::isnan(*number)) {
        Why = "NaN, which SQLite cannot hold (it keeps NULL instead)";
        return false;
      }
      if (Type == kNumericOid) {
        // An integer as an integer; a fraction as a double only where the double is the same
        // number; otherwise the digits as a text.
        if (std::optional<int64_t> whole = ParseInteger(text)) {
          Out = TStoredValue::OfInteger(*whole);
          return true;
        }
        if (number && CanonicalNumber(ShortestText(*number)) == CanonicalNumber(text)) {
          Out = TStoredValue::OfFloat(*number);
          return true;
        }
        Out = Value;
        return true;
      }
      if (number) {
        Out = TStoredValue::OfFloat(*number);
        return true;
      }
      break;
    }
    default:
      break;
  }
  Out = Value;
  return true;
}

// A SQLite value for PostgreSQL: the server reads numbers and texts as the column's type;
// a blob goes only into a bytea column, and a text must be one that PostgreSQL can hold.
bool ToPostgres(const TStoredValue& Value, uint32_t Type, TStoredValue& Out, std::string& Why) {
  if (Value.Class == scNull) {
    Out = Value;
    return true;
  }
  if (Type == kByteaOid && Value.Class != scBlob) {
    Why = "a bytea column holds only blobs";
    return false;
  }
  if (Value.Class == scBlob && Type != kByteaOid) {
    Why = "it is a blob, which only a bytea column holds";
    return false;
  }
  if (Value.Class == scText && !IsPostgresText(Value.Bytes)) {
    Why = Value.Bytes.find('\0') != std::string::npos
              ? "it holds a NUL character, which PostgreSQL keeps in no text"
              : "it is not UTF-8, which PostgreSQL's texts are";
    return false;
  }
  Out = Value;
  return true;
}

}  // namespace

bool MapValue(const TStoredValue& Value, TEngineKind Source, const TStoredColumn& SourceColumn,
              TEngineKind Target, const TStoredColumn& TargetColumn, TStoredValue& Out,
              std::string& Why) {
  if (Source == Target) {
    Out = Value;
    return true;
  }
  if (Source == ekPostgres) return FromPostgres(Value, SourceColumn.TypeOid, Out, Why);
  return ToPostgres(Value, TargetColumn.TypeOid, Out, Why);
}

}  // namespace norvale
