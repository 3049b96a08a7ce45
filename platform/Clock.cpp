// The replaceable local clock.
#include "platform/Clock.h"

#include <atomic>

namespace norvale {
namespace {

std::atomic<TLocalTimeSource> gTimeSource{&detail::SystemLocalTime};

}  // namespace

// Each call reads the current source, so a source swapped in takes effect on the next call.
TLocalTime LocalNow() { return gTimeSource.load(std::memory_order_relaxed)(); }

void SetLocalTimeSource(TLocalTimeSource Source) {
  // A null source falls back to the system clock, so LocalNow never calls null.
  gTimeSource.store(Source ? Source : &detail::SystemLocalTime);
}

}  // namespace norvale
