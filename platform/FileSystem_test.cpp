/*
 * Tests the platform file-system functions against real files, each test working inside its own
 * scratch folder from TTempDir. Results that differ by platform are written against kWindows, so
 * one table or assertion covers both builds. Paths are made by appending names straight onto
 * dir.Path(), which relies on it ending in a delimiter. Operating-system failures are expected as
 * std::system_error, while MakeDirectoryPath on an empty name is expected to raise the project's
 * Exception with a fixed message.
 */
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "platform/Exception.h"
#include "platform/Paths.h"
#include "testing/TempDir.h"

namespace norvale {
namespace {

#ifdef _WIN32
// The cases that depend on the platform compare against kWindows or its negation, so no case needs
// its own preprocessor branch.
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

TEST(FileSystem, PlainFileNames) {
  // Each row pairs a candidate name with whether IsPlainFileName must accept it on the platform
  // being built.
  struct TCase {
    std::string Name;
    bool Plain;
  } cases[] = {
      {"NORVALE.IMPOSTOS_PRODUTOS.log", true},
      {"a", true},
      {"NORVALE.CON.log", true},  // a device name counts only before the first dot
      {"CONSOLE.log", true},
      {"caf\xE9.log", true},  // Latin-1
      {std::string(255, 'x'), true},
      {"", false},
      {".", false},
      {"..", false},
      {std::string(256, 'x'), false},
      {"a/b", false},
      {std::string("a\0b", 3), false},
      // What Windows refuses or reads otherwise; plain elsewhere.
      {"a\\b", !kWindows},
      {"c:x", !kWindows},
      {"what?", !kWindows},
      {"a*b", !kWindows},
      {"a<b>c", !kWindows},
      {"\"quoted\"", !kWindows},
      {"a|b", !kWindows},
      {"tab\there", !kWindows},
      {"ends.", !kWindows},
      {"ends ", !kWindows},
      {"CON", !kWindows},
      {"nul.log", !kWindows},
      {"Com1", !kWindows},
      {"LPT9.txt", !kWindows},
      {"aux .log", !kWindows},
      {"COM\xB9", !kWindows},
  };
  // The name is streamed into the failure message so that a failing row can be told apart from the
  // others.
  for (const TCase& c : cases) EXPECT_EQ(IsPlainFileName(c.Name), c.Plain) << c.Name;
}

TEST(FileSystem, PathDelimiters) {
  EXPECT_TRUE(IsPathDelimiter('/'));  // Windows takes it too
  EXPECT_TRUE(IsPathDelimiter(kPathDelim));
  EXPECT_EQ(IsPathDelimiter('\\'), kWindows);
  EXPECT_FALSE(IsPathDelimiter(':'));
  EXPECT_FALSE(IsPathDelimiter('.'));
}

TEST(FileSystem, DirectoriesAndFiles) {
  TTempDir dir("norvale-fs");
  // The name is appended with no delimiter, so this relies on dir.Path() ending in one.
  const std::string folder = dir.Path() + "made";
  dir.Write("file", "x");
  EXPECT_TRUE(IsDirectory(dir.Path()));
  EXPECT_FALSE(IsRegularFile(dir.Path()));
  EXPECT_TRUE(IsRegularFile(dir.Path() + "file"));
  EXPECT_FALSE(IsDirectory(dir.Path() + "file"));
  EXPECT_FALSE(IsDirectory(folder));
  EXPECT_FALSE(IsRegularFile(folder));

  EXPECT_TRUE(MakeDirectory(folder));
  EXPECT_TRUE(IsDirectory(folder));
  EXPECT_FALSE(MakeDirectory(folder));  // exists already
  EXPECT_FALSE(MakeDirectory(dir.Path() + "file"));
  // Only one level is made: a missing parent makes MakeDirectory return false rather than create
  // both.
  EXPECT_FALSE(MakeDirectory(dir.Path() + "missing" + kPathDelim + "child"));  // one level only
}

TEST(FileSystem, MakeDirectoryPath) {
  TTempDir dir("norvale-fs");
  dir.Write("plain", "x");
  EXPECT_FALSE(IsDirectory(dir.Path() + "plain"));
  EXPECT_FALSE(IsDirectory(dir.Path() + "missing"));

  MakeDirectoryPath(dir.Path());  // exists: nothing happens
  MakeDirectoryPath("/");         // too short to make: stops at once
  const std::string deep = dir.Path() + "a" + kPathDelim + "b" + kPathDelim + "c";
  // Every missing level of deep is created, three here.
  MakeDirectoryPath(deep);
  EXPECT_TRUE(IsDirectory(deep));
  try {
    MakeDirectoryPath("");
    ADD_FAILURE() << "an empty directory name was accepted";
  } catch (const Exception& e) {
    // The message is compared byte for byte, so it must match the exact bytes of the text that is
    // thrown.
    EXPECT_STREQ(e.what(), "Erro criando diret\xF3rio");
  }
}

// Listing, reading, writing, renaming and removing, with names in Latin-1, in UTF-8 and outside
// every single-byte code page: paths are bytes on POSIX and UTF-8 on Windows.
TEST(FileSystem, ListReadRenameRemove) {
  TTempDir dir("norvale-fs");
  const std::string folder = dir.Path() +
                             "\xC3\x81rea de Trabalho \xC5\x81\xC3\xB3"
                             "d\xC5\xBA";
  MakeDirectoryPath(folder);
  ASSERT_TRUE(IsDirectory(folder));
  const std::string file = folder + kPathDelim + "S\xC3\xA3o Paulo.log";
  // The content holds a NUL and a CR LF, so C-string handling or newline translation would change
  // it; the length 6 is passed explicitly because the literal would otherwise end at the NUL.
  WriteWholeFile(file, std::string("ab\0c\r\n", 6));
  EXPECT_EQ(ReadWholeFile(file), std::string("ab\0c\r\n", 6));
  EXPECT_EQ(ReadFileRange(file, 1, 3), std::string("b\0c", 3));
  // Only the bytes that exist come back: offset 3 of a 6-byte file with size 100 yields the last
  // 3, and offset 9 yields an empty string rather than an error.
  EXPECT_EQ(ReadFileRange(file, 3, 100), "c\r\n");
  EXPECT_EQ(ReadFileRange(file, 9, 4), "");
  EXPECT_EQ(FileSizeOf(file), 6);
  MakeDirectory(folder + kPathDelim + "day");

  std::vector<TDirEntry> entries = ListDirectory(folder);
  // The listing order is not relied on, so entries are sorted by bytes; 'S' (0x53) sorts before
  // 'd' (0x64).
  std::sort(entries.begin(), entries.end(),
            [](const TDirEntry& A, const TDirEntry& B) { return A.Name < B.Name; });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Name, "S\xC3\xA3o Paulo.log");
  EXPECT_EQ(entries[0].Kind, deFile);
  EXPECT_EQ(entries[0].Size, 6);
  EXPECT_EQ(entries[1].Name, "day");
  EXPECT_EQ(entries[1].Kind, deDirectory);

