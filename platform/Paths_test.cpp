// The data folder: beside the executable unless NORVALE_HOME names another, which must exist.
#include "platform/Paths.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/Exception.h"
#include "testing/TempDir.h"

namespace norvale {
namespace {

void SetHome(const std::optional<std::string>& Value) {
#ifdef _WIN32
  ::SetEnvironmentVariableA(kHomeVariable, Value ? Value->c_str() : nullptr);
#else
  if (Value) {
    ::setenv(kHomeVariable, Value->c_str(), 1);
  } else {
    ::unsetenv(kHomeVariable);
  }
#endif
}

// The folder's path as the working directory is changed to it.
void ChangeDirectory(const std::string& Path) {
#ifdef _WIN32
  ASSERT_TRUE(::SetCurrentDirectoryA(Path.c_str()));
#else
  ASSERT_EQ(::chdir(Path.c_str()), 0);
#endif
}

TEST(DataDirectory, ExecutableFolderUnlessHomeNamesAnother) {
  TTempDir dir("norvale-home");
  dir.Write("x", "");
  struct TCase {
    std::optional<std::string> Home;
    std::string Expected;  // empty: raises
  };
  const TCase cases[] = {
      {std::nullopt, ExecutableDirectory()},
      {"", ExecutableDirectory()},
      {dir.Path(), dir.Path()},
      {dir.Path().substr(0, dir.Path().size() - 1), dir.Path()},
      {dir.Path() + "x", ""},
      {dir.Path() + "missing", ""},
  };
  for (const TCase& c : cases) {
    SetHome(c.Home);
    if (c.Expected.empty()) {
      EXPECT_THROW(DataDirectory(), Exception) << *c.Home;
    } else {
      EXPECT_EQ(DataDirectory(), c.Expected) << c.Home.value_or("(unset)");
    }
  }
  // A relative name is taken from the working directory and made absolute: processes that
  // start elsewhere must find the same files.
  ChangeDirectory(dir.Path());
  SetHome(".");
  const std::string fromHere = DataDirectory();
  ChangeDirectory(ExecutableDirectory());
  SetHome(std::nullopt);
  EXPECT_EQ(fromHere, dir.Path());
}

}  // namespace
}  // namespace norvale
