// Case-insensitive Latin-1 comparison, lower-casing and trimming.
#include "platform/Text.h"

namespace norvale {

int CompareText(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    int ca = FoldCase(static_cast<unsigned char>(a[i]));
    int cb = FoldCase(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca - cb;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

std::string LowerCase(std::string_view Text) {
  std::string lower(Text);
  for (char& c : lower) c = static_cast<char>(FoldCase(static_cast<unsigned char>(c)));
  return lower;
}

std::string Trim(std::string_view Text) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  size_t first = 0, last = Text.size();
  while (first < last && blank(Text[first])) ++first;
  while (last > first && blank(Text[last - 1])) --last;
  return std::string(Text.substr(first, last - first));
}

}  // namespace norvale
