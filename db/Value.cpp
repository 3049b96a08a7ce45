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
bool ParseInt64(const std::string& s, int64_t* out) {
  if (s.empty()) return false;
  size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (i == s.size()) return false;
  for (size_t j = i; j < s.size(); ++j) {
    if (s[j] < '0' || s[j] > '9') return false;
  }
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno == ERANGE) return false;
  *out = v;
  return true;
}

// "." is the decimal separator whatever the C library's locale says.
bool ParseDouble(const std::string& s, double* out) {
  const char* first = s.data();
  const char* last = s.data() + s.size();
  if (first != last && *first == '+') ++first;
  if (first == last || *first == '+' || *first == ' ') return false;
  double v = 0;
  auto [end, error] = std::from_chars(first, last, v);
  if (error != std::errc() || end != last) return false;
  *out = v;
  return true;
}

// Nearest integer, halves to the even one, whatever the current rounding mode.
int64_t RoundHalfEven(double v) {
  if (!std::isfinite(v) || v >= 9.2233720368547758e18 || v < -9.2233720368547758e18) {
    throw Exception("Invalid floating point operation");
  }
  double r = std::round(v);  // halves away from zero
  if (std::fabs(v - std::trunc(v)) == 0.5 && std::fmod(r, 2.0) != 0.0) r -= (v > 0 ? 1 : -1);
  return static_cast<int64_t>(r);
}

}  // namespace

int64_t TValue::AsLargeInt() const {
  switch (value_.index()) {
    case 0:
      return 0;
    case 1:
      return Int();
    case 2:
      return RoundHalfEven(Float());
    default: {
      int64_t v;
      if (!ParseInt64(Text(), &v)) throw Exception("'" + Text() + "' is not a valid integer value");
      return v;
    }
  }
}

int32_t TValue::AsInteger() const {
  int64_t v = AsLargeInt();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    throw Exception("Integer value " + std::to_string(v) + " out of range");
  }
  return static_cast<int32_t>(v);
}

double TValue::AsFloat() const {
  switch (value_.index()) {
    case 0:
      return 0;
    case 1:
      return static_cast<double>(Int());
    case 2:
      return Float();
    default: {
      double v;
      if (!ParseDouble(Text(), &v)) {
        throw Exception("'" + Text() + "' is not a valid floating point value");
      }
      return v;
    }
  }
}

std::string TValue::AsString() const {
  switch (value_.index()) {
    case 0:
      return {};
    case 1:
      return std::to_string(Int());
    case 2: {
      char buf[40];
      auto end = std::to_chars(buf, buf + sizeof buf, Float(), std::chars_format::general, 15).ptr;
      return std::string(buf, end);
    }
    default:
      return Text();
  }
}

bool TValue::AsBoolean() const {
  switch (value_.index()) {
    case 0:
      return false;
    case 1:
      return Int() != 0;
    case 2:
      return Float() != 0;
    default: {
      if (SameText(Text(), "true")) return true;
      if (SameText(Text(), "false")) return false;
      int64_t v;
      if (ParseInt64(Text(), &v)) return v != 0;
      throw Exception("'" + Text() + "' is not a valid boolean value");
    }
  }
}

TDateTime TValue::AsDateTime() const {
  // Numbers are already days since the base date; only a text needs reading.
  if (!HoldsText()) return AsFloat();
  TDateTime v;
  if (!ParseIsoDateTime(Text(), &v))
    throw Exception("'" + Text() + "' is not a valid date and time");
  return v;
}

}  // namespace norvale
