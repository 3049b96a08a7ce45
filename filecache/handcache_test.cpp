#include "filecache/handcache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "platform/Exception.h"
#include "platform/Process.h"
#include "platform/Tick.h"

namespace norvale {
namespace {

constexpr uint32_t kLongWait = 60000;  // ms; only reached when something is broken

// Names unique to this process, so parallel test runs do not share machine-wide locks.
std::string NameOf(const std::string& What) {
  return "/tmp/norvale-handcache-test/" + std::to_string(CurrentProcessId()) + "/" + What;
}

// Items that count how many of them were made and freed.
std::atomic<int> gMade{0};
std::atomic<int> gFreed{0};
struct TCountedItem : TCacheItem {
  explicit TCountedItem(const std::string& ItemName) : TCacheItem(ItemName) { ++gMade; }
  ~TCountedItem() override { ++gFreed; }
};

// Replaces the tick counter with one the test sets, for the life of the object.
std::atomic<uint32_t> gFakeNow{0};
struct TFakeClock {
  TFakeClock() {
    SetTickSource([] { return gFakeNow.load(); });
  }
  ~TFakeClock() { SetTickSource(nullptr); }
};

TEST(HandleCache, WithoutReleaserAnItemLivesOnlyWhileUsed) {
  THandleCache cache(&ItemClassOf<TCountedItem>, false);
  int madeBefore = gMade;
  cache.Acquire(NameOf("a"));
  cache.Acquire(NameOf("a"));
  EXPECT_EQ(gMade - madeBefore, 1);
  cache.Release(NameOf("a"), 0);
  EXPECT_EQ(cache.Count(), 1u);  // one use is still out
  cache.Release(NameOf("a"), 0);
  EXPECT_EQ(cache.Count(), 0u);
  cache.Release(NameOf("never acquired"), 0);
  cache.Acquire(NameOf("a"));
  EXPECT_EQ(gMade - madeBefore, 2);
  cache.Release(NameOf("a"), 0);
}

TEST(HandleCache, NamesDifferingInCaseShareAnItem) {
  THandleCache cache(&ItemClassOf<TCacheItem>, false);
  cache.Acquire(NameOf("Log.TXT"));
  cache.Acquire(NameOf("log.txt"));
  EXPECT_EQ(cache.Count(), 1u);
  ASSERT_NE(cache.Find(NameOf("LOG.txt")), nullptr);
  EXPECT_EQ(cache.Find(NameOf("LOG.txt"))->RefCount, 2);
  cache.Release(NameOf("LOG.TXT"), 0);
  cache.Release(NameOf("log.TXT"), 0);
  EXPECT_EQ(cache.Count(), 0u);
}

class HandleCacheLocking : public testing::TestWithParam<bool> {};

TEST_P(HandleCacheLocking, OneThreadNestsAndOthersWaitForTheLastRelease) {
  THandleCache cache(&ItemClassOf<TCacheItem>, GetParam());
  const std::string name = NameOf("nested");
  cache.Acquire(name);
  cache.Acquire(name);
  ASSERT_NE(cache.Find(name), nullptr);
  EXPECT_EQ(cache.Find(name)->RefCount, 2);
  EXPECT_EQ(cache.Find(name)->CrossProcess, GetParam());

  TEvent trying(rmManual, false);
  TEvent got(rmManual, false);
  std::thread other([&] {
    trying.Set();
    cache.Acquire(name);
    got.Set();
    cache.Release(name, 0);
  });
  ASSERT_TRUE(trying.WaitFor(kLongWait));
  EXPECT_FALSE(got.WaitFor(100));
  cache.Release(name, 0);
  EXPECT_FALSE(got.WaitFor(100));  // still held once
  cache.Release(name, 0);
  EXPECT_TRUE(got.WaitFor(kLongWait));
  other.join();
  EXPECT_EQ(cache.Count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(BothModes, HandleCacheLocking, testing::Bool(),
                         [](const auto& Info) { return Info.param ? "Mutex" : "Guard"; });

TEST(HandleCache, MutexModeGivesUpAfterTheLockTimeoutAcrossCaches) {
  // A second cache in mutex mode stands for another process with the same name cached: it
  // shares the machine-wide lock. A cache in guard mode does not.
  THandleCache holder(&ItemClassOf<TCacheItem>, true);
  THandleCache otherCache(&ItemClassOf<TCacheItem>, true);
  THandleCache guard_mode(&ItemClassOf<TCacheItem>, false);
  const std::string name = NameOf("timeout");
  holder.SetLockTimeout(50);
  otherCache.SetLockTimeout(50);
  holder.Acquire(name);
  std::thread([&] {
    for (THandleCache* cache : {&holder, &otherCache}) {
      try {
        cache->Acquire(name);
        ADD_FAILURE() << "acquired a name another thread holds";
      } catch (const Exception& e) {
        EXPECT_STREQ(e.what(),
                     "Could not aquire lock in TCacheItem.Lock. Timeout reached (5 mins) or "
                     "system error.");
      }
    }
    guard_mode.Acquire(name);
    guard_mode.Release(name, 0);
  }).join();
  // The failed use stays counted, as the caller never got the item to release.
  EXPECT_EQ(holder.Find(name)->RefCount, 2);
  holder.Release(name, 0);
}

TEST(HandleCache, AHolderThatEndedIsNoticedAtOnceAndTheNextAttemptSucceeds) {
  // The lock's time-out stays at its five minutes: only a holder noticed as dead lets this test
  // end in time.
  THandleCache cache(&ItemClassOf<TCacheItem>, true);
  const std::string name = NameOf("ended");
  std::thread([&] { cache.Acquire(name); }).join();  // ends without Release
  try {
    cache.Acquire(name);
    ADD_FAILURE() << "the lock of a dead holder was taken silently";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "Could not aquire lock in TCacheItem.Lock. Timeout reached (5 mins) or system "
              "error.");
  }
  cache.Release(name, 0);  // the failed attempt's use
  EXPECT_NO_THROW(cache.Acquire(name));
  cache.Release(name, 0);
}

TEST(HandleCache, SweepFreesOnlyUnusedItemsOlderThanTheIdleTime) {
  TFakeClock clock;
  struct TCase {
    uint32_t ReleasedAt;
    uint32_t SweptAt;
    bool Freed;
  } cases[] = {
      {1000, 1000 + 60000, false},
      {1000, 1000 + 60001, true},
      {0xFFFFF000u, 0xFFFFF000u + 60000u, false},  // the sweep's tick has wrapped past 2^32
      {0xFFFFF000u, 0xFFFFF000u + 60001u, true},
      {0x7FFFFFF0u, 0x7FFFFFF0u + 60000u, false},  // ... or past 2^31
  };
  for (const TCase& c : cases) {
    THandleCache cache(&ItemClassOf<TCacheItem>, false);
    cache.SetReleaseInterval(kInfinite - 1);  // a releaser that only the test makes sweep
    cache.SetIdleTimeout(60000);
    gFakeNow = c.ReleasedAt;
    cache.Acquire(NameOf("idle"));
    cache.Release(NameOf("idle"), 0);
    EXPECT_EQ(cache.Count(), 1u);  // a releaser keeps released items
    gFakeNow = c.SweptAt;
    cache.EnsureReleaser()->Sweep();
    EXPECT_EQ(cache.Count(), c.Freed ? 0u : 1u) << c.ReleasedAt << " " << c.SweptAt;
  }
}

TEST(HandleCache, SweepNeverFreesAnItemInUse) {
  TFakeClock clock;
  THandleCache cache(&ItemClassOf<TCacheItem>, false);
  cache.SetReleaseInterval(kInfinite - 1);
  gFakeNow = 0;
  cache.Acquire(NameOf("busy"));  // a new item: LastUse 0, one use out
  cache.Acquire(NameOf("old"));
  cache.Release(NameOf("old"), 0);
  gFakeNow = 0x7FFFFFFF;
  cache.EnsureReleaser()->Sweep();
  EXPECT_NE(cache.Find(NameOf("busy")), nullptr);
  EXPECT_EQ(cache.Find(NameOf("old")), nullptr);
  cache.Release(NameOf("busy"), 0);
}

TEST(HandleCache, ReleaserThreadFreesIdleItems) {
  THandleCache cache(&ItemClassOf<TCacheItem>, false);
  cache.SetIdleTimeout(0);
  cache.SetReleaseInterval(1);
  cache.Acquire(NameOf("swept"));
  cache.Release(NameOf("swept"), 0);
  // The sweep has no event to wait for; poll with a limit that only a broken releaser hits.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (cache.Count() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(cache.Count(), 0u);
  cache.SetReleaseInterval(0);
}

// Items that note, while being freed, their name and whether their cache still has a releaser.
THandleCache* gWatchedCache = nullptr;
std::vector<bool> gReleaserSeen;
std::vector<std::string> gFreedNames;
struct TWatchingItem : TCacheItem {
  using TCacheItem::TCacheItem;
  ~TWatchingItem() override {
    gReleaserSeen.push_back(gWatchedCache->HasReleaser());
    gFreedNames.push_back(Name);
  }
};

TEST(HandleCache, DestructorStopsTheReleaserThenFreesItemsFirstToLast) {
  gReleaserSeen.clear();
  gFreedNames.clear();
  {
    // An interval far beyond the test's patience: the destructor must wake the releaser.
    THandleCache cache(&ItemClassOf<TWatchingItem>, true);
    gWatchedCache = &cache;
    cache.SetReleaseInterval(kInfinite - 1);
    for (const char* name : {"b", "c", "a"}) {
      cache.Acquire(NameOf(name));
      cache.Release(NameOf(name), 0);
    }
    ASSERT_TRUE(cache.HasReleaser());
  }
  gWatchedCache = nullptr;
  EXPECT_EQ(gReleaserSeen, std::vector<bool>(3, false));
  // The cache's order of names, from the first to the last.
  EXPECT_EQ(gFreedNames, (std::vector<std::string>{NameOf("a"), NameOf("b"), NameOf("c")}));
}

}  // namespace
}  // namespace norvale
