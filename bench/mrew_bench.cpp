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

struct Mrew {
  TMultiReadExclusiveWriteSynchronizerFix lock;
  void ReadLock() { lock.EnterRead(); }
  void ReadUnlock() { lock.LeaveRead(); }
  void WriteLock() { (void)lock.EnterWrite(); }
  void WriteUnlock() { lock.LeaveWrite(); }
};

struct SharedMutex {
  std::shared_mutex mutex;
  void ReadLock() { mutex.lock_shared(); }
  void ReadUnlock() { mutex.unlock_shared(); }
  void WriteLock() { mutex.lock(); }
  void WriteUnlock() { mutex.unlock(); }
};

struct PthreadRw {
  pthread_rwlock_t rw;
  PthreadRw() { pthread_rwlock_init(&rw, nullptr); }
  ~PthreadRw() { pthread_rwlock_destroy(&rw); }
  void ReadLock() { pthread_rwlock_rdlock(&rw); }
  void ReadUnlock() { pthread_rwlock_unlock(&rw); }
  void WriteLock() { pthread_rwlock_wrlock(&rw); }
  void WriteUnlock() { pthread_rwlock_unlock(&rw); }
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
  single("read pair/mrew", ReadPair<Mrew>);
  single("read pair/shared_mutex", ReadPair<SharedMutex>);
  single("read pair/pthread_rwlock", ReadPair<PthreadRw>);
  single("read pair/interlocked floor", InterlockedFloor);
  single("nested read pair/mrew", NestedReadPair<Mrew>);
  single("nested read pair/pthread_rwlock", NestedReadPair<PthreadRw>);
  single("write pair/mrew", WritePair<Mrew>);
  single("write pair/shared_mutex", WritePair<SharedMutex>);
  single("write pair/pthread_rwlock", WritePair<PthreadRw>);
  auto mix = [&](const char* Name, void (*Fn)(benchmark::State&)) {
    benchmark::RegisterBenchmark(Name, Fn)
        ->Threads(1)
        ->Threads(2)
        ->MinTime(kMinTime)
        ->UseRealTime();
  };
  mix("read-mostly 1:100/mrew", ReadMostly<Mrew>);
  mix("read-mostly 1:100/shared_mutex", ReadMostly<SharedMutex>);
  mix("read-mostly 1:100/pthread_rwlock", ReadMostly<PthreadRw>);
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
