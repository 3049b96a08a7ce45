#include "filecache/filecaches.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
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
#include "testing/ScopedVariable.h"
#include "testing/TempDir.h"

namespace norvale {
namespace {

namespace fs = std::filesystem;

using testing::TScopedVariable;

// A fresh directory per test, removed afterwards.
class WriteFileCacheTest : public ::testing::Test {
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
  const TFileLock fileLock = FileLockOf(file);
  TNamedLock lock(fileLock.Name, fileLock.WritersFolder);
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

// ---- The lock of a file: one per file on the machine, however the file is reached

TEST_F(WriteFileCacheTest, EverySpellingOfAFileNamesOneLock) {
  fs::create_directories(Path("day/sub"));
  const std::string file = Path("day/x.log");
  std::vector<std::string> spellings = {
      Path("day/./x.log"),
      Path("day/sub/../x.log"),
  };
#ifdef _WIN32
  // Windows paths do not tell letter case apart, and a mutex name does: the file system's own
  // spelling is used.
  std::string upper = file;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  spellings.push_back(upper);
#else
  fs::create_directory_symlink(Path("day"), Path("link"));
  spellings.push_back(Path("link/x.log"));
#endif
  const fs::path before = fs::current_path();
  fs::current_path(Path("day/sub"));
  const TFileLock relative = FileLockOf(std::string("..") + kPathDelim + "x.log");
  fs::current_path(before);

  const TFileLock lock = FileLockOf(file);
  EXPECT_EQ(lock.Name.rfind("norvale.handcache.", 0), 0u) << lock.Name;
  EXPECT_EQ(lock.Name.find_first_of("/\\"), std::string::npos) << lock.Name;
  EXPECT_EQ(relative.Name, lock.Name);
  for (const std::string& spelling : spellings)
    EXPECT_EQ(FileLockOf(spelling).Name, lock.Name) << spelling;
  // Not the folder's inode: when a collector moves the day's folder away and a new one is made
  // at the path, the writers that still hold the old file and the new ones meet in one lock.
  fs::rename(Path("day"), Path("day.collected"));
  fs::create_directories(Path("day"));
  EXPECT_EQ(FileLockOf(file).Name, lock.Name);
  // A file whose folder does not exist has no lock (yet).
  EXPECT_THROW(FileLockOf(Path("missing/x.log")), std::system_error);
}

TEST_F(WriteFileCacheTest, CachesReachingAFileByTwoPathsExcludeEachOther) {
  fs::create_directories(Path("day/sub"));
  TWriteFileCache first(true);
  TWriteFileCache second(true);  // stands for another process that spells the path otherwise
  second.SetLockTimeout(50);
  ASSERT_NE(first.Acquire(Path("day/x.log")), 0);
  std::thread([&] {
    try {
      second.Acquire(Path("day/sub/../x.log"));
      ADD_FAILURE() << "two spellings of one file took two locks";
    } catch (const Exception&) {
      // timed out: the other cache holds the file
    }
    second.Release(Path("day/sub/../x.log"), 0);
  }).join();
  first.Release(Path("day/x.log"), 0);
}

TEST_F(WriteFileCacheTest, ACollectorCanTellWhenNoWriterHoldsAMovedFile) {
  const std::string file = Path("held.log");
  TWriteFileCache cache(true);  // no releaser: an item goes with its last use
  THandle h = cache.Acquire(file);
  ASSERT_NE(h, 0);
  AppendToFile(h, "one\r\n", file);
  fs::rename(file, Path("held.collected"));
  EXPECT_FALSE(NoWriterHolds(Path("held.collected")));
  // The writer moves on to the file at the path at its next check, or closes the file it held.
  EXPECT_NE(cache.EnsureCurrent(file), h);
  EXPECT_TRUE(NoWriterHolds(Path("held.collected")));
  EXPECT_FALSE(NoWriterHolds(file));
  cache.Release(file, 0);
  EXPECT_TRUE(NoWriterHolds(file));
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

TEST_F(WriteFileCacheTest, WritersInDifferentEnvironmentsShareTheLock) {
  // Once the lock lived in a folder that XDG_RUNTIME_DIR chose, and two such writers did not
  // serialise each other. Each line is two writes: whole lines show that they take turns.
  const std::string file = Path("environments.log");
  constexpr int kLines = 2000;
  TTempDir runtime("norvale-runtime");
  std::vector<std::unique_ptr<TChildProcess>> writers;
  {
    // The first writer with a runtime folder of its own, the second with none at all.
    TScopedVariable variable("XDG_RUNTIME_DIR", runtime.Path());
    writers.push_back(Start({"append", file, "1", std::to_string(kLines)}));
  }
  {
    TScopedVariable variable("XDG_RUNTIME_DIR", std::nullopt);
    writers.push_back(Start({"append", file, "2", std::to_string(kLines)}));
  }
  ASSERT_TRUE(WaitAll(writers));
  EXPECT_EQ(CountWholeLines(Contents(file)), (std::map<int, int>{{1, kLines}, {2, kLines}}));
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
