// The multi-reader/exclusive-writer lock against std::shared_mutex and pthread_rwlock_t,
// measured in one run: uncontended read, nested read and write pairs, and a read-mostly mix
// (one write in 100) on one and two threads. Ends with one RATIO line per bar.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <shared_mutex>
#include <string>

#include "bench/BenchMain.h"
#include "sync/mrewsync.h"

namespace norvale {
namespace {

struct TMrew {
  TMultiReadExclusiveWriteSynchronizerFix Lock;
  void ReadLock() { Lock.EnterRead(); }
  void ReadUnlock() { Lock.LeaveRead(); }
  void WriteLock() { (void)Lock.EnterWrite(); }
  void WriteUnlock() { Lock.LeaveWrite(); }
};

struct TSharedMutex {
  std::shared_mutex Mutex;
  void ReadLock() { Mutex.lock_shared(); }
  void ReadUnlock() { Mutex.unlock_shared(); }
  void WriteLock() { Mutex.lock(); }
  void WriteUnlock() { Mutex.unlock(); }
};

struct TPthreadRw {
  pthread_rwlock_t Rw;
  TPthreadRw() { pthread_rwlock_init(&Rw, nullptr); }
  ~TPthreadRw() { pthread_rwlock_destroy(&Rw); }
  void ReadLock() { pthread_rwlock_rdlock(&Rw); }
  void ReadUnlock() { pthread_rwlock_unlock(&Rw); }
  void WriteLock() { pthread_rwlock_wrlock(&Rw); }
  void WriteUnlock() { pthread_rwlock_unlock(&Rw); }
};

// The interlocked operations a first-level read pair of the lock cannot do without: claim of
// the thread's record, then decrement and increment of the balance counter.
void InterlockedFloor(benchmark::State& State) {
  std::atomic<int32_t> claim{0}, balance{WriteQuantum};
  for (auto _ : State) {
    claim.exchange(1);
    balance.fetch_sub(1);
    balance.fetch_add(1);
    claim.store(0, std::memory_order_release);
  }
}

template <class L>
void ReadPair(benchmark::State& State) {
  L l;
  for (auto _ : State) {
    l.ReadLock();
    l.ReadUnlock();
  }
}

// An inner read hold while the thread already reads (std::shared_mutex does not allow it).
template <class L>
void NestedReadPair(benchmark::State& State) {
  L l;
  l.ReadLock();
  for (auto _ : State) {
    l.ReadLock();
    l.ReadUnlock();
  }
  l.ReadUnlock();
}

template <class L>
void WritePair(benchmark::State& State) {
  L l;
  for (auto _ : State) {
    l.WriteLock();
    l.WriteUnlock();
  }
}

// One lock shared by the benchmark's threads: thread 0 makes it before the library's start
// barrier and frees it after the end barrier, which every thread passes around its loop.
template <class L>
void ReadMostly(benchmark::State& State) {
  static L* shared;
  static uint64_t data;  // read under read holds, changed under the write hold
  if (State.thread_index() == 0) shared = new L;
  uint64_t sum = 0;
  for (auto _ : State) {
    for (int i = 0; i < 99; ++i) {
      shared->ReadLock();
      sum += data;
      shared->ReadUnlock();
    }
    shared->WriteLock();
    ++data;
    shared->WriteUnlock();
  }
  benchmark::DoNotOptimize(sum);
  State.SetItemsProcessed(State.iterations() * 100);
  if (State.thread_index() == 0) delete shared;
}

void Register() {
  constexpr int kRepeats = 5;
  constexpr double kMinTime = 0.1;
  auto single = [&](const char* Name, void (*Fn)(benchmark::State&)) {
    benchmark::RegisterBenchmark(Name, Fn)->Repetitions(kRepeats)->MinTime(kMinTime);
  };
  single("read pair/mrew", ReadPair<TMrew>);
  single("read pair/shared_mutex", ReadPair<TSharedMutex>);
  single("read pair/pthread_rwlock", ReadPair<TPthreadRw>);
  single("read pair/interlocked floor", InterlockedFloor);
  single("nested read pair/mrew", NestedReadPair<TMrew>);
  single("nested read pair/pthread_rwlock", NestedReadPair<TPthreadRw>);
  single("write pair/mrew", WritePair<TMrew>);
  single("write pair/shared_mutex", WritePair<TSharedMutex>);
  single("write pair/pthread_rwlock", WritePair<TPthreadRw>);
  auto mix = [&](const char* Name, void (*Fn)(benchmark::State&)) {
    benchmark::RegisterBenchmark(Name, Fn)
        ->Threads(1)
        ->Threads(2)
        ->MinTime(kMinTime)
        ->UseRealTime();
  };
  mix("read-mostly 1:100/mrew", ReadMostly<TMrew>);
  mix("read-mostly 1:100/shared_mutex", ReadMostly<TSharedMutex>);
  mix("read-mostly 1:100/pthread_rwlock", ReadMostly<TPthreadRw>);
}

}  // namespace
}  // namespace norvale

int main(int argc, char** argv) {
  norvale::Register();
  return norvale::bench::RunWithRatios(argc, argv,
                                       {{"first-level read pair vs std::shared_mutex read pair",
                                         "read pair/mrew", "read pair/shared_mutex", 1.2},
                                        {"nested read pair vs std::shared_mutex read pair",
                                         "nested read pair/mrew", "read pair/shared_mutex", 0.3}});
}
