#include "platform/CodePage.h"

#include <gtest/gtest.h>

namespace norvale {
namespace {

TEST(CodePage, RoundTripsEveryLatin1Character) {
  std::string all;
  for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
  EXPECT_EQ(Utf8ToLatin1(Latin1ToUtf8(all)), all);
  EXPECT_EQ(Latin1ToUtf8("cria\xE7\xE3o"), "cria\xC3\xA7\xC3\xA3o");
}

TEST(CodePage, Utf8OutsideLatin1AndBrokenBytes) {
  struct TCase {
    std::string Utf8, Latin1;
  } cases[] = {
      {"\xE2\x82\xAC", "?"},        // euro sign has no Latin-1 form
      {"\xF0\x9F\x98\x80x", "?x"},  // four-byte sequence
      {"a\xC3", "a\xC3"},           // truncated sequence kept byte for byte
      {"\xC3(", "\xC3("},           // bad continuation
      {"\xFF\xFE", "\xFF\xFE"},     // bytes never valid in UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToLatin1(c.Utf8), c.Latin1) << c.Utf8;
}

}  // namespace
}  // namespace norvale
