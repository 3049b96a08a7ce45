// Latin-1 <-> UTF-8.
#include "platform/CodePage.h"

#include <cstdint>

namespace norvale {

// Each byte below 0x80 is copied; any other becomes two bytes holding its top two and low six
// bits, so 0xE7 ("ç") becomes 0xC3 0xA7. The output can reach twice the reserved size.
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
    // The lead byte sets the length, and 0x80 to 0xC1 give 0, so a stray continuation byte or an
    // overlong two-byte lead falls to the Latin-1 branch below.
    size_t len = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    bool valid = len != 0 && i + len <= Utf8.size();
    // The lead's payload bits start the code point and each continuation byte adds six more: 0xC3
    // 0xA7 gives (0x03 << 6) | 0x27 = 0xE7.
    uint32_t code = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; valid && k < len; ++k) {
      auto cont = static_cast<unsigned char>(Utf8[i + k]);
      valid = (cont & 0xC0) == 0x80;
      code = (code << 6) | (cont & 0x3F);
    }
    // Only the lead byte is taken as Latin-1; the bytes after it are examined again from the next
    // position.
    if (!valid) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // A code point above 0xFF has no Latin-1 byte: 0xE2 0x82 0xAC gives 0x20AC and becomes '?'.
    out.push_back(code <= 0xFF ? static_cast<char>(code) : '?');
    i += len;
  }
  return out;
}

namespace {

// The length of the well-formed UTF-8 sequence of two to four bytes at Text[At] (no overlong
// form, no surrogate, nothing above U+10FFFF), or 0.
size_t Utf8SequenceAt(std::string_view Text, size_t At) {
  const auto lead = static_cast<unsigned char>(Text[At]);
  size_t len;
  unsigned char low = 0x80, high = 0xBF;  // the bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    // After 0xE0 the second byte must be at least 0xA0, which rules out overlong forms; after 0xED
    // it must be at most 0x9F, which rules out surrogates.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    // Likewise 0xF0 needs 0x90 or more, against overlong forms, and 0xF4 allows up to 0x8F, which
    // stops at U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (At + len > Text.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto next = static_cast<unsigned char>(Text[At + k]);
    if (k == 1 ? (next < low || next > high) : (next & 0xC0) != 0x80) return 0;
  }
  return len;
}

}  // namespace

std::string MessageToUtf8(std::string_view Message) {
  std::string out;
  out.reserve(Message.size());
  for (size_t i = 0; i < Message.size();) {
    const auto c = static_cast<unsigned char>(Message[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else if (const size_t len = Utf8SequenceAt(Message, i)) {
      out.append(Message.substr(i, len));
      i += len;
    } else {
      // A byte that starts no well-formed sequence goes out as its Latin-1 character, so a lone
      // 0xC3 becomes 0xC3 0x83.
      out += Latin1ToUtf8(Message.substr(i, 1));
      ++i;
    }
  }
  return out;
}

}  // namespace norvale
