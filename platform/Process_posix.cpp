// Child processes over posix_spawn, a pipe and waitpid (POSIX).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/Process.h"
#include "platform/SystemError.h"
#include "platform/Text.h"

extern char** environ;

namespace norvale {

uint32_t CurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  // std::min(argc, 1) skips the program's own name but keeps the range valid when argc is 0: argc
  // 3 yields argv[1] and argv[2], argc 0 yields an empty vector.
  return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

struct TChildProcess::TImpl {
  pid_t FPid = -1;
  int FOutput = -1;
  std::string FBuffered;  // read past the last line handed out
  // Set once the child has been reaped; Wait then returns it unchanged, and Kill and the
  // destructor skip a pid that no longer belongs to the child.
  std::optional<int> FStatus;
};

TChildProcess::TChildProcess(const std::string& Program, const std::vector<std::string>& Arguments,
                             const std::vector<std::string>& Environment)
    : FImpl(new TImpl) {
  std::vector<std::string> args{Program};
  args.insert(args.end(), Arguments.begin(), Arguments.end());
  std::vector<char*> argv;
  // argv points into args' own buffers, so args must outlive the posix_spawn call below.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env(Environment);
  // The given entries go ahead of the inherited ones; no inherited entry is removed.
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipeFds[2];
  // Close-on-exec keeps both ends out of any other exec'd program; the dup2 below gives the child
  // a copy on STDOUT_FILENO without that flag.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    // The constructor has not finished, so the destructor will not run and FImpl must be freed
    // here.
    delete FImpl;
    ThrowLastSystemError("Cannot make a pipe for " + Program);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  // posix_spawn returns its error number instead of setting errno, hence SystemError(error, ...)
  // rather than ThrowLastSystemError.
  const int error =
      ::posix_spawn(&FImpl->FPid, Program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (error != 0) {
    ::close(pipeFds[0]);
    delete FImpl;
    throw SystemError(error, "Cannot start " + Program);
  }
  FImpl->FOutput = pipeFds[0];
}

TChildProcess::~TChildProcess() {
  if (!FImpl->FStatus) {
    Kill();
    // A negative timeout blocks until the child is reaped, so it is not left unreaped.
    Wait(std::chrono::milliseconds(-1));
  }
  if (FImpl->FOutput >= 0) ::close(FImpl->FOutput);
  delete FImpl;
}

std::optional<std::string> TChildProcess::ReadLine(std::chrono::milliseconds Timeout) {
  const auto deadline = std::chrono::steady_clock::now() + Timeout;
  for (;;) {
    if (std::optional<std::string> line = TakeLine(FImpl->FBuffered)) return line;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A zero or spent timeout still hands out a line already buffered; with 20 ms given and 15 ms
    // gone, poll waits 5 ms.
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{FImpl->FOutput, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    // An interrupted poll retries with the time left recomputed.
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t n = ::read(FImpl->FOutput, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;  // the child closed its output
    FImpl->FBuffered.append(chunk, static_cast<size_t>(n));
  }
}

std::optional<int> TChildProcess::Wait(std::chrono::milliseconds Timeout) {
  if (FImpl->FStatus) return FImpl->FStatus;
  const bool forever = Timeout.count() < 0;
  const auto deadline = std::chrono::steady_clock::now() + Timeout;
  for (;;) {
    int status = 0;
    // With a timeout, waitpid is polled with WNOHANG every 5 ms until the deadline.
    const pid_t done = ::waitpid(FImpl->FPid, &status, forever ? 0 : WNOHANG);
    if (done == FImpl->FPid) {
      // Exit code 7 gives 7; a child ended by SIGKILL (9) gives -9.
      FImpl->FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      return FImpl->FStatus;
    }
    // done is 0 while the child runs; any other failure records -1, so later calls return it too.
    if (done < 0 && errno != EINTR) {
      FImpl->FStatus = -1;
      return FImpl->FStatus;
    }
    if (!forever && std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    if (!forever) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void TChildProcess::Kill() {
  if (!FImpl->FStatus) ::kill(FImpl->FPid, SIGKILL);
}

}  // namespace norvale
