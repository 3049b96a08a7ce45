/*
 * Checks that file data, mapped ranges and folders can be forced and that failures carry the
 * caller's context text, and that MakeDurableDirectoryPath builds nested folders and accepts a
 * path that already exists. Where a power-cut layer exists, each case clears the root, writes its
 * Before files, runs process_helper's "files" steps as a child, cuts, and compares the folder with
 * what forcing should have kept. Contents turns a missing file into nullopt, so a case can say
 * that a file is gone.
 */
#include "platform/ForcedWrite.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/File.h"
#include "platform/FileMapping.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "testing/TempDir.h"
#ifndef _WIN32
#include "platform/PowerCutTesting.h"
#endif

namespace norvale {
namespace {

namespace fs = std::filesystem;

// Anything but a regular file, a missing one included, gives nullopt; an empty string means the
// file is there but empty.
std::optional<std::string> Contents(const fs::path& Path) {
  if (!fs::is_regular_file(Path)) return std::nullopt;
  std::ifstream in(Path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ForcedWriteTest : public ::testing::Test {
 protected:
  TTempDir FDir{"norvale-forced"};
};

TEST_F(ForcedWriteTest, ForcesFilesMappingsAndFoldersAndSaysWhatFailed) {
  const std::string path = FDir.Path() + "journal";
  const THandle file = OpenAppendFile(path, false);
  AppendToFile(file, "data", path);
  EXPECT_NO_THROW(ForceFileData(file, path));
  {
    // The checks after CloseFile read byte 5000 back through the file, so they need the 8192-byte
    // mapping to have grown the 4-byte file.
    TFileMapping mapping(file, 8192, path);
    mapping.Data()[5000] = 'x';
    EXPECT_NO_THROW(ForceMappedRange(mapping, 4999, 2, file, path));
    // A zero length returns before the range check, so even a range at the very end is accepted.
    EXPECT_NO_THROW(ForceMappedRange(mapping, 0, 0, file, path));
    try {
      // 8000 + 500 = 8500 is past the 8192 mapped bytes, so the range check throws, and the
      // message must carry the Context text.
      ForceMappedRange(mapping, 8000, 500, file, "outside the mapping");
      ADD_FAILURE() << "a range past the mapping was forced";
    } catch (const std::system_error& e) {
      EXPECT_NE(std::string(e.what()).find("outside the mapping"), std::string::npos) << e.what();
    }
  }
  CloseFile(file);
  EXPECT_EQ(Contents(path)->substr(0, 4), "data");
  EXPECT_EQ(Contents(path)->at(5000), 'x');
  EXPECT_NO_THROW(ForceDirectory(FDir.Path()));
  try {
    ForceDirectory(FDir.Path() + "missing");
    ADD_FAILURE() << "a missing folder was forced";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos) << e.what();
  }
}

TEST_F(ForcedWriteTest, MakesEveryFolderOfAPath) {
  const std::string deep = FDir.Path() + "logs" + kPathDelim + "20261213" + kPathDelim + "x";
  MakeDurableDirectoryPath(deep);
  EXPECT_TRUE(IsDirectory(deep));
  // The trailing delimiter and the folders that already exist must both be accepted.
  MakeDurableDirectoryPath(deep + kPathDelim);  // there already
  EXPECT_TRUE(IsDirectory(deep));
}

#ifndef _WIN32

// One run of process_helper's "files" steps under the power-cut layer, and what the folder
// holds after the cut.
struct TCutCase {
  const char* Name;
  std::map<std::string, std::string> Before;  // files there before the run
  std::vector<std::string> Steps;
  // nullopt expects the file to be absent; an empty string expects it present with no data.
  std::map<std::string, std::optional<std::string>> After;  // nothing: the file is gone
};

class PowerCut : public ForcedWriteTest {
 protected:
  void SetUp() override {
    if (!testing::HasPowerCutLayer()) GTEST_SKIP() << "no power-cut layer on this system";
  }

  // Runs the steps as a child under the layer, killed before its counted call KillAt.
  void RunSteps(const std::vector<std::string>& Steps, long KillAt = 0) {
    // The helper takes "files", then the root, then the steps in order.
    std::vector<std::string> arguments{"files", FRoot};
    arguments.insert(arguments.end(), Steps.begin(), Steps.end());
    TChildProcess child(ExecutableDirectory() + "process_helper", arguments, FCut.Start(KillAt));
    const std::optional<int> status = child.Wait(std::chrono::minutes(1));
    ASSERT_TRUE(status.has_value());
    // A child killed on purpose does not finish its steps, so its exit status is checked only when
    // nothing was killed.
    if (KillAt == 0) {
      ASSERT_EQ(*status, 0);
    }
  }

  // Called from FRoot's initializer: FRoot is declared before FCut, so the folder exists before
  // FCut is built on it.
  static std::string Made(const std::string& Folder) {
    fs::create_directories(Folder);
    return Folder;
  }

  std::string FRoot = Made(FDir.Path() + "root");
  testing::TPowerCut FCut{FRoot};
};

TEST_F(PowerCut, KeepsWhatWasForcedAndLosesTheRest) {
  const std::string fill(5000, 'f');
  // In the page case, with 4096-byte pages, "abc" at 4000 and "def" at 4096 fall on different
  // pages. Forcing 4000..4002 keeps "abc" and the rest of that page but loses "def". The size
  // grown from 5000 to 8192 is kept, so bytes 5000..8191 read back as zeros.
  const TCutCase cases[] = {
      {"unforced data of an old file", {{"a", "old"}}, {"append:a:new"}, {{"a", "old"}}},
      {"forced data of an old file",
       {{"a", "old"}},
       {"append:a:new", "force:a"},
       {{"a", "oldnew"}}},
      {"what follows a forced write",
       {{"a", "old"}},
       {"append:a:1", "force:a", "append:a:2"},
       {{"a", "old1"}}},
      {"a new file whose folder was not forced", {}, {"append:a:x", "force:a"}, {{"a", {}}}},
      {"a new file in a forced folder, its data not",
       {},
       {"append:a:x", "forcedir:."},
       {{"a", ""}}},
      {"a new file, data and folder forced",
       {},
       {"append:a:x", "force:a", "forcedir:."},
       {{"a", "x"}}},
      {"a rename not forced", {{"a", "old"}}, {"rename:a:b"}, {{"a", "old"}, {"b", {}}}},
      {"a rename forced", {{"a", "old"}}, {"rename:a:b", "forcedir:."}, {{"a", {}}, {"b", "old"}}},
      {"a removal not forced", {{"a", "old"}}, {"remove:a"}, {{"a", "old"}}},
      {"a removal forced", {{"a", "old"}}, {"remove:a", "forcedir:."}, {{"a", {}}}},
      {"a file in new folders made by the plain call",
       {},
       {"mkdirs:d/e", "append:d/e/a:x", "force:d/e/a", "forcedir:d/e"},
       {{"d/e/a", {}}}},
      {"a file in new folders made durably",
       {},
       {"durabledirs:d/e", "append:d/e/a:x", "force:d/e/a", "forcedir:d/e"},
       {{"d/e/a", "x"}}},
      {"a mapped range forced",
       {{"j", ""}},
       {"map:j:8192", "poke:j:100:abc", "poke:j:6000:def", "forcemap:j:100:3"},
       {{"j", std::string(100, '\0') + "abc" + std::string(8192 - 103, '\0')}}},
      {"a mapped range forced with its page, not the next",
       {{"j", fill}},
       {"map:j:8192", "poke:j:4000:abc", "poke:j:4096:def", "forcemap:j:4000:3"},
       {{"j", fill.substr(0, 4000) + "abc" + fill.substr(4003, 93) + fill.substr(4096, 904) +
                  std::string(8192 - 5000, '\0')}}},
      {"a mapped range not forced", {{"j", fill}}, {"map:j:8192", "poke:j:0:abc"}, {{"j", fill}}},
  };
  // Each case starts from a fresh root, so no file left by the previous case can satisfy its
  // checks.
  for (const TCutCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(FRoot);
    fs::create_directories(FRoot);
    for (const auto& [name, text] : c.Before) std::ofstream(FRoot + "/" + name) << text;
    RunSteps(c.Steps);
    FCut.Cut();
    for (const auto& [name, text] : c.After) EXPECT_EQ(Contents(FRoot + "/" + name), text) << name;
  }
}

TEST_F(PowerCut, KillsAtTheChosenCall) {
  // open and write of the append, fdatasync, fsync of the folder, write, fdatasync.
  const std::vector<std::string> steps{"append:a:one", "force:a", "forcedir:.", "append:a:two",
                                       "force:a"};
  RunSteps(steps);
  // Five steps give six calls, because the first append both opens and writes the file.
  EXPECT_EQ(FCut.Calls(), 6);
  EXPECT_EQ(FCut.CallList(), (std::vector<std::string>{"open a", "write a", "fdatasync a",
                                                       "fsync .", "write a", "fdatasync a"}));
  fs::remove_all(FRoot);
  fs::create_directories(FRoot);
  // KillAt 6 stops the child before the second fdatasync, so the cut keeps only the forced "one"
  // and drops the unforced "two".
  RunSteps(steps, 6);
  EXPECT_EQ(FCut.Calls(), 6);
  EXPECT_EQ(FCut.LastCall(), "fdatasync");
  FCut.Cut();
  EXPECT_EQ(Contents(FRoot + "/a"), "one");
}

TEST_F(PowerCut, WritebackKeepsAPartOfWhatWasAppended) {
  // A fixed seed makes the cut's random choices repeat from one run to the next.
  std::mt19937 random(20261213);
  std::set<size_t> sizes;
  for (int round = 0; round < 12; ++round) {
    fs::remove_all(FRoot);
    fs::create_directories(FRoot);
    RunSteps({"append:a:one", "force:a", "forcedir:.", "append:a:two-three"});
    FCut.Cut(&random);
    const std::optional<std::string> a = Contents(FRoot + "/a");
    ASSERT_TRUE(a.has_value());
    // The first three bytes were forced along with the folder, so "one" must always survive. Only
    // the unforced tail may be cut anywhere.
    EXPECT_GE(a->size(), 3u);
    EXPECT_EQ(std::string("onetwo-three").substr(0, a->size()), *a);
    sizes.insert(a->size());
  }
  // Across twelve rounds the cut should keep more than two different lengths; otherwise the
  // writeback is not being cut at random places.
  EXPECT_GT(sizes.size(), 2u) << "the cut always kept the same part";
}

#endif

}  // namespace
}  // namespace norvale
