// Local time from the system clock and the time zone (POSIX).
#include <time.h>

#include "platform/Clock.h"

namespace norvale::detail {

TLocalTime SystemLocalTime() {
  // Records are stamped by the thousand per second: convert each second once per thread.
  thread_local time_t last = -1;
  thread_local TLocalTime local;
  time_t now = ::time(nullptr);
  if (now != last) {
    struct tm tm {};
    ::localtime_r(&now, &tm);
    local =
        TLocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    last = now;
  }
  return local;
}

}  // namespace norvale::detail
