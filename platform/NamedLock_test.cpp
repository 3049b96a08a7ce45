#include "platform/NamedLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>

#include "platform/Event.h"

namespace norvale {
namespace {

// Lock names unique to this test process, so parallel runs do not meet.
std::string UniqueName(const std::string& what) {
  return "norvale.test." + std::to_string(::getpid()) + "." + what;
}

// A lock whose file goes away with it, so test runs leave nothing behind.
class TTestLock : public TNamedLock {
 public:
  explicit TTestLock(const std::string& what) : TNamedLock(UniqueName(what)) {}
  ~TTestLock() { ::unlink(Path().c_str()); }
};

// Runs body on another thread and waits for it.
template <typename F>
void OnOtherThread(F body) {
  std::thread t(body);
  t.join();
}

TEST(NamedLock, NestsForItsOwnerAndExcludesOtherThreads) {
  TTestLock lock("nest");
  ASSERT_TRUE(lock.Lock(kInfinite));
  ASSERT_TRUE(lock.Lock(0));  // the owner nests without waiting
  OnOtherThread([&] { EXPECT_FALSE(lock.Lock(50)); });
  OnOtherThread([&] { lock.Unlock(); });  // not the owner: changes nothing
  lock.Unlock();
  OnOtherThread([&] { EXPECT_FALSE(lock.Lock(50)); });  // still nested once
  lock.Unlock();
  OnOtherThread([&] {
    EXPECT_TRUE(lock.Lock(10000));
    lock.Unlock();
  });
}

TEST(NamedLock, WaiterGetsTheLockWhenTheHolderLetsGo) {
  TTestLock lock("handover");
  TEvent waiting(TEvent::ResetMode::Manual, false);
  TEvent got(TEvent::ResetMode::Manual, false);
  ASSERT_TRUE(lock.Lock(kInfinite));
  std::thread waiter([&] {
    waiting.Set();
    if (lock.Lock(60000)) {
      got.Set();
      lock.Unlock();
    }
  });
  ASSERT_TRUE(waiting.WaitFor(60000));
  EXPECT_FALSE(got.WaitFor(100));
  lock.Unlock();
  EXPECT_TRUE(got.WaitFor(60000));
  waiter.join();
}

TEST(NamedLock, LocksOfOneNameShareOneStateInAProcess) {
  TTestLock first("shared");
  TNamedLock second(UniqueName("shared"));
  TTestLock other("other");
  EXPECT_EQ(first.Path(), second.Path());
  ASSERT_TRUE(first.Lock(kInfinite));
  EXPECT_TRUE(second.Lock(0));  // the same owner through another handle nests
  second.Unlock();
  OnOtherThread([&] {
    EXPECT_FALSE(second.Lock(50));
    EXPECT_TRUE(other.Lock(0));
    other.Unlock();
  });
  first.Unlock();
}

TEST(NamedLock, ExcludesOtherOpenersOfTheLockFile) {
  // Another open of the file stands for another process: flock conflicts between open file
  // descriptions, whoever owns them.
  TTestLock lock("machine");
  int outsider = ::open(lock.Path().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(outsider, 0);
  ASSERT_TRUE(lock.Lock(kInfinite));
  EXPECT_NE(::flock(outsider, LOCK_EX | LOCK_NB), 0);
  lock.Unlock();
  ASSERT_EQ(::flock(outsider, LOCK_EX | LOCK_NB), 0);
  EXPECT_FALSE(lock.Lock(50));
  ::flock(outsider, LOCK_UN);
  EXPECT_TRUE(lock.Lock(10000));
  lock.Unlock();
  ::close(outsider);
}

TEST(NamedLock, KeepsItsFilesPrivate) {
  TTestLock lock("private");
  struct stat st;
  ASSERT_EQ(::lstat(TNamedLock::Directory().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 077, 0u);
  ASSERT_EQ(::lstat(lock.Path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST(NamedLock, MapsEveryNameToADistinctFileName) {
  std::string long_a(300, 'a');
  std::string long_b = long_a + "b";
  struct Case {
    std::string name;
    bool kept;
  } cases[] = {
      {"norvale.handcache..tmp.x.log", true},
      {"with/slash", false},
      {"with#hash", false},
      {".", false},
      {"..", false},
      {"", false},
      {long_a, false},
      {long_b, false},
  };
  std::set<std::string> seen;
  for (const Case& c : cases) {
    std::string file = TNamedLock::FileNameOf(c.name);
    EXPECT_EQ(file == c.name, c.kept) << c.name;
    EXPECT_LE(file.size(), 255u) << c.name;
    EXPECT_EQ(file.find('/'), std::string::npos) << c.name;
    EXPECT_NE(file, ".");
    EXPECT_NE(file, "..");
    EXPECT_TRUE(seen.insert(file).second) << "collision for " << c.name;
  }
  // The plain form of a name that holds '#' can never be taken by a shortened one.
  EXPECT_NE(TNamedLock::FileNameOf("a#b"), TNamedLock::FileNameOf("a_b"));
  EXPECT_NE(TNamedLock::FileNameOf("a/b"), TNamedLock::FileNameOf("a_b"));
}

}  // namespace
}  // namespace norvale
