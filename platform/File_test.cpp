#include "platform/File.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/FileMapping.h"
#include "platform/FileSystem.h"
#include "testing/TempDir.h"

namespace norvale {
namespace {

// Opens Path for appending, owned.
TFile Open(const std::string& Path, bool WriteThrough = false) {
  return TFile(OpenAppendFile(Path, WriteThrough));
}

std::string Contents(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class FileTest : public testing::Test {
 protected:
  TTempDir FDir{"norvale-file"};
};

TEST_F(FileTest, OpensOrCreatesWithoutTruncating) {
  const std::string missing = FDir.Path() + "new.log";
  {
    TFile file = Open(missing);
    EXPECT_NE(file.Get(), 0);
    EXPECT_EQ(FileSize(file.Get(), missing), 0);
  }
  EXPECT_TRUE(std::filesystem::exists(missing));
  FDir.Write("old.log", "kept\r\n");
  TFile file = Open(FDir.Path() + "old.log", true);
  EXPECT_EQ(FileSize(file.Get(), "old.log"), 6);
  AppendToFile(file.Get(), "more\r\n", "old.log");
  EXPECT_EQ(Contents(FDir.Path() + "old.log"), "kept\r\nmore\r\n");
}

TEST_F(FileTest, EveryWriteLandsAtTheEndWhoeverElseWrote) {
  const std::string path = FDir.Path() + "shared.log";
  TFile first = Open(path);
  TFile second = Open(path);
  AppendToFile(first.Get(), "1111", path);
  AppendToFile(second.Get(), "22", path);  // its own position would still be 0
  AppendToFile(first.Get(), "3", path);    // and this one's 4
  std::ofstream(path, std::ios::binary | std::ios::app) << "44";
  AppendToFile(second.Get(), "5", path);
  EXPECT_EQ(Contents(path), "1111223445");
  EXPECT_EQ(FileSize(first.Get(), path), 10);
}

TEST_F(FileTest, ReadsAtOffsetsAndCutsBack) {
  const std::string path = FDir.Path() + "tail.log";
  TFile file = Open(path);
  AppendToFile(file.Get(), "whole\r\ntorn", path);
  char buffer[16] = {};
  EXPECT_EQ(ReadFileAt(file.Get(), 5, buffer, 2, path), 2u);
  EXPECT_EQ(std::string(buffer, 2), "\r\n");
  EXPECT_EQ(ReadFileAt(file.Get(), 7, buffer, sizeof buffer, path), 4u);  // up to the end
  EXPECT_EQ(std::string(buffer, 4), "torn");
  EXPECT_EQ(ReadFileAt(file.Get(), 11, buffer, sizeof buffer, path), 0u);  // at the end
  TruncateFile(file.Get(), 7, path);
  EXPECT_EQ(FileSize(file.Get(), path), 7);
  AppendToFile(file.Get(), "next\r\n", path);  // at the new end, with no gap
  EXPECT_EQ(Contents(path), "whole\r\nnext\r\n");
}

TEST_F(FileTest, WritesAtOffsetsOverAndPastTheEnd) {
  const std::string path = FDir.Path() + "journal";
  TFile file = CreateNewFile(path);
  WriteFileAt(file.Get(), 0, "abcdef", path);
  WriteFileAt(file.Get(), 2, "XY", path);   // over what is there
  WriteFileAt(file.Get(), 8, "end", path);  // past the end: a gap of zeros
  EXPECT_EQ(Contents(path), std::string("abXYef\0\0end", 11));
  TFile reading = OpenExistingFile(path, false);
  try {
    WriteFileAt(reading.Get(), 0, "x", "a file open for reading");
    ADD_FAILURE() << "a file open for reading was written";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("a file open for reading"), std::string::npos);
  }
}

TEST_F(FileTest, FailuresNameThePath) {
  const std::string path = FDir.Path() + "missing" + kPathDelim + "x.log";
  try {
    OpenAppendFile(path, false);
    ADD_FAILURE() << "a file in a missing folder was opened";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
  std::filesystem::create_directory(FDir.Path() + "folder");
  EXPECT_THROW(OpenAppendFile(FDir.Path() + "folder", false), std::system_error);
}

TEST_F(FileTest, TellsWhetherThePathStillNamesTheOpenFile) {
  const std::string path = FDir.Path() + "current.log";
  FDir.Write("other.log", "");
  TFile file = Open(path);
  EXPECT_TRUE(IsFileAtPath(file.Get(), path));
  EXPECT_FALSE(IsFileAtPath(file.Get(), FDir.Path() + "other.log"));
  EXPECT_FALSE(IsFileAtPath(file.Get(), FDir.Path() + "missing.log"));
  std::filesystem::rename(path, FDir.Path() + "moved.log");  // also while it is open
  EXPECT_FALSE(IsFileAtPath(file.Get(), path));              // moved away
  FDir.Write("current.log", "");
  EXPECT_FALSE(IsFileAtPath(file.Get(), path));  // replaced by another
  EXPECT_TRUE(IsFileAtPath(file.Get(), FDir.Path() + "moved.log"));
#ifndef _WIN32
  // Windows deletes the name of a file that others hold open either at once (the POSIX way of
  // NTFS on recent systems) or only when the last handle closes (older systems, and wine, under
  // which these tests run): there the path still names the open file.
  std::filesystem::remove(FDir.Path() + "moved.log");
  EXPECT_FALSE(IsFileAtPath(file.Get(), FDir.Path() + "moved.log"));  // deleted
#endif
}

TEST_F(FileTest, ALockExcludesOtherLockersButNoReaderOrWriter) {
  const std::string path = FDir.Path() + "journal";
  auto owner = std::make_unique<TFile>(Open(path));
  TFile other = Open(path);
  ASSERT_TRUE(TryLockFile(owner->Get()));
  EXPECT_FALSE(TryLockFile(other.Get()));  // another handle, even in this process
  AppendToFile(owner->Get(), "owner ", path);
  AppendToFile(other.Get(), "other", path);  // the data stays open to everyone
  EXPECT_EQ(Contents(path), "owner other");
  owner.reset();  // closing the handle gives the lock up
  EXPECT_TRUE(TryLockFile(other.Get()));
}

#ifndef _WIN32
// Making symbolic links needs a right that Windows users seldom have; on POSIX a link to a
// file is refused as the last component.
TEST_F(FileTest, RefusesASymbolicLinkAsTheFile) {
  FDir.Write("target.log", "x");
  std::filesystem::create_symlink(FDir.Path() + "target.log", FDir.Path() + "link.log");
  EXPECT_THROW(OpenAppendFile(FDir.Path() + "link.log", false), std::system_error);
  EXPECT_EQ(Contents(FDir.Path() + "target.log"), "x");
}
#endif

TEST_F(FileTest, OwnedHandleClosesOnceWhereverItMoves) {
  const std::string path = FDir.Path() + "owned";
  TFile first = Open(path);
  const THandle handle = first.Get();
  TFile second = std::move(first);
  EXPECT_FALSE(first);
  EXPECT_EQ(second.Get(), handle);
  ASSERT_TRUE(TryLockFile(second.Get()));
  TFile other = Open(path);
  EXPECT_FALSE(TryLockFile(other.Get()));
  second = TFile();  // closed: the lock goes with it
  EXPECT_TRUE(TryLockFile(other.Get()));
}

TEST_F(FileTest, NewFilesAreNeverOnesThatExist) {
  const std::string path = FDir.Path() + "new";
  TFile file = CreateNewFile(path);
  EXPECT_EQ(FileSize(file.Get(), path), 0);
  EXPECT_THROW(CreateNewFile(path), std::system_error);
#ifndef _WIN32
  std::filesystem::create_symlink(FDir.Path() + "elsewhere", FDir.Path() + "link");
  EXPECT_THROW(CreateNewFile(FDir.Path() + "link"), std::system_error);
  EXPECT_FALSE(std::filesystem::exists(FDir.Path() + "elsewhere"));
#endif
}

TEST_F(FileTest, ExistingFilesOnlyAndOnlyRegularOnes) {
  FDir.Write("plain", "abc");
  {
    TFile file = OpenExistingFile(FDir.Path() + "plain", false);
    char buffer[4] = {};
    EXPECT_EQ(ReadFileAt(file.Get(), 0, buffer, 3, "plain"), 3u);
    EXPECT_STREQ(buffer, "abc");
  }
  try {
    OpenExistingFile(FDir.Path() + "missing", true);
    ADD_FAILURE() << "a missing file was opened";
  } catch (const std::system_error& e) {
    EXPECT_TRUE(IsMissingFileError(e)) << e.what();
  }
  EXPECT_FALSE(std::filesystem::exists(FDir.Path() + "missing"));
  std::filesystem::create_directory(FDir.Path() + "folder");
  EXPECT_THROW(OpenExistingFile(FDir.Path() + "folder", false), std::system_error);
#ifndef _WIN32
  // A FIFO with nobody at its other end: refused at once, never waited on.
  ASSERT_EQ(::mkfifo((FDir.Path() + "fifo").c_str(), 0600), 0);
  for (bool write : {false, true}) {
    try {
      OpenExistingFile(FDir.Path() + "fifo", write);
      ADD_FAILURE() << "a FIFO was opened";
    } catch (const std::system_error& e) {
      EXPECT_FALSE(IsMissingFileError(e)) << e.what();
      EXPECT_NE(std::string(e.what()).find("fifo"), std::string::npos) << e.what();
    }
  }
  std::filesystem::create_symlink(FDir.Path() + "plain", FDir.Path() + "link");
  EXPECT_THROW(OpenExistingFile(FDir.Path() + "link", false), std::system_error);
#endif
}

TEST_F(FileTest, MappedBytesAreTheFilesAndItsSpaceIsReserved) {
  const std::string path = FDir.Path() + "mapped";
  TFile file = CreateNewFile(path);
  TFileMapping mapping(file.Get(), 1 << 16, path);
  EXPECT_EQ(FileSize(file.Get(), path), 1 << 16);
  std::memcpy(mapping.Data(), "first", 5);
  mapping.Resize(1 << 20, path);
  EXPECT_EQ(FileSize(file.Get(), path), 1 << 20);
  std::memcpy(mapping.Data() + (1 << 20) - 4, "last", 4);
  char buffer[6] = {};
  EXPECT_EQ(ReadFileAt(file.Get(), 0, buffer, 5, path), 5u);
  EXPECT_STREQ(buffer, "first");
  EXPECT_EQ(ReadFileAt(file.Get(), (1 << 20) - 4, buffer, 4, path), 4u);
  EXPECT_EQ(std::string(buffer, 4), "last");
#ifndef _WIN32
  // Blocks of its own for every byte: a later copy into the mapping cannot meet a full disk.
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_GE(static_cast<int64_t>(st.st_blocks) * 512, int64_t{1} << 20);
#endif
  // A longer file is not cut by a shorter mapping.
  TFileMapping shorter(file.Get(), 4096, path);
  EXPECT_EQ(FileSize(file.Get(), path), 1 << 20);
  EXPECT_EQ(std::string(shorter.Data(), 5), "first");
}

}  // namespace
}  // namespace norvale
