// A recursive lock that many threads may hold for reading at once, or one thread for writing,
// with promotion from a read hold to the write hold. All shared state is one balance counter
// changed only by atomic read-modify-write operations; two events only park waiting threads.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/Event.h"
#include "platform/ThreadAnnotations.h"

namespace norvale {

// The amount by which a writer moves the balance counter; also the counter's idle value.
inline constexpr int32_t WriteQuantum = 0xFFFF;

// One thread's read depth. Records are allocated zero-filled, never move, and stay in their
// bucket's chain until the table is destroyed; a free record is taken again by a later thread.
// Each has a cache line of its own, so that readers counting their depths do not share one.
struct alignas(64) TThreadCounterRec {
  std::atomic<TThreadCounterRec*> Next{nullptr};
  std::atomic<uint32_t> ThreadId{0};  // owning thread; 0 when free
  std::atomic<int32_t> Claim{0};      // ClaimedMark when owned, 0 when free
  uint32_t Depth = 0;                 // the owner's outstanding read holds; owner-only
};

// A lock-free table of per-thread records keyed by thread id: 16 buckets of chains that only
// grow at their head. No operation takes a lock.
class TThreadLocalCounter2 {
 public:
  static constexpr int32_t ClaimedMark = 0x7FFFFFFF;
  static constexpr int kBucketCount = 16;

  TThreadLocalCounter2() = default;
  TThreadLocalCounter2(const TThreadLocalCounter2&) = delete;
  TThreadLocalCounter2& operator=(const TThreadLocalCounter2&) = delete;
  ~TThreadLocalCounter2();

  // The bucket of a thread id: the two low bytes folded together, then 4 bits.
  static uint8_t BucketOf(uint32_t Id) { return ((Id & 0xFF) ^ ((Id >> 8) & 0xFF)) & 0x0F; }

  // The record of thread `id`, reusing a free record of its bucket or allocating one if the
  // thread has none. Raises std::bad_alloc when a record cannot be allocated.
  TThreadCounterRec* FindOrClaim(uint32_t Id) {
    // Only thread `id` ever stores `id` into a record, and it stores 0 before giving the
    // record up, so a relaxed load can match only the caller's own live record.
    for (TThreadCounterRec* rec = Buckets[BucketOf(Id)].load(); rec != nullptr; rec = NextOf(rec)) {
      if (rec->ThreadId.load(std::memory_order_relaxed) == Id) return rec;
    }
    return ClaimOrAdd(Id);
  }

  // Claims a free record of the bucket of `id` for that thread; null if none is free.
  TThreadCounterRec* ClaimFree(uint32_t Id);

  // Frees a record that its owner no longer needs; it stays in its chain for reuse.
  static void Retire(TThreadCounterRec* Rec);

  // Waits until every record but `own` is free.
  void AwaitOthersRetired(const TThreadCounterRec* Own) const;

 private:
  // A record just pushed at a bucket head points at itself until its publisher has linked
  // the old head behind it; a walker that reaches it waits for that link.
  static TThreadCounterRec* NextOf(TThreadCounterRec* Rec) {
    TThreadCounterRec* next = Rec->Next.load();
    return next != Rec ? next : AwaitLink(Rec);
  }
  static TThreadCounterRec* AwaitLink(TThreadCounterRec* Rec);
  TThreadCounterRec* ClaimOrAdd(uint32_t Id);

  std::atomic<TThreadCounterRec*> Buckets[kBucketCount] = {};
};

// Both holds are recursive per thread. A thread with read holds may take the write hold
// without giving them back; the writer takes read holds without waiting. Writers are
// preferred: once a writer asks, threads without a read hold wait until it is done.
// Thread-safe. To clang's analysis it is one capability, held shared by readers and exclusively
// by the writer; its own functions, which build it from atomics and events, are not analysed.
class CAPABILITY("mutex") TMultiReadExclusiveWriteSynchronizerFix {
 public:
  TMultiReadExclusiveWriteSynchronizerFix();
  TMultiReadExclusiveWriteSynchronizerFix(const TMultiReadExclusiveWriteSynchronizerFix&) = delete;
  TMultiReadExclusiveWriteSynchronizerFix& operator=(
      const TMultiReadExclusiveWriteSynchronizerFix&) = delete;

