// Tick counter over steady_clock.
#include "platform/Tick.h"

#include <atomic>
#include <chrono>

namespace norvale {
namespace {

uint32_t SteadyTicks() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<uint32_t>(ms.count());
}

std::atomic<TTickSource> tick_source{&SteadyTicks};

}  // namespace

uint32_t GetTickCount() { return tick_source.load(std::memory_order_relaxed)(); }

void SetTickSource(TTickSource source) { tick_source.store(source ? source : &SteadyTicks); }

}  // namespace norvale
