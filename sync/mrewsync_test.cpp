#include "sync/mrewsync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "platform/Exception.h"

namespace norvale {
namespace {

using Lock = TMultiReadExclusiveWriteSynchronizerFix;
using namespace std::chrono_literals;
constexpr int32_t W = WriteQuantum;

// A thread that runs the closures handed to it one after another, so that a test can walk
// several threads through the lock step by step.
class TWorker {
 public:
  TWorker() : FThread([this] { Loop(); }) {}
  ~TWorker() {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FStop = true;
    }
    FCond.notify_one();
    FThread.join();
  }

  template <class F>
  auto Start(F Body) -> std::future<decltype(Body())> {
    auto task = std::make_shared<std::packaged_task<decltype(Body())()>>(std::move(Body));
    auto result = task->get_future();
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FTasks.push_back([task] { (*task)(); });
    }
    FCond.notify_one();
    return result;
  }

  template <class F>
  auto Run(F Body) {
    return Start(std::move(Body)).get();
  }

 private:
  void Loop() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(FMutex);
        FCond.wait(lock, [this] { return FStop || !FTasks.empty(); });
        if (FTasks.empty()) return;
        task = std::move(FTasks.front());
        FTasks.pop_front();
      }
      task();
    }
  }

  std::mutex FMutex;
  std::condition_variable FCond;
  std::deque<std::function<void()>> FTasks;
  bool FStop = false;
  std::thread FThread;
};

