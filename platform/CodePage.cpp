// Latin-1 <-> UTF-8.
#include "platform/CodePage.h"

#include <cstdint>

namespace norvale {

std::string Latin1ToUtf8(std::string_view Latin1) {
  std::string out;
  out.reserve(Latin1.size());
  for (unsigned char c : Latin1) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string Utf8ToLatin1(std::string_view Utf8) {
  std::string out;
  out.reserve(Utf8.size());
  size_t i = 0;
  while (i < Utf8.size()) {
    auto c = static_cast<unsigned char>(Utf8[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    size_t len = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    bool valid = len != 0 && i + len <= Utf8.size();
    uint32_t code = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; valid && k < len; ++k) {
      auto cont = static_cast<unsigned char>(Utf8[i + k]);
      valid = (cont & 0xC0) == 0x80;
      code = (code << 6) | (cont & 0x3F);
    }
    if (!valid) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    out.push_back(code <= 0xFF ? static_cast<char>(code) : '?');
    i += len;
  }
  return out;
}

}  // namespace norvale
