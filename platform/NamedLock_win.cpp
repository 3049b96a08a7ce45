// Named machine-wide lock over a named Windows mutex, which is what the lock's behaviour is
// modelled on: recursive, owned by a thread, waited for with a time-out, and abandoned when its
// holder ends holding it. Each lock object holds its own handle of the one kernel mutex of its
// name, so the locks of one name in a process share their state as on POSIX. A kernel mutex
// is taken and given back by system calls, also when nobody else wants it.
//
// The name lives in the session's namespace (no "Global\" prefix): the processes of the user's
// session share it, other sessions cannot reach it, as the per-user lock folder does on POSIX.
#include <windows.h>

#include "platform/NamedLock.h"
#include "platform/SystemError.h"

namespace norvale {

struct TNamedLock::TState {
  TState(std::string Name, HANDLE Mutex) : FName(std::move(Name)), FMutex(Mutex) {}
  ~TState() { ::CloseHandle(FMutex); }
  TState(const TState&) = delete;
  TState& operator=(const TState&) = delete;

  const std::string FName;
  const HANDLE FMutex;
};

std::string TNamedLock::Directory() { return std::string(); }

TNamedLock::TNamedLock(const std::string& Name) {
  // A backslash in a mutex name would stand for a namespace; FileNameOf leaves none.
  std::string name = FileNameOf(Name);
  SECURITY_ATTRIBUTES security{sizeof security, nullptr, FALSE};  // not inherited
  // Opens the mutex when another process made it already (GetLastError then says
  // ERROR_ALREADY_EXISTS): both hold the same lock.
  HANDLE mutex = ::CreateMutexA(&security, FALSE, name.c_str());
  if (mutex == nullptr) ThrowLastSystemError("Cannot open the named lock " + name);
  FState = std::make_shared<TState>(std::move(name), mutex);
}

TNamedLock::~TNamedLock() = default;

const std::string& TNamedLock::Path() const { return FState->FName; }

TLockResult TNamedLock::Lock(uint32_t TimeoutMs) {
  // kInfinite is INFINITE, so the time-out is handed over as it is.
  switch (::WaitForSingleObject(FState->FMutex, TimeoutMs)) {
    case WAIT_OBJECT_0:
      return lrLocked;
    case WAIT_ABANDONED:
      // This thread now holds a mutex whose holder ended holding it: whatever it guarded may
      // be half done. Let go, so that the caller reports the failure and its next attempt
      // simply takes the lock.
      ::ReleaseMutex(FState->FMutex);
      return lrAbandoned;
    case WAIT_TIMEOUT:
      return lrTimedOut;
    default:
      return lrFailed;
  }
}

void TNamedLock::Unlock() {
  // Fails with ERROR_NOT_OWNER for a thread that does not hold the mutex, which changes nothing.
  (void)::ReleaseMutex(FState->FMutex);
}

}  // namespace norvale
