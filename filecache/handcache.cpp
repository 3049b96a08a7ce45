// Handle cache, its items and its releaser thread.
#include "filecache/handcache.h"

#include <algorithm>

#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "platform/Tick.h"

namespace norvale {

bool TNameLess::operator()(std::string_view A, std::string_view B) const {
  return CompareText(A, B) < 0;
}

// ---- TCacheItem

std::string TCacheItem::MutexNameOf(const std::string& Name) {
  std::string result = Name;
  std::replace_if(result.begin(), result.end(), IsPathDelimiter, '.');
  return result;
}

TCacheItem::TCacheItem(const std::string& ItemName)
    : TCacheItem(ItemName, "norvale.handcache." + MutexNameOf(ItemName), std::string()) {}

TCacheItem::TCacheItem(const std::string& ItemName, const std::string& LockName,
                       const std::string& WritersFolder)
    : Name(ItemName), Mutex(LockName, WritersFolder) {}

TCacheItem::~TCacheItem() = default;

int32_t TCacheItem::IncRef(THandle& /*Handle*/) { return ++RefCount; }

int32_t TCacheItem::DecRef(int32_t /*Param*/) { return --RefCount; }

void TCacheItem::Lock() {
  if (!CrossProcess) {
    Guard.lock();
    return;
  }
  static const char kFailure[] =
      "Could not aquire lock in TCacheItem.Lock. Timeout reached (5 mins) or system error.";
  switch (Mutex.Lock(FLockTimeout)) {
    case lrLocked:
      return;
    case lrAbandoned:
      throw TAbandonedLockError(kFailure);
    default:
      throw Exception(kFailure);
  }
}

void TCacheItem::Unlock() {
  if (CrossProcess) {
    Mutex.Unlock();
  } else {
    Guard.unlock();
  }
}

// ---- TReleaser

TReleaser::TReleaser(THandleCache& Owner, uint32_t Every, int32_t Idle)
    : Cache(Owner), Interval(Every), IdleTimeout(Idle), FThread([this] { Run(); }) {
  SetThreadPriority(FThread, tpIdle);
}

TReleaser::~TReleaser() {
  // Woken, so that it does not finish a wait of a whole interval first.
  Stop();
  if (FThread.joinable()) FThread.join();
}

void TReleaser::Stop() {
  FTerminated = true;
  WakeEvent.Set();
  SetThreadPriority(FThread, tpAboveNormal);
}

void TReleaser::Run() {
  while (!FTerminated) {
    WakeEvent.WaitFor(Interval);
    if (FTerminated) continue;
    TLockGuard<TRecursiveMutex> guard(Cache.Guard);
    // The cache may have begun to stop while this thread waited for the guard.
    if (FTerminated) return;
    SweepLocked();
  }
}

void TReleaser::Sweep() {
  TLockGuard<TRecursiveMutex> guard(Cache.Guard);
  SweepLocked();
}

void TReleaser::SweepLocked() {
  const uint32_t now = GetTickCount();
  const int32_t idle = IdleTimeout;
  auto& items = Cache.Items;
  for (auto it = items.begin(); it != items.end();) {
    const TCacheItem& item = *it->second;
    // The age is taken in 32 bits, so the tick counter's wrap does not make items look old.
    if (item.RefCount == 0 && static_cast<int32_t>(now - item.LastUse) > idle) {
      Doomed = std::move(it->second);
      it = items.erase(it);
      FreeDoomed();
    } else {
      ++it;
    }
  }
}

void TReleaser::FreeDoomed() { Doomed.reset(); }

// ---- THandleCache

THandleCache::THandleCache(TCacheItemClass Kind, bool AcrossProcesses)
    : CrossProcess(AcrossProcesses), ItemClass(Kind) {}

THandleCache::~THandleCache() {
  // The releaser must be gone before the items go, or a sweep could free one twice.
  {
    TLockGuard<TMutex> lock(FReleaserMutex);
    Releaser.reset();
  }
  // From the first item to the last (a map's clear() gives no order); item destructors do not
  // raise.
  for (auto& entry : Items) entry.second.reset();
  Items.clear();
}

std::unique_ptr<TCacheItem> THandleCache::CreateItem(const std::string& Name) {
  std::unique_ptr<TCacheItem> item = ItemClass(Name);
  item->CrossProcess = CrossProcess;
  item->FLockTimeout = FLockTimeout;
  return item;
}

namespace {
thread_local std::string tLastCreateError;
}  // namespace

const std::string& THandleCache::LastCreateError() { return tLastCreateError; }

THandle THandleCache::Acquire(const std::string& Name) {
  TCacheItem* item;
  {
    TLockGuard<TRecursiveMutex> guard(Guard);
    auto it = Items.find(Name);
    if (it != Items.end()) {
      item = it->second.get();
    } else {
      std::unique_ptr<TCacheItem> created;
      try {
        created = CreateItem(Name);
      } catch (const std::exception& e) {
        // The caller learns of the failure through the 0; the reason is kept for it.
        const auto* own = dynamic_cast<const Exception*>(&e);
        tLastCreateError = own ? own->Message() : e.what();
        return 0;
      } catch (...) {
        tLastCreateError = "unknown failure";
        return 0;
      }
      item = created.get();
      Items.emplace(Name, std::move(created));
    }
    THandle about = item->Handle;
    item->IncRef(about);
  }
  // Locked outside the guard: the counted use keeps the item alive meanwhile, and other names
  // are not held up by this wait. The handle is read once the item is locked, since a holder
  // may have reopened it meanwhile.
  item->Lock();
  return item->Handle;
}

void THandleCache::Release(const std::string& Name, int32_t Param) {
  TLockGuard<TRecursiveMutex> guard(Guard);
  auto it = Items.find(Name);
  if (it == Items.end()) return;
  TCacheItem& item = *it->second;
  item.Unlock();
  item.LastUse = GetTickCount();
  item.DecRef(Param);
  if (item.RefCount == 0 && ReleaseInterval == 0) Items.erase(it);
}

void THandleCache::SetReleaseInterval(uint32_t Value) {
  ReleaseInterval = Value;
  if (Value != 0) {
    EnsureReleaser()->SetInterval(Value);
    return;
  }
  std::unique_ptr<TReleaser> old;
  {
    TLockGuard<TMutex> lock(FReleaserMutex);
    old = std::move(Releaser);
  }
  // Freed outside the lock: the releaser is woken and joined, which may wait for a sweep that
  // holds the Guard.
  old.reset();
}

void THandleCache::SetIdleTimeout(int32_t Value) {
  TLockGuard<TMutex> lock(FReleaserMutex);
  IdleTimeout = Value;
  if (Releaser) Releaser->SetIdleTimeout(Value);
}

TReleaser* THandleCache::EnsureReleaser() {
  TLockGuard<TMutex> lock(FReleaserMutex);
  if (!Releaser) Releaser = std::make_unique<TReleaser>(*this, ReleaseInterval, IdleTimeout);
  return Releaser.get();
}

size_t THandleCache::Count() {
  TLockGuard<TRecursiveMutex> guard(Guard);
  return Items.size();
}

TCacheItem* THandleCache::Find(const std::string& Name) {
  TLockGuard<TRecursiveMutex> guard(Guard);
  auto it = Items.find(Name);
  return it == Items.end() ? nullptr : it->second.get();
}

bool THandleCache::HasReleaser() {
  TLockGuard<TMutex> lock(FReleaserMutex);
  return Releaser != nullptr;
}

}  // namespace norvale
