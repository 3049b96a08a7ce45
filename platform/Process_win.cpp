// Child processes over CreateProcessW, an anonymous pipe and a process handle (Windows); the
// program's own arguments from the command line as the system keeps it. Programs, arguments and
// environment entries are UTF-8 in the program and UTF-16 for the system.
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <mutex>
#include <thread>

#include "platform/Process.h"
#include "platform/SystemError.h"
#include "platform/Text.h"
#include "platform/WidePath.h"

namespace norvale {
namespace {

// The status a child killed through Kill reports: -9, as a child killed by SIGKILL on POSIX.
// Exit codes of crashed programs (0xC0000005 and the like) come out negative too.
constexpr UINT kKilledStatus = static_cast<UINT>(-9);

// One argument as the C runtime of the child splits its command line back: quoted when it is
// empty or holds a blank or a quote; backslashes are doubled where they stand before a quote.
void AppendQuoted(std::string& Line, const std::string& Argument) {
  if (!Argument.empty() && Argument.find_first_of(" \t\n\v\"") == std::string::npos) {
    Line += Argument;
    return;
  }
  Line += '"';
  size_t backslashes = 0;
  for (char c : Argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') backslashes = backslashes * 2 + 1;
    Line.append(backslashes, '\\');
    backslashes = 0;
    Line += c;
  }
  Line.append(backslashes * 2, '\\');  // they stand before the closing quote
  Line += '"';
}

// The caller's environment with Extra's entries added or replacing those of the same name
// (names compare without regard to case), as the block CreateProcessW takes: sorted,
// each entry ended by a NUL, the whole by another.
std::wstring EnvironmentBlock(const std::vector<std::string>& Extra) {
  struct TNoCase {
    bool operator()(const std::wstring& A, const std::wstring& B) const {
      return std::lexicographical_compare(
          A.begin(), A.end(), B.begin(), B.end(),
          [](wchar_t a, wchar_t b) { return std::towupper(a) < std::towupper(b); });
    }
  };
  std::map<std::wstring, std::wstring, TNoCase> entries;
  auto add = [&](const std::wstring& Entry) {
    // Entries such as "=C:=C:\dir" (the current folder of a drive) start with their "=".
    const size_t equals = Entry.find(L'=', 1);
    entries[Entry.substr(0, equals)] = Entry;
  };
  if (wchar_t* inherited = ::GetEnvironmentStringsW()) {
    for (const wchar_t* e = inherited; *e != L'\0'; e += std::wcslen(e) + 1) add(e);
    ::FreeEnvironmentStringsW(inherited);
  }
  for (const std::string& e : Extra) add(WidePath(e));
  std::wstring block;
  for (const auto& [name, entry] : entries) block.append(entry).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// Only one child is started at a time in this process: the write end of its output pipe is
// inheritable for that moment, and another child started meanwhile would inherit it too and
// keep the pipe open after the first child ends.
std::mutex gStartMutex;

}  // namespace

uint32_t CurrentProcessId() { return static_cast<uint32_t>(::GetCurrentProcessId()); }

std::vector<std::string> ProgramArguments(int /*argc*/, char** /*argv*/) {
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (words == nullptr) ThrowLastSystemError("CommandLineToArgvW");
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(NarrowPath(words[i]));
  ::LocalFree(words);
  return arguments;
}

struct TChildProcess::TImpl {
  HANDLE FProcess = nullptr;
  HANDLE FOutput = nullptr;
  std::string FBuffered;  // read past the last line handed out
  std::optional<int> FStatus;
};

TChildProcess::TChildProcess(const std::string& Program, const std::vector<std::string>& Arguments,
                             const std::vector<std::string>& Environment)
    : FImpl(new TImpl) {
  // As on a command line, a program named without an extension is its ".exe".
  std::string program = Program;
  const size_t base = program.find_last_of("\\/");
  if (program.find('.', base == std::string::npos ? 0 : base + 1) == std::string::npos) {
    program += ".exe";
  }
  std::string commandLine;
  AppendQuoted(commandLine, program);
  for (const std::string& a : Arguments) {
    commandLine += ' ';
    AppendQuoted(commandLine, a);
  }
  std::wstring environment = EnvironmentBlock(Environment);
  std::wstring wideCommandLine = WidePath(commandLine);

  std::lock_guard<std::mutex> starting(gStartMutex);
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &inherited, 0)) {
    delete FImpl;
    ThrowLastSystemError("Cannot make a pipe for " + Program);
  }
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);  // the parent's end stays here
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  // The program is named on its own, so the command line's first word is never searched for.
  const BOOL ok =
      ::CreateProcessW(WidePath(program).c_str(), wideCommandLine.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup, &started);
  const DWORD error = ::GetLastError();
  ::CloseHandle(writeEnd);  // the child's copy is the only writer left
  if (!ok) {
    ::CloseHandle(readEnd);
    delete FImpl;
    throw SystemError(static_cast<int>(error), "Cannot start " + program);
  }
  ::CloseHandle(started.hThread);
  FImpl->FProcess = started.hProcess;
  FImpl->FOutput = readEnd;
}

TChildProcess::~TChildProcess() {
  if (!FImpl->FStatus) {
    Kill();
    Wait(std::chrono::milliseconds(-1));
  }
  ::CloseHandle(FImpl->FOutput);
  ::CloseHandle(FImpl->FProcess);
  delete FImpl;
}

std::optional<std::string> TChildProcess::ReadLine(std::chrono::milliseconds Timeout) {
  const auto deadline = std::chrono::steady_clock::now() + Timeout;
  for (;;) {
    if (std::optional<std::string> line = TakeLine(FImpl->FBuffered)) return line;
    // An anonymous pipe cannot be waited on with a time-out: look whether bytes are there, and
    // read only what is there, so that the read never blocks.
    DWORD available = 0;
    if (!::PeekNamedPipe(FImpl->FOutput, nullptr, 0, nullptr, &available, nullptr)) {
      return std::nullopt;  // the child closed its output
    }
    if (available == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    char chunk[4096];
    DWORD n = 0;
    if (!::ReadFile(FImpl->FOutput, chunk, std::min<DWORD>(available, sizeof chunk), &n, nullptr) ||
        n == 0) {
      return std::nullopt;
    }
    FImpl->FBuffered.append(chunk, n);
  }
}

std::optional<int> TChildProcess::Wait(std::chrono::milliseconds Timeout) {
  if (FImpl->FStatus) return FImpl->FStatus;
  const DWORD wait = Timeout.count() < 0
                         ? INFINITE
                         : static_cast<DWORD>(std::min<int64_t>(Timeout.count(), INFINITE - 1));
  const DWORD result = ::WaitForSingleObject(FImpl->FProcess, wait);
  if (result == WAIT_TIMEOUT) return std::nullopt;
  DWORD code = 0;
  if (result != WAIT_OBJECT_0 || !::GetExitCodeProcess(FImpl->FProcess, &code)) {
    FImpl->FStatus = -1;
  } else {
    FImpl->FStatus = static_cast<int>(code);
  }
  return FImpl->FStatus;
}

void TChildProcess::Kill() {
  if (!FImpl->FStatus) ::TerminateProcess(FImpl->FProcess, kKilledStatus);
}

}  // namespace norvale
