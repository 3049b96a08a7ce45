// Conversions between the kinds of value a parameter or a field can hold.
#include "db/Value.h"

#include <cerrno>
#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "db/DateTime.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace norvale {

namespace {

// Whole text as a decimal integer: optional sign, digits, nothing else.
bool ParseInt64(const std::string& Text, int64_t* Out) {
  if (Text.empty()) return false;
  // A leading sign is skipped for the digit check; a lone "-" or "+" leaves nothing after it and
  // fails.
  size_t i = (Text[0] == '-' || Text[0] == '+') ? 1 : 0;
  if (i == Text.size()) return false;
  for (size_t j = i; j < Text.size(); ++j) {
    if (Text[j] < '0' || Text[j] > '9') return false;
  }
  // Digits alone can still overflow: strtoll then reports ERANGE, so "9223372036854775808" is
  // refused; errno is cleared first so an earlier error does not count.
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(Text.c_str(), &end, 10);
  if (errno == ERANGE) return false;
  *Out = value;
  return true;
}

// "." is the decimal separator whatever the C library's locale says.
bool ParseDouble(const std::string& Text, double* Out) {
  const char* first = Text.data();
  const char* last = Text.data() + Text.size();
  // from_chars takes no leading "+", so one is skipped here, and "++1" or "+ 1" are refused rather
  // than read.
  if (first != last && *first == '+') ++first;
  if (first == last || *first == '+' || *first == ' ') return false;
  double value = 0;
  auto [end, error] = std::from_chars(first, last, value);
  // Trailing text such as "1.5x" leaves end short of last and fails; a value beyond double's range
  // reports an error.
  if (error != std::errc() || end != last) return false;
  *Out = value;
  return true;
}

// Nearest integer, halves to the even one, whatever the current rounding mode.
int64_t RoundHalfEven(double Value) {
  // The bound is 2^63: anything at or above it, or below -2^63, has no int64, and NaN or infinity
  // has no integer at all.
  if (!std::isfinite(Value) || Value >= 9.2233720368547758e18 || Value < -9.2233720368547758e18) {
    throw Exception("Invalid floating point operation");
  }
  double rounded = std::round(Value);  // halves away from zero
  // Only exact halves whose rounded result is odd are moved one step back toward zero: 2.5 gives
  // 3, then 2; -2.5 gives -2; 3.5 stays 4.
  if (std::fabs(Value - std::trunc(Value)) == 0.5 && std::fmod(rounded, 2.0) != 0.0) {
    rounded -= (Value > 0 ? 1 : -1);
  }
  return static_cast<int64_t>(rounded);
}

}  // namespace

int64_t TValue::AsLargeInt() const {
  // The cases follow the variant's order: null, int64, double, text.
  switch (FValue.index()) {
    case 0:
      return 0;
    case 1:
      return Int();
    case 2:
      return RoundHalfEven(Float());
    default: {
      int64_t value;
      if (!ParseInt64(Text(), &value)) {
        throw Exception("'" + Text() + "' is not a valid integer value");
      }
      return value;
    }
  }
}

int32_t TValue::AsInteger() const {
  int64_t value = AsLargeInt();
  // 3000000000 passes AsLargeInt but raises here.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    throw Exception("Integer value " + std::to_string(value) + " out of range");
  }
  return static_cast<int32_t>(value);
}

double TValue::AsFloat() const {
  switch (FValue.index()) {
    case 0:
      return 0;
    case 1:
      return static_cast<double>(Int());
    case 2:
      return Float();
    default: {
      double value;
      if (!ParseDouble(Text(), &value)) {
        throw Exception("'" + Text() + "' is not a valid floating point value");
      }
      return value;
    }
  }
}

std::string TValue::AsString() const {
  switch (FValue.index()) {
    case 0:
      return {};
    case 1:
      return std::to_string(Int());
    case 2: {
      char buffer[40];
      // Fifteen significant digits in the shorter of fixed or exponent form: 1.0/3 reads
      // "0.333333333333333", 1e20 reads "1e+20".
      auto end =
          std::to_chars(buffer, buffer + sizeof buffer, Float(), std::chars_format::general, 15)
              .ptr;
      return std::string(buffer, end);
    }
    default:
      return Text();
  }
}

bool TValue::AsBoolean() const {
  switch (FValue.index()) {
    case 0:
      return false;
    case 1:
      return Int() != 0;
    case 2:
      return Float() != 0;
    default: {
      // The words are tried first, then any integer text: "2" is true, "0" false, "yes" raises.
      if (SameText(Text(), "true")) return true;
      if (SameText(Text(), "false")) return false;
      int64_t value;
      if (ParseInt64(Text(), &value)) return value != 0;
      throw Exception("'" + Text() + "' is not a valid boolean value");
    }
  }
}

TDateTime TValue::AsDateTime() const {
  // Numbers are already days since the base date; only a text needs reading.
  if (!HoldsText()) return AsFloat();
  TDateTime value;
  if (!ParseIsoDateTime(Text(), &value)) {
    throw Exception("'" + Text() + "' is not a valid date and time");
  }
  return value;
}

}  // namespace norvale
