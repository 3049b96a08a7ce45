#include "platform/Process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/Paths.h"
#include "testing/TempDir.h"

namespace norvale {
namespace {

constexpr std::chrono::minutes kPatience(2);  // only reached when something is broken

TEST(ChildProcess, ArgumentsReachTheChildAsGiven) {
  // What a command line has to quote and escape: blanks, quotes, backslashes before quotes and
  // at the end of a quoted argument, empty arguments.
  const std::vector<std::string> arguments = {
      "plain", "two words", "", "tab\there", "quote\"inside", "\"", "trailing\\", "with space\\",
      "a\\\\\"b", "\\\\", "C:\\dir\\x.log", "-x=1", "'single'", "100%", "a&b|c<d>e^f",
      // Folder names in and outside the ANSI code page.
      std::string("C:\\") + kDesktopFolderName + "\\" + kAccentedFolderName, kForeignFolderName};
  std::vector<std::string> command = {"echo"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  TChildProcess child(ExecutableDirectory() + "process_helper", command);
  for (const std::string& expected : arguments) {
    EXPECT_EQ(child.ReadLine(kPatience), "[" + expected + "]");
  }
  EXPECT_EQ(child.ReadLine(kPatience), "end");
  EXPECT_EQ(child.ReadLine(kPatience), std::nullopt);  // its output closed
  EXPECT_EQ(child.Wait(kPatience), 0);
}

TEST(ChildProcess, EnvironmentIsTheCallersWithTheGivenEntries) {
  const char* path = std::getenv("PATH");
  ASSERT_NE(path, nullptr);
  struct TCase {
    std::string Name;
    std::vector<std::string> Extra;
    std::string Shown;
  } cases[] = {
      {"PATH", {}, "[" + std::string(path) + "]"},                // inherited
      {"NORVALE_TEST_NEW", {"NORVALE_TEST_NEW=a=b"}, "[a=b]"},    // added
      {"PATH", {"PATH=replaced"}, "[replaced]"},                  // replaced
      {"NORVALE_TEST_UNSET", {"NORVALE_TEST_OTHER=1"}, "unset"},  // not made up
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TChildProcess child(ExecutableDirectory() + "process_helper", {"env", c.Name}, c.Extra);
    EXPECT_EQ(child.ReadLine(kPatience), c.Shown);
    EXPECT_EQ(child.Wait(kPatience), 0);
  }
}

TEST(ChildProcess, ExitStatusWaitingAndKilling) {
  {
    TChildProcess child(ExecutableDirectory() + "process_helper", {"exit", "7"});
    EXPECT_EQ(child.Wait(kPatience), 7);
    EXPECT_EQ(child.Wait(kPatience), 7);  // asked again: the same
  }
  TChildProcess child(ExecutableDirectory() + "process_helper", {"wait"});
  EXPECT_EQ(child.ReadLine(kPatience), "waiting");
  EXPECT_EQ(child.ReadLine(std::chrono::milliseconds(20)), std::nullopt);  // prints no more
  EXPECT_EQ(child.Wait(std::chrono::milliseconds(20)), std::nullopt);      // still runs
  child.Kill();
  std::optional<int> status = child.Wait(kPatience);
  ASSERT_TRUE(status.has_value());
  EXPECT_LT(*status, 0);
}

TEST(ChildProcess, AProgramThatCannotBeStartedThrows) {
  EXPECT_THROW(TChildProcess(ExecutableDirectory() + "no_such_program", {}), std::system_error);
}

}  // namespace
}  // namespace norvale
