// Case-insensitive Latin-1 comparison, lower-casing, trimming and line splitting.
#include "platform/Text.h"

#include <cstdint>
#include <cstring>

namespace norvale {

int CompareText(std::string_view A, std::string_view B) {
  // Names compared here (cached file paths, table names) mostly agree byte for byte over long
  // stretches: skip equal bytes eight at a time, and fold only where they differ.
  const size_t n = A.size() < B.size() ? A.size() : B.size();
  size_t i = 0;
  while (i + 8 <= n) {
    uint64_t a, b;
    std::memcpy(&a, A.data() + i, 8);
    std::memcpy(&b, B.data() + i, 8);
    if (a != b) break;
    i += 8;
  }
  for (; i < n; ++i) {
    if (A[i] == B[i]) continue;
    const int ca = FoldCase(static_cast<unsigned char>(A[i]));
    const int cb = FoldCase(static_cast<unsigned char>(B[i]));
    if (ca != cb) return ca - cb;
  }
  return A.size() < B.size() ? -1 : A.size() > B.size() ? 1 : 0;
}

std::string LowerCase(std::string_view Text) {
  std::string lower(Text);
  for (char& c : lower) c = static_cast<char>(FoldCase(static_cast<unsigned char>(c)));
  return lower;
}

std::string Trim(std::string_view Text) {
  auto blank = [](char C) { return static_cast<unsigned char>(C) <= ' '; };
  size_t first = 0, last = Text.size();
  while (first < last && blank(Text[first])) ++first;
  while (last > first && blank(Text[last - 1])) --last;
  return std::string(Text.substr(first, last - first));
}

std::optional<std::string> TakeLine(std::string& Buffer) {
  const size_t end = Buffer.find('\n');
  if (end == std::string::npos) return std::nullopt;
  std::string line = Buffer.substr(0, end);
  Buffer.erase(0, end + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace norvale
