// In-process locks that clang's thread-safety analysis knows: a mutex, a recursive one (the
// critical section of a thread that may enter again), and the guard that holds either for a
// scope. The standard library's own types carry no annotations, so members guarded by them
// could not be checked.
#pragma once

#include <mutex>

#include "platform/ThreadAnnotations.h"

namespace norvale {

// Thread-safe.
class CAPABILITY("mutex") TMutex {
 public:
  void Lock() ACQUIRE() { FMutex.lock(); }
  void Unlock() RELEASE() { FMutex.unlock(); }

 private:
  std::mutex FMutex;
};

// Thread-safe; the thread that holds it may take it again, and gives it back as often.
class CAPABILITY("mutex") TRecursiveMutex {
 public:
  void Lock() ACQUIRE() { FMutex.lock(); }
  void Unlock() RELEASE() { FMutex.unlock(); }

 private:
  std::recursive_mutex FMutex;
};

// Holds a TMutex or a TRecursiveMutex for the rest of the scope. Not thread-safe: a guard
// belongs to the thread that made it.
template <class TLock>
class SCOPED_CAPABILITY TLockGuard {
 public:
  explicit TLockGuard(TLock& Lock) ACQUIRE(Lock) : FLock(Lock) { FLock.Lock(); }
  ~TLockGuard() RELEASE() { FLock.Unlock(); }
  TLockGuard(const TLockGuard&) = delete;
  TLockGuard& operator=(const TLockGuard&) = delete;

 private:
  TLock& FLock;
};

}  // namespace norvale
