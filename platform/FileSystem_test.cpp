#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/Paths.h"
#include "platform/TempDir.h"

namespace norvale {
namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

TEST(FileSystem, PlainFileNames) {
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
  EXPECT_FALSE(MakeDirectory(dir.Path() + "missing" + kPathDelim + "child"));  // one level only
}

// One file however its path is spelled; two files with the same bytes are two.
TEST(FileSystem, SameFile) {
  TTempDir dir("norvale-fs");
  dir.Write("a.db", "x");
  dir.Write("b.db", "x");
  ASSERT_TRUE(MakeDirectory(dir.Path() + "sub"));
  const std::string a = dir.Path() + "a.db";
  EXPECT_TRUE(SameFile(a, a));
  EXPECT_TRUE(SameFile(a, dir.Path() + "sub" + kPathDelim + ".." + kPathDelim + "." + kPathDelim +
                              "a.db"));
  EXPECT_FALSE(SameFile(a, dir.Path() + "b.db"));
  EXPECT_FALSE(SameFile(a, dir.Path() + "missing.db"));
  EXPECT_FALSE(SameFile(dir.Path() + "missing.db", dir.Path() + "missing.db"));
}

TEST(Paths, ExecutableAndItsDirectory) {
  const std::string path = ExecutablePath();
  const std::string directory = ExecutableDirectory();
  ASSERT_FALSE(directory.empty());
  EXPECT_TRUE(IsPathDelimiter(directory.back()));
  EXPECT_TRUE(IsDirectory(directory));
  EXPECT_TRUE(IsRegularFile(path));
  EXPECT_EQ(path.compare(0, directory.size(), directory), 0);
  EXPECT_NE(path.find("platform_test"), std::string::npos);
}

}  // namespace
}  // namespace norvale
