// Child processes, as the tests and the crash harnesses use them: start a program with its
// arguments and extra environment, read the lines it prints, wait for it with a time limit,
// and kill it at a moment of the caller's choosing, as a power cut or a task manager would.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace norvale {

// The calling process's id.
uint32_t CurrentProcessId();

// The program's own arguments (argv[1] on) as UTF-8, as the program keeps every path. On Windows
// they are read from the command line as the system keeps it (UTF-16): the C runtime's argv
// holds them in the ANSI code page, which has no letters for a folder such as "Łódź".
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Not thread-safe: one thread uses a child object.
class TChildProcess {
 public:
  // Starts Program with Arguments (not counting the program itself) and the caller's
  // environment plus Environment ("NAME=value" each). Its standard output comes through a pipe
  // to ReadLine; its standard error stays the caller's. Raises std::system_error.
  TChildProcess(const std::string& Program, const std::vector<std::string>& Arguments,
                const std::vector<std::string>& Environment = {});
  // Kills the child if it still runs, and waits for it.
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // The next line the child prints (without its line break), or nothing when it prints none
  // within Timeout or closes its output.
  std::optional<std::string> ReadLine(std::chrono::milliseconds Timeout);

  // Waits for the child to end; its exit status, or nothing when it still runs after Timeout.
  // A child ended by a signal or killed gives a negative status.
  std::optional<int> Wait(std::chrono::milliseconds Timeout);

  // Ends the child at once, without letting it clean up (SIGKILL, TerminateProcess).
  void Kill();

  struct TImpl;

 private:
  TImpl* FImpl;
};

}  // namespace norvale