// Polls a state the lock does not signal; generous, since the machine may be loaded.
template <class P>
bool Eventually(P Pred) {
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
    if (Pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return Pred();
}

// The message LeaveWrite raises on `w`'s thread ("" if none). The exception stays on that
// thread: futures hand exceptions over in a way ThreadSanitizer cannot follow.
std::string LeaveWriteError(TWorker& Thread, Lock& Sync) {
  return Thread.Run([&] {
    try {
      Sync.LeaveWrite();
      return std::string();
    } catch (const Exception& e) {
      return std::string(e.what());
    }
  });
}

template <class T>
bool Done(std::future<T>& Future, std::chrono::milliseconds Wait = 0ms) {
  return Future.wait_for(Wait) == std::future_status::ready;
}

TEST(MrewSync, EachReaderCountsOnceHoweverDeep) {
  Lock lock;
  TWorker a, b;
  EXPECT_EQ(lock.TEST_Balance(), W);
  a.Run([&] { lock.EnterRead(); });
  b.Run([&] { lock.EnterRead(); });
  EXPECT_EQ(lock.TEST_Balance(), W - 2);
  for (int i = 0; i < 2; ++i) a.Run([&] { lock.EnterRead(); });
  EXPECT_EQ(lock.TEST_Balance(), W - 2);
  for (int i = 0; i < 2; ++i) a.Run([&] { lock.LeaveRead(); });
  EXPECT_EQ(lock.TEST_Balance(), W - 2);
  a.Run([&] { lock.LeaveRead(); });
  EXPECT_EQ(lock.TEST_Balance(), W - 1);
  b.Run([&] { lock.LeaveRead(); });
  EXPECT_EQ(lock.TEST_Balance(), W);
  // The thread's record was given up and is taken again: the share counts once more.
  a.Run([&] { lock.EnterRead(); });
  EXPECT_EQ(lock.TEST_Balance(), W - 1);
  a.Run([&] { lock.LeaveRead(); });
  EXPECT_EQ(lock.TEST_Balance(), W);
}

TEST(MrewSync, LoneReaderIsPromotedAtOnce) {
  Lock lock;
  lock.EnterRead();
  EXPECT_TRUE(lock.EnterWrite());
  EXPECT_EQ(lock.TEST_Balance(), -1);
  lock.LeaveWrite();
  EXPECT_EQ(lock.TEST_Balance(), W - 1);
  EXPECT_TRUE(lock.TEST_ReaderGateOpen());
  lock.LeaveRead();
  EXPECT_EQ(lock.TEST_Balance(), W);
}

TEST(MrewSync, OfTwoPromotingReadersTheSecondLearnsOfTheFirst) {
  Lock lock;
  TWorker workers[2];
  for (auto& w : workers) w.Run([&] { lock.EnterRead(); });
  std::future<bool> granted[2];
  for (int i = 0; i < 2; ++i) granted[i] = workers[i].Start([&] { return lock.EnterWrite(); });
  int first = -1;
  ASSERT_TRUE(Eventually([&] {
    for (int i = 0; i < 2; ++i)
      if (Done(granted[i])) first = i;
    return first >= 0;
  }));
  const int second = 1 - first;
  EXPECT_TRUE(granted[first].get());
  // The second waits with its share given back; the first's share still counts.
  EXPECT_TRUE(Eventually([&] { return lock.TEST_Balance() == -1; }));
  workers[first].Run([&] { lock.LeaveWrite(); });
  EXPECT_FALSE(Done(granted[second])) << "granted while the first still reads";
  workers[first].Run([&] { lock.LeaveRead(); });
  EXPECT_FALSE(granted[second].get());
  EXPECT_EQ(lock.TEST_Balance(), -1);
  workers[second].Run([&] {
    lock.LeaveWrite();
    lock.LeaveRead();
  });
  EXPECT_EQ(lock.TEST_Balance(), W);
}

TEST(MrewSync, WriterRecursesAndReadsWithoutCounting) {
  Lock lock;
  TWorker other;
  EXPECT_TRUE(lock.EnterWrite());
  EXPECT_TRUE(lock.EnterWrite());
  lock.EnterRead();
  EXPECT_EQ(lock.TEST_Balance(), 0);
  lock.LeaveRead();
  lock.LeaveWrite();
  EXPECT_EQ(lock.TEST_Balance(), 0);
  EXPECT_NE(LeaveWriteError(other, lock), "") << "still owned";
  lock.LeaveWrite();
  EXPECT_EQ(lock.TEST_Balance(), W);
  EXPECT_TRUE(lock.TEST_ReaderGateOpen());
  // A writer that was done before the call started does not count against the next one.
  EXPECT_TRUE(other.Run([&] { return lock.EnterWrite(); }));
  other.Run([&] { lock.LeaveWrite(); });
  EXPECT_EQ(lock.TEST_Balance(), W);
}

TEST(MrewSync, LeaveWriteByAnotherThreadRaisesAndChangesNothing) {
  for (bool owned : {false, true}) {
    SCOPED_TRACE(owned ? "another thread writes" : "nobody writes");
    Lock lock;
    TWorker writer, intruder;
    if (owned) writer.Run([&] { lock.EnterWrite(); });
    const int32_t before = lock.TEST_Balance();
    EXPECT_EQ(LeaveWriteError(intruder, lock), "Assertion failure (mrewsync, line 696)");
    EXPECT_EQ(lock.TEST_Balance(), before);
    if (owned) {
      EXPECT_FALSE(lock.TEST_ReaderGateOpen());
      writer.Run([&] { lock.LeaveWrite(); });
    }
    EXPECT_EQ(lock.TEST_Balance(), W);
  }
}

TEST(MrewSync, NewReaderWaitsBehindAWaitingWriter) {
  Lock lock;
  TWorker reader, writer, late;
  reader.Run([&] { lock.EnterRead(); });
  auto granted = writer.Start([&] { return lock.EnterWrite(); });
  ASSERT_TRUE(Eventually([&] { return !lock.TEST_ReaderGateOpen(); }));
  auto lateIn = late.Start([&] { lock.EnterRead(); });
  // The reader that already holds still nests freely.
  reader.Run([&] { lock.EnterRead(); });
  reader.Run([&] { lock.LeaveRead(); });
  EXPECT_FALSE(Done(granted));
  reader.Run([&] { lock.LeaveRead(); });
  ASSERT_TRUE(Done(granted, 30s)) << "a reader slipped in ahead of the writer";
  EXPECT_TRUE(granted.get());
  EXPECT_FALSE(Done(lateIn));
  EXPECT_EQ(lock.TEST_Balance(), 0);
  writer.Run([&] { lock.LeaveWrite(); });
  lateIn.get();
  EXPECT_EQ(lock.TEST_Balance(), W - 1);
  late.Run([&] { lock.LeaveRead(); });
  EXPECT_EQ(lock.TEST_Balance(), W);
}

// Holds given back out of nesting order must leave the counter as a well-nested run would.
TEST(MrewSync, HoldsMayBeGivenBackAcrossTheWriteHold) {
  // A miscounted lock's destructor would wait for ever: a failed run leaves it behind.
  auto* leakedOnFailure = new Lock;
  Lock& lock = *leakedOnFailure;
  TWorker other;
  // Promoted, then the original read hold is given back before the write hold.
  lock.EnterRead();
  EXPECT_TRUE(lock.EnterWrite());
  lock.LeaveRead();
  EXPECT_EQ(lock.TEST_Balance(), 0);
  lock.LeaveWrite();
  ASSERT_EQ(lock.TEST_Balance(), W) << "writers would wait for ever";
  // A read hold taken while writing is kept after the write hold: an ordinary reader.
  EXPECT_TRUE(lock.EnterWrite());
  lock.EnterRead();
  lock.LeaveWrite();
  ASSERT_EQ(lock.TEST_Balance(), W - 1);
  auto granted = other.Start([&] { return lock.EnterWrite(); });
  EXPECT_FALSE(Done(granted, 20ms));
  lock.LeaveRead();
  EXPECT_TRUE(granted.get());
  other.Run([&] { lock.LeaveWrite(); });
  EXPECT_EQ(lock.TEST_Balance(), W);
  delete leakedOnFailure;
}

TEST(MrewSync, DestructionWaitsForHolders) {
  auto* lock = new Lock;
  TWorker reader, destroyer;
  reader.Run([&] { lock->EnterRead(); });
  auto gone = destroyer.Start([&] { delete lock; });
  ASSERT_TRUE(Eventually([&] { return !lock->TEST_ReaderGateOpen(); }));
  EXPECT_FALSE(Done(gone, 20ms));
  reader.Run([&] { lock->LeaveRead(); });
  gone.get();
}

// The lock's destructor frees its events as soon as it has been woken; so may any waiter.
TEST(MrewEvent, WakerIsDoneWithTheEventWhenTheWaiterWakes) {
  for (auto mode : {rmAuto, rmManual}) {
    for (int i = 0; i < 200; ++i) {
      auto* event = new TEvent(mode, false);
      std::thread setter([event] { event->Set(); });
      event->WaitFor(kInfinite);
      delete event;
      setter.join();
    }
  }
}

// A holder's leave must be finished with the lock before its destructor returns.
TEST(MrewSync, DestructionRacesNoLeavingHolder) {
  for (int i = 0; i < 200; ++i) {
    auto* lock = new Lock;
    TEvent held(rmManual, false);
    std::thread reader([&] {
      lock->EnterRead();
      held.Set();
      lock->LeaveRead();
    });
    held.WaitFor(kInfinite);
    delete lock;
    reader.join();
  }
}

TEST(MrewCounter, BucketFoldsTheTwoLowBytes) {
  struct TCase {
    uint32_t Id;
    uint8_t Bucket;
  } cases[] = {
      {0x00000001, 0x1}, {0x0000ABCD, 0x6}, {0x12345678, 0xE},
      {0xFFFF5678, 0xE}, {0x00000F0F, 0x0}, {0x000000FF, 0xF},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TThreadLocalCounter2::BucketOf(c.Id), c.Bucket) << std::hex << c.Id;
  }
}

