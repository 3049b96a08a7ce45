#include "filecache/filecaches.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Exception.h"
#include "platform/File.h"
#include "platform/NamedLock.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/TempDir.h"

namespace norvale {
namespace {

namespace fs = std::filesystem;

// A fresh directory per test, removed afterwards.
class WriteFileCacheTest : public testing::Test {
 protected:
  std::string Path(const std::string& Rest) const { return FTemp.Path() + Rest; }

  static std::string Contents(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  TTempDir FTemp{"norvale-filecache"};
  const std::string FDir = FTemp.Path().substr(0, FTemp.Path().size() - 1);  // no final "/"
};

TEST_F(WriteFileCacheTest, MissingDirectoryGivesNothingUntilItIsMade) {
  TWriteFileCache cache(true);
  const std::string dir = Path("x/y/z");
  const std::string file = dir + "/t.log";
  EXPECT_EQ(cache.Acquire(file), 0);
  EXPECT_EQ(cache.Count(), 0u);
  cache.Release(file, 0);  // nothing to release: ignored

  MakeDirectoryPath(dir + "/");
  for (const char* level : {"x", "x/y", "x/y/z"}) EXPECT_TRUE(IsDirectory(Path(level)));
  THandle h = cache.Acquire(file);
  EXPECT_GT(h, 0);
  EXPECT_EQ(cache.Count(), 1u);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), 0u);
  cache.Release(file, 0);
}

TEST_F(WriteFileCacheTest, ExistingFileIsAppendedToNotTruncated) {
  const std::string file = Path("old.log");
  std::ofstream(file, std::ios::binary) << "first\r\n";
  TWriteFileCache cache(false);
  THandle h = cache.Acquire(file);
  ASSERT_GT(h, 0);
  AppendToFile(h, "second\r\n", file);
  cache.Release(file, 0);
  EXPECT_EQ(Contents(file), "first\r\nsecond\r\n");
  // Programs the caller starts do not inherit the log files.
  h = cache.Acquire(file);
#ifdef _WIN32
  DWORD flags = 0;
  EXPECT_TRUE(::GetHandleInformation(reinterpret_cast<HANDLE>(h), &flags));
  EXPECT_FALSE(flags & HANDLE_FLAG_INHERIT);
#else
  EXPECT_TRUE(::fcntl(h, F_GETFD) & FD_CLOEXEC);
#endif
  cache.Release(file, 0);
}

// Descriptor numbers are POSIX's: a Windows handle is never 0.
#ifndef _WIN32
TEST_F(WriteFileCacheTest, NeverHandsOutDescriptorZero) {
  // 0 means failure to callers, so a file must not sit on descriptor 0 even when it is free.
  // The item's machine-wide lock is opened beforehand, so the file is the first thing opened.
  const std::string file = Path("zero.log");
  TNamedLock lock("norvale.handcache." + TCacheItem::MutexNameOf(file));
  int savedStdin = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
  ::close(0);
  TWriteFileCache cache(false);
  THandle h = cache.Acquire(file);
  EXPECT_GT(h, 0);
  if (h > 0) {
    EXPECT_EQ(::write(h, "x", 1), 1);
  }
  cache.Release(file, 0);
  if (savedStdin >= 0) {
    ::dup2(savedStdin, 0);
    ::close(savedStdin);
  }
  EXPECT_EQ(Contents(file), "x");
  ::unlink(lock.Path().c_str());
}
#endif  // _WIN32

TEST_F(WriteFileCacheTest, ItemsLockTheWayTheCacheSays) {
  for (bool cross : {false, true}) {
    TWriteFileCache cache(cross);
    cache.Acquire(Path("mode.log"));
    ASSERT_NE(cache.Find(Path("mode.log")), nullptr);
    EXPECT_EQ(cache.Find(Path("mode.log"))->CrossProcess, cross);
    cache.Release(Path("mode.log"), 0);
  }
}

// ---- Several processes appending to one file

constexpr int kLinesPerWriter = 10000;
constexpr int kLineSize = 60;
constexpr std::chrono::seconds kPatience(240);  // only reached when something is broken

// A helper process (filecache_helper beside the test program).
std::unique_ptr<TChildProcess> Start(const std::vector<std::string>& Arguments) {
  return std::make_unique<TChildProcess>(ExecutableDirectory() + "filecache_helper", Arguments);
}

// Waits for every child to end; true when each exited with status 0.
bool WaitAll(std::vector<std::unique_ptr<TChildProcess>>& Children) {
  bool allOk = true;
  for (auto& child : Children) {
    std::optional<int> status = child->Wait(kPatience);
    allOk = allOk && status == 0;
  }
  return allOk;
}

// Checks that the file holds only whole 60-byte lines of the helper, each line once, and
// returns how many lines each writer id wrote.
std::map<int, int> CountWholeLines(const std::string& Contents) {
  std::map<int, int> perWriter;
  std::set<std::pair<int, int>> seen;
  EXPECT_EQ(Contents.size() % kLineSize, 0u);
  for (size_t at = 0; at + kLineSize <= Contents.size(); at += kLineSize) {
    std::string line = Contents.substr(at, kLineSize);
    int id = -1, seq = -1, used = 0;
    bool parsed = std::sscanf(line.c_str(), "P%d %d %n", &id, &seq, &used) == 2 && used > 0;
    std::string expectedTail =
        std::string(kLineSize - 2 - used, static_cast<char>('a' + id % 26)) + "\r\n";
    if (!parsed || line.substr(used) != expectedTail || !seen.insert({id, seq}).second) {
      ADD_FAILURE() << "torn, interleaved or repeated line at byte " << at << ": " << line;
      return perWriter;
    }
    ++perWriter[id];
  }
  return perWriter;
}

TEST_F(WriteFileCacheTest, ProcessesTakeTurnsAppendingWholeLines) {
  const std::string file = Path("shared.log");
  std::vector<std::unique_ptr<TChildProcess>> writers;
  for (int id = 1; id <= 4; ++id) {
    writers.push_back(Start({"append", file, std::to_string(id), std::to_string(kLinesPerWriter)}));
  }
  ASSERT_TRUE(WaitAll(writers));
  std::map<int, int> counts = CountWholeLines(Contents(file));
  EXPECT_EQ(
      counts,
      (std::map<int, int>{
          {1, kLinesPerWriter}, {2, kLinesPerWriter}, {3, kLinesPerWriter}, {4, kLinesPerWriter}}));
}

TEST_F(WriteFileCacheTest, WritersThatShareNoLockLoseNothing) {
  // Two writers whose locks live in different folders (other users, say) do not serialise
  // each other, but every write still lands at the end of the file: nothing is overwritten.
  const std::string file = Path("unlocked.log");
  constexpr int kLines = 2000;
  TTempDir runtimes[2] = {TTempDir("norvale-user-a"), TTempDir("norvale-user-b")};
  std::vector<std::unique_ptr<TChildProcess>> writers;
  for (int id = 1; id <= 2; ++id) {
    writers.push_back(std::make_unique<TChildProcess>(
        ExecutableDirectory() + "filecache_helper",
        std::vector<std::string>{"append", file, std::to_string(id), std::to_string(kLines)},
        std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtimes[id - 1].Path()}));
    ASSERT_EQ(writers.back()->ReadLine(kPatience), "started");  // its lock folder is made
  }
  ASSERT_TRUE(WaitAll(writers));
  EXPECT_EQ(Contents(file).size(), static_cast<size_t>(2 * kLines * kLineSize));
}

TEST_F(WriteFileCacheTest, OthersGoOnWhenAHolderIsKilled) {
  const std::string file = Path("killed.log");
  auto holder = Start({"hold", file});
  ASSERT_EQ(holder->ReadLine(kPatience), "holding");

  std::vector<std::unique_ptr<TChildProcess>> writers;
  for (int id = 1; id <= 3; ++id) {
    writers.push_back(Start({"append", file, std::to_string(id), std::to_string(kLinesPerWriter)}));
  }
  for (auto& w : writers) EXPECT_EQ(w->ReadLine(kPatience), "started");
  // Not a synchronisation: a chance for a writer that ignored the lock to show it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Contents(file).size(), static_cast<size_t>(kLineSize));

  // The writers learn of the dead holder at once (one of them through a failed attempt, which
  // it repeats), instead of waiting out the lock's time-out.
  holder->Kill();
  holder->Wait(kPatience);
  ASSERT_TRUE(WaitAll(writers));
  std::map<int, int> counts = CountWholeLines(Contents(file));
  EXPECT_EQ(counts, (std::map<int, int>{
                        {0, 1}, {1, kLinesPerWriter}, {2, kLinesPerWriter}, {3, kLinesPerWriter}}));
}

}  // namespace
}  // namespace norvale
