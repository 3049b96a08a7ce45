// Local time from the system clock and the time zone.
#include "platform/Clock.h"

#include <atomic>
#include <ctime>

namespace norvale {
namespace {

TLocalTime SystemLocalTime() {
  // Records are stamped by the thousand per second: convert each second once per thread.
  thread_local std::time_t last = -1;
  thread_local TLocalTime local;
  std::time_t now = std::time(nullptr);
  if (now != last) {
    std::tm tm{};
    ::localtime_r(&now, &tm);
    local =
        TLocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    last = now;
  }
  return local;
}

std::atomic<TLocalTimeSource> time_source{&SystemLocalTime};

}  // namespace

TLocalTime LocalNow() { return time_source.load(std::memory_order_relaxed)(); }

void SetLocalTimeSource(TLocalTimeSource source) {
  time_source.store(source ? source : &SystemLocalTime);
}

}  // namespace norvale
