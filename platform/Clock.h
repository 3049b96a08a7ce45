// The local date and time of day, as the change log stamps its records and names its daily
// folders. Tests replace the source to fix the time or to cross midnight at will.
#pragma once

namespace norvale {

struct TLocalTime {
  int Year = 0, Month = 0, Day = 0;      // Month 1-12, Day 1-31
  int Hour = 0, Minute = 0, Second = 0;  // 0-23, 0-59, 0-60
};

using TLocalTimeSource = TLocalTime (*)();

TLocalTime LocalNow();

// Replaces the clock behind LocalNow (nullptr restores the real one). For tests only.
void SetLocalTimeSource(TLocalTimeSource Source);

namespace detail {
// The system's local time now (the platform's own source).
TLocalTime SystemLocalTime();
}  // namespace detail

}  // namespace norvale
