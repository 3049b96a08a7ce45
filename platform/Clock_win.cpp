// Local time from the system clock and the time zone (Windows).
#include <windows.h>

#include "platform/Clock.h"

namespace norvale::detail {

TLocalTime SystemLocalTime() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  return TLocalTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

}  // namespace norvale::detail