  // Waits until every other holder has left, by taking the write hold for good, and until
  // their leave operations have finished with the events.
  ~TMultiReadExclusiveWriteSynchronizerFix();

  void EnterRead() ACQUIRE_SHARED();
  void LeaveRead() RELEASE_SHARED();

  // Returns true when no other thread was granted the write hold between the start of this
  // call and its own grant, so data read under an earlier read hold is still current.
  bool EnterWrite() ACQUIRE();

  // Only the thread that has the write hold may call it; any other thread gets
  // norvale::Exception "Assertion failure (mrewsync, line 696)" and the lock is unchanged.
  void LeaveWrite() RELEASE();

  // For tests: the balance counter and whether new readers may pass.
  int32_t TEST_Balance() const { return Balance.load(); }
  bool TEST_ReaderGateOpen() const { return ReaderEvent.IsSignalled(); }

 private:
  // The events only wake threads, which then decide on Balance, so a set or reset that
  // would not change an event is skipped: an idle lock's last reader costs no event mutex.
  void CloseReaderGate() {
    if (ReaderEvent.IsSignalled()) ReaderEvent.Reset();
  }
  void OpenReaderGate() {
    if (!ReaderEvent.IsSignalled()) ReaderEvent.Set();
  }
  void WakeOneWriter() {
    if (!WriterEvent.IsSignalled()) WriterEvent.Set();
  }
  // Wait results are not looked at: every wait is followed by a fresh attempt.
  void AwaitReaderGate() { (void)ReaderEvent.WaitFor(WaitTime); }
  void AwaitWriterEvent() { (void)WriterEvent.WaitFor(WaitTime); }

  // W: nobody holds; 1..W-1: W - Balance threads hold read holds; 0: a writer holds; below
  // 0: a writer has subtracted W while others still count. It starts a cache line, which
  // keeps its cost steady wherever the lock lies.
  alignas(64) std::atomic<int32_t> Balance{WriteQuantum};
  TEvent ReaderEvent{rmManual, true};  // the gate readers pass while open
  TEvent WriterEvent{rmAuto, false};   // releases one waiting writer per set
  const uint32_t WaitTime = kInfinite;
  // Fields below marked owner-only are touched only by the thread that has (or is just being
  // granted) the write hold; the hand-over between writers is ordered by the atomic
  // operations on Balance.
  uint32_t WriteDepth = 0;  // owner-only
  TThreadLocalCounter2 Counters;
  // Other threads read it only to compare it with their own id, which can match only the
  // value they stored themselves, so relaxed order is enough.
  std::atomic<uint32_t> OwnerThread{0};
  std::atomic<uint32_t> Generation{0};  // incremented at every first-level write grant
  // Whether the writer's own read share still counts in Balance (it had read holds when it
  // was granted and has not given them all back since). Owner-only.
  bool OwnerReadCounted = false;
};

// A shared hold of a lock for the rest of the scope, as a flush of the change log holds LogSync.
// Not thread-safe: a hold belongs to the thread that made it.
class SCOPED_CAPABILITY TReadHold {
 public:
  explicit TReadHold(TMultiReadExclusiveWriteSynchronizerFix& Sync) ACQUIRE_SHARED(Sync)
      : FSync(Sync) {
    FSync.EnterRead();
  }
  ~TReadHold() RELEASE_GENERIC() { FSync.LeaveRead(); }
  TReadHold(const TReadHold&) = delete;
  TReadHold& operator=(const TReadHold&) = delete;

 private:
  TMultiReadExclusiveWriteSynchronizerFix& FSync;
};

}  // namespace norvale
