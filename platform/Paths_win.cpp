// Executable path from GetModuleFileNameA (Windows), in the program's code page like every
// other path it hands to the system.
#include <windows.h>

#include "platform/Exception.h"
#include "platform/Paths.h"
#include "platform/SystemError.h"

namespace norvale {

std::string ExecutablePath() {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) ThrowLastSystemError("GetModuleFileNameA");
    // A result that fills the buffer may have been cut short: try again with more room.
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::string ExecutableDirectory() {
  const std::string path = ExecutablePath();
  return path.substr(0, path.find_last_of("\\/") + 1);
}

std::string DataDirectory() {
  std::string home(MAX_PATH, '\0');
  DWORD n = ::GetEnvironmentVariableA(kHomeVariable, home.data(), static_cast<DWORD>(home.size()));
  if (n >= home.size()) {
    home.resize(n);
    n = ::GetEnvironmentVariableA(kHomeVariable, home.data(), static_cast<DWORD>(home.size()));
  }
  if (n == 0 || n >= home.size()) return ExecutableDirectory();
  home.resize(n);
  // Absolute, so that every process that names the folder works on the same files (and the
  // same named mutexes, which are named after the paths) whatever its working directory.
  std::string path(MAX_PATH, '\0');
  DWORD length =
      ::GetFullPathNameA(home.c_str(), static_cast<DWORD>(path.size()), path.data(), nullptr);
  if (length >= path.size()) {
    path.resize(length);
    length =
        ::GetFullPathNameA(home.c_str(), static_cast<DWORD>(path.size()), path.data(), nullptr);
  }
  if (length == 0 || length >= path.size()) {
    throw Exception(std::string(kHomeVariable) + " names no folder: " + home);
  }
  path.resize(length);
  if (!IsDirectory(path)) throw Exception(std::string(kHomeVariable) + " names no folder: " + home);
  if (!IsPathDelimiter(path.back())) path += kPathDelim;
  return path;
}

}  // namespace norvale
