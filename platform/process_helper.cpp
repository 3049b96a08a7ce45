// A second program for the tests of child processes: it shows what it was started with and
// ends as it is told.
//   process_helper echo <arguments...>   prints each argument as "[argument]", then "end"
//   process_helper env <name>            prints "[value]" of the variable, or "unset"
//   process_helper exit <status>         ends with that status
//   process_helper wait                  says "waiting" and waits to be killed
//   process_helper lock <name>           takes the named lock, says "locked" (or "refused")
//                                        and holds it until it is killed
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "platform/NamedLock.h"
#include "platform/Process.h"

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "echo") {
    // As UTF-8, also where the C runtime's argv cannot hold a letter.
    const std::vector<std::string> arguments = norvale::ProgramArguments(argc, argv);
    for (size_t i = 1; i < arguments.size(); ++i) std::printf("[%s]\n", arguments[i].c_str());
    std::printf("end\n");
    return 0;
  }
  if (mode == "env" && argc == 3) {
    const char* value = std::getenv(argv[2]);
    if (value == nullptr) {
      std::printf("unset\n");
    } else {
      std::printf("[%s]\n", value);
    }
    return 0;
  }
  if (mode == "exit" && argc == 3) return std::atoi(argv[2]);
  if (mode == "wait" || (mode == "lock" && argc == 3)) {
    if (mode == "lock") {
      static norvale::TNamedLock lock(argv[2]);  // held, not freed, until the process is killed
      std::printf("%s\n",
                  lock.Lock(norvale::kInfinite) == norvale::lrLocked ? "locked" : "refused");
    } else {
      std::printf("waiting\n");
    }
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  std::fputs(
      "usage: process_helper echo <arguments...> | env <name> | exit <status> | wait | lock "
      "<name>\n",
      stderr);
  return 64;
}
