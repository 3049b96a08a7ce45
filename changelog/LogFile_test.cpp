// The log files against what happens to them outside the program: moved away or deleted
// between flushes, and left with a torn last line by a writer killed in the middle of a record.
#include "changelog/LogFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "changelog/ChangeLogTesting.h"
#include "changelog/Module.h"
#include "filecache/filecaches.h"
#include "platform/Exception.h"
#include "platform/Paths.h"
#include "platform/Process.h"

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

TEST(LogFile, AFileWithoutAnyLineBreakIsCutToNothing) {
  SetTestClock({2026, 8, 3, 10, 0, 0});
  fs::create_directories(DayFolder());
  const std::string path = DayFolder() + "NORVALE.HALF.log";
  std::ofstream(path, std::ios::binary) << std::string(10000, 'x') << "\r";
  Write("HALF", "one");
  EXPECT_EQ(ReadLogLines(path), std::vector<std::string>{"one"});
}

}  // namespace
}  // namespace norvale
