// The log files against what happens to them outside the program: moved away or deleted
// between flushes or while a batch is written, left with a torn last line by a writer killed in
// the middle of a record or with an unended line by a writer that does not share the lock, and
// written by several processes that reach the file in different ways.
#include "changelog/LogFile.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string_view>
#include <thread>

#include "changelog/ChangeLogTesting.h"
#include "changelog/Module.h"
#include "filecache/filecaches.h"
#include "platform/Exception.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "testing/ScopedVariable.h"
#include "testing/TempDir.h"

namespace norvale {
namespace {

using namespace norvale::testing;
namespace fs = std::filesystem;

void Write(const std::string& Table, const std::string& Record) {
  WriteRecord(WriteFileCache(), LogRoot(), "NORVALE", Table, Record);
}

TEST(LogFile, RecordsLandInTheFileThePathNamesAfterItWasMovedOrDeleted) {
  SetTestClock({2026, 8, 1, 10, 0, 0});
  struct TCase {
    const char* What;
    void (*Change)(const std::string& Path);
  } cases[] = {
      {"moved away", [](const std::string& Path) { fs::rename(Path, Path + ".moved"); }},
#ifndef _WIN32
      // On Windows the name of a file deleted while open may stay until the last handle
      // closes (so under wine, which runs these tests): the path then names the open file.
      {"deleted", [](const std::string& Path) { fs::remove(Path); }},
#endif
      {"moved away with its folder",
       [](const std::string& Path) {
         const fs::path folder = fs::path(Path).parent_path();
         fs::rename(folder, folder.string() + ".moved");
       }},
      {"replaced",
       [](const std::string& Path) {
         fs::rename(Path, Path + ".moved");
         std::ofstream(Path, std::ios::binary) << "new\r\n";
       }},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string table = "MOVED" + std::to_string(n++);
    const std::string path = DayFolder() + "NORVALE." + table + ".log";
    Write(table, "first");  // the file stays open in the cache afterwards
    c.Change(path);
    Write(table, "second");
    const std::vector<std::string> expected = std::string(c.What) == "replaced"
                                                  ? std::vector<std::string>{"new", "second"}
                                                  : std::vector<std::string>{"second"};
    EXPECT_EQ(ReadLogLines(path), expected);
    if (fs::exists(path + ".moved")) {
      EXPECT_EQ(ReadLogLines(path + ".moved"), std::vector<std::string>{"first"});
    }
    const std::string movedFolder = fs::path(path).parent_path().string() + ".moved";
    if (fs::exists(movedFolder)) {
      EXPECT_EQ(ReadLogLines(movedFolder + "/" + fs::path(path).filename().string()),
                std::vector<std::string>{"first"});
      // Left in place: on Windows a folder cannot go while the files of the earlier cases,
      // still cached and open, sit in it.
      fs::rename(movedFolder, movedFolder + std::to_string(n));
    }
  }
}

TEST(LogFile, ATornLastLineIsCutBeforeTheNextRecords) {
  SetTestClock({2026, 8, 2, 10, 0, 0});
  const std::string path = DayFolder() + "NORVALE.TORN.log";
  Write("TORN", "whole");
  // Another process dies in the middle of a line while it holds the file.
  TChildProcess writer(ExecutableDirectory() + "filecache_helper", {"torn", path});
  ASSERT_TRUE(writer.Wait(std::chrono::minutes(1)).has_value());
  ASSERT_GT(fs::file_size(path), 7u);  // "whole\r\n" and half a line
  // The next holder learns that the previous one died holding the file, takes it at once, cuts
  // the half line off and appends whole records.
  Write("TORN", "after");
  EXPECT_EQ(ReadLogLines(path), (std::vector<std::string>{"whole", "after"}));
}

TEST(LogFile, AnotherWritersUnendedLineIsNeverCut) {
  // Under an ordinary hold of the lock, an unended last line is a write in progress of a writer
  // that does not share the lock (another machine, another program), or a line torn by a crash
  // of the machine: nothing of it is cut, the next batch starts on a line of its own in one
  // write, and what the other writer adds later lands after it.
  SetTestClock({2026, 8, 3, 10, 0, 0});
  fs::create_directories(DayFolder());
  struct TCase {
    const char* What;
    std::string Before;  // in the file when the batch comes
    const char* Later;   // what the other writer adds afterwards
    std::string After;   // the whole file at the end
  } cases[] = {
      {"half a line", "whole\r\nhal", "f\r\n", "whole\r\nhal\r\nafter\r\nf\r\n"},
      {"a line without its line feed", std::string(10000, 'x') + "\r", "\n",
       std::string(10000, 'x') + "\r\nafter\r\n\n"},
      {"no line break at all", "x", "", "x\r\nafter\r\n"},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string table = "UNENDED" + std::to_string(n++);
    const std::string path = DayFolder() + "NORVALE." + table + ".log";
    std::ofstream(path, std::ios::binary) << c.Before;
    Write(table, "after");
    std::ofstream(path, std::ios::binary | std::ios::app) << c.Later;
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.After);
  }
}

// ---- Several writers of one file

// A record of changelog_helper: the writer's counter, the row's key, and its form.
struct THelperRecord {
  int Counter = -1;
  int Id = -1;
  bool SqlText = false;
};

bool Digits(std::string_view Text) {
  return !Text.empty() &&
         std::all_of(Text.begin(), Text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads one line that changelog_helper writes (the time is its clock's 12:00); nothing when the
// line is not whole.
std::optional<THelperRecord> ParseHelperRecord(std::string_view Line) {
  constexpr std::string_view kKeyHead = "i1200", kSqlHead = "i    ";
  constexpr std::string_view kKeyBody = ";ID=";
  constexpr std::string_view kSqlBody = ";<SQL> INSERT INTO SHARED (ID, TXT) VALUES (";
  constexpr std::string_view kSqlTail =
      ", 'padding that makes each record long enough to be torn by a careless writer') <SQLP>";
  THelperRecord record;
  std::string_view id;
  if (Line.size() > 22 && Line.substr(0, 5) == kKeyHead && Line.substr(22, 4) == kKeyBody) {
    id = Line.substr(26);
  } else if (Line.size() > 22 + kSqlBody.size() + kSqlTail.size() &&
             Line.substr(0, 5) == kSqlHead && Line.substr(22, kSqlBody.size()) == kSqlBody &&
             Line.substr(Line.size() - kSqlTail.size()) == kSqlTail) {
    record.SqlText = true;
    id = Line.substr(22 + kSqlBody.size(), Line.size() - 22 - kSqlBody.size() - kSqlTail.size());
  } else {
    return std::nullopt;
  }
  if (!Digits(Line.substr(5, 17)) || !Digits(id) || id.size() > 9) return std::nullopt;
  record.Counter = std::stoi(std::string(Line.substr(5, 10)));
  record.Id = std::stoi(std::string(id));
  return record;
}

using testing::TScopedVariable;

constexpr std::chrono::minutes kPatience(10);  // only reached when something is broken

std::unique_ptr<TChildProcess> StartHelper(const std::string& Root, int Counter, int Count,
                                           bool SqlText = false,
                                           const std::string& AsUser = std::string()) {
  std::vector<std::string> arguments = {"write", Root, std::to_string(Counter),
                                        std::to_string(Count)};
  if (SqlText) arguments.push_back("sql");
  std::string program = ExecutableDirectory() + "changelog_helper";
  if (!AsUser.empty()) {
    arguments.insert(arguments.begin(), {"-u", AsUser, "--", program});
    program = "/usr/sbin/runuser";
  }
  return std::make_unique<TChildProcess>(program, arguments);
}

#ifndef _WIN32
// A second Unix user for the tests, made when missing; its name, or why there is none.
std::string TestUser(std::string& Why) {
  constexpr const char* kUser = "norvale-test";
  if (::getpwnam(kUser) != nullptr) return kUser;
  if (::geteuid() != 0) {
    Why = "needs root, to make a second Unix user (or a user named norvale-test)";
    return std::string();
  }
  TChildProcess useradd("/usr/sbin/useradd", {"--system", "--user-group", "--no-create-home",
                                              "--shell", "/usr/sbin/nologin", kUser});
  if (useradd.Wait(kPatience) != 0 || ::getpwnam(kUser) == nullptr) {
    Why = std::string("useradd could not make the user ") + kUser;
    return std::string();
  }
  return kUser;
}
#endif

enum TWriterPair : uint8_t {
  wpSameEnvironment,
  wpRuntimeFolderOrNot,
  wpSymlinkedFolder,
  wpTwoUsers
};

class LogFileWriters : public ::testing::TestWithParam<TWriterPair> {};

TEST_P(LogFileWriters, TwoWritersOfOneFileLoseNothing) {
  // Writers that did not meet in one lock once cut each other's batches as torn tails.
  constexpr int kRecords = 100000;
  TTempDir root("norvale-shared-logs");
  std::string secondRoot = root.Path();
  std::string secondUser;
  std::optional<TScopedVariable> firstVariable;
  std::optional<TScopedVariable> secondVariable;
#ifndef _WIN32
  std::optional<mode_t> oldMask;
#endif
  switch (GetParam()) {
    case wpSameEnvironment:
      break;
    case wpRuntimeFolderOrNot:
      break;  // set around the starts below
    case wpSymlinkedFolder: {
#ifdef _WIN32
      GTEST_SKIP() << "a symbolic link needs a privilege on Windows";
#else
      const std::string link = root.Path() + "link";
      fs::create_directory(root.Path() + "real");
      fs::create_directory_symlink(root.Path() + "real", link);
      secondRoot = link + "/";
      break;
#endif
    }
    case wpTwoUsers: {
#ifdef _WIN32
      GTEST_SKIP() << "Unix users";
#else
      std::string why;
      secondUser = TestUser(why);
      if (secondUser.empty()) GTEST_SKIP() << why;
      // The log folder shared as the README says: its group, set-group-id, and writers whose
      // umask lets the group write.
      const struct passwd* user = ::getpwnam(secondUser.c_str());
      ASSERT_EQ(::chown(root.Path().c_str(), static_cast<uid_t>(-1), user->pw_gid), 0);
      ASSERT_EQ(::chmod(root.Path().c_str(), 02775), 0);
      oldMask = ::umask(002);
      break;
#endif
    }
  }
  const std::string firstRoot =
      GetParam() == wpSymlinkedFolder ? root.Path() + "real/" : root.Path();
  std::vector<std::unique_ptr<TChildProcess>> writers;
  {
    if (GetParam() == wpRuntimeFolderOrNot) firstVariable.emplace("XDG_RUNTIME_DIR", root.Path());
    writers.push_back(StartHelper(firstRoot, 11, kRecords));
    firstVariable.reset();
    if (GetParam() == wpRuntimeFolderOrNot) secondVariable.emplace("XDG_RUNTIME_DIR", std::nullopt);
    writers.push_back(StartHelper(secondRoot, 22, kRecords, false, secondUser));
    secondVariable.reset();
  }
#ifndef _WIN32
  if (oldMask) ::umask(*oldMask);
#endif
  for (auto& writer : writers) EXPECT_EQ(writer->Wait(kPatience), 0);
#ifndef _WIN32
  if (GetParam() == wpTwoUsers) {
    // The day's folder took the shared group and its set-group-id bit, the file is the group's
    // to append to.
    struct stat folder {
    }, file{};
    ASSERT_EQ(::stat((firstRoot + "20260601").c_str(), &folder), 0);
    ASSERT_EQ(::stat((firstRoot + "20260601/NORVALE.SHARED.log").c_str(), &file), 0);
    EXPECT_EQ(folder.st_gid, ::getpwnam(secondUser.c_str())->pw_gid);
    EXPECT_EQ(folder.st_mode & 07777, 02775u);
    EXPECT_EQ(file.st_gid, folder.st_gid);
    EXPECT_EQ(file.st_mode & 0777, 0664u);
  }
#endif

  std::map<int, std::vector<int>> seen;  // by counter, how often each key arrived
  seen[11].resize(kRecords);
  seen[22].resize(kRecords);
  int malformed = 0;
  for (const std::string& line : ReadLogLines(firstRoot + "20260601/NORVALE.SHARED.log")) {
    const std::optional<THelperRecord> record = ParseHelperRecord(line);
    if (!record || !seen.count(record->Counter) || record->Id >= kRecords) {
      if (++malformed <= 3) ADD_FAILURE() << "malformed: " << line.substr(0, 200);
      continue;
    }
    ++seen[record->Counter][record->Id];
  }
  EXPECT_EQ(malformed, 0);
  for (auto& [counter, counts] : seen) {
    SCOPED_TRACE("writer " + std::to_string(counter));
    EXPECT_EQ(std::count(counts.begin(), counts.end(), 0), 0) << "records lost";
    EXPECT_EQ(std::count_if(counts.begin(), counts.end(), [](int n) { return n > 1; }), 0)
        << "records written twice";
  }
}

std::string NameOfPair(const ::testing::TestParamInfo<TWriterPair>& Pair) {
  static const char* const kNames[] = {"SameEnvironment", "RuntimeFolderOrNot", "SymlinkedFolder",
                                       "TwoUsers"};
  return kNames[Pair.param];
}

INSTANTIATE_TEST_SUITE_P(Rows, LogFileWriters,
                         ::testing::Values(wpSameEnvironment, wpRuntimeFolderOrNot,
                                           wpSymlinkedFolder, wpTwoUsers),
                         NameOfPair);

// ---- A collector moving the day's file while writers append

std::string ReadAll(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether the collector waits until no writer holds a moved file before it reads it.
class LogFileCollector : public ::testing::TestWithParam<bool> {};

TEST_P(LogFileCollector, MovingTheDaysFileAwayLosesNoRecord) {
  // Once the writer checked the path only before a batch, and a batch written into a file moved
  // away meanwhile was lost to a collector that read the moved file at once.
  constexpr int kRecords = 40000;
  const bool waits = GetParam();
  TTempDir root("norvale-collected");
  const std::string path = root.Path() + "20260601" + kPathDelim + "NORVALE.SHARED.log";
  std::vector<std::string> copies;  // what the collector read, the live file last
  std::atomic<bool> writing{true};
  std::thread collector([&] {
    for (int n = 0; writing; ++n) {
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      const std::string moved = path + ".collected" + std::to_string(n);
      std::error_code missing;
      fs::rename(path, moved, missing);
      if (missing) continue;
      while (waits && !NoWriterHolds(moved)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      copies.push_back(ReadAll(moved));
      fs::remove(moved, missing);  // gone, as to another machine
    }
  });
  // A collector that waits also gets the SQL-text records exactly once; one that reads at once
  // gets every key record at least once.
  std::vector<std::unique_ptr<TChildProcess>> writers;
  writers.push_back(StartHelper(root.Path(), 11, kRecords));
  writers.push_back(StartHelper(root.Path(), 22, kRecords, waits));
  for (auto& writer : writers) EXPECT_EQ(writer->Wait(kPatience), 0);
  writing = false;
  collector.join();
  const size_t moves = copies.size();
  copies.push_back(ReadAll(path));

  std::map<int, std::vector<int>> seen;  // by counter, how often each key arrived
  seen[11].resize(kRecords);
  seen[22].resize(kRecords);
  int malformed = 0;
  int sqlText = 0;
  for (size_t c = 0; c < copies.size(); ++c) {
    const std::string& copy = copies[c];
    size_t from = 0;
    for (size_t at; (at = copy.find("\r\n", from)) != std::string::npos; from = at + 2) {
      const std::string_view line(copy.data() + from, at - from);
      const std::optional<THelperRecord> record = ParseHelperRecord(line);
      if (!record || !seen.count(record->Counter) || record->Id >= kRecords) {
        if (++malformed <= 3) ADD_FAILURE() << "malformed: " << line.substr(0, 200);
        continue;
      }
      sqlText += record->SqlText;
      ++seen[record->Counter][record->Id];
    }
    // Only a copy read at once may end in the middle of a batch being written; its records
    // reach the file at the path whole.
    if (from != copy.size() && (waits || c == moves)) {
      ++malformed;
      ADD_FAILURE() << "unended last line in copy " << c;
    }
  }
  RecordProperty("moves", static_cast<int>(moves));
  EXPECT_EQ(malformed, 0);
  for (auto& [counter, counts] : seen) {
    SCOPED_TRACE("writer " + std::to_string(counter));
    EXPECT_EQ(std::count(counts.begin(), counts.end(), 0), 0) << "records lost";
  }
  if (waits) {
    EXPECT_EQ(sqlText, kRecords);
    EXPECT_EQ(std::count_if(seen[22].begin(), seen[22].end(), [](int n) { return n != 1; }), 0)
        << "SQL-text records lost or written twice";
  }
}

std::string NameOfCollector(const ::testing::TestParamInfo<bool>& Waits) {
  return Waits.param ? "WaitsForTheWriters" : "ReadsAtOnce";
}

INSTANTIATE_TEST_SUITE_P(Collectors, LogFileCollector, ::testing::Bool(), NameOfCollector);

}  // namespace
}  // namespace norvale
