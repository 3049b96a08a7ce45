#include "db/SqlText.h"

#include <gtest/gtest.h>

namespace norvale {
namespace {

struct ParamCase {
  const char* sql;
  std::vector<std::string> names;
  const char* rewritten;  // with $n placeholders
};

TEST(SqlText, FindsReferencesOutsideQuotesAndComments) {
  const ParamCase cases[] = {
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
  for (const ParamCase& c : cases) {
    EXPECT_EQ(ParamNames(c.sql), c.names) << c.sql;
    EXPECT_EQ(ReplaceParams(c.sql, [](int n) { return "$" + std::to_string(n); }), c.rewritten);
  }
}

TEST(SqlText, SplitsLinesAtAnyBreak) {
  EXPECT_EQ(SplitLines("a\r\nb\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(SplitLines("a\r\n"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(SplitLines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(SplitLines("").empty());
}

}  // namespace
}  // namespace norvale
