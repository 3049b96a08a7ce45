/*
 * Tests of TScanner that scan texts and compare each listed token's kind and text with an expected
 * list. Scanned runs one scan and reads the tokens back, and Expect runs a table of such cases on
 * a single scanner. Settings made before a call therefore hold for all of its cases, and
 * OtherConfigurations builds each block on the settings of the last. Other tests look at token
 * offsets, the keyword table and its rebuild, the OnToken handler's accept, stop and refusal
 * rules, failures that leave the previous tokens behind, and how much memory the scanner keeps
 * after long texts.
 */
#include "scanner/Scanner.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Exception.h"

namespace norvale {
namespace {

using TTokenTexts = std::vector<std::pair<TTokenKind, std::string>>;

// Scans with whatever configuration the scanner holds, then pairs each listed token's Kind with
// TokenTextAt. The result only reflects Text, because after Scan, TokenCount counts the new text's
// tokens alone.
TTokenTexts Scanned(TScanner& Scanner, const std::string& Text) {
  Scanner.Scan(Text);
  TTokenTexts out;
  for (int32_t i = 0; i < Scanner.TokenCount(); ++i)
    out.emplace_back(Scanner.Token(i)->Kind, Scanner.TokenTextAt(i));
  return out;
}

// The change logger's configuration.
void ConfigureForChangeLog(TScanner& Scanner) {
  // Parentheses, comma and equals become tkSymbol, and colon, dot and underscore may continue an
  // identifier. That is why ":A", "T.ID" and "IMPOSTOS_PRODUTOS" come out whole below, while the
  // default configuration splits them.
  Scanner.SetSymbolChars("(),=");
  Scanner.SetIdentChars(":._");
}

// One table row; What labels the row in the failure message, since all rows run through one
// EXPECT_EQ.
struct TCase {
  const char* What;
  std::string Text;
  TTokenTexts Tokens;
};

// Every case reuses the same scanner, so nothing is reset between rows: a setting, handler or
// keyword list in place before the call applies to all of them.
void Expect(TScanner& Scanner, const std::vector<TCase>& Cases) {
  for (const TCase& c : Cases) EXPECT_EQ(Scanned(Scanner, c.Text), c.Tokens) << c.What;
}

TEST(Scanner, ChangeLogStatement) {
  TScanner scanner;
  ConfigureForChangeLog(scanner);
  // The sign in "-1.5" follows a comma and joins the number, while the last row shows a closing
  // parenthesis keeps "-" apart as tkOther.
  Expect(scanner, {{"worked example",
                    "insert into T (A, B) values (:A, -1.5)",
                    {{tkIdentifier, "insert"},
                     {tkIdentifier, "into"},
                     {tkIdentifier, "T"},
                     {tkSymbol, "("},
                     {tkIdentifier, "A"},
                     {tkSymbol, ","},
                     {tkIdentifier, "B"},
                     {tkSymbol, ")"},
                     {tkIdentifier, "values"},
                     {tkSymbol, "("},
                     {tkIdentifier, ":A"},
                     {tkSymbol, ","},
                     {tkFloat, "-1.5"},
                     {tkSymbol, ")"}}},
                   {"delete with a parameter",
                    "DELETE FROM IMPOSTOS_PRODUTOS WHERE produto=:produto\n",
                    {{tkIdentifier, "DELETE"},
                     {tkIdentifier, "FROM"},
                     {tkIdentifier, "IMPOSTOS_PRODUTOS"},
                     {tkIdentifier, "WHERE"},
                     {tkIdentifier, "produto"},
                     {tkSymbol, "="},
                     {tkIdentifier, ":produto"}}},
                   {"symbols stay symbols, other operators stay operators",
                    "T.ID=5 and a<b or c>d|e",
                    {{tkIdentifier, "T.ID"},
                     {tkSymbol, "="},
                     {tkInteger, "5"},
                     {tkIdentifier, "and"},
                     {tkIdentifier, "a"},
                     {tkOperator, "<"},
                     {tkIdentifier, "b"},
                     {tkIdentifier, "or"},
                     {tkIdentifier, "c"},
                     {tkOperator, ">"},
                     {tkIdentifier, "d"},
                     {tkOperator, "|"},
                     {tkIdentifier, "e"}}},
                   {"closing parenthesis allows no sign",
                    "(a) -1",
                    {{tkSymbol, "("},
                     {tkIdentifier, "a"},
                     {tkSymbol, ")"},
                     {tkOther, "-"},
                     {tkInteger, "1"}}}});
  // Token 12 is "-1.5". Counting "insert into T (A, B) values (:A, " gives 33 characters, so its
  // Start is 33, and Length 4 counts the sign with "1.5".
  scanner.Scan("insert into T (A, B) values (:A, -1.5)");
  EXPECT_EQ(scanner.Token(12)->Start, 33u);
  EXPECT_EQ(scanner.Token(12)->Length, 4u);
}

// With no symbol or extra identifier characters, parentheses, colon, underscore and hash all come
// out as tkOther. The comment delimiters here are "//" and braces.
TEST(Scanner, DefaultConfiguration) {
  TScanner scanner;
  // A + or - joins the next digits at the start and after "(", "=" or another sign. It stays
  // tkOther after an identifier, after ")" and before a space. Unterminated strings, block
  // comments and a trailing line comment produce no token, and a NUL ends the scan.
  Expect(scanner,
         {
             {"empty", "", {}},
             {"whitespace only", " \t\r\n ", {}},
             {"operators",
              "a<>b x>=1 a||b a|b <=",
              {{tkIdentifier, "a"},
               {tkOperator, "<>"},
               {tkIdentifier, "b"},
               {tkIdentifier, "x"},
               {tkOperator, ">="},
               {tkInteger, "1"},
               {tkIdentifier, "a"},
               {tkOperator, "||"},
               {tkIdentifier, "b"},
               {tkIdentifier, "a"},
               {tkOperator, "|"},
               {tkIdentifier, "b"},
               {tkOperator, "<="}}},
             {"two equal signs", "==", {{tkOperator, "="}, {tkOperator, "="}}},
             {"doubled quote is no escape", "'it''s'", {{tkString, "it"}, {tkString, "s"}}},
             {"empty strings", "'' \"\"", {{tkString, ""}, {tkString, ""}}},
             {"double quotes span lines", "\"a\nb\" c", {{tkString, "a\nb"}, {tkIdentifier, "c"}}},
             {"single quote broken by a line break",
              "'ab\nde",
              {{tkOther, "'ab"}, {tkIdentifier, "de"}}},
             {"unterminated strings are dropped", "a 'bc", {{tkIdentifier, "a"}}},
             {"unterminated double quote", "a \"b\nc", {{tkIdentifier, "a"}}},
             {"nested block comment",
              "{ a { b } d }x",
              {{tkBlockComment, " a { b } d "}, {tkIdentifier, "x"}}},
             {"unterminated block comment", "x { a { b }", {{tkIdentifier, "x"}}},
             {"line comment at the end is dropped", "a // c", {{tkIdentifier, "a"}}},
             {"line comment takes the CR",
              "// c\r\nx",
              {{tkLineComment, "// c\r"}, {tkIdentifier, "x"}}},
             {"sign after an identifier",
              "x -1",
              {{tkIdentifier, "x"}, {tkOther, "-"}, {tkInteger, "1"}}},
             {"sign after a parenthesis", "(-1", {{tkOther, "("}, {tkInteger, "-1"}}},
             {"sign after equals", "= -1", {{tkOperator, "="}, {tkInteger, "-1"}}},
             {"sign at the start", "-1", {{tkInteger, "-1"}}},
             {"sign after a closing parenthesis",
              ")-1",
              {{tkOther, ")"}, {tkOther, "-"}, {tkInteger, "1"}}},
             {"sign after a sign", "+-1", {{tkOther, "+"}, {tkInteger, "-1"}}},
             {"sign before no digit", "- 1", {{tkOther, "-"}, {tkInteger, "1"}}},
             {"numbers",
              "1.5 1. 0. 0.5 007 10",
              {{tkFloat, "1.5"},
               {tkInteger, "1"},
               {tkOther, "."},
               {tkFloat, "0."},
               {tkFloat, "0.5"},
               {tkInteger, "007"},
               {tkInteger, "10"}}},
             {"number at the end", "x 42", {{tkIdentifier, "x"}, {tkInteger, "42"}}},
             {"hexadecimal",
              "0x1F 0X1f $ff 0x1F)",
              {{tkHexNumber, "0x1F"},
               {tkHexNumber, "0X1f"},
               {tkHexNumber, "$ff"},
               {tkHexNumber, "0x1F"},
               {tkOther, ")"}}},
             {"hexadecimal at the end", "0xAb", {{tkHexNumber, "0xAb"}}},
             {"dollar before a space", "$ ", {{tkOther, "$ "}}},
             {"digits then letters",
              "123abc abc123",
              {{tkInteger, "123"}, {tkIdentifier, "abc"}, {tkIdentifier, "abc123"}}},
             {"characters 128-255",
              "a\xE9\xFF"
              "b",
              {{tkIdentifier, "a"}, {tkOther, "\xE9"}, {tkOther, "\xFF"}, {tkIdentifier, "b"}}},
             {"NUL ends the scan", std::string("ab\0cd 1", 7), {{tkIdentifier, "ab"}}},
             {"NUL between tokens", std::string("a \0b", 4), {{tkIdentifier, "a"}}},
             {"form feed and vertical tab", "\f\v", {{tkOther, "\f"}, {tkOther, "\v"}}},
             {"underscore and colon split",
              "IMPOSTOS_PRODUTOS :CODE",
              {{tkIdentifier, "IMPOSTOS"},
               {tkOther, "_"},
               {tkIdentifier, "PRODUTOS"},
               {tkOther, ":"},
               {tkIdentifier, "CODE"}}},
             {"hash never continues an identifier",
              "a#b",
              {{tkIdentifier, "a"}, {tkOther, "#"}, {tkIdentifier, "b"}}},
         });
}

// Each block below changes settings on the same scanner, and the earlier ones stay in force unless
// set again.
TEST(Scanner, OtherConfigurations) {
  TScanner scanner;
  // "#" may start an identifier but never continue one, so "a#b" splits into "a" and "#b".
  scanner.SetIdentChars("#");
  // With digits off, "ab12" ends the identifier at the first digit, and the digits form an
  // integer.
  scanner.SetDigitsInIdent(false);
  Expect(scanner,
         {{"# starts but never continues an identifier",
           "a#b #c",
           {{tkIdentifier, "a"}, {tkIdentifier, "#b"}, {tkIdentifier, "#c"}}},
          {"digits kept out of identifiers", "ab12", {{tkIdentifier, "ab"}, {tkInteger, "12"}}}});

  scanner.SetIdentChars("");
  scanner.SetDigitsInIdent(true);
  // Making "$" a symbol also changes how "0x1F" splits, as the first row expects. Making "+" a
  // symbol gives tkSymbol after an identifier, but a "+" after a comma still joins the 1.
  scanner.SetSymbolChars("$+=");
  Expect(scanner,
         {{"$ as a symbol cuts a hexadecimal number back",
           "0x1F $ff $",
           {{tkSymbol, "0"},
            {tkIdentifier, "x1F"},
            {tkSymbol, "$"},
            {tkIdentifier, "ff"},
            {tkSymbol, "$"}}},
          {"sign as a symbol",
           "a+1,+1",
           {{tkIdentifier, "a"},
            {tkSymbol, "+"},
            {tkInteger, "1"},
            {tkOther, ","},
            {tkInteger, "+1"}}},
          {"= as a symbol", "a=b", {{tkIdentifier, "a"}, {tkSymbol, "="}, {tkIdentifier, "b"}}}});

  scanner.SetSymbolChars("");
  // The new delimiters keep block comments nesting. The expected line comment here includes the
  // line feed.
  scanner.SetLineComment("--");
  scanner.SetBlockOpen("/*");
  scanner.SetBlockClose("*/");
  Expect(scanner, {{"SQL comment delimiters",
                    "a -- c\nb /* x /* y */ z */",
                    {{tkIdentifier, "a"},
                     {tkLineComment, "-- c\n"},
                     {tkIdentifier, "b"},
                     {tkBlockComment, " x /* y */ z "}}}});

  // An empty delimiter never matches (it would otherwise match without moving on).
  scanner.SetLineComment("");
  scanner.SetBlockOpen("");
  scanner.SetBlockClose("");
  // With every delimiter empty, "{" and "/" are ordinary tkOther characters.
  Expect(scanner, {{"no comments",
                    "a { b / c",
                    {{tkIdentifier, "a"},
                     {tkOther, "{"},
                     {tkIdentifier, "b"},
                     {tkOther, "/"},
                     {tkIdentifier, "c"}}}});
}

// The keyword list is matched without regard to case ("SELECT", "From"), and KeywordIndex is the
// position in the list.
TEST(Scanner, Keywords) {
  TScanner scanner;
  scanner.Keywords().Add("select");
  scanner.Keywords().Add("from");
  // Add only marks the list as changed; the next Scan rebuilds the table and clears the flag.
  EXPECT_TRUE(scanner.KeywordsChanged());
  scanner.Scan("SELECT x From t where -1");
  EXPECT_FALSE(scanner.KeywordsChanged());
  const TTokenTexts expected = {{tkKeyword, "SELECT"}, {tkIdentifier, "x"},     {tkKeyword, "From"},
                                {tkIdentifier, "t"},   {tkIdentifier, "where"}, {tkOther, "-"},
                                {tkInteger, "1"}};
  // Passes the scanner's own stored text back to Scan and expects the same tokens as the first
  // scan.
  EXPECT_EQ(Scanned(scanner, scanner.Text()), expected);  // scanning its own text again
  EXPECT_EQ(scanner.Token(0)->KeywordIndex, 0);
  EXPECT_EQ(scanner.Token(2)->KeywordIndex, 1);

  // A keyword allows a sign; the table follows every change of the list.
  scanner.Keywords().Add("where");
  EXPECT_EQ(Scanned(scanner, "where -1"), (TTokenTexts{{tkKeyword, "where"}, {tkInteger, "-1"}}));
  EXPECT_EQ(scanner.Token(0)->KeywordIndex, 2);
  // Removing "select" shifts "from" to index 0, so KeywordIndex follows the list's current order.
  scanner.Keywords().Delete(0);
  EXPECT_EQ(Scanned(scanner, "select from"),
            (TTokenTexts{{tkIdentifier, "select"}, {tkKeyword, "from"}}));
  EXPECT_EQ(scanner.Token(1)->KeywordIndex, 0);

  // Duplicates fail every scan, before the previous tokens are forgotten, until corrected.
  scanner.Keywords().Add("FROM");
  // Run twice: the duplicate ("from" and "FROM") fails each scan again, because the flag stays
  // set. Text and tokens stay those of the last good scan, "select from".
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      scanner.Scan("other text");
      FAIL() << "duplicate keywords accepted";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Duplicated item: FROM");
    }
    EXPECT_TRUE(scanner.KeywordsChanged());
    EXPECT_EQ(scanner.Text(), "select from");
    EXPECT_EQ(scanner.TokenCount(), 2);
  }
  // The list is now from, where, FROM, so index 2 removes the duplicate and scans succeed again.
  scanner.Keywords().Delete(2);
  EXPECT_EQ(Scanned(scanner, "FROM x"), (TTokenTexts{{tkKeyword, "FROM"}, {tkIdentifier, "x"}}));
  scanner.Keywords().Clear();
  EXPECT_EQ(Scanned(scanner, "from"), (TTokenTexts{{tkIdentifier, "from"}}));
}

