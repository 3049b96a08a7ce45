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

// What a message box shows: the program's Portuguese texts are Latin-1, the paths in them UTF-8.
TEST(CodePage, MessagesJoinLatin1TextsAndUtf8Paths) {
  struct TCase {
    std::string Message, Shown;
  } cases[] = {
      {"N\xE3o foi poss\xEDvel abrir o arquivo de log C:\\\xC3\x81rea\\x.log: negado",
       "N\xC3\xA3o foi poss\xC3\xADvel abrir o arquivo de log C:\\\xC3\x81rea\\x.log: negado"},
      {"\xC5\x81\xC3\xB3"
       "d\xC5\xBA \xD0\x94 \xF0\x9F\x98\x80",
       "\xC5\x81\xC3\xB3"
       "d\xC5\xBA \xD0\x94 \xF0\x9F\x98\x80"},
      {"plain", "plain"},
      {"a\xC3", "a\xC3\x83"},  // a sequence cut short is Latin-1
      {"\xC0\xAF\xED\xA0\x80", "\xC3\x80\xC2\xAF\xC3\xAD\xC2\xA0\xC2\x80"},  // overlong, surrogate
      {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},              // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(MessageToUtf8(c.Message), c.Shown) << c.Message;
}

}  // namespace
}  // namespace norvale
