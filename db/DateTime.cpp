// Calendar arithmetic for TDateTime (days since 1899-12-30), proleptic Gregorian.
#include "db/DateTime.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

#include "platform/Exception.h"

namespace norvale {

namespace {

// Days from 1970-01-01 to a civil date (Howard Hinnant's algorithm).
long DaysFromCivil(long Year, unsigned Month, unsigned Day) {
  // The year is counted from March, so January and February belong to the year before and February
  // 29 comes last.
  const long y = Year - (Month <= 2);
  // Eras of 400 years (146097 days). Subtracting 399 makes the division round down for negative
  // years.
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (Month + (Month > 2 ? -3 : 9)) + 2) / 5 + Day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Trace for 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, and
  // 4*146097+135080-719468=0.
  return era * 146097 + static_cast<long>(doe) - 719468;
}

void CivilFromDays(long Days, long* Year, unsigned* Month, unsigned* Day) {
  const long z = Days + 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp is the month counted from March, 0 to 11. Values 10 and 11 are January and February, whose
  // year is one more, hence the +(*Month <= 2) below.
  const unsigned mp = (5 * doy + 2) / 153;
  *Day = doy - (153 * mp + 2) / 5 + 1;
  *Month = mp < 10 ? mp + 3 : mp - 9;
  *Year = static_cast<long>(yoe) + era * 400 + (*Month <= 2);
}

constexpr long kEpochOffset = 25569;  // 1970-01-01 as TDateTime

}  // namespace

std::string FormatIsoDateTime(TDateTime Value, TFieldType Type) {
  // Written as a negation so that NaN, for which both comparisons are false, is rejected too.
  if (!(Value >= kFirstCalendarDay && Value < kLastCalendarDay + 1)) {
    char text[40];
    char* end = std::to_chars(text, text + sizeof text, Value).ptr;
    throw Exception("'" + std::string(text, end - text) + "' is not a valid date and time");
  }
  long day = static_cast<long>(std::floor(Value));
  // A fraction of 0.999999 of a day rounds to 86400 seconds, which the next lines carry into the
  // following day.
  long secs = std::lround((Value - day) * 86400.0);
  if (secs >= 86400) {
    // Rounded up to the next midnight, unless that is past the calendar's last day.
    if (day < kLastCalendarDay) {
      ++day, secs -= 86400;
    } else {
      // On the last calendar day it is kept at 23:59:59 rather than stepping out of range.
      secs = 86399;
    }
  }
  long y;
  unsigned m, d;
  // 45292.5 gives day 45292 and secs 43200. 45292-25569=19723 days after 1970 is 2024-01-01, so
  // ftDateTime yields "2024-01-01 12:00:00".
  CivilFromDays(day - kEpochOffset, &y, &m, &d);
  char buffer[96];
  if (Type == ftDate) {
    std::snprintf(buffer, sizeof buffer, "%04ld-%02u-%02u", y, m, d);
  } else if (Type == ftTime) {
    std::snprintf(buffer, sizeof buffer, "%02ld:%02ld:%02ld", secs / 3600, secs / 60 % 60,
                  secs % 60);
  } else {
    std::snprintf(buffer, sizeof buffer, "%04ld-%02u-%02u %02ld:%02ld:%02ld", y, m, d, secs / 3600,
                  secs / 60 % 60, secs % 60);
  }
  return buffer;
}

bool ParseIsoDateTime(const std::string& Text, TDateTime* Out) {
  const char* p = Text.c_str();
  double result = 0;
  int h, mi, n = 0;
  // A date is exactly yyyy-mm-dd, a day of the calendar: sscanf alone would take blanks and
  // signs in the fields, and DaysFromCivil would carry 2024-02-31 over into March.
  if (Text.size() >= 10 && p[4] == '-' && p[7] == '-') {
    int fields[3] = {};
    const std::pair<int, int> spans[3] = {{0, 4}, {5, 2}, {8, 2}};
    for (int i = 0; i < 3; ++i) {
      const char* first = p + spans[i].first;
      const char* last = first + spans[i].second;
      const auto [stop, error] = std::from_chars(first, last, fields[i]);
      // from_chars takes a leading '-', so signs are refused here. A stop before the span's end,
      // as in "20 4", is refused too.
      if (error != std::errc() || stop != last || *first == '-' || *first == '+') return false;
    }
    const std::chrono::year_month_day date{std::chrono::year(fields[0]),
                                           std::chrono::month(static_cast<unsigned>(fields[1])),
                                           std::chrono::day(static_cast<unsigned>(fields[2]))};
    // ok() refuses 2024-02-30 and month 13, and year 0000 is refused by fields[0] < 1.
    if (!date.ok() || fields[0] < 1) return false;
    result = static_cast<double>(DaysFromCivil(fields[0], fields[1], fields[2]) + kEpochOffset);
    p += 10;
    // A date alone stands for midnight.
    if (*p == '\0') return *Out = result, true;
    if (*p != ' ' && *p != 'T') return false;
    ++p;
  }
  double s = 0;
  // %n counts the characters read, so anything left after the seconds fails. "06:30:00" adds
  // 23400/86400 of a day.
  if (std::sscanf(p, "%2d:%2d:%lf%n", &h, &mi, &s, &n) != 3 || p[n] != '\0') return false;
  // Seconds may reach just under 61, leaving room for a leap second.
  if (h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s >= 61) return false;
  result += (h * 3600 + mi * 60 + s) / 86400.0;
  *Out = result;
  return true;
}

}  // namespace norvale