// Index counts every token offered to the handler, rejected ones included. Accept=false drops the
// token, and Stop=true ends the scan after the current token.
TEST(Scanner, OnTokenRejectsAndStops) {
  TScanner scanner;
  std::vector<int32_t> indexes;
  int32_t stopAt = -1;
  scanner.SetOnToken([&](TScanner&, int32_t Index, TToken& Token, bool& Accept, bool& Stop) {
    indexes.push_back(Index);
    Accept = Token.Kind != tkBlockComment && Token.Kind != tkLineComment;
    Stop = Index == stopAt;
  });
  EXPECT_EQ(Scanned(scanner, "a {c} b // d\ne"),
            (TTokenTexts{{tkIdentifier, "a"}, {tkIdentifier, "b"}, {tkIdentifier, "e"}}));
  // Five tokens are offered (a, {c}, b, // d, e), and the two comments are rejected.
  EXPECT_EQ(indexes, (std::vector<int32_t>{0, 1, 2, 3, 4}));
  indexes.clear();
  // Stopping at index 2 still lists "b", so Stop takes effect after that token's own Accept.
  stopAt = 2;
  EXPECT_EQ(Scanned(scanner, "a {c} b // d\ne"),
            (TTokenTexts{{tkIdentifier, "a"}, {tkIdentifier, "b"}}));
  EXPECT_EQ(indexes, (std::vector<int32_t>{0, 1, 2}));

  // Rejected records leave no gaps, also once the list has grown past its first records.
  indexes.clear();
  stopAt = -1;
  std::string many;
  // Each "w {c} " is 6 characters and offers two tokens. All 600 are offered and the 300 comments
  // are rejected.
  for (int i = 0; i < 300; ++i) many += "w {c} ";
  scanner.Scan(many);
  EXPECT_EQ(indexes.size(), 600u);
  ASSERT_EQ(scanner.TokenCount(), 300);
  // The last "w" starts at 299*6 = 1794 and is record 299. That shows records after a rejection
  // are packed with no gap.
  EXPECT_EQ(scanner.Token(299)->Start, 299u * 6);
  EXPECT_EQ(scanner.TokenTextAt(299), "w");
  // The handler stays set across scans, so the comment here is rejected too.
  EXPECT_EQ(Scanned(scanner, "a {c}"), (TTokenTexts{{tkIdentifier, "a"}}));
}

