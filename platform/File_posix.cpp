// Append-only shared files over descriptors (POSIX). Descriptors 0, 1 and 2 are never handed
// out: 0 means "none" to the callers, and a log written on a standard stream would be lost.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/File.h"
#include "platform/SystemError.h"

namespace norvale {
namespace {

// Opens Path with Flags; the descriptor is never one of the standard streams.
int Open(const std::string& Path, int Flags) {
  int fd;
  do {
    fd = ::open(Path.c_str(), Flags, 0664);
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

}  // namespace

TFile::~TFile() { CloseFile(FHandle); }

TFile& TFile::operator=(TFile&& Other) noexcept {
  if (this != &Other) {
    CloseFile(FHandle);
    FHandle = std::exchange(Other.FHandle, 0);
  }
  return *this;
}

THandle OpenAppendFile(const std::string& Path, bool WriteThrough) {
  return Open(Path,
              O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | (WriteThrough ? O_DSYNC : 0));
}

TFile CreateNewFile(const std::string& Path) {
  return TFile(Open(Path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC));
}

TFile OpenExistingFile(const std::string& Path, bool Write) {
  // O_NONBLOCK: opening a FIFO or a device must not wait for a peer; anything but a regular file
  // is closed again at once.
  TFile file(Open(Path, (Write ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (::fstat(static_cast<int>(file.Get()), &st) != 0) ThrowLastSystemError(Path);
  if (!S_ISREG(st.st_mode)) throw SystemError(ENODEV, Path);
  // Reads and writes of a regular file do not heed O_NONBLOCK, but the flag is dropped all the
  // same, so that the descriptor behaves as any other.
  const int flags = ::fcntl(static_cast<int>(file.Get()), F_GETFL);
  if (flags >= 0) (void)::fcntl(static_cast<int>(file.Get()), F_SETFL, flags & ~O_NONBLOCK);
  return file;
}

bool IsMissingFileError(const std::system_error& Error) {
  return Error.code() == std::errc::no_such_file_or_directory;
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

void WriteFileAt(THandle Handle, int64_t Offset, std::string_view Bytes,
                 const std::string& Context) {
  const int fd = static_cast<int>(Handle);
  while (!Bytes.empty()) {
    const ssize_t n = ::pwrite(fd, Bytes.data(), Bytes.size(), static_cast<off_t>(Offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowLastSystemError(Context);
    if (n == 0) throw SystemError(EIO, Context);
    Bytes.remove_prefix(static_cast<size_t>(n));
    Offset += n;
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

bool NoWriterHolds(const std::string& Path) {
  const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

}  // namespace norvale
