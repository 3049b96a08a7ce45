// Events over a mutex and a condition variable, with a lock-free fast path.
#include "platform/Event.h"

#include <chrono>

namespace norvale {

TEvent::TEvent(ResetMode mode, bool initially_signalled)
    : mode_(mode), signalled_(initially_signalled) {}

TEvent::~TEvent() {
  // A waiter that saw the signal may destroy the event while the setter is still inside
  // Set; taking the mutex waits for that Set to finish.
  std::lock_guard<std::mutex> lock(mutex_);
}

void TEvent::Set() {
  // The store happens under the mutex so that a waiter between its check and its sleep
  // cannot miss the wake-up; the notify does too, so that nothing touches the event once a
  // woken waiter can see it is signalled.
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_.store(true);
  if (mode_ == ResetMode::Manual) {
    cond_.notify_all();
  } else {
    cond_.notify_one();
  }
}

void TEvent::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_.store(false);
}

bool TEvent::TryConsume() {
  if (mode_ == ResetMode::Manual) return signalled_.load();
  bool expected = true;
  return signalled_.compare_exchange_strong(expected, false);
}

bool TEvent::WaitFor(uint32_t timeout_ms) {
  if (TryConsume()) return true;
  if (timeout_ms == 0) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  auto ready = [this] { return TryConsume(); };
  if (timeout_ms == kInfinite) {
    cond_.wait(lock, ready);
    return true;
  }
  return cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
}

}  // namespace norvale