// Offsets past 65535 keep their values. The quoted token's Start is 70005, one past the quote at
// 70004, and its text leaves the quotes out.
TEST(Scanner, TextsPast16BitOffsets) {
  TScanner scanner;
  const std::string text = std::string(70000, ' ') + "abc 'x' " + std::string(70000, 'y');
  scanner.Scan(text);
  ASSERT_EQ(scanner.TokenCount(), 3);
  EXPECT_EQ(scanner.Token(0)->Start, 70000u);
  EXPECT_EQ(scanner.TokenTextAt(0), "abc");
  EXPECT_EQ(scanner.Token(1)->Start, 70005u);
  EXPECT_EQ(scanner.TokenTextAt(1), "x");
  EXPECT_EQ(scanner.Token(2)->Start, 70008u);
  EXPECT_EQ(scanner.Token(2)->Length, 70000u);
}

// Out-of-range indexes give nullptr from Token and "" from TokenTextAt.
TEST(Scanner, MissingTokensAndInconsistentParse) {
  TScanner scanner;
  scanner.Scan("Select \xE9");
  EXPECT_EQ(scanner.Token(-1), nullptr);
  EXPECT_EQ(scanner.Token(2), nullptr);
  EXPECT_EQ(scanner.TokenTextAt(2), "");
  EXPECT_EQ(scanner.TokenText(nullptr), "");
  EXPECT_FALSE(scanner.TokenEquals(nullptr, ""));
  // TokenEquals ignores the case of a-z and needs the whole token to match, so "SELEC" fails.
  EXPECT_TRUE(scanner.TokenEquals(scanner.Token(0), "SELECT"));
  EXPECT_FALSE(scanner.TokenEquals(scanner.Token(0), "SELEC"));
  EXPECT_FALSE(scanner.TokenEquals(scanner.Token(1), "\xC9"));  // only a-z fold

  // A NUL symbol character makes the token that ends the text reach past it.
  scanner.SetSymbolChars(std::string(1, '\0'));
  try {
    scanner.Scan("ab");
    FAIL() << "no failure";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Inconsistent Parse");
  }
  EXPECT_EQ(scanner.TokenCount(), 1);
  EXPECT_EQ(scanner.TokenTextAt(0), "ab");

  // Clear empties both the token list and the stored text.
  scanner.Clear();
  EXPECT_EQ(scanner.TokenCount(), 0);
  EXPECT_EQ(scanner.Text(), "");
}