TEST(MrewCounter, FreeRecordsAreReusedWithinTheirBucket) {
  TThreadLocalCounter2 table;
  // Ids that differ only above the low 16 bits share bucket 0.
  const uint32_t a = 0x10000, b = 0x20000, c = 0x30000, elsewhere = 0x10001;
  TThreadCounterRec* ra = table.FindOrClaim(a);
  EXPECT_EQ(table.FindOrClaim(a), ra);
  TThreadCounterRec* rb = table.FindOrClaim(b);
  EXPECT_NE(rb, ra);
  TThreadCounterRec* re = table.FindOrClaim(elsewhere);
  EXPECT_NE(re, ra);
  EXPECT_NE(re, rb);
  TThreadLocalCounter2::Retire(ra);
  EXPECT_EQ(table.ClaimFree(elsewhere), nullptr) << "bucket 1 has nothing free";
  EXPECT_EQ(table.FindOrClaim(c), ra);
  EXPECT_EQ(ra->ThreadId.load(), c);
  TThreadCounterRec* again = table.FindOrClaim(a);
  EXPECT_NE(again, ra);
  EXPECT_NE(again, rb);
}

// Several threads of one bucket claim and give up records at once; a record shared by two
// of them would show another thread's mark.
TEST(MrewStress, ClaimsInOneBucketNeverShareARecord) {
  TThreadLocalCounter2 table;
  constexpr int kThreads = 4, kRounds = 5000;
  std::atomic<int> clashes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const uint32_t id = static_cast<uint32_t>(t + 1) << 16;
      for (int i = 0; i < kRounds; ++i) {
        TThreadCounterRec* rec = table.FindOrClaim(id);
        rec->Depth = id;
        std::this_thread::yield();
        if (rec->Depth != id || rec->ThreadId.load() != id) ++clashes;
        rec->Depth = 0;
        TThreadLocalCounter2::Retire(rec);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(clashes.load(), 0);
}

// Threads mix nested reads, writes, promotions and holds given back across the write hold.
// A writer must always be alone, a promotion that reports no intervening writer must find
// the data as it read it, and every thread must finish. Under ThreadSanitizer the plain
// `data` also checks that each hold orders memory.
TEST(MrewStress, WritersAreAlwaysAlone) {
  Lock lock;
  constexpr int kThreads = 4, kIterations = 20000;
  std::atomic<int> readers{0}, writers{0}, faults{0}, finished{0};
  uint64_t data = 0;
  TEvent start(rmManual, false), allDone(rmManual, false);

  auto startWriting = [&](int ReadersExpected) {
    if (writers.fetch_add(1) != 0) ++faults;
    if (readers.load() != ReadersExpected) ++faults;
    ++data;
  };
  auto startReading = [&] {
    readers.fetch_add(1);
    if (writers.load() != 0) ++faults;
    return data;
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::minstd_rand rng(t + 1);
      start.WaitFor(kInfinite);
      for (int i = 0; i < kIterations; ++i) {
        switch (rng() % 8) {
          case 0: {  // write, recursively, reading inside
            lock.EnterWrite();
            startWriting(0);
            lock.EnterWrite();
            lock.EnterRead();
            ++data;
            lock.LeaveRead();
            lock.LeaveWrite();
            writers.fetch_sub(1);
            lock.LeaveWrite();
            break;
          }
          case 1: {  // promote
            lock.EnterRead();
            const uint64_t seen = startReading();
            readers.fetch_sub(1);  // the share is given back while waiting
            const bool unchanged = lock.EnterWrite();
            if (unchanged && data != seen) ++faults;
            startWriting(0);
            writers.fetch_sub(1);
            lock.LeaveWrite();
            startReading();
            readers.fetch_sub(1);
            lock.LeaveRead();
            break;
          }
          case 2: {  // promote, then give the read hold back first
            lock.EnterRead();
            startReading();
            readers.fetch_sub(1);
            lock.EnterWrite();
            startWriting(0);
            lock.LeaveRead();
            writers.fetch_sub(1);
            lock.LeaveWrite();
            break;
          }
          case 3: {  // write, then go on reading
            lock.EnterWrite();
            startWriting(0);
            lock.EnterRead();
            writers.fetch_sub(1);
            lock.LeaveWrite();
            startReading();
            readers.fetch_sub(1);
            lock.LeaveRead();
            break;
          }
          default: {  // nested reads
            const int depth = 1 + static_cast<int>(rng() % 3);
            for (int d = 0; d < depth; ++d) lock.EnterRead();
            uint64_t seen = startReading();
            if (data != seen) ++faults;
            readers.fetch_sub(1);
            for (int d = 0; d < depth; ++d) lock.LeaveRead();
            break;
          }
        }
      }
      if (finished.fetch_add(1) + 1 == kThreads) allDone.Set();
    });
  }
  start.Set();
  if (!allDone.WaitFor(120000)) {
    std::fprintf(stderr, "stress: %d of %d threads finished; balance %d\n", finished.load(),
                 kThreads, lock.TEST_Balance());
    std::abort();  // the others are stuck in the lock: joining would hang
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(lock.TEST_Balance(), W);
  EXPECT_TRUE(lock.TEST_ReaderGateOpen());
}

}  // namespace
}  // namespace norvale
