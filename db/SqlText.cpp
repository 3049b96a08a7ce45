// A small lexer that finds parameter references; everything else passes through unchanged.
#include "db/SqlText.h"

namespace norvale {

namespace {

bool IsNameChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c >= 0x80;
}

// Calls found(start, length) for each reference ":name" (start at the colon).
template <typename F>
void ForEachParam(std::string_view s, F found) {
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '\'' || c == '"') {
      // A doubled quote inside is part of the text; an unclosed quote runs to the end.
      ++i;
      while (i < s.size()) {
        if (s[i] == c) {
          if (i + 1 < s.size() && s[i + 1] == c) {
            i += 2;
            continue;
          }
          break;
        }
        ++i;
      }
      ++i;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      while (i < s.size() && s[i] != '\n' && s[i] != '\r') ++i;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      size_t end = s.find("*/", i + 2);
      i = end == std::string_view::npos ? s.size() : end + 2;
    } else if (c == ':') {
      if (i + 1 < s.size() && s[i + 1] == ':') {
        i += 2;
        continue;
      }
      size_t j = i + 1;
      while (j < s.size() && IsNameChar(static_cast<unsigned char>(s[j]))) ++j;
      if (j > i + 1) found(i, j - i);
      i = j;
    } else {
      ++i;
    }
  }
}

}  // namespace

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

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines.emplace_back(text.substr(start, i - start));
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::vector<std::string> ParamNames(std::string_view sql) {
  std::vector<std::string> names;
  ForEachParam(
      sql, [&](size_t start, size_t len) { names.emplace_back(sql.substr(start + 1, len - 1)); });
  return names;
}

std::string ReplaceParams(std::string_view sql,
                          const std::function<std::string(int)>& placeholder) {
  std::string out;
  out.reserve(sql.size());
  size_t copied = 0;
  int n = 0;
  ForEachParam(sql, [&](size_t start, size_t len) {
    out.append(sql.substr(copied, start - copied));
    out += placeholder(++n);
    copied = start + len;
  });
  out.append(sql.substr(copied));
  return out;
}

}  // namespace norvale
