// A named, machine-wide lock: processes of one user that open the same name take turns. It
// behaves like a named OS mutex: recursive, owned by the thread that locks it, with a timed
// wait; every lock of one name in a process shares one state, and a holder that dies frees it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace norvale {

// The backing is a lock file per name in a private per-user directory, held with flock. The
// locks of a process do not survive fork: a child must exec before it uses them.
class TNamedLock {
 public:
  // Opens (creating when needed) the lock of this name; names that cannot be a file name as
  // they are (too long, or holding a path separator) are shortened through a hash. Throws
  // std::system_error when the lock directory or file cannot be opened or is not safe.
  explicit TNamedLock(const std::string& name);
  ~TNamedLock();
  TNamedLock(const TNamedLock&) = delete;
  TNamedLock& operator=(const TNamedLock&) = delete;

  // Takes the lock for the calling thread, waiting at most timeout_ms (kInfinite from
  // platform/Event.h: no limit). A thread that holds it already just nests. Returns false on
  // time-out or on a failure of the system.
  bool Lock(uint32_t timeout_ms);

  // Undoes one Lock of the calling thread; the last one frees the lock for others. A thread
  // that does not hold the lock changes nothing.
  void Unlock();

  // The path of the lock file behind this name.
  const std::string& Path() const;

  // The file name that stands for a lock name (exposed for tests).
  static std::string FileNameOf(const std::string& name);

  // The directory that holds the lock files of the current user.
  static std::string Directory();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace norvale
