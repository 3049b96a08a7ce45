/*
 * Checks both reset modes of TEvent, its timed wait and wake-ups across threads. Alongside these,
 * it checks that CurrentThreadId gives distinct non-zero ids per thread and that the tick source
 * can be swapped for a fixed one.
 */
#include "platform/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/Thread.h"
#include "platform/Tick.h"

namespace norvale {
namespace {


TEST(Event, ManualResetStaysOpenUntilReset) {
  TEvent e(rmManual, false);
  EXPECT_FALSE(e.WaitFor(0));
  e.Set();
  EXPECT_TRUE(e.WaitFor(0));
  EXPECT_TRUE(e.WaitFor(kInfinite));
  e.Reset();
  EXPECT_FALSE(e.WaitFor(10));
}

TEST(Event, AutoResetLetsOneWaiterThroughPerSet) {
  TEvent e(rmAuto, true);
  EXPECT_TRUE(e.WaitFor(0));
  EXPECT_FALSE(e.WaitFor(0));
  e.Set();
  // The second Set finds the event already signalled, so afterwards only one wait succeeds.
  e.Set();  // sets do not count up
  EXPECT_TRUE(e.WaitFor(0));
  EXPECT_FALSE(e.WaitFor(0));
}

TEST(Event, WaitTimesOutAfterRoughlyTheGivenTime) {
  TEvent e(rmAuto, false);
  uint32_t start = GetTickCount();
  EXPECT_FALSE(e.WaitFor(50));
  // The difference is taken in uint32_t so that it stays right if the tick wraps, and the bound of
  // 45 leaves 5 ms of slack.
  EXPECT_GE(static_cast<uint32_t>(GetTickCount() - start), 45u);
}

TEST(Event, SetWakesBlockedWaiters) {
  TEvent gate(rmManual, false);
  TEvent one(rmAuto, false);
  std::atomic<int> through{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      if (gate.WaitFor(kInfinite)) ++through;
    });
  }
  std::thread single([&] {
    if (one.WaitFor(kInfinite)) ++through;
  });
  // Whether the waiters are already blocked or arrive later, the manual gate lets all four through
  // and the auto event lets the single one through, for a count of 5.
  gate.Set();
  one.Set();
  for (auto& t : threads) t.join();
  single.join();
  EXPECT_EQ(through.load(), 5);
}

TEST(Thread, IdsAreNonZeroAndDistinctPerThread) {
  uint32_t mine = CurrentThreadId();
  uint32_t other = 0;
  std::thread([&] { other = CurrentThreadId(); }).join();
  EXPECT_NE(mine, 0u);
  EXPECT_NE(other, 0u);
  EXPECT_NE(mine, other);
  EXPECT_EQ(mine, CurrentThreadId());
}

uint32_t FixedTick() { return 0xFFFFFFF0u; }

TEST(Tick, SourceCanBeReplacedAndRestored) {
  SetTickSource(&FixedTick);
  EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
  SetTickSource(nullptr);
  // The check assumes that the system tick does not read 0xFFFFFFF0 at this moment.
  EXPECT_NE(GetTickCount(), 0xFFFFFFF0u);
}

}  // namespace
}  // namespace norvale