  const std::string moved = folder + kPathDelim + "moved.log";
  WriteWholeFile(moved, "old");
  RenameFile(file, moved);  // replaces the file of that name
  EXPECT_FALSE(IsRegularFile(file));
  EXPECT_EQ(ReadWholeFile(moved), std::string("ab\0c\r\n", 6));
  // Identity is compared rather than text, so a path running through "." names the same file.
  EXPECT_TRUE(IsSameFile(moved, folder + kPathDelim + "." + kPathDelim + "moved.log"));
  EXPECT_FALSE(IsSameFile(moved, folder));
  // A missing path makes IsSameFile return false, even against itself, rather than throw.
  EXPECT_FALSE(IsSameFile(file, file));  // gone

  const std::string copy = folder + kPathDelim + "c\xC3\xB3pia.log";
  WriteWholeFile(copy, "old and longer");
  CopyWholeFile(moved, copy);  // replaces the file of that name
  EXPECT_EQ(ReadWholeFile(copy), std::string("ab\0c\r\n", 6));
  EXPECT_THROW(CopyWholeFile(folder + kPathDelim + "none", copy), std::system_error);
  RemoveFile(copy);

  RemoveFile(moved);
  EXPECT_FALSE(IsRegularFile(moved));
  EXPECT_THROW(RemoveFile(moved), std::system_error);
  EXPECT_THROW(ReadWholeFile(moved), std::system_error);
  EXPECT_THROW(ListDirectory(moved), std::system_error);
  EXPECT_THROW(ReadWholeFile(folder), std::system_error);  // a folder is no regular file

  // The folder goes together with the file and the subfolder still inside it.
  RemoveTree(dir.Path() +
             "\xC3\x81rea de Trabalho \xC5\x81\xC3\xB3"
             "d\xC5\xBA");
  EXPECT_FALSE(IsDirectory(folder));
  RemoveTree(folder);  // gone already: no error
}

TEST(FileSystem, AbsolutePaths) {
  EXPECT_TRUE(IsAbsolutePath(TempDirectory()));
  EXPECT_FALSE(IsAbsolutePath("data.db"));
  EXPECT_FALSE(IsAbsolutePath(""));
  // Drive-letter and UNC forms count as absolute only on Windows.
  EXPECT_EQ(IsAbsolutePath("C:\\x.db"), kWindows);
  EXPECT_EQ(IsAbsolutePath("\\\\server\\share\\x.db"), kWindows);
  // The temporary directory ends in a delimiter, so names can be appended to it directly.
  EXPECT_TRUE(IsPathDelimiter(TempDirectory().back()));
}

#ifndef _WIN32
// A FIFO with no writer would block an ordinary open for reading; the listing must report it as
// deOther, and ReadWholeFile must throw instead of waiting.
TEST(FileSystem, PipesAreNeitherListedAsFilesNorWaitedOn) {
  TTempDir dir("norvale-fs");
  const std::string fifo = dir.Path() + "x.jnl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<TDirEntry> entries = ListDirectory(dir.Path());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Kind, deOther);
  EXPECT_THROW(ReadWholeFile(fifo), std::system_error);
}
#endif

TEST(Paths, ExecutableAndItsDirectory) {
  const std::string path = ExecutablePath();
  const std::string directory = ExecutableDirectory();
  ASSERT_FALSE(directory.empty());
  EXPECT_TRUE(IsPathDelimiter(directory.back()));
  EXPECT_TRUE(IsDirectory(directory));
  EXPECT_TRUE(IsRegularFile(path));
  // The directory must be a prefix of the executable's path.
  EXPECT_EQ(path.compare(0, directory.size(), directory), 0);
  // This relies on the test binary's name containing platform_test.
  EXPECT_NE(path.find("platform_test"), std::string::npos);
}

}  // namespace
}  // namespace norvale
