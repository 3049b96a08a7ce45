// Executable path from GetModuleFileNameA (Windows), in the program's code page like every
// other path it hands to the system.
#include <windows.h>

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

}  // namespace norvale
