// A named, machine-wide lock: threads and processes that open the same name take turns. It
// behaves like a named OS mutex: recursive, owned by the thread that locks it, with a timed wait,
// and a holder that dies holding it (its process killed, or its thread ended) is noticed by the
// next locker at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace norvale {

enum TLockResult : uint8_t {
  lrLocked,     // the calling thread holds the lock (once more, when it held it already)
  lrTimedOut,   // another holder kept it for the whole wait
  lrAbandoned,  // its holder died holding it: the lock was made consistent and released again,
                // so the caller does not hold it and a new attempt can succeed at once
  lrFailed,     // the system refused the wait
};

// Thread-safe: any thread may lock and unlock (a thread unlocks only its own holds). On POSIX
// the lock is a process-shared robust mutex in a small shared-memory file per name, in a
// private per-user folder; on Windows it is a named mutex. The locks of a process do not survive
// fork: a child must exec before it uses them.
class TNamedLock {
 public:
  // Opens (creating when needed) the lock of this name; a name that cannot be used as it stands
  // (too long, or holding a path separator) is shortened through a hash. Throws
  // std::system_error naming the lock folder and why, when the folder or the lock cannot be
  // opened or is not safe (not owned by this user, open to others, a symbolic link).
  explicit TNamedLock(const std::string& Name);
  ~TNamedLock();
  TNamedLock(const TNamedLock&) = delete;
  TNamedLock& operator=(const TNamedLock&) = delete;

  // Takes the lock for the calling thread, waiting at most TimeoutMs (kInfinite from
  // platform/Event.h: no limit). A thread that holds it already just nests. On POSIX an
  // uncontended lock makes no system call; a Windows mutex is the kernel's, asked every time.
  TLockResult Lock(uint32_t TimeoutMs);

  // Undoes one Lock of the calling thread; the last one frees the lock for others. A thread that
  // does not hold the lock changes nothing.
  void Unlock();

  // What stands behind the name: the lock's file (POSIX) or the mutex's name (Windows).
  const std::string& Path() const;

  // The file (or mutex) name that stands for a lock name (exposed for tests).
  static std::string FileNameOf(const std::string& Name);

  // The folder that holds the lock files of the current user (POSIX): $XDG_RUNTIME_DIR's
  // "norvale-mutexes" when that variable names a private folder, else
  // /tmp/norvale-mutexes.<uid>.
  // Empty on Windows, whose mutexes have names but no files.
  static std::string Directory();

  struct TState;

 private:
  std::shared_ptr<TState> FState;
};

}  // namespace norvale
