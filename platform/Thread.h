// The calling thread's identity and scheduling: a 32-bit id that is never 0, a yield of the
// time slice, and best-effort priorities for background threads.
#pragma once

#include <cstdint>
#include <thread>

namespace norvale {

// The kernel's id of the calling thread; unique among live threads of the machine, never 0.
uint32_t CurrentThreadId();

// Gives up the rest of the calling thread's time slice.
void YieldThread();

enum class TThreadPriority { Idle, Normal, AboveNormal };

// Sets a thread's scheduling priority as closely as the system allows; a refusal (no right
// to raise a priority, say) is ignored, since priorities only tune responsiveness.
void SetThreadPriority(std::thread& thread, TThreadPriority priority);

}  // namespace norvale
