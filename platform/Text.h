// Letter-case-insensitive comparison of Latin-1 texts, as names of tables, keys, parameters
// and files are compared throughout the program; lower-casing and trimming of such texts; lines
// taken one by one from text read in pieces.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvale {

// Folds A-Z and the Latin-1 capitals (0xC0-0xDE but 0xD7) to lower case.
constexpr unsigned char FoldCase(unsigned char C) {
  if ((C >= 'A' && C <= 'Z') || (C >= 0xC0 && C <= 0xDE && C != 0xD7)) return C + 0x20;
  return C;
}

// Folds a-z to A-Z and nothing else, whatever the locale: the letter case of the SQL scanner
// and of its keyword table, where characters 128-255 compare as they are.
constexpr unsigned char FoldAscii(unsigned char C) {
  return (C >= 'a' && C <= 'z') ? static_cast<unsigned char>(C - ('a' - 'A')) : C;
}

// <0, 0 or >0 as a sorts before, equal to or after b, ignoring letter case.
int CompareText(std::string_view A, std::string_view B);

inline bool SameText(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    if (A[i] != B[i] &&
        FoldCase(static_cast<unsigned char>(A[i])) != FoldCase(static_cast<unsigned char>(B[i]))) {
      return false;
    }
  }
  return true;
}

// The text with every capital folded as FoldCase does.
std::string LowerCase(std::string_view Text);

// The text without the blanks and control characters (tabs, line ends) at either end.
std::string Trim(std::string_view Text);

// Takes the first whole line out of Buffer and returns it without its end (LF or CR LF); none
// while Buffer holds no line end.
std::optional<std::string> TakeLine(std::string& Buffer);

}  // namespace norvale
