// Executable path from /proc/self/exe.
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/Paths.h"

namespace norvale {

std::string ExecutablePath() {
  std::string path(4096, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) throw std::system_error(errno, std::generic_category(), "/proc/self/exe");
    if (static_cast<size_t>(n) < path.size()) {
      path.resize(static_cast<size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::string ExecutableDirectory() {
  const std::string path = ExecutablePath();
  return path.substr(0, path.rfind(kPathDelim) + 1);
}

}  // namespace norvale