// The handler decides on a token that is not yet in Tokens: what it sees of the list is the
// tokens accepted before.
TEST(Scanner, OnTokenDecidesBeforeTheTokenIsListed) {
  // counts, lastListed and offered record, at each call, how many tokens are listed, the last of
  // them, and the offered token's text.
  TScanner scanner;
  std::vector<int32_t> counts;
  std::vector<std::string> lastListed;
  std::vector<std::string> offered;
  scanner.SetOnToken([&](TScanner& Sender, int32_t, TToken& Token, bool& Accept, bool&) {
    counts.push_back(Sender.TokenCount());
    // On the first call TokenCount is 0, so this asks for index -1 and gets "".
    lastListed.push_back(Sender.TokenTextAt(Sender.TokenCount() - 1));
    offered.push_back(Sender.TokenText(&Token));
    EXPECT_EQ(Sender.Token(Sender.TokenCount()), nullptr);  // the offered one is not listed
    Accept = Sender.TokenText(&Token) != "b";
  });
  EXPECT_EQ(Scanned(scanner, "a b c"), (TTokenTexts{{tkIdentifier, "a"}, {tkIdentifier, "c"}}));
  // "b" is rejected, so the handler sees 1 listed token both when offered "b" and when offered
  // "c".
  EXPECT_EQ(counts, (std::vector<int32_t>{0, 1, 1}));
  EXPECT_EQ(lastListed, (std::vector<std::string>{"", "a", "a"}));
  EXPECT_EQ(offered, (std::vector<std::string>{"a", "b", "c"}));

  // The same through the machine's tokens (comments, hexadecimal numbers) and past the list's
  // first growth.
  counts.clear();
  std::string text;
  // Each repeat offers three tokens: a block comment, a hexadecimal number and "b".
  for (int i = 0; i < 100; ++i) text += "{c} $ff b ";
  scanner.Scan(text);
  ASSERT_EQ(counts.size(), 300u);
  for (size_t i = 0; i < counts.size(); ++i)
    EXPECT_EQ(counts[i], static_cast<int32_t>(i - i / 3)) << i;  // every b rejected
  // 100 comments plus 100 hexadecimal numbers; all 100 "b" tokens were rejected.
  EXPECT_EQ(scanner.TokenCount(), 200);
}

