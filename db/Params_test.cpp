// Parameters: their types, the conversions of their values, and lookup by name.
#include "db/Params.h"

#include <gtest/gtest.h>

#include <cmath>

#include "db/FieldType.h"
#include "platform/Exception.h"

namespace norvale {
namespace {

// The replication log writes a null parameter as its type's ordinal, so moving any enumerator
// fails here before it can change the log format.
TEST(FieldType, OrdinalsAreFixed) {
  EXPECT_EQ(ftString, 1);
  EXPECT_EQ(ftInteger, 3);
  EXPECT_EQ(ftFloat, 6);
  EXPECT_EQ(ftDateTime, 11);
  EXPECT_EQ(ftAutoInc, 14);
  EXPECT_EQ(ftFixedChar, 23);
  EXPECT_EQ(ftLargeint, 25);
  EXPECT_EQ(ftGuid, 35);
}

// The trace shows two rules: every setter changes the type, and Clear nulls the value but keeps
// ftFloat. The Latin-1 byte 0xE3 comes back unchanged.
TEST(Param, SettersSetTheType) {
  TParam p("x");
  EXPECT_TRUE(p.IsNull());
  EXPECT_EQ(p.DataType(), ftUnknown);
  p.SetAsInteger(-7);
  EXPECT_EQ(p.DataType(), ftInteger);
  EXPECT_EQ(p.AsString(), "-7");
  p.SetAsString("S\xE3o");
  EXPECT_EQ(p.DataType(), ftString);
  EXPECT_EQ(p.AsString(), "S\xE3o");
  p.SetAsFloat(18.5);
  EXPECT_EQ(p.DataType(), ftFloat);
  EXPECT_DOUBLE_EQ(p.AsFloat(), 18.5);
  EXPECT_FALSE(p.IsNull());
  p.Clear();
  EXPECT_TRUE(p.IsNull());
  EXPECT_EQ(p.DataType(), ftFloat);
  p.SetAsBoolean(true);
  EXPECT_EQ(p.AsString(), "True");
}

TEST(Param, Conversions) {
  TParam p("x");
  // Floats read as integers go to the nearest, halves to the even one.
  const std::pair<double, int> rounding[] = {{2.5, 2}, {3.5, 4}, {-2.5, -2}, {2.4, 2}, {2.6, 3}};
  // -2.5 giving -2 shows that halves go to the even neighbour, not away from zero.
  for (auto [in, out] : rounding) {
    p.SetAsFloat(in);
    EXPECT_EQ(p.AsInteger(), out) << in;
  }
  p.SetAsString("42");
  EXPECT_EQ(p.AsInteger(), 42);
  EXPECT_DOUBLE_EQ(p.AsFloat(), 42.0);
  // One day after 1899-12-30, plus half a day for noon, gives 1.5.
  p.SetAsString("1899-12-31 12:00:00");
  EXPECT_DOUBLE_EQ(p.AsDateTime(), 1.5);

  // Integer text must be whole digits: empty text, a trailing letter and a fraction all raise
  // instead of being cut short.
  const char* bad[] = {"abc", "", "12x", "1.5"};
  for (const char* text : bad) {
    p.SetAsString(text);
    EXPECT_THROW(p.AsInteger(), Exception) << text;
  }
  p.SetAsString("x1");
  EXPECT_THROW(p.AsFloat(), Exception);
  EXPECT_THROW(p.AsBoolean(), Exception);
  EXPECT_THROW(p.AsDateTime(), Exception);
  // 2^40 = 1099511627776 is outside the int32 range, so the narrowing raises instead of wrapping.
  p.SetAsLargeInt(int64_t{1} << 40);
  EXPECT_THROW(p.AsInteger(), Exception);
}

TEST(Params, ByNameIgnoringCase) {
  TParams params;
  params.CreateParam("produto").SetAsInteger(5);
  params.CreateParam("Produto").SetAsInteger(6);
  params.CreateParam("vazio");
  EXPECT_EQ(params.ValueAsInteger("PRODUTO"), 5);  // the first namesake
  EXPECT_EQ(&params.ParamByName("PrOdUtO"), &params[0]);
  // The exact message is checked, since callers may show it as it stands.
  try {
    params.ParamByName("nada");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Parameter 'nada' not found");
  }
  EXPECT_THROW(params.ValueAsInteger("nada"), Exception);
  EXPECT_THROW(params.ValueAsInteger("vazio"), Exception);  // null
  // There are three parameters, so index 3 is one past the end and raises "List index out of
  // bounds (3)".
  EXPECT_THROW(params[3], Exception);
}

TEST(Params, AssignValuesByName) {
  TParams from;
  from.CreateParam("PRODUTO").SetAsInteger(9);
  from.CreateParam("extra").SetAsString("ignored");
  TParams to;
  to.CreateParam("produto");
  to.CreateParam("estado").SetAsString("SP");
  to.AssignValues(from);
  // The value and type come from "PRODUTO", but the name keeps its own case. "extra" has no
  // namesake in the target and is not added, so the count stays 2.
  EXPECT_EQ(to[0].AsInteger(), 9);
  EXPECT_EQ(to[0].DataType(), ftInteger);
  EXPECT_EQ(to[0].Name(), "produto");
  EXPECT_EQ(to[1].AsString(), "SP");  // no namesake: kept
  EXPECT_EQ(to.Count(), 2);
}

}  // namespace
}  // namespace norvale
