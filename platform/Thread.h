// The calling thread's identity and scheduling: a 32-bit id that is never 0, a yield of the
// time slice, and best-effort priorities for background threads.
#pragma once

#include <cstdint>
#include <thread>

namespace norvale {

namespace detail {
// The calling thread's id once asked for; 0 before. Kept inline so the common call is one
// thread-local load, cheap enough for the lock's nested holds.
inline thread_local uint32_t tCurrentThreadId = 0;
uint32_t FetchCurrentThreadId();
}  // namespace detail

// The kernel's id of the calling thread; unique among live threads of the machine, never 0.
inline uint32_t CurrentThreadId() {
  uint32_t id = detail::tCurrentThreadId;
  return id != 0 ? id : detail::FetchCurrentThreadId();
}

// Gives up the rest of the calling thread's time slice.
void YieldThread();

enum TThreadPriority : uint8_t { tpIdle, tpNormal, tpAboveNormal };

// Sets a thread's scheduling priority as closely as the system allows; a refusal (no right
// to raise a priority, say) is ignored, since priorities only tune responsiveness.
void SetThreadPriority(std::thread& Thread, TThreadPriority Priority);

}  // namespace norvale
