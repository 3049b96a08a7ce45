// TDateTime to and from the ISO texts the engines use for dates and times
// ("yyyy-mm-dd", "hh:nn:ss", "yyyy-mm-dd hh:nn:ss").
#pragma once

#include <string>

#include "db/FieldType.h"

namespace norvale {

// The first and the last day of the calendar the engines and the log write (years 1 to 9999),
// in days from 1899-12-30: 0001-01-01 and 9999-12-31.
inline constexpr double kFirstCalendarDay = -693593;
inline constexpr double kLastCalendarDay = 2958465;

// The text of a value for a column of type ftDate, ftTime or ftDateTime: the date is the
// value's floor, the time of day what lies above it. Raises "'<value>' is not a valid date and
// time" for a value outside the years 1 to 9999 (NaN and the infinities among them).
std::string FormatIsoDateTime(TDateTime Value, TFieldType Type);

// Accepts a date, a time of day, or both separated by a blank or a "T"; seconds may carry a
// fraction. A time alone gives the date 1899-12-30. A date is four, two and two digits naming
// a day of the calendar in the years 1 to 9999: 2024-02-31 and 2023-02-29 are refused.
bool ParseIsoDateTime(const std::string& Text, TDateTime* Out);

}  // namespace norvale
