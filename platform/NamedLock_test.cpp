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
#include "testing/TempDir.h"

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
  // No time-out can pass here: the first attempt hears of the dead holder and takes the lock
  // over, so that nobody else sees what the dead holder left before it is repaired.
  EXPECT_EQ(lock.Lock(kInfinite), lrAbandoned);
  OnOtherThread([&] { EXPECT_EQ(lock.Lock(0), lrTimedOut); });
  EXPECT_EQ(lock.Lock(0), lrLocked);  // nests like any hold
  lock.Unlock();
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
  OnOtherThread([&] { EXPECT_EQ(lock.Lock(0), lrTimedOut); });
  lock.Unlock();
  OnOtherThread([&] {
    EXPECT_EQ(lock.Lock(0), lrLocked);
    lock.Unlock();
  });
}

// The lock files and their folder exist on POSIX only; Windows mutexes have no files.
#ifndef _WIN32

std::string Octal(unsigned Mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", Mode);
  return text;
}

struct stat StatOf(const std::string& Path) {
  struct stat st {};
  EXPECT_EQ(::lstat(Path.c_str(), &st), 0) << Path;
  return st;
}

TEST(NamedLock, LivesInAFolderOfTheMachineThatNobodyCanEmptyForOthers) {
  // Nobody but a file's owner may remove or replace it there.
  const struct stat folder = StatOf(TNamedLock::Directory());
  EXPECT_TRUE(S_ISDIR(folder.st_mode));
  EXPECT_TRUE(folder.st_uid == 0 || folder.st_uid == ::geteuid());
  EXPECT_TRUE((folder.st_mode & 022) == 0 || (folder.st_mode & S_ISVTX) != 0);

  // A lock for no folder's writers is its maker's alone.
  TTestLock lock("private");
  EXPECT_EQ(lock.Path(), TNamedLock::Directory() + "/norvale-lock." + UniqueName("private"));
  const struct stat file = StatOf(lock.Path());
  EXPECT_TRUE(S_ISREG(file.st_mode));
  EXPECT_EQ(file.st_uid, ::geteuid());
  EXPECT_EQ(file.st_mode & 0777, 0600u);
}

