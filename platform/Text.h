// Letter-case-insensitive comparison of Latin-1 texts, as names of tables, keys, parameters
// and files are compared throughout the program; lower-casing and trimming of such texts.
#pragma once

#include <string>
#include <string_view>

namespace norvale {

// Folds A-Z and the Latin-1 capitals (0xC0-0xDE but 0xD7) to lower case.
constexpr unsigned char FoldCase(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
  return c;
}

// <0, 0 or >0 as a sorts before, equal to or after b, ignoring letter case.
int CompareText(std::string_view a, std::string_view b);

inline bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] &&
        FoldCase(static_cast<unsigned char>(a[i])) != FoldCase(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The text with every capital folded as FoldCase does.
std::string LowerCase(std::string_view Text);

// The text without the blanks and control characters (tabs, line ends) at either end.
std::string Trim(std::string_view Text);

}  // namespace norvale
