// Append-only shared files over descriptors (POSIX). Descriptors 0, 1 and 2 are never handed
// out: 0 means "none" to the callers, and a log written on a standard stream would be lost.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/File.h"
#include "platform/SystemError.h"

namespace norvale {

THandle OpenAppendFile(const std::string& Path, bool WriteThrough) {
  const int flags =
      O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | (WriteThrough ? O_DSYNC : 0);
  int fd;
  do {
    fd = ::open(Path.c_str(), flags, 0664);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) ThrowLastSystemError(Path);
  if (fd <= STDERR_FILENO) {
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    ::close(fd);
    if (moved < 0) throw SystemError(error, Path);
    fd = moved;
  }
  return fd;
}

void CloseFile(THandle Handle) noexcept {
  if (Handle != 0) ::close(static_cast<int>(Handle));
}

void AppendToFile(THandle Handle, std::string_view Bytes, const std::string& Context) {
  const int fd = static_cast<int>(Handle);
  while (!Bytes.empty()) {
    const ssize_t n = ::write(fd, Bytes.data(), Bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowLastSystemError(Context);
    if (n == 0) throw SystemError(EIO, Context);
    Bytes.remove_prefix(static_cast<size_t>(n));
  }
}

int64_t FileSize(THandle Handle, const std::string& Context) {
  struct stat st;
  if (::fstat(static_cast<int>(Handle), &st) != 0) ThrowLastSystemError(Context);
  return st.st_size;
}

size_t ReadFileAt(THandle Handle, int64_t Offset, char* Buffer, size_t Size,
                  const std::string& Context) {
  for (;;) {
    const ssize_t n = ::pread(static_cast<int>(Handle), Buffer, Size, Offset);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) ThrowLastSystemError(Context);
  }
}

void TruncateFile(THandle Handle, int64_t Size, const std::string& Context) {
  while (::ftruncate(static_cast<int>(Handle), Size) != 0) {
    if (errno != EINTR) ThrowLastSystemError(Context);
  }
}

bool TryLockFile(THandle Handle) {
  // flock belongs to the open file description: another open of the file, in this process or
  // another, conflicts with it, and it goes when the last descriptor of the description closes.
  for (;;) {
    if (::flock(static_cast<int>(Handle), LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool IsFileAtPath(THandle Handle, const std::string& Path) {
  struct stat open, named;
  if (::fstat(static_cast<int>(Handle), &open) != 0 || open.st_nlink == 0) return false;
  if (::lstat(Path.c_str(), &named) != 0) return false;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

std::string FileIdentityPath(const std::string& Path) {
  const size_t slash = Path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string(".") : Path.substr(0, slash == 0 ? 1 : slash);
  const std::string name = slash == std::string::npos ? Path : Path.substr(slash + 1);
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(folder.c_str(), nullptr), &std::free);
  if (!real) ThrowLastSystemError(Path);
  std::string identity = real.get();
  if (identity != "/") identity += '/';
  return identity + name;
}

void MarkFileInUse(THandle Handle) {
  while (::flock(static_cast<int>(Handle), LOCK_SH) != 0 && errno == EINTR) {
  }
}

}  // namespace norvale
