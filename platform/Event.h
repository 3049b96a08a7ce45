// Manual-reset and auto-reset events with a timed wait, the waiting primitive of the lock
// and of the handle cache's releaser. A wait on an event that is already signalled takes no
// mutex, so an open gate costs one atomic load.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace norvale {

// Time-out value meaning "wait without limit".
inline constexpr uint32_t kInfinite = 0xFFFFFFFF;

// A manual-reset event lets every waiter through until it is reset; an auto-reset event lets
// one waiter through per Set and resets itself.
enum TResetMode : uint8_t { rmManual, rmAuto };

// Thread-safe.
class TEvent {
 public:
  TEvent(TResetMode Mode, bool InitiallySignalled);
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;
  ~TEvent();

  // Signals the event: a manual-reset event lets every waiter through until Reset; an
  // auto-reset event lets exactly one waiter (present or future) through and resets itself.
  void Set();
  void Reset();

  // Waits until the event is signalled or TimeoutMs (kInfinite: no limit) has passed.
  // Returns true when signalled; an auto-reset event is consumed by a successful wait.
  bool WaitFor(uint32_t TimeoutMs);

  bool IsSignalled() const { return FSignalled.load(); }

 private:
  bool TryConsume();

  const TResetMode FMode;
  std::atomic<bool> FSignalled;
  std::mutex FMutex;
  std::condition_variable FCond;
};

}  // namespace norvale
