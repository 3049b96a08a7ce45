// The replaceable tick counter.
#include "platform/Tick.h"

#include <atomic>

namespace norvale {
namespace {

// Atomic so a test can swap the source while other threads read the tick.
std::atomic<TTickSource> gTickSource{&detail::SystemTickCount};

}  // namespace

uint32_t GetTickCount() { return gTickSource.load(std::memory_order_relaxed)(); }

void SetTickSource(TTickSource Source) {
  // nullptr restores the system counter, so the stored pointer is never null.
  gTickSource.store(Source ? Source : &detail::SystemTickCount);
}

}  // namespace norvale
