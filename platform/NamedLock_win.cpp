// Named machine-wide lock over a named Windows mutex, which is what the lock's behaviour is
// modelled on: recursive, owned by a thread, waited for with a time-out, and abandoned when its
// holder ends holding it. Each lock object holds its own handle of the one kernel mutex of its
// name, so the locks of one name in a process share their state as on POSIX. A kernel mutex
// is taken and given back by system calls, also when nobody else wants it.
//
// The name lives in the "Global\" namespace, which every session of the machine shares: two
// users signed in at once (or a service and a user) write the same log files, so they must meet
// in the same mutex. Making a mutex there needs no privilege. The mutex's rights let every
// signed-in user wait for it and release it, and nobody but the system and the administrators
// change those rights; which users may write a given log is decided by the folder's rights, not
// here. Openers ask only for the rights to wait and release, so a mutex made by another user
// opens as well.
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include "platform/NamedLock.h"
#include "platform/SystemError.h"

namespace norvale {
namespace {

// Waiting for a mutex and releasing it: all that a lock of this kind does with it.
constexpr DWORD kMutexUse = SYNCHRONIZE | MUTEX_MODIFY_STATE;

// Authenticated users may wait and release (and read the rights); the system and the
// administrators have every right; the owner gets no more than the other users (OW), so that it
// cannot change the rights either.
constexpr wchar_t kMutexRights[] =
    L"D:P(A;;0x00120001;;;AU)(A;;0x001F0001;;;SY)(A;;0x001F0001;;;BA)(A;;0x00120001;;;OW)";

std::wstring WideOf(const std::string& Text) {
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), wide.data(), n);
  return wide;
}

// The security descriptor of kMutexRights, freed with the object.
class TMutexSecurity {
 public:
  TMutexSecurity() {
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kMutexRights, SDDL_REVISION_1,
                                                                &FDescriptor, nullptr)) {
      ThrowLastSystemError("Cannot make the rights of a named lock");
    }
  }
  ~TMutexSecurity() { ::LocalFree(FDescriptor); }
  TMutexSecurity(const TMutexSecurity&) = delete;
  TMutexSecurity& operator=(const TMutexSecurity&) = delete;
  PSECURITY_DESCRIPTOR Get() const { return FDescriptor; }

 private:
  PSECURITY_DESCRIPTOR FDescriptor = nullptr;
};

}  // namespace

struct TNamedLock::TState {
  TState(std::string Name, HANDLE Mutex) : FName(std::move(Name)), FMutex(Mutex) {}
  ~TState() { ::CloseHandle(FMutex); }
  TState(const TState&) = delete;
  TState& operator=(const TState&) = delete;

  const std::string FName;
  const HANDLE FMutex;
};

std::string TNamedLock::Directory() { return std::string(); }

TNamedLock::TNamedLock(const std::string& Name, const std::string& /*WritersFolder*/,
                       const std::string& /*LockFolder*/) {
  // A backslash in a mutex name would stand for a namespace; FileNameOf leaves none.
  std::string name = "Global\\" + FileNameOf(Name);
  TMutexSecurity rights;
  SECURITY_ATTRIBUTES security{sizeof security, rights.Get(), FALSE};  // not inherited
  // Opens the mutex when another process made it already (GetLastError then says
  // ERROR_ALREADY_EXISTS, and the rights above are not applied): both hold the same lock.
  HANDLE mutex = ::CreateMutexExW(&security, WideOf(name).c_str(), 0, kMutexUse);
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
      // be half done, and the caller repairs it before it unlocks.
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
