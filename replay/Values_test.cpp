// The values' normal form between engines, exact equality within one, and how a value is shown.
#include "replay/Values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace norvale {
namespace {

TEST(Values, CanonicalNumbers) {
  const struct {
    const char* Text;
    const char* Canonical;  // nullptr: no number
  } cases[] = {
      {"18", "18e2"},
      {"18.000", "18e2"},
      {"0018.0", "18e2"},
      {"1.8E1", "18e2"},
      {"1.8e+1", "18e2"},
      {"-0.00125", "-125e-2"},
      {"0", "0"},
      {"-0.0", "0"},
      {"0.1", "1e0"},
      {"1e400", "1e401"},
      {"12345678901234567890.123456789", "12345678901234567890123456789e20"},
      {"12345678901234567891", "12345678901234567891e20"},
      {"NaN", "NaN"},
      {"-Infinity", "-Infinity"},
      {"", nullptr},
      {"-", nullptr},
      {".", nullptr},
      {"1e", nullptr},
      {"1.2.3", nullptr},
      {" 18", nullptr},
      {"18 ", nullptr},
      {"0x12", nullptr},
      {"1e99999999999999999999", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const std::optional<std::string> canonical = CanonicalNumber(c.Text);
    if (c.Canonical == nullptr) {
      // The message after << is built only when the expectation fails, that is when canonical
      // holds a value, so the dereference never meets an empty optional.
      EXPECT_FALSE(canonical) << *canonical;
    } else {
      // ASSERT stops this test before the dereference below when no value came back.
      ASSERT_TRUE(canonical);
      EXPECT_EQ(*canonical, c.Canonical);
    }
  }
}

// A SQLite value against PostgreSQL's text form of the same data: equal in the normal form of
// the PostgreSQL column's kind, and anything else unequal.
TEST(Values, NormalFormBetweenEngines) {
  const auto text = TStoredValue::OfText;
  // Postgres is the PostgreSQL side's text, or nullptr for the blob "AB" on that side; Equal is
  // the expected answer in both directions.
  const struct {
    TNormalKind Kind;
    TStoredValue Sqlite;
    const char* Postgres;
    bool Equal;
  } cases[] = {
      {nkNumber, TStoredValue::OfInteger(18), "18.000", true},
      {nkNumber, TStoredValue::OfFloat(18.5), "18.50", true},
      {nkNumber, TStoredValue::OfFloat(0.1), "0.1", true},
      {nkNumber, TStoredValue::OfFloat(1e300), "1e+300", true},
      {nkNumber, text("12345678901234567890"), "12345678901234567890", true},
      {nkNumber, TStoredValue::OfInteger(0), "1e400", false},
      {nkNumber, text("12345678901234567890"), "12345678901234567891", false},
      {nkNumber, TStoredValue::OfFloat(12345678901234567890.0), "12345678901234567890", false},
      {nkNumber, text("eighteen"), "18", false},
      {nkNumber, TStoredValue::Null(), "0", false},
      {nkBoolean, TStoredValue::OfInteger(1), "t", true},
      {nkBoolean, TStoredValue::OfInteger(0), "f", true},
      {nkBoolean, TStoredValue::OfInteger(2), "t", false},
      {nkDate, text("2024-1-5"), "2024-01-05", true},
      {nkDate, text("2024-01-05"), "2024-01-05", true},
      {nkDate, text("2024-01-06"), "2024-01-05", false},
      {nkDate, text("2024-02-30"), "2024-03-01", false},
      {nkTimestamp, text("2024-01-05T10:00:00"), "2024-01-05 10:00:00", true},
      {nkTimestamp, text("2024-1-5 10:00"), "2024-01-05 10:00:00", true},
      {nkTimestamp, text("2024-01-05 10:00:00.500"), "2024-01-05 10:00:00.5", true},
      {nkTimestamp, text("2024-01-05"), "2024-01-05 00:00:00", true},
      {nkTimestamp, text("2024-01-05 10:00:01"), "2024-01-05 10:00:00", false},
      {nkTimestampTz, text("2024-01-05T10:00:00Z"), "2024-01-05 10:00:00+00", true},
      {nkTimestampTz, text("2024-01-05 07:00:00-03:00"), "2024-01-05 10:00:00+00", true},
      {nkTimestampTz, text("2024-01-05 23:30:00-03"), "2024-01-06 02:30:00+00", true},
      {nkTimestampTz, text("2024-01-05 10:00:00"), "2024-01-05 10:00:00+00", true},
      {nkTimestampTz, text("2024-01-05 10:00:00+01"), "2024-01-05 10:00:00+00", false},
      {nkTime, text("9:05"), "09:05:00", true},
      {nkTime, text("09:05:00.000"), "09:05:00", true},
      {nkPaddedText, text("T"), "T    ", true},
      {nkText, text("T"), "T    ", false},
      {nkText, text("5 \xE2\x82\xAC"), "5 \xE2\x82\xAC", true},
      {nkText, text("5 \xE2\x82\xAC"), "5 \xE2\x9C\x93", false},
      {nkText, text("caf\xE9"), "caf\xC3\xA9", false},
      {nkText, TStoredValue::OfInteger(18), "18", true},
      {nkBytes, TStoredValue::OfBlob("AB"), nullptr, true},
      {nkBytes, text("AB"), nullptr, false},
  };
  // The double nearest 12345678901234567890 cannot keep all twenty digits, so its shortest text
  // differs. "2024-02-30" is no date and keeps its bytes. "caf\xE9" is not the UTF-8 bytes of the
  // same word. 23:30 at -03 crosses midnight.
  for (const auto& c : cases) {
    // The trace shows a nullptr side as ShowValue shows the blob "AB".
    SCOPED_TRACE(ShowValue(c.Sqlite) + " vs " + (c.Postgres ? c.Postgres : "X'4142'"));
    const TStoredValue postgres =
        c.Postgres ? TStoredValue::OfText(c.Postgres) : TStoredValue::OfBlob("AB");
    // The rule is built directly with CrossEngine set, so each case chooses its own kind.
    const TValueRule rule{true, c.Kind};
    EXPECT_EQ(SameValue(c.Sqlite, postgres, rule), c.Equal);
    // Swapping the sides must not change the answer.
    EXPECT_EQ(SameValue(postgres, c.Sqlite, rule), c.Equal);
  }
}

// Within one engine only the very same value is equal: the same storage class and bytes.
TEST(Values, ExactWithinOneEngine) {
  // The default rule is exact: CrossEngine is false, so SameStored decides.
  const TValueRule exact{};
  EXPECT_TRUE(SameValue(TStoredValue::OfText("5 \xE2\x82\xAC"),
                        TStoredValue::OfText("5 \xE2\x82\xAC"), exact));
  EXPECT_FALSE(SameValue(TStoredValue::OfText("AB"), TStoredValue::OfBlob("AB"), exact));
  EXPECT_FALSE(SameValue(TStoredValue::OfInteger(18), TStoredValue::OfFloat(18), exact));
  EXPECT_FALSE(SameValue(TStoredValue::OfText("18"), TStoredValue::OfInteger(18), exact));
  EXPECT_FALSE(SameValue(TStoredValue::OfText("18.000"), TStoredValue::OfText("18"), exact));
  // 0.0 and -0.0 are equal as doubles but differ in the sign bit, which SameStored compares.
  EXPECT_FALSE(SameValue(TStoredValue::OfFloat(0.0), TStoredValue::OfFloat(-0.0), exact));
  // NULL and the empty text differ by storage class.
  EXPECT_FALSE(SameValue(TStoredValue::Null(), TStoredValue::OfText(""), exact));
  EXPECT_TRUE(SameValue(TStoredValue::Null(), TStoredValue::Null(), exact));
}

TEST(Values, Shown) {
  EXPECT_EQ(ShowValue(TStoredValue::Null()), "NULL");
  EXPECT_EQ(ShowValue(TStoredValue::OfInteger(-7)), "-7");
  EXPECT_EQ(ShowValue(TStoredValue::OfFloat(0.1)), "0.1");
  EXPECT_EQ(ShowValue(TStoredValue::OfFloat(std::numeric_limits<double>::infinity())), "Infinity");
  EXPECT_EQ(ShowValue(TStoredValue::OfText("5 \xE2\x82\xAC")), "'5 \xE2\x82\xAC'");
  // \xE9 starts a three-byte character that the text cuts short, and CR and LF are control bytes,
  // so each is written as \xNN.
  EXPECT_EQ(ShowValue(TStoredValue::OfText("caf\xE9\r\n")), "'caf\\xE9\\x0D\\x0A'");
  // Numeric drops the quotes and shows the text unchanged, trailing zero included.
  EXPECT_EQ(ShowValue(TStoredValue::OfText("12.50"), true), "12.50");
  EXPECT_EQ(ShowValue(TStoredValue::OfBlob(std::string("\x00\xFF\x41", 3))), "X'00FF41'");
  // Seventy characters are cut to sixty, with the mark inside the quotes.
  EXPECT_EQ(ShowValue(TStoredValue::OfText(std::string(70, 'a'))),
            "'" + std::string(60, 'a') + "...'");
}

TEST(Values, PostgresTexts) {
  EXPECT_TRUE(IsPostgresText("5 \xE2\x82\xAC, ok \xE2\x9C\x93 \xF0\x9F\x98\x80"));
  // An empty text is accepted because the loop never runs.
  EXPECT_TRUE(IsPostgresText(""));
  // \xE9 starts a three-byte character, but the text ends after it.
  EXPECT_FALSE(IsPostgresText("caf\xE9"));
  // A NUL is refused even though it is a valid one-byte UTF-8 character.
  EXPECT_FALSE(IsPostgresText(std::string("a\0b", 3)));
  EXPECT_FALSE(IsPostgresText("\xC0\xAF"));          // an overlong "/"
  EXPECT_FALSE(IsPostgresText("\xED\xA0\x80"));      // a surrogate
  EXPECT_FALSE(IsPostgresText("\xF4\x90\x80\x80"));  // beyond U+10FFFF
  EXPECT_FALSE(IsPostgresText("\xE2\x82"));          // cut short
}

}  // namespace
}  // namespace norvale
