// A cache of OS handles kept open between uses, keyed by a name. Each name's item holds the
// handle, a count of outstanding uses, the time of its last use and its own lock; a background
// releaser frees the items nobody has used for longer than an idle time-out.
//
// Locks and their order: the cache's Guard protects Items and every item's RefCount and LastUse;
// it is never held while waiting for an item's lock (Acquire counts the use under the Guard, so
// the item cannot be freed, and locks the item after leaving it). An item's lock (its named
// machine-wide lock, or its in-process Guard) is held from Acquire to Release and serialises the
// use of its handle; Release unlocks under the cache's Guard, which never waits. The releaser
// sweeps under the cache's Guard.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/Event.h"
#include "platform/Exception.h"
#include "platform/File.h"
#include "platform/Mutex.h"
#include "platform/NamedLock.h"

namespace norvale {

// How long Lock waits for an item's machine-wide lock: 5 minutes.
inline constexpr uint32_t kItemLockTimeout = 300000;

// The default idle time-out of a cache, in ms.
inline constexpr int32_t kDefaultIdleTimeout = 60000;

// What Lock raises when the item's previous holder died holding its lock. The caller holds the
// item now, as after a successful Acquire (its use counted, its lock taken and made usable
// again): it may repair what the dead holder left half done before anyone else gets the item,
// and gives it back with Release. The message is that of every failure of Lock.
class TAbandonedLockError : public Exception {
 public:
  using Exception::Exception;
};

// One cached handle. The base class caches no handle (Handle stays 0); subclasses open theirs
// in their constructor and close it in their destructor. Thread-safe through its owning cache:
// its fields are read and changed only as the cache's lock order allows.
class TCacheItem {
 public:
  // Makes the item's locks: the in-process one and the machine-wide one named after Name
  // (MutexNameOf), private to the calling user. Raises std::system_error when the machine-wide
  // lock cannot be made.
  explicit TCacheItem(const std::string& ItemName);
  // The same with a machine-wide lock of the given name, shared with the users who may write
  // to WritersFolder (see TNamedLock).
  TCacheItem(const std::string& ItemName, const std::string& LockName,
             const std::string& WritersFolder);
  virtual ~TCacheItem();
  TCacheItem(const TCacheItem&) = delete;
  TCacheItem& operator=(const TCacheItem&) = delete;

  // Count one more use; Handle is what Acquire is about to return. Returns the new count.
  virtual int32_t IncRef(THandle& Handle);
  // Count one use less; Param is Release's. Returns the new count.
  virtual int32_t DecRef(int32_t Param);

  // Takes the item's lock for the calling thread (nesting): the machine-wide lock when
  // CrossProcess, else the in-process one. Raises Exception when the machine-wide wait gives up
  // after FLockTimeout ms or fails, and TAbandonedLockError when the previous holder died
  // holding the lock; in that last case the calling thread holds the lock.
  void Lock();
  void Unlock();

  // Name with every path separator turned into a dot: what follows "norvale.handcache." in the
  // name of an item's machine-wide lock.
  static std::string MutexNameOf(const std::string& Name);

  // RefCount and LastUse are guarded by the owning cache's Guard; Handle changes only while
  // the item is locked (a subclass may reopen its resource); the rest is fixed once the cache
  // has made the item.
  THandle Handle = 0;
  uint32_t LastUse = 0;  // tick count of the last Release
  int32_t RefCount = 0;  // Acquire calls not yet released
  const std::string Name;
  bool CrossProcess = false;
  uint32_t FLockTimeout = kItemLockTimeout;

 private:
  std::recursive_mutex Guard;
  TNamedLock Mutex;
};

// The kind of item a cache makes: a factory standing for the item class.
using TCacheItemClass = std::unique_ptr<TCacheItem> (*)(const std::string& Name);

template <typename Item>
std::unique_ptr<TCacheItem> ItemClassOf(const std::string& Name) {
  return std::make_unique<Item>(Name);
}

class TReleaser;

// Ordering of the cached names: letter case does not count.
struct TNameLess {
  bool operator()(std::string_view A, std::string_view B) const;
};

// Thread-safe: any thread may Acquire and Release.
class THandleCache {
 public:
  // A cache of ItemClass items, locking with the machine-wide lock when CrossProcess. It has
  // no releaser until SetReleaseInterval gives it one.
  THandleCache(TCacheItemClass Kind, bool AcrossProcesses);
  // Stops and waits for the releaser, then frees every item.
  virtual ~THandleCache();
  THandleCache(const THandleCache&) = delete;
  THandleCache& operator=(const THandleCache&) = delete;