// What a handler must not do to its own scanner is refused while the scan runs; the scan ends
// with the tokens accepted before, and the scanner works on afterwards.
TEST(Scanner, OnTokenCannotRestartOrReconfigureItsScanner) {
  // Pairs the operation's name, expected in the refusal message, with a call made on the scanner
  // from inside its handler.
  struct TRefused {
    const char* Operation;
    std::function<void(TScanner&)> Call;
  };
  const TRefused refused[] = {
      {"Scan", [](TScanner& Scanner) { Scanner.Scan(""); }},
      {"Clear", [](TScanner& Scanner) { Scanner.Clear(); }},
      {"SetOnToken", [](TScanner& Scanner) { Scanner.SetOnToken(nullptr); }},
      {"SetIdentChars", [](TScanner& Scanner) { Scanner.SetIdentChars("_"); }},
      {"SetSymbolChars", [](TScanner& Scanner) { Scanner.SetSymbolChars("("); }},
      {"SetDigitsInIdent", [](TScanner& Scanner) { Scanner.SetDigitsInIdent(false); }},
      {"SetLineComment", [](TScanner& Scanner) { Scanner.SetLineComment("--"); }},
      {"SetBlockOpen", [](TScanner& Scanner) { Scanner.SetBlockOpen("/*"); }},
      {"SetBlockClose", [](TScanner& Scanner) { Scanner.SetBlockClose("*/"); }},
  };
  // Long enough that a scan running on over a stale text would read freed memory.
  const std::string text = "select a_b from t where x = 'it' " + std::string(100, 'y');
  // A fresh scanner per operation. The call happens when token 1 ("a") is offered, so only
  // "select" is listed when the refusal ends the scan.
  for (const TRefused& r : refused) {
    SCOPED_TRACE(r.Operation);
    TScanner scanner;
    scanner.SetOnToken([&](TScanner& Sender, int32_t Index, TToken&, bool&, bool&) {
      if (Index == 1) r.Call(Sender);
    });
    try {
      scanner.Scan(text);
      ADD_FAILURE() << "not refused";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), std::string("TScanner::") + r.Operation +
                                 " called from the scanner's own OnToken handler");
    }
    EXPECT_EQ(scanner.Text(), text);
    EXPECT_EQ(scanner.TokenCount(), 1);
    EXPECT_EQ(scanner.TokenTextAt(0), "select");
    // The refused setters left the configuration unchanged: "//" and no "(" symbol.
    EXPECT_EQ(scanner.LineComment(), "//");
    EXPECT_FALSE(scanner.SymbolChars().test('('));

    // Clearing the handler from outside works, and "a_b" still splits, so the refused
    // SetIdentChars("_") never applied.
    scanner.SetOnToken(nullptr);
    EXPECT_EQ(Scanned(scanner, "a_b"),
              (TTokenTexts{{tkIdentifier, "a"}, {tkOther, "_"}, {tkIdentifier, "b"}}));
  }

  // Reading the scanner and changing the keyword list are allowed; the keyword table follows
  // the list at the next scan.
  TScanner scanner;
  // Adds "FROM" once, from inside the handler, on the first "from" offered.
  scanner.SetOnToken([](TScanner& Sender, int32_t, TToken& Token, bool&, bool&) {
    if (Sender.Keywords().Count() == 0 && Sender.TokenEquals(&Token, "from"))
      Sender.Keywords().Add("FROM");
  });
  // The table is not rebuilt during the scan, so the second "from" is still an identifier.
  EXPECT_EQ(Scanned(scanner, "from x from"),
            (TTokenTexts{{tkIdentifier, "from"}, {tkIdentifier, "x"}, {tkIdentifier, "from"}}));
  EXPECT_TRUE(scanner.KeywordsChanged());
  // The next scan rebuilds the table, and "from" becomes a keyword.
  EXPECT_EQ(Scanned(scanner, "from"), (TTokenTexts{{tkKeyword, "from"}}));

  // An exception of the handler's own ends the scan the same way.
  scanner.SetOnToken([](TScanner&, int32_t Index, TToken&, bool&, bool&) {
    // The handler throws while offered token 2, so only tokens 0 and 1 remain listed.
    if (Index == 2) throw Exception("stop here");
  });
  EXPECT_THROW(scanner.Scan("a b c d"), Exception);
  EXPECT_EQ(scanner.TokenCount(), 2);
  scanner.Clear();
  EXPECT_EQ(scanner.TokenCount(), 0);
}