// A scratch lock folder and a folder whose writers share the locks made for it.
class NamedLockFolders : public testing::Test {
 protected:
  std::string LockFolder() const { return FTemp.Path() + "locks"; }
  std::string Writers() const { return FTemp.Path() + "writers"; }
  std::string LockFile(const std::string& What) const {
    return LockFolder() + "/norvale-lock." + TNamedLock::FileNameOf(UniqueName(What));
  }
  void SetUp() override {
    ASSERT_EQ(::mkdir(LockFolder().c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(Writers().c_str(), 0700), 0);
  }
  // A file standing under a lock's name, with the given owner, group and mode.
  void Plant(const std::string& What, uid_t Owner, gid_t Group, mode_t Mode) const {
    const std::string file = LockFile(What);
    std::ofstream(file) << "planted";
    ASSERT_EQ(::chown(file.c_str(), Owner, Group), 0);
    ASSERT_EQ(::chmod(file.c_str(), Mode), 0);
  }
  // The system's error of opening a lock of the writers (empty when it opened).
  std::string OpenError(const std::string& What, const std::string& WritersFolder) const {
    try {
      TNamedLock lock(UniqueName(What), WritersFolder, LockFolder());
      return std::string();
    } catch (const std::system_error& e) {
      return e.what();
    }
  }

  TTempDir FTemp{"norvale-lockfolders"};
};

TEST_F(NamedLockFolders, ALockLetsInExactlyTheUsersWhoMayWriteItsFolder) {
  // The folder's group is one this user may give files (its own, or any for root).
  const gid_t group = ::geteuid() == 0 ? 65534 : ::getegid();
  ASSERT_EQ(::chown(Writers().c_str(), static_cast<uid_t>(-1), group), 0);
  struct TCase {
    mode_t Folder;
    mode_t Lock;
  } cases[] = {
      {0755, 0600},   // only the owner writes to the folder
      {02775, 0660},  // its group too
      {0777, 0666},   // everyone
      {0700, 0600},   // the folder went back to its owner alone: the lock follows
  };
  const std::string name = UniqueName("writers");
  for (const TCase& c : cases) {
    SCOPED_TRACE(Octal(c.Folder));
    ASSERT_EQ(::chmod(Writers().c_str(), c.Folder), 0);
    // Each case opens the file anew (the last lock object of a name lets go of the file).
    TNamedLock lock(name, Writers(), LockFolder());
    const struct stat file = StatOf(lock.Path());
    EXPECT_EQ(file.st_mode & 07777, c.Lock);
    EXPECT_EQ(file.st_gid, group);
    EXPECT_EQ(lock.Lock(0), lrLocked);
    lock.Unlock();
  }
}

TEST_F(NamedLockFolders, RefusesLockFilesThatUsersWhoMayNotWriteTheFolderCouldHavePlanted) {
  ASSERT_EQ(::chmod(Writers().c_str(), 02770), 0);
  const uid_t me = ::geteuid();
  const gid_t mine = ::getegid();
  struct TCase {
    const char* What;
    bool AsRoot;  // needs root to give the file another owner or group
    uid_t Owner;
    gid_t Group;
    mode_t Mode;
    std::string Folder;  // the writers' folder, empty: a private lock
    const char* Reason;
  } cases[] = {
      {"open to others", true, 65534, mine, 0666, Writers(), "lets in users who may not write"},
      {"private one open to the group", false, me, mine, 0660, "", "is not private to this user"},
      {"another user's, not of the folder's group", true, 65534, 65534, 0600, Writers(),
       "belongs to user 65534, who may not write"},
      {"another user's private one", true, 65534, mine, 0600, "", "is not private to this user"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    if (c.AsRoot && me != 0) continue;  // only root can give a file to another user
    const std::string what = std::string("planted.") + c.What;
    Plant(what, c.Owner, c.Group, c.Mode);
    const std::string error = OpenError(what, c.Folder);
    EXPECT_NE(error.find(LockFile(what)), std::string::npos) << error;
    EXPECT_NE(error.find(c.Reason), std::string::npos) << error;
  }
  // A file of the right kind and size, but not a lock of this program.
  Plant("alien", me, mine, 0600);
  std::ofstream(LockFile("alien"), std::ios::trunc) << std::string(40, 'x');
  EXPECT_NE(OpenError("alien", "").find("is not a lock of this program"), std::string::npos);
}

TEST_F(NamedLockFolders, AcceptsTheLockOfAnotherUserWhoMayWriteTheFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make a file of another user";
  ASSERT_EQ(::chown(Writers().c_str(), 0, 65534), 0);
  ASSERT_EQ(::chmod(Writers().c_str(), 02770), 0);
  std::string path;
  {
    TNamedLock made(UniqueName("shared"), Writers(), LockFolder());
    path = made.Path();
  }
  // As if user 65534, a member of the folder's group, had made it.
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0660), 0);
  TNamedLock lock(UniqueName("shared"), Writers(), LockFolder());
  EXPECT_EQ(lock.Lock(0), lrLocked);
  lock.Unlock();
}

TEST_F(NamedLockFolders, RefusesALockFolderOthersCouldHavePlantedOrEmpty) {
  struct TCase {
    const char* What;
    void (*Plant)(const std::string& Folder);
    const char* Reason;
  } cases[] = {
      {"symbolic link",
       [](const std::string& Folder) {
         std::filesystem::create_directory(Folder + ".real");
         std::filesystem::create_directory_symlink(Folder + ".real", Folder);
       },
       "is a symbolic link"},
      {"open to others without the sticky bit",
       [](const std::string& Folder) {
         std::filesystem::create_directory(Folder);
         ::chmod(Folder.c_str(), 0777);
       },
       "is open to other users without the sticky bit"},
      {"another owner",
       [](const std::string& Folder) {
         std::filesystem::create_directory(Folder);
         ::chmod(Folder.c_str(), 01777);
         if (::chown(Folder.c_str(), 65534, 65534) != 0) {
           std::filesystem::remove(Folder);  // not root: a link instead, refused as well
           std::filesystem::create_directory_symlink("/", Folder);
         }
       },
       ""},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string folder = FTemp.Path() + "planted" + std::to_string(n++);
    c.Plant(folder);
    try {
      TNamedLock lock(UniqueName("planted"), std::string(), folder);
      ADD_FAILURE() << "a planted lock folder was used";
    } catch (const std::system_error& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(folder), std::string::npos) << message;
      EXPECT_NE(message.find(c.Reason), std::string::npos) << message;
    }
  }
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
