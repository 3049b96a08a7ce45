// Named machine-wide lock over a process-shared, robust, recursive pthread mutex that lives in
// a small shared-memory file per name. Taking and giving back an uncontended lock are plain
// atomic operations on the shared page; the kernel is asked only to wait. When a holder dies
// (its process killed, or its thread ended) the kernel marks the mutex, and the next locker
// learns of it at once (EOWNERDEAD) instead of waiting for ever.
//
// Every process of the machine that opens a name meets in one file, whatever its user or
// environment: the files live in /dev/shm, which every user may write to and in which nobody but
// a file's owner may remove or replace it (the sticky bit), so a lock cannot be split in two by
// a user who did not make it. The system empties the folder at every start: a lock never
// outlives the machine's run, and a mutex left marked by a crash of the machine cannot block
// the next one. A lock of a file's writers takes the group of the file's folder and lets in
// only those who may write to that folder; a lock file found in place is checked the same way,
// so the only users who could have planted one could have written the file anyway.
//
// A lock file appears under its name only once its mutex is initialised: it is made under a
// temporary name and linked into place, so a second process either wins the link or opens the
// first one's complete file. Lock files are never removed, since removing one while another
// process has it mapped would split the lock in two.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

#include "platform/Event.h"
#include "platform/Mutex.h"
#include "platform/NamedLock.h"
#include "platform/SystemError.h"
#include "platform/Thread.h"

namespace norvale {
namespace {

// The layout of a lock file. Magic and version tell a lock file of this kind from anything
// else that might stand under the name.
constexpr uint32_t kLockMagic = 0x4B4C564E;  // "NVLK"
constexpr uint32_t kLockVersion = 1;

// What every lock file's name begins with, so that the machine's other shared-memory objects
// are never taken for locks.
constexpr char kLockPrefix[] = "norvale-lock.";

struct TSharedLock {
  uint32_t Magic;
  uint32_t Version;
  pthread_mutex_t Mutex;
};

// Closes a descriptor on scope exit.
class TFd {
 public:
  explicit TFd(int Fd) : FFd(Fd) {}
  ~TFd() {
    if (FFd >= 0) ::close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  int Release() { return std::exchange(FFd, -1); }

 private:
  int FFd;
};

std::string Octal(unsigned Mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", Mode & 07777);
  return text;
}

// Who may use a lock: the users who may write to a folder, or (Private) its maker alone.
struct TWriters {
  bool Private = true;
  std::string Folder;
  uid_t Owner = 0;  // the folder's owner
  gid_t Group = 0;  // the folder's group
  bool GroupWrites = false;
  bool OthersWrite = false;

  // The permissions of a lock file made for these users.
  mode_t Mode() const { return 0600 | (GroupWrites ? 0060 : 0) | (OthersWrite ? 0006 : 0); }
};

TWriters WritersOf(const std::string& Folder) {
  TWriters writers;
  if (Folder.empty()) return writers;
  struct stat st;
  if (::stat(Folder.c_str(), &st) != 0) ThrowLastSystemError("Cannot examine the folder " + Folder);
  writers.Private = false;
  writers.Folder = Folder;
  writers.Owner = st.st_uid;
  writers.Group = st.st_gid;
  writers.GroupWrites = (st.st_mode & S_IWGRP) != 0;
  writers.OthersWrite = (st.st_mode & S_IWOTH) != 0;
  return writers;
}

// Why a lock file whose status is St may not be used by Writers; empty when it may. A file that
// only a writer could have made, and that lets in no one else, is as safe as the file it guards.
std::string RefusalOf(const struct stat& St, const TWriters& Writers) {
  if (!S_ISREG(St.st_mode)) return "is not a regular file";
  if (Writers.Private) {
    if (St.st_uid != ::geteuid() || (St.st_mode & 077) != 0) return "is not private to this user";
    return std::string();
  }
  // Only a member of a group (or root) can give a file that group.
  const bool groupMayWrite = Writers.GroupWrites && St.st_gid == Writers.Group;
  const bool madeByAWriter = St.st_uid == ::geteuid() || St.st_uid == 0 ||
                             St.st_uid == Writers.Owner || groupMayWrite || Writers.OthersWrite;
  if (!madeByAWriter) {
    return "belongs to user " + std::to_string(St.st_uid) + ", who may not write to " +
           Writers.Folder;
  }
  if (((St.st_mode & 070) != 0 && !groupMayWrite) ||
      ((St.st_mode & 007) != 0 && !Writers.OthersWrite)) {
    return "lets in users who may not write to " + Writers.Folder + " (mode " + Octal(St.st_mode) +
           ", group " + std::to_string(St.st_gid) + ")";
  }
  return std::string();
}

// Gives a lock file of this user the group and permissions that Writers call for now (the
// folder's may have changed since the file was made). A group this user is not a member of
// cannot be given: the file then stays private to its maker, and the other writers are told
// so when they open it.
void ShareWith(int Fd, const TWriters& Writers) {
  if (Writers.Private) return;
  const bool grouped = ::fchown(Fd, static_cast<uid_t>(-1), Writers.Group) == 0;
  (void)::fchmod(Fd, grouped ? Writers.Mode() : (Writers.Mode() & ~static_cast<mode_t>(070)));
}

// Opens the lock folder and refuses one that another user could have planted or could empty:
// a symbolic link, not a folder, owned by someone other than root or this user, or open to
// others without the sticky bit.
int OpenLockFolder(const std::string& Folder) {
  struct stat st;
  if (::lstat(Folder.c_str(), &st) != 0)
    ThrowLastSystemError("Cannot examine the lock folder " + Folder);
  if (S_ISLNK(st.st_mode)) {
    throw SystemError(EACCES, "The lock folder " + Folder + " is a symbolic link");
  }
  const int fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) ThrowLastSystemError("Cannot open the lock folder " + Folder);
  TFd folder(fd);
  if (::fstat(fd, &st) != 0) ThrowLastSystemError("Cannot examine the lock folder " + Folder);
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
    throw SystemError(EACCES, "The lock folder " + Folder + " belongs to user " +
                                  std::to_string(st.st_uid) + ", not to root or to this user (" +
                                  std::to_string(::geteuid()) + ")");
  }
  if ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0) {
    throw SystemError(EACCES, "The lock folder " + Folder +
                                  " is open to other users without the sticky bit (mode " +
                                  Octal(st.st_mode) + ")");
  }
  return folder.Release();
}

