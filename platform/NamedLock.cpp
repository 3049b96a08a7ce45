// Named machine-wide lock over flock on a lock file per name. flock belongs to the open file
// description, so one process holds one descriptor per name and arbitrates its own threads
// with an owner and a nesting count before it touches the file lock.
#include "platform/NamedLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/Event.h"
#include "platform/Thread.h"

namespace norvale {

struct TNamedLock::State {
  explicit State(std::string p, int f) : path(std::move(p)), fd(f) {}
  ~State() { ::close(fd); }

  const std::string path;
  const int fd;
  std::mutex mutex;
  std::condition_variable cond;
  uint32_t owner = 0;  // thread id of the holder, 0 when free inside this process
  uint32_t count = 0;  // nesting depth of the holder
};

namespace {

using Clock = std::chrono::steady_clock;

// Longest file name the lock directory accepts, and how much of a long name is kept readable
// in front of its hash.
constexpr size_t kMaxFileName = 255;
constexpr size_t kKeptPrefix = 200;

// The process's locks by file name: one state per name, like one kernel object per OS mutex.
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<TNamedLock::State>> states;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: locks may outlive statics
  return *registry;
}

// Closes a descriptor on scope exit.
class TFd {
 public:
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

[[noreturn]] void ThrowErrno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

uint64_t Fnv1a64(const std::string& text) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// Opens the lock file in the per-user directory, refusing a directory or file that another
// user could have planted or could tamper with.
int OpenLockFile(const std::string& dir, const std::string& file) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    ThrowErrno(errno, "Cannot create lock directory " + dir);
  }
  TFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir_fd.get() < 0) ThrowErrno(errno, "Cannot open lock directory " + dir);
  struct stat st;
  if (::fstat(dir_fd.get(), &st) != 0) ThrowErrno(errno, "Cannot examine lock directory " + dir);
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    ThrowErrno(EACCES, "Lock directory " + dir + " is not private to this user");
  }
  TFd fd(::openat(dir_fd.get(), file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) ThrowErrno(errno, "Cannot open lock file " + dir + "/" + file);
  if (::fstat(fd.get(), &st) != 0) ThrowErrno(errno, "Cannot examine lock file " + file);
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ThrowErrno(EACCES, "Lock file " + dir + "/" + file + " is not private to this user");
  }
  return fd.release();
}

// Takes the file lock, polling: flock has no timed wait. The pause between tries grows from a
// few yields to a millisecond, so a short hold costs little and a long one little CPU.
bool LockFile(int fd, bool limited, Clock::time_point deadline) {
  int tries = 0;
  auto pause = std::chrono::microseconds(20);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return false;
    Clock::time_point now = Clock::now();
    if (limited && now >= deadline) return false;
    if (++tries <= 8) {
      YieldThread();
      continue;
    }
    auto wait = limited ? std::min<Clock::duration>(pause, deadline - now) : pause;
    std::this_thread::sleep_for(wait);
    pause = std::min(pause * 2, std::chrono::microseconds(1000));
  }
}

}  // namespace

std::string TNamedLock::Directory() { return "/tmp/norvale-locks." + std::to_string(::geteuid()); }

std::string TNamedLock::FileNameOf(const std::string& name) {
  // A name is used as it is when it is a plain file name; any other gets a readable prefix
  // and a hash of the whole name after a "#", which plain names never hold, so a shortened
  // name never meets a plain one and two shortened names meet only if their hashes do.
  bool plain = !name.empty() && name.size() <= kMaxFileName && name != "." && name != ".." &&
               name.find_first_of(std::string("/#\0", 3)) == std::string::npos;
  if (plain) return name;
  std::string file = name.substr(0, kKeptPrefix);
  std::replace(file.begin(), file.end(), '/', '_');
  std::replace(file.begin(), file.end(), '\0', '_');
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a64(name)));
  return file + "#" + hash;
}

TNamedLock::TNamedLock(const std::string& name) {
  std::string file = FileNameOf(name);
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  std::weak_ptr<State>& slot = registry.states[file];
  state_ = slot.lock();
  if (!state_) {
    std::string dir = Directory();
    try {
      state_ = std::make_shared<State>(dir + "/" + file, OpenLockFile(dir, file));
    } catch (...) {
      registry.states.erase(file);
      throw;
    }
    slot = state_;
  }
}

TNamedLock::~TNamedLock() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  std::string path = state_->path;
  state_.reset();  // the last holder of a name closes its file here, under the registry lock
  auto it = registry.states.find(path.substr(path.rfind('/') + 1));
  if (it != registry.states.end() && it->second.expired()) registry.states.erase(it);
}

const std::string& TNamedLock::Path() const { return state_->path; }

bool TNamedLock::Lock(uint32_t timeout_ms) {
  State& s = *state_;
  const uint32_t me = CurrentThreadId();
  const bool limited = timeout_ms != kInfinite;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock<std::mutex> lock(s.mutex);
  if (s.owner == me) {
    ++s.count;
    return true;
  }
  auto free = [&s] { return s.owner == 0; };
  if (!limited) {
    s.cond.wait(lock, free);
  } else if (!s.cond.wait_until(lock, deadline, free)) {
    return false;
  }
  // Claim the lock inside the process first, so the other threads wait on the condition
  // rather than on the file while this one takes the file lock.
  s.owner = me;
  s.count = 1;
  lock.unlock();
  if (LockFile(s.fd, limited, deadline)) return true;
  lock.lock();
  s.owner = 0;
  s.count = 0;
  lock.unlock();
  s.cond.notify_one();
  return false;
}

void TNamedLock::Unlock() {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.owner != CurrentThreadId() || s.count == 0) return;
    if (--s.count > 0) return;
    ::flock(s.fd, LOCK_UN);
    s.owner = 0;
  }
  s.cond.notify_one();
}

}  // namespace norvale
