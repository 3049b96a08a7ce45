// Reading statement texts: lines, and parameter references outside quotes and comments.
#include "db/SqlText.h"

#include <gtest/gtest.h>

namespace norvale {
namespace {

// One case holds a statement, the names it should yield in order, and its text after rewriting.
struct TParamCase {
  const char* SQL;
  std::vector<std::string> Names;
  const char* Rewritten;  // with $n placeholders
};

TEST(SqlText, FindsReferencesOutsideQuotesAndComments) {
  // The cases cover colons inside quotes, a doubled quote, a "::" cast, both comment forms, a
  // repeated name, and a lone colon and an unclosed quote that yield nothing.
  const TParamCase cases[] = {
      {"INSERT INTO T (a,b) values(:keyval, :produto,:estado)",
       {"keyval", "produto", "estado"},
       "INSERT INTO T (a,b) values($1, $2,$3)"},
      {"SELECT ':x', \":y\" FROM t WHERE a=:a", {"a"}, "SELECT ':x', \":y\" FROM t WHERE a=$1"},
      {"SELECT 'it''s :no' WHERE a=:A", {"A"}, "SELECT 'it''s :no' WHERE a=$1"},
      {"SELECT a::int -- :c\r\nFROM t WHERE b=:b",
       {"b"},
       "SELECT a::int -- :c\r\nFROM t WHERE b=$1"},
      {"SELECT /* :c */ :d, :d", {"d", "d"}, "SELECT /* :c */ $1, $2"},
      {"SELECT a : b, 'open :x", {}, "SELECT a : b, 'open :x"},
  };
  for (const TParamCase& c : cases) {
    EXPECT_EQ(ParamNames(c.SQL), c.Names) << c.SQL;
    EXPECT_EQ(ReplaceParams(c.SQL, [](int N) { return "$" + std::to_string(N); }), c.Rewritten);
  }
}

TEST(SqlText, SplitsLinesAtAnyBreak) {
  EXPECT_EQ(SplitLines("a\r\nb\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
  // A trailing CR LF adds no empty line, while a blank line in the middle is kept as "".
  EXPECT_EQ(SplitLines("a\r\n"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(SplitLines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(SplitLines("").empty());
}

}  // namespace
}  // namespace norvale
