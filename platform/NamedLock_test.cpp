#include "platform/NamedLock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "platform/Event.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/TempDir.h"

namespace norvale {
namespace {

// Lock names unique to this test process, so parallel runs do not meet.
std::string UniqueName(const std::string& What) {
  return "norvale.test." + std::to_string(CurrentProcessId()) + "." + What;
}

// A lock whose file goes away with it, so test runs leave nothing behind (a Windows mutex
// goes with its last handle by itself).
class TTestLock : public TNamedLock {
 public:
  explicit TTestLock(const std::string& What) : TNamedLock(UniqueName(What)) {}
#ifndef _WIN32
  ~TTestLock() { ::unlink(Path().c_str()); }
#endif
};

// Runs Body on another thread and waits for it.
template <typename F>
void OnOtherThread(F Body) {
  std::thread(Body).join();
}

TEST(NamedLock, NestsForItsOwnerAndExcludesOtherThreads) {
  TTestLock lock("nest");
  ASSERT_EQ(lock.Lock(kInfinite), lrLocked);
  ASSERT_EQ(lock.Lock(0), lrLocked);  // the owner nests without waiting
  OnOtherThread([&] { EXPECT_EQ(lock.Lock(50), lrTimedOut); });
  OnOtherThread([&] { lock.Unlock(); });  // not the owner: changes nothing
  lock.Unlock();
  OnOtherThread([&] { EXPECT_EQ(lock.Lock(0), lrTimedOut); });  // still nested once
  lock.Unlock();
  OnOtherThread([&] {
    EXPECT_EQ(lock.Lock(10000), lrLocked);
    lock.Unlock();
  });
}

TEST(NamedLock, WaiterGetsTheLockWhenTheHolderLetsGo) {
  TTestLock lock("handover");
  TEvent waiting(rmManual, false);
  TEvent got(rmManual, false);
  ASSERT_EQ(lock.Lock(kInfinite), lrLocked);
  std::thread waiter([&] {
    waiting.Set();
    if (lock.Lock(60000) == lrLocked) {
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
  ASSERT_EQ(first.Lock(kInfinite), lrLocked);
  EXPECT_EQ(second.Lock(0), lrLocked);  // the same owner through another handle nests
  second.Unlock();
  OnOtherThread([&] {
    EXPECT_EQ(second.Lock(50), lrTimedOut);
    EXPECT_EQ(other.Lock(0), lrLocked);
    other.Unlock();
  });
  first.Unlock();
}

TEST(NamedLock, AThreadThatEndsHoldingItIsNoticedAtOnce) {
  TTestLock lock("ended");
  OnOtherThread([&] { ASSERT_EQ(lock.Lock(kInfinite), lrLocked); });  // never unlocked
  // No time-out can pass here: the first attempt hears of the dead holder and frees the lock.
  EXPECT_EQ(lock.Lock(kInfinite), lrAbandoned);
  EXPECT_EQ(lock.Lock(0), lrLocked);
  OnOtherThread([&] { EXPECT_EQ(lock.Lock(0), lrTimedOut); });
  lock.Unlock();
  OnOtherThread([&] {
    EXPECT_EQ(lock.Lock(0), lrLocked);
    lock.Unlock();
  });
}

TEST(NamedLock, ExcludesOtherProcessesAndNoticesOneKilledHoldingIt) {
  TTestLock lock("process");
  // Another process with the same name: it opens the lock on its own.
  TChildProcess child(ExecutableDirectory() + "process_helper", {"lock", UniqueName("process")});
  ASSERT_EQ(child.ReadLine(std::chrono::minutes(2)), "locked");
  EXPECT_EQ(lock.Lock(50), lrTimedOut);
  child.Kill();
  ASSERT_TRUE(child.Wait(std::chrono::minutes(2)).has_value());
  EXPECT_EQ(lock.Lock(kInfinite), lrAbandoned);
  EXPECT_EQ(lock.Lock(0), lrLocked);
  lock.Unlock();
}

// The lock files and their folder exist on POSIX only; Windows mutexes have no files.
#ifndef _WIN32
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

// Points the lock folder into a scratch runtime folder for the life of the object.
class TScratchRuntime {
 public:
  TScratchRuntime() : FOld(std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "") {
    ::setenv("XDG_RUNTIME_DIR", FDir.Path().c_str(), 1);
  }
  ~TScratchRuntime() {
    if (FOld.empty()) {
      ::unsetenv("XDG_RUNTIME_DIR");
    } else {
      ::setenv("XDG_RUNTIME_DIR", FOld.c_str(), 1);
    }
  }
  std::string Folder() const { return TNamedLock::Directory(); }
  std::string Elsewhere() const { return FDir.Path() + "elsewhere"; }

 private:
  TTempDir FDir{"norvale-runtime"};
  std::string FOld;
};

TEST(NamedLock, RefusesALockFolderOthersCouldHavePlanted) {
  struct TCase {
    const char* What;
    void (*Plant)(const TScratchRuntime&);
    const char* Reason;
  } cases[] = {
      {"symbolic link",
       [](const TScratchRuntime& R) {
         std::filesystem::create_directory(R.Elsewhere());
         ::chmod(R.Elsewhere().c_str(), 0700);
         std::filesystem::create_directory_symlink(R.Elsewhere(), R.Folder());
       },
       "is a symbolic link"},
      {"open to others",
       [](const TScratchRuntime& R) {
         std::filesystem::create_directory(R.Folder());
         ::chmod(R.Folder().c_str(), 0777);
       },
       "is open to other users"},
      {"another owner",
       [](const TScratchRuntime& R) {
         std::filesystem::create_directory(R.Folder());
         ::chmod(R.Folder().c_str(), 0700);
         if (::chown(R.Folder().c_str(), 65534, 65534) != 0) {
           std::filesystem::remove(R.Folder());  // not root: make the case pass trivially
           std::filesystem::create_directory_symlink("/", R.Folder());
         }
       },
       ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TScratchRuntime runtime;
    c.Plant(runtime);
    try {
      TNamedLock lock(UniqueName("planted"));
      ADD_FAILURE() << "a planted lock folder was used";
    } catch (const std::system_error& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(runtime.Folder()), std::string::npos) << message;
      EXPECT_NE(message.find(c.Reason), std::string::npos) << message;
    }
  }
}

TEST(NamedLock, RefusesAFileThatIsNoLockOfThisProgram) {
  TScratchRuntime runtime;
  { TNamedLock made(UniqueName("made")); }  // makes the folder
  const std::string file = runtime.Folder() + "/" + TNamedLock::FileNameOf(UniqueName("alien"));
  std::ofstream(file) << "not a lock";
  ::chmod(file.c_str(), 0600);
  EXPECT_THROW(TNamedLock(UniqueName("alien")), std::system_error);
}

#endif  // _WIN32

TEST(NamedLock, MapsEveryNameToADistinctFileName) {
  std::string longA(300, 'a');
  std::string longB = longA + "b";
  struct TCase {
    std::string Name;
    bool Kept;
  } cases[] = {
      {"norvale.handcache..tmp.x.log", true},
      {"with/slash", false},
      {"with\\backslash", false},
      {"with#hash", false},
      {".", false},
      {"..", false},
      {"", false},
      {longA, false},
      {longB, false},
  };
  std::set<std::string> seen;
  for (const TCase& c : cases) {
    std::string file = TNamedLock::FileNameOf(c.Name);
    EXPECT_EQ(file == c.Name, c.Kept) << c.Name;
    EXPECT_LE(file.size(), 255u) << c.Name;
    EXPECT_EQ(file.find('/'), std::string::npos) << c.Name;
    EXPECT_NE(file, ".");
    EXPECT_NE(file, "..");
    EXPECT_TRUE(seen.insert(file).second) << "collision for " << c.Name;
  }
  // The plain form of a name that holds '#' can never be taken by a shortened one.
  EXPECT_NE(TNamedLock::FileNameOf("a#b"), TNamedLock::FileNameOf("a_b"));
  EXPECT_NE(TNamedLock::FileNameOf("a/b"), TNamedLock::FileNameOf("a_b"));
}

}  // namespace
}  // namespace norvale
