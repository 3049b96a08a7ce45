// The multi-reader/exclusive-writer lock and its per-thread read-depth table. Every decision
// about Balance is taken on the value an atomic operation returned, never on a separate read.
#include "sync/mrewsync.h"

#include "platform/Exception.h"
#include "platform/Thread.h"

namespace norvale {

namespace {

// The run-time's assertion text, "%s (%s, line %d)", for this unit's one assertion.
constexpr const char kNotTheWriter[] = "Assertion failure (mrewsync, line 696)";

}  // namespace

// ---- TThreadLocalCounter2 ----

TThreadLocalCounter2::~TThreadLocalCounter2() {
  for (auto& bucket : Buckets) {
    TThreadCounterRec* rec = bucket.exchange(nullptr);
    while (rec != nullptr) {
      TThreadCounterRec* next = rec->Next.load();
      delete rec;
      rec = next;
    }
  }
}

TThreadCounterRec* TThreadLocalCounter2::AwaitLink(TThreadCounterRec* Rec) {
  TThreadCounterRec* next;
  while ((next = Rec->Next.load()) == Rec) YieldThread();
  return next;
}

TThreadCounterRec* TThreadLocalCounter2::ClaimOrAdd(uint32_t Id) {
  if (TThreadCounterRec* rec = ClaimFree(Id)) return rec;
  auto* rec = new TThreadCounterRec;
  rec->ThreadId.store(Id, std::memory_order_relaxed);
  rec->Claim.store(ClaimedMark, std::memory_order_relaxed);
  rec->Next.store(rec, std::memory_order_relaxed);
  // The exchange publishes the fields above; the release store then publishes the link.
  TThreadCounterRec* old = Buckets[BucketOf(Id)].exchange(rec);
  rec->Next.store(old, std::memory_order_release);
  return rec;
}

TThreadCounterRec* TThreadLocalCounter2::ClaimFree(uint32_t Id) {
  for (TThreadCounterRec* rec = Buckets[BucketOf(Id)].load(); rec != nullptr; rec = NextOf(rec)) {
    // The load only spares other owners' cache lines; the exchange is what claims, so two
    // threads can never both take one record.
    if (rec->Claim.load(std::memory_order_relaxed) == ClaimedMark) continue;
    if (rec->Claim.exchange(ClaimedMark) != ClaimedMark) {
      rec->ThreadId.store(Id, std::memory_order_relaxed);
      return rec;
    }
  }
  return nullptr;
}

void TThreadLocalCounter2::Retire(TThreadCounterRec* Rec) {
  // The release store hands Depth and the cleared id to whichever thread claims it next.
  Rec->ThreadId.store(0, std::memory_order_relaxed);
  Rec->Claim.store(0, std::memory_order_release);
}

void TThreadLocalCounter2::AwaitOthersRetired(const TThreadCounterRec* Own) const {
  for (const auto& bucket : Buckets) {
    for (TThreadCounterRec* rec = bucket.load(); rec != nullptr; rec = NextOf(rec)) {
      while (rec != Own && rec->Claim.load() == ClaimedMark) YieldThread();
    }
  }
}

// ---- TMultiReadExclusiveWriteSynchronizerFix ----

TMultiReadExclusiveWriteSynchronizerFix::TMultiReadExclusiveWriteSynchronizerFix() = default;

TMultiReadExclusiveWriteSynchronizerFix::~TMultiReadExclusiveWriteSynchronizerFix() {
  (void)EnterWrite();
  // The Balance change that let this thread in may come just before the leaving thread sets
  // the events; each leave gives its record back as its very last step.
  Counters.AwaitOthersRetired(Counters.FindOrClaim(CurrentThreadId()));
}

void TMultiReadExclusiveWriteSynchronizerFix::EnterRead() NO_THREAD_SAFETY_ANALYSIS {
  const uint32_t id = CurrentThreadId();
  TThreadCounterRec* rec = Counters.FindOrClaim(id);
  // A nested read hold, or any read hold of the writer, needs nothing more.
  if (++rec->Depth > 1 || OwnerThread.load(std::memory_order_relaxed) == id) return;
  if (!ReaderEvent.IsSignalled()) AwaitReaderGate();  // an open gate costs no call
  for (;;) {
    if (Balance.fetch_sub(1) - 1 > 0) return;
    // A writer has subtracted W: step back, and wake it if that made the lock free.
    if (Balance.fetch_add(1) + 1 == WriteQuantum) WakeOneWriter();
    YieldThread();
    AwaitReaderGate();
  }
}

void TMultiReadExclusiveWriteSynchronizerFix::LeaveRead() NO_THREAD_SAFETY_ANALYSIS {
  const uint32_t id = CurrentThreadId();
  TThreadCounterRec* rec = Counters.FindOrClaim(id);
  if (--rec->Depth != 0) return;
  if (OwnerThread.load(std::memory_order_relaxed) == id) {
    // A promoted writer giving back the read holds it came with: its share leaves Balance
    // now, or Balance would stay one too low for ever after the write hold ends.
    if (OwnerReadCounted) {
      OwnerReadCounted = false;
      Balance.fetch_add(1);
    }
  } else {
    const int32_t t = Balance.fetch_add(1) + 1;
    if (t == WriteQuantum || (t <= 0 && t % WriteQuantum == 0)) WakeOneWriter();
  }
  // Last, so that the destructor knows this thread is done with the lock.
  TThreadLocalCounter2::Retire(rec);
}

bool TMultiReadExclusiveWriteSynchronizerFix::EnterWrite() NO_THREAD_SAFETY_ANALYSIS {
  const uint32_t id = CurrentThreadId();
  if (OwnerThread.load(std::memory_order_relaxed) == id) {
    ++WriteDepth;
    return true;
  }
  CloseReaderGate();
  const uint32_t old = Generation.load();
  TThreadCounterRec* rec = Counters.FindOrClaim(id);  // stays claimed until LeaveWrite
  const bool hadRead = rec->Depth > 0;
  // The caller's own read share is given back while it waits, so that two promoting readers
  // cannot wait for each other.
  if (hadRead) Balance.fetch_add(1);
  for (;;) {
    if (Balance.fetch_sub(WriteQuantum) == WriteQuantum) break;
    // Others still count: undo, and wait unless they all left in the meantime.
    if (Balance.fetch_add(WriteQuantum) != 0) AwaitWriterEvent();
  }
  // Another writer's LeaveWrite may have opened the gate while this one waited.
  CloseReaderGate();
  if (hadRead) Balance.fetch_sub(1);
  OwnerThread.store(id, std::memory_order_relaxed);
  OwnerReadCounted = hadRead;
  const bool unchanged = Generation.fetch_add(1) == old;
  ++WriteDepth;
  return unchanged;
}

void TMultiReadExclusiveWriteSynchronizerFix::LeaveWrite() NO_THREAD_SAFETY_ANALYSIS {
  const uint32_t id = CurrentThreadId();
  if (OwnerThread.load(std::memory_order_relaxed) != id) throw Exception(kNotTheWriter);
  TThreadCounterRec* rec = Counters.FindOrClaim(id);
  if (--WriteDepth == 0) {
    // A writer that keeps read holds taken during its write hold goes on as an ordinary
    // reader, so its share starts to count now.
    const int32_t giveBack = rec->Depth > 0 && !OwnerReadCounted ? WriteQuantum - 1 : WriteQuantum;
    OwnerThread.store(0, std::memory_order_relaxed);
    Balance.fetch_add(giveBack);
    WakeOneWriter();
    OpenReaderGate();
  }
  if (rec->Depth == 0) TThreadLocalCounter2::Retire(rec);
}

}  // namespace norvale
