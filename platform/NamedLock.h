// A named, machine-wide lock: threads and processes that open the same name take turns, whatever
// their user or environment. It behaves like a named OS mutex: recursive, owned by the thread
// that locks it, with a timed wait, and a holder that dies holding it (its process killed, or
// its thread ended) is reported to the next locker at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace norvale {

enum TLockResult : uint8_t {
  lrLocked,     // the calling thread holds the lock (once more, when it held it already)
  lrTimedOut,   // another holder kept it for the whole wait
  lrAbandoned,  // its holder died holding it: the calling thread holds it now, made usable
                // again, and may repair what the dead holder left half done before it unlocks
  lrFailed,     // the system refused the wait
};

// Thread-safe: any thread may lock and unlock (a thread unlocks only its own holds). On POSIX
// the lock is a process-shared robust mutex in a small shared-memory file per name, in the
// machine's shared-memory folder (Directory()); on Windows it is a named mutex in the namespace
// that every session of the machine shares. The locks of a process do not survive fork: a child
// must exec before it uses them.
class TNamedLock {
 public:
  // Opens (creating when needed) the lock of this name; a name that cannot be used as it stands
  // (too long, or holding a path separator) is shortened through a hash.
  //
  // Who may share it (POSIX): without WritersFolder, only the calling user. With it, exactly the
  // users who may write to that folder: the lock file takes the folder's group, and the group
  // and others may use it only where they may write to the folder; a lock file found in place
  // is used only when it was made by such a user and lets in nobody else. On Windows every
  // signed-in user may wait for the mutex and release it; none but the system and the
  // administrators may change its rights.
  //
  // LockFolder replaces Directory() (for tests). Raises std::system_error naming the lock
  // folder or file and why, when it cannot be opened or is not safe (a symbolic link, a
  // folder that others could empty, a lock file planted by a user who may not write the
  // folder or open to such users).
  explicit TNamedLock(const std::string& Name, const std::string& WritersFolder = std::string(),
                      const std::string& LockFolder = std::string());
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

  // The file (or mutex) name that stands for a lock name, without the platform's prefix
  // (exposed for tests).
  static std::string FileNameOf(const std::string& Name);

  // The folder that holds the lock files of the machine (POSIX): /dev/shm, the shared-memory
  // folder that the system empties at every start and in which nobody but a file's owner may
  // remove or replace it. Empty on Windows, whose mutexes have names but no files.
  static std::string Directory();

  struct TState;

 private:
  std::shared_ptr<TState> FState;
};

}  // namespace norvale
