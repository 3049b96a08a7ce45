// Executable path from /proc/self/exe; the data folder from the environment.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "platform/Exception.h"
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

std::string DataDirectory() {
  const char* home = std::getenv(kHomeVariable);
  if (home == nullptr || *home == '\0') return ExecutableDirectory();
  // Absolute, so that every process that names the folder works on the same files whatever its
  // working directory.
  const std::unique_ptr<char, decltype(&std::free)> path(::realpath(home, nullptr), &std::free);
  if (!path || !IsDirectory(path.get())) {
    throw Exception(std::string(kHomeVariable) + " names no folder: " + home);
  }
  std::string directory = path.get();
  if (directory.back() != kPathDelim) directory += kPathDelim;
  return directory;
}

}  // namespace norvale
