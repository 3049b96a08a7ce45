// Thread id, yield and priorities (Windows). std::thread of the posix-threads mingw runtime is
// a winpthreads thread; pthread_gethandle gives its Windows thread handle.
#include <windows.h>
// After windows.h, whose types winpthreads uses.
#include <pthread.h>

#include "platform/Thread.h"

namespace norvale {

uint32_t detail::FetchCurrentThreadId() {
  // Windows thread ids are never 0 and unique among the machine's live threads.
  tCurrentThreadId = static_cast<uint32_t>(::GetCurrentThreadId());
  return tCurrentThreadId;
}

void YieldThread() { ::SwitchToThread(); }

void SetThreadPriority(std::thread& thread, TThreadPriority priority) {
  const HANDLE handle = pthread_gethandle(thread.native_handle());
  if (handle == nullptr) return;
  int level = THREAD_PRIORITY_NORMAL;
  if (priority == tpIdle) level = THREAD_PRIORITY_IDLE;
  if (priority == tpAboveNormal) level = THREAD_PRIORITY_ABOVE_NORMAL;
  (void)::SetThreadPriority(handle, level);
}

}  // namespace norvale
