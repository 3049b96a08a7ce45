// Thread id, yield and priorities on Linux.
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/Thread.h"

namespace norvale {

uint32_t detail::FetchCurrentThreadId() {
  // gettid is a system call; the id never changes for a thread, so ask once.
  tCurrentThreadId = static_cast<uint32_t>(::syscall(SYS_gettid));
  return tCurrentThreadId;
}

void YieldThread() { ::sched_yield(); }

void SetThreadPriority(std::thread& Thread, TThreadPriority Priority) {
  sched_param param{};
  param.sched_priority = 0;
  // Linux has no "above normal" for ordinary threads without privileges: the nearest is the
  // normal policy, which at least lifts a thread out of SCHED_IDLE.
  int policy = Priority == tpIdle ? SCHED_IDLE : SCHED_OTHER;
  (void)::pthread_setschedparam(Thread.native_handle(), policy, &param);
}

}  // namespace norvale
