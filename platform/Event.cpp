// Events over a mutex and a condition variable, with a lock-free fast path.
#include "platform/Event.h"

#include <chrono>

namespace norvale {

TEvent::TEvent(TResetMode Mode, bool InitiallySignalled)
    : FMode(Mode), FSignalled(InitiallySignalled) {}

TEvent::~TEvent() {
  // A waiter that saw the signal may destroy the event while the setter is still inside
  // Set; taking the mutex waits for that Set to finish.
  std::lock_guard<std::mutex> lock(FMutex);
}

void TEvent::Set() {
  // The store happens under the mutex so that a waiter between its check and its sleep
  // cannot miss the wake-up; the notify does too, so that nothing touches the event once a
  // woken waiter can see it is signalled.
  std::lock_guard<std::mutex> lock(FMutex);
  FSignalled.store(true);
  if (FMode == rmManual) {
    FCond.notify_all();
  } else {
    FCond.notify_one();
  }
}

void TEvent::Reset() {
  std::lock_guard<std::mutex> lock(FMutex);
  FSignalled.store(false);
}

bool TEvent::TryConsume() {
  if (FMode == rmManual) return FSignalled.load();
  bool expected = true;
  return FSignalled.compare_exchange_strong(expected, false);
}

bool TEvent::WaitFor(uint32_t TimeoutMs) {
  if (TryConsume()) return true;
  if (TimeoutMs == 0) return false;
  std::unique_lock<std::mutex> lock(FMutex);
  auto ready = [this] { return TryConsume(); };
  if (TimeoutMs == kInfinite) {
    FCond.wait(lock, ready);
    return true;
  }
  return FCond.wait_for(lock, std::chrono::milliseconds(TimeoutMs), ready);
}

}  // namespace norvale