TEST(Scanner, DuplicateKeywordErrorCarriesTheWholeKeyword) {
  TScanner scanner;
  // The keyword holds a NUL, so the test catches any message that stops at the first NUL.
  const std::string keyword("ab\0cd", 5);
  scanner.Keywords().Add(keyword);
  // Differs only in case from the first keyword, so the two are duplicates. The message names this
  // later one, with its bytes after the NUL.
  scanner.Keywords().Add("AB" + keyword.substr(2));
  try {
    scanner.Scan("x");
    FAIL() << "duplicate keywords accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Duplicated item: AB" + std::string("\0cd", 3));
  }
}

// The memory a long text took is given back by Clear and by a scan of a much shorter text,
// and kept for a text of about the same length.
TEST(Scanner, LongTextsLeaveNoMemoryBehind) {
  // The capacity limit that Clear, or a much shorter scan, brings the token list and text back
  // under.
  const size_t kept = TTokenList::kKeptCapacity;
  // In the default configuration each comma is a separate tkOther token, so 200000 tokens are
  // listed.
  const std::string longText(200000, ',');  // one token per character
  TScanner scanner;
  scanner.Scan(longText);
  ASSERT_EQ(scanner.TokenCount(), 200000);
  const size_t peak = scanner.Tokens().Capacity();
  EXPECT_GE(peak, 200000u);

  // Rescanning a text of the same length reuses the capacity already there.
  scanner.Scan(longText);  // the same length again: no new allocation
  EXPECT_EQ(scanner.Tokens().Capacity(), peak);

  scanner.Clear();
  EXPECT_LE(scanner.Tokens().Capacity(), kept);
  EXPECT_LE(scanner.Text().capacity(), kept);

  // Scanning a short text after a long one shrinks the list and text, and "a, b" gives 3 tokens.
  scanner.Scan(longText);
  scanner.Scan("a, b");
  EXPECT_LE(scanner.Tokens().Capacity(), kept);
  EXPECT_LE(scanner.Text().capacity(), kept);
  EXPECT_EQ(scanner.TokenCount(), 3);

  // A modest list stays as it is, so that short scans do not allocate each time.
  std::string modest;
  // 1000 identifiers; the capacity this leaves stays the same across Clear and a one-token scan.
  for (int i = 0; i < 1000; ++i) modest += "a ";
  scanner.Scan(modest);
  const size_t room = scanner.Tokens().Capacity();
  scanner.Clear();
  EXPECT_EQ(scanner.Tokens().Capacity(), room);
  scanner.Scan("x");
  EXPECT_EQ(scanner.Tokens().Capacity(), room);
}

}  // namespace
}  // namespace norvale
