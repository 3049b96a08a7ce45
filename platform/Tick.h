// The millisecond tick counter: 32 bits, so it wraps about every 49.7 days, and differences
// must be taken in 32-bit arithmetic. Tests replace the source to reach the wrap at will.
#pragma once

#include <cstdint>

namespace norvale {

using TTickSource = uint32_t (*)();

// Milliseconds of a monotonic clock, truncated to 32 bits.
uint32_t GetTickCount();

// Replaces the clock behind GetTickCount (nullptr restores the real one). For tests only.
void SetTickSource(TTickSource Source);

namespace detail {
// The system's own tick counter.
uint32_t SystemTickCount();
}  // namespace detail

}  // namespace norvale
