// Reading the engines' date and time texts: days that the calendar has, and texts that only
// look like dates.
#include "db/DateTime.h"

#include <gtest/gtest.h>

#include <optional>

namespace norvale {
namespace {

TEST(DateTime, ParsesOnlyDaysOfTheCalendar) {
  struct TCase {
    const char* Text;
    std::optional<double> Value;  // days since 1899-12-30; none: refused
  };
  const TCase cases[] = {
      {"1899-12-30", 0},
      {"2024-02-29", 45351},
      {"2024-03-01 12:00:00", 45352.5},
      {"2024-03-01T06:00:00.5", 45352 + (6 * 3600 + 0.5) / 86400},
      {"0001-01-01", kFirstCalendarDay},
      {"9999-12-31", kLastCalendarDay},
      {"18:00:00", 0.75},
      // Days the calendar lacks, which arithmetic alone would carry into the next month.
      {"2024-02-31", std::nullopt},
      {"2023-02-29", std::nullopt},
      {"1900-02-29", std::nullopt},
      {"2024-04-31 10:00:00", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-00-10", std::nullopt},
      {"2024-01-00", std::nullopt},
      {"0000-06-15", std::nullopt},
      // Fields that are not plain digits.
      {"-001-01-01", std::nullopt},
      {"+024-01-01", std::nullopt},
      {" 024-01-01", std::nullopt},
      {"2024- 1-05", std::nullopt},
      {"2024-+1-05", std::nullopt},
      {"2024-01-05x", std::nullopt},
      {"2024-01-05 25:00:00", std::nullopt},
  };
  for (const TCase& c : cases) {
    TDateTime value = -1;
    const bool parsed = ParseIsoDateTime(c.Text, &value);
    EXPECT_EQ(parsed, c.Value.has_value()) << c.Text << " -> " << value;
    if (parsed && c.Value) {
      EXPECT_DOUBLE_EQ(value, *c.Value) << c.Text;
    }
  }
}

}  // namespace
}  // namespace norvale
