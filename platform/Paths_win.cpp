// The executable's path from GetModuleFileNameW and the data folder from the environment
// (Windows), both as UTF-8, as the program keeps every path.
#include <windows.h>

#include <algorithm>

#include "platform/Exception.h"
#include "platform/Paths.h"
#include "platform/SystemError.h"
#include "platform/WidePath.h"

namespace norvale {

namespace {

// Calls Get(buffer, size) with more room until what it gives fits; Get returns the length
// written, 0 for a failure, or (as the ...W calls here do when the room is short) at least the
// room given.
template <typename TGet>
std::wstring GrowingCall(TGet Get) {
  std::wstring text(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = Get(text.data(), static_cast<DWORD>(text.size()));
    if (n == 0) return std::wstring();
    if (n < text.size()) {
      text.resize(n);
      return text;
    }
    text.resize(std::max<size_t>(text.size() * 2, n + 1));
  }
}

}  // namespace

std::string ExecutablePath() {
  const std::wstring path = GrowingCall(
      [](wchar_t* Buffer, DWORD Size) { return ::GetModuleFileNameW(nullptr, Buffer, Size); });
  if (path.empty()) ThrowLastSystemError("GetModuleFileNameW");
  return NarrowPath(path);
}

std::string ExecutableDirectory() {
  const std::string path = ExecutablePath();
  return path.substr(0, path.find_last_of("\\/") + 1);
}

std::string DataDirectory() {
  const std::wstring name = WidePath(kHomeVariable);
  const std::wstring home = GrowingCall([&](wchar_t* Buffer, DWORD Size) {
    return ::GetEnvironmentVariableW(name.c_str(), Buffer, Size);
  });
  if (home.empty()) return ExecutableDirectory();
  // Absolute, so that every process that names the folder works on the same files (and the
  // same named mutexes, which are named after the paths) whatever its working directory.
  const std::string path = NarrowPath(GrowingCall([&](wchar_t* Buffer, DWORD Size) {
    return ::GetFullPathNameW(home.c_str(), Size, Buffer, nullptr);
  }));
  if (path.empty() || !IsDirectory(path)) {
    throw Exception(std::string(kHomeVariable) + " names no folder: " + NarrowPath(home));
  }
  return IsPathDelimiter(path.back()) ? path : path + kPathDelim;
}

}  // namespace norvale
