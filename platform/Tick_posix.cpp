// The tick counter over the monotonic clock (POSIX).
#include <time.h>

#include "platform/Tick.h"

namespace norvale::detail {

uint32_t SystemTickCount() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                               static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

}  // namespace norvale::detail