// Maps a lock file that passed its checks.
TSharedLock* Map(int Fd, const std::string& Path) {
  void* address = ::mmap(nullptr, sizeof(TSharedLock), PROT_READ | PROT_WRITE, MAP_SHARED, Fd, 0);
  if (address == MAP_FAILED) ThrowLastSystemError("Cannot map the lock file " + Path);
  return static_cast<TSharedLock*>(address);
}

// Makes a complete lock file under a temporary name and links it in as File. False when
// another process linked its own first.
bool CreateLockFile(int Folder, const std::string& File, const std::string& Path,
                    const TWriters& Writers) {
  static std::atomic<unsigned> serial{0};
  // "#" followed by anything but 16 hexadecimal digits is no name that FileNameOf gives.
  const std::string temporary = std::string(kLockPrefix) + "#new." + std::to_string(::getpid()) +
                                "." + std::to_string(serial++);
  TFd fd(::openat(Folder, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0600));
  if (fd.Get() < 0) ThrowLastSystemError("Cannot create a lock file for " + Path);
  bool linked = false;
  try {
    if (::ftruncate(fd.Get(), sizeof(TSharedLock)) != 0) {
      ThrowLastSystemError("Cannot size the lock file " + Path);
    }
    TSharedLock* shared = Map(fd.Get(), Path);
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    const int error = pthread_mutex_init(&shared->Mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    if (error == 0) {
      shared->Magic = kLockMagic;
      shared->Version = kLockVersion;
    }
    ::munmap(shared, sizeof(TSharedLock));
    if (error != 0) throw SystemError(error, "Cannot initialise the lock " + Path);
    // The permissions are set outright, not left to the umask: they follow the folder's.
    ShareWith(fd.Get(), Writers);
    if (::linkat(Folder, temporary.c_str(), Folder, File.c_str(), 0) == 0) {
      linked = true;
    } else if (errno != EEXIST) {
      ThrowLastSystemError("Cannot create the lock file " + Path);
    }
  } catch (...) {
    ::unlinkat(Folder, temporary.c_str(), 0);
    throw;
  }
  ::unlinkat(Folder, temporary.c_str(), 0);
  return linked;
}

}  // namespace

struct TNamedLock::TState {
  TState(std::string Path, TSharedLock* Shared) : FPath(std::move(Path)), FShared(Shared) {}
  ~TState() { ::munmap(FShared, sizeof(TSharedLock)); }

  const std::string FPath;
  TSharedLock* const FShared;  // the mapping outlives the descriptor it was made from
  // The thread of this process that holds the lock (0: none here) and how often it took it.
  // Nesting is counted here, so that the mutex is taken and given back once per hold and a
  // thread that does not hold it never touches it. Only the holder writes its own id, so a
  // thread reads its own id here only when it holds the lock.
  std::atomic<uint32_t> FOwner{0};
  uint32_t FDepth = 0;  // the holder's alone
};

