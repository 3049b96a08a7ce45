// Comparing and showing values of rows.
#include "replay/Values.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace norvale {
namespace {

enum TValueKind { vkNull, vkNumber, vkText };

TValueKind KindOf(const TValue& Value) {
  if (Value.IsNull()) return vkNull;
  return Value.HoldsText() ? vkText : vkNumber;
}

int Sign(long double Difference) { return Difference < 0 ? -1 : Difference > 0 ? 1 : 0; }

int CompareNumbers(const TValue& A, const TValue& B) {
  if (A.HoldsInt() && B.HoldsInt()) return A.Int() < B.Int() ? -1 : A.Int() > B.Int() ? 1 : 0;
  // A long double holds every 64-bit integer and every double exactly.
  const long double a = A.HoldsInt() ? static_cast<long double>(A.Int()) : A.Float();
  const long double b = B.HoldsInt() ? static_cast<long double>(B.Int()) : B.Float();
  if (std::isnan(a) || std::isnan(b)) return std::isnan(b) - std::isnan(a);
  return Sign(a - b);
}

}  // namespace

int CompareValues(const TValue& A, const TValue& B) {
  const TValueKind a = KindOf(A);
  const TValueKind b = KindOf(B);
  if (a != b) return a < b ? -1 : 1;
  if (a == vkNull) return 0;
  if (a == vkNumber) return CompareNumbers(A, B);
  const int order = A.Text().compare(B.Text());
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

std::string ShowValue(const TValue& Value) {
  constexpr size_t kMaxShown = 60;
  if (Value.IsNull()) return "NULL";
  if (Value.HoldsInt()) return std::to_string(Value.Int());
  if (Value.HoldsFloat()) {
    char text[40];  // the shortest text that reads back as the same double
    return std::string(text, std::to_chars(text, text + sizeof text, Value.Float()).ptr);
  }
  std::string text = Value.Text().substr(0, kMaxShown);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  }
  return "'" + text + (Value.Text().size() > kMaxShown ? "...'" : "'");
}

}  // namespace norvale
