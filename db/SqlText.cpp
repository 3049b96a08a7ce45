// A small lexer that finds parameter references; everything else passes through unchanged.
#include "db/SqlText.h"

namespace norvale {

namespace {

// Any byte from 0x80 up counts as a name character, so a name runs on through non-ASCII text.
bool IsNameChar(unsigned char C) {
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '_' ||
         C >= 0x80;
}

// Calls Found(start, length) for each reference ":name" (start at the colon).
template <typename TFound>
void ForEachParam(std::string_view Text, TFound Found) {
  size_t i = 0;
  while (i < Text.size()) {
    char c = Text[i];
    if (c == '\'' || c == '"') {
      // A doubled quote inside is part of the text; an unclosed quote runs to the end.
      ++i;
      while (i < Text.size()) {
        if (Text[i] == c) {
          if (i + 1 < Text.size() && Text[i + 1] == c) {
            i += 2;
            continue;
          }
          break;
        }
        ++i;
      }
      // This steps past the closing quote. With an unclosed quote, i is already at the end, and
      // Text.size() + 1 still ends the outer loop.
      ++i;
    } else if (c == '-' && i + 1 < Text.size() && Text[i + 1] == '-') {
      while (i < Text.size() && Text[i] != '\n' && Text[i] != '\r') ++i;
    } else if (c == '/' && i + 1 < Text.size() && Text[i + 1] == '*') {
      size_t end = Text.find("*/", i + 2);
      i = end == std::string_view::npos ? Text.size() : end + 2;
    } else if (c == ':') {
      // The pair is skipped together, so in "a::int" neither colon can start a reference.
      if (i + 1 < Text.size() && Text[i + 1] == ':') {
        i += 2;
        continue;
      }
      size_t j = i + 1;
      while (j < Text.size() && IsNameChar(static_cast<unsigned char>(Text[j]))) ++j;
      // A colon with no name after it, as in "a : b", is not reported. For ":keyval," the call is
      // Found(i, 7), the colon included.
      if (j > i + 1) Found(i, j - i);
      i = j;
    } else {
      ++i;
    }
  }
}

}  // namespace

// partStart is true at the start and after each dot. A dot there (leading or doubled) and a digit
// there are both rejected. The final check rejects "" and a trailing dot: "s.t1" passes, while
// "1t", "a." and "a..b" fail.
bool IsPlainSqlName(std::string_view Name) {
  bool partStart = true;
  for (unsigned char c : Name) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$' ||
                        (c >= 0xC0 && c != 0xD7 && c != 0xF7);
    const bool digit = c >= '0' && c <= '9';
    if (c == '.') {
      if (partStart) return false;
      partStart = true;
    } else if (letter || (digit && !partStart)) {
      partStart = false;
    } else {
      return false;
    }
  }
  return !partStart;
}

std::vector<std::string> SplitLines(std::string_view Text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] == '\r' || Text[i] == '\n') {
      lines.emplace_back(Text.substr(start, i - start));
      // CR LF is one break: the LF is skipped so that it does not end an empty line.
      if (Text[i] == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  // A last line is added only when text follows the final break, so "a\r\n" gives just "a".
  if (start < Text.size()) lines.emplace_back(Text.substr(start));
  return lines;
}

std::vector<std::string> ParamNames(std::string_view SQL) {
  std::vector<std::string> names;
  ForEachParam(SQL, [&](size_t Start, size_t Length) {
    // Start + 1 drops the colon, and Length - 1 keeps only the name.
    names.emplace_back(SQL.substr(Start + 1, Length - 1));
  });
  return names;
}

std::string ReplaceParams(std::string_view SQL,
                          const std::function<std::string(int)>& Placeholder) {
  std::string out;
  out.reserve(SQL.size());
  size_t copied = 0;
  int n = 0;
  ForEachParam(SQL, [&](size_t Start, size_t Length) {
    // copied is where the previous reference ended. The text from there up to this colon goes out
    // unchanged.
    out.append(SQL.substr(copied, Start - copied));
    // Numbering counts occurrences from 1, so ":d, :d" becomes "$1, $2" with "$n" placeholders.
    out += Placeholder(++n);
    copied = Start + Length;
  });
  out.append(SQL.substr(copied));
  return out;
}

}  // namespace norvale