namespace {

// The process's locks by lock file: one mapping per file, as one kernel object per OS mutex.
struct TRegistry {
  TMutex FMutex;
  std::map<std::string, std::weak_ptr<TNamedLock::TState>> FStates GUARDED_BY(FMutex);
};

TRegistry& Registry() {
  static TRegistry* registry = new TRegistry;  // never destroyed: locks may outlive statics
  return *registry;
}

std::shared_ptr<TNamedLock::TState> OpenState(const std::string& FolderPath,
                                              const std::string& File, const TWriters& Writers) {
  const std::string path = FolderPath + "/" + File;
  TFd folder(OpenLockFolder(FolderPath));
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::openat(folder.Get(), File.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno != ENOENT) ThrowLastSystemError("Cannot open the lock file " + path);
      // Made by this process or by another: either way it is opened and checked next.
      CreateLockFile(folder.Get(), File, path, Writers);
      continue;
    }
    TFd file(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) ThrowLastSystemError("Cannot examine the lock file " + path);
    if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
      ShareWith(fd, Writers);
      if (::fstat(fd, &st) != 0) ThrowLastSystemError("Cannot examine the lock file " + path);
    }
    const std::string refusal = RefusalOf(st, Writers);
    if (!refusal.empty()) throw SystemError(EACCES, "The lock file " + path + " " + refusal);
    if (st.st_size != static_cast<off_t>(sizeof(TSharedLock))) {
      throw SystemError(EINVAL, "The lock file " + path + " is not a lock of this program");
    }
    TSharedLock* shared = Map(fd, path);
    if (shared->Magic != kLockMagic || shared->Version != kLockVersion) {
      ::munmap(shared, sizeof(TSharedLock));
      throw SystemError(EINVAL, "The lock file " + path + " is not a lock of this program");
    }
    return std::make_shared<TNamedLock::TState>(path, shared);
  }
  throw SystemError(ENOENT, "The lock file " + path + " vanished while being opened");
}

}  // namespace

std::string TNamedLock::Directory() { return "/dev/shm"; }

TNamedLock::TNamedLock(const std::string& Name, const std::string& WritersFolder,
                       const std::string& LockFolder) {
  std::string folder = LockFolder.empty() ? Directory() : LockFolder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::string file = kLockPrefix + FileNameOf(Name);
  const std::string path = folder + "/" + file;
  TRegistry& registry = Registry();
  TLockGuard<TMutex> guard(registry.FMutex);
  std::weak_ptr<TState>& slot = registry.FStates[path];
  FState = slot.lock();
  if (!FState) {
    try {
      FState = OpenState(folder, file, WritersOf(WritersFolder));
    } catch (...) {
      registry.FStates.erase(path);
      throw;
    }
    slot = FState;
  }
}

TNamedLock::~TNamedLock() {
  TRegistry& registry = Registry();
  TLockGuard<TMutex> guard(registry.FMutex);
  const std::string path = FState->FPath;
  FState.reset();  // the last holder of a name unmaps it here, under the registry's lock
  auto it = registry.FStates.find(path);
  if (it != registry.FStates.end() && it->second.expired()) registry.FStates.erase(it);
}

const std::string& TNamedLock::Path() const { return FState->FPath; }

TLockResult TNamedLock::Lock(uint32_t TimeoutMs) {
  TState& state = *FState;
  const uint32_t me = CurrentThreadId();
  if (state.FOwner.load(std::memory_order_relaxed) == me) {
    ++state.FDepth;
    return lrLocked;
  }
  pthread_mutex_t* mutex = &state.FShared->Mutex;
  int result;
  if (TimeoutMs == kInfinite) {
    result = pthread_mutex_lock(mutex);
  } else if (TimeoutMs == 0) {
    result = pthread_mutex_trylock(mutex);
  } else {
    // The real-time clock: the one every sanitizer and libc knows for a timed mutex wait. A
    // change of the clock meanwhile only lengthens or shortens this one wait.
    struct timespec deadline;
    ::clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += TimeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(TimeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    result = pthread_mutex_timedlock(mutex, &deadline);
  }
  switch (result) {
    case 0:
      state.FOwner.store(me, std::memory_order_relaxed);
      state.FDepth = 1;
      return lrLocked;
    case EOWNERDEAD:
      // This thread now holds a mutex whose holder died: whatever it guarded may be half done.
      // It is made usable again and kept, so that the caller can repair the guarded data
      // before anyone else sees it. A holder of this process that ended leaves its id here.
      pthread_mutex_consistent(mutex);
      state.FOwner.store(me, std::memory_order_relaxed);
      state.FDepth = 1;
      return lrAbandoned;
    case EBUSY:
    case ETIMEDOUT:
      return lrTimedOut;
    default:
      return lrFailed;
  }
}

void TNamedLock::Unlock() {
  TState& state = *FState;
  if (state.FOwner.load(std::memory_order_relaxed) != CurrentThreadId()) return;
  if (--state.FDepth > 0) return;
  state.FOwner.store(0, std::memory_order_relaxed);
  pthread_mutex_unlock(&state.FShared->Mutex);
}

}  // namespace norvale