  // The handle cached under Name (made at the first use), with its item locked for the
  // calling thread; 0 when the item could not be made (LastCreateError says why). Raises when
  // the lock cannot be taken (the use then stays counted), and TAbandonedLockError when it was
  // taken over from a holder that died (the item is then locked for the caller as well).
  THandle Acquire(const std::string& Name);

  // Why the calling thread's last item creation failed, as the failure's own text.
  static const std::string& LastCreateError();

  // Gives back one use of Name: unlocks the item and, without a releaser, frees it when
  // nobody holds it. A name that is not cached is ignored.
  void Release(const std::string& Name, int32_t Param);

  // 0 stops and frees the releaser; another value starts one if there is none and makes it
  // sweep every Value ms.
  void SetReleaseInterval(uint32_t Value);
  void SetIdleTimeout(int32_t Value);
  TReleaser* EnsureReleaser();

  // Changes how long items made from now on wait for their machine-wide lock (for tests).
  void SetLockTimeout(uint32_t Value) { FLockTimeout = Value; }

  void EnterGuard() ACQUIRE(Guard) { Guard.Lock(); }
  void LeaveGuard() RELEASE(Guard) { Guard.Unlock(); }

  // Inspection for tests: the number of cached items, the item of a name (nullptr when not
  // cached; the pointer stays good only while the item cannot be freed), whether a releaser
  // exists.
  size_t Count();
  TCacheItem* Find(const std::string& Name);
  bool HasReleaser();

 protected:
  // Makes the item of a name; subclasses make their own kind of item.
  virtual std::unique_ptr<TCacheItem> CreateItem(const std::string& Name);

  const bool CrossProcess;
  std::atomic<uint32_t> FLockTimeout{kItemLockTimeout};

 private:
  friend class TReleaser;

  TRecursiveMutex Guard;
  std::map<std::string, std::unique_ptr<TCacheItem>, TNameLess> Items GUARDED_BY(Guard);
  std::atomic<int32_t> IdleTimeout{kDefaultIdleTimeout};
  std::atomic<uint32_t> ReleaseInterval{0};
  const TCacheItemClass ItemClass;
  // Starting and stopping the releaser is serialised apart from Guard: stopping waits for the
  // thread, which may be waiting for Guard.
  TMutex FReleaserMutex;
  std::unique_ptr<TReleaser> Releaser GUARDED_BY(FReleaserMutex);
};

// The background thread of a cache: every Interval ms it frees the items that nobody holds
// and that were last used more than IdleTimeout ms ago. It runs at idle priority. Thread-safe.
class TReleaser {
 public:
  TReleaser(THandleCache& Owner, uint32_t Every, int32_t Idle);
  // Asks the thread to end, wakes it and waits for it.
  ~TReleaser();
  TReleaser(const TReleaser&) = delete;
  TReleaser& operator=(const TReleaser&) = delete;

  // Asks the thread to end, wakes it and lifts its priority so that it ends promptly.
  void Stop();

  void SetInterval(uint32_t Value) { Interval = Value; }       // from the next wait
  void SetIdleTimeout(int32_t Value) { IdleTimeout = Value; }  // from the next sweep

  // One sweep, as the thread makes it after each wait (exposed for tests).
  void Sweep();

 private:
  void Run();
  void SweepLocked() REQUIRES(Cache.Guard);
  void FreeDoomed();

  THandleCache& Cache;
  std::atomic<uint32_t> Interval;
  std::atomic<int32_t> IdleTimeout;
  TEvent WakeEvent{rmManual, false};
  std::unique_ptr<TCacheItem> Doomed;  // the item being freed by a sweep
  std::atomic<bool> FTerminated{false};
  std::thread FThread;
};

}  // namespace norvale
