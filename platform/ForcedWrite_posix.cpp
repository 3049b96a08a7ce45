// Forced writes (POSIX): fdatasync, msync and fsync on a folder.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/ForcedWrite.h"
#include "platform/SystemError.h"

namespace norvale {

void ForceFileData(THandle Handle, const std::string& Context) {
  while (::fdatasync(static_cast<int>(Handle)) != 0) {
    if (errno != EINTR) ThrowLastSystemError(Context);
  }
}

void ForceMappedRange(const TFileMapping& Mapping, size_t Offset, size_t Length, THandle,
                      const std::string& Context) {
  if (Length == 0) return;
  if (Offset > Mapping.Size() || Length > Mapping.Size() - Offset) {
    throw SystemError(EINVAL, Context);
  }
  // msync takes whole pages: the range starts at the page that holds its first byte.
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t start = Offset - Offset % page;
  if (::msync(Mapping.Data() + start, Offset + Length - start, MS_SYNC) != 0) {
    ThrowLastSystemError(Context);
  }
}

void ForceDirectory(const std::string& Path) {
  int fd;
  do {
    fd = ::open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) ThrowLastSystemError(Path);
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  const int error = errno;
  ::close(fd);
  // Some file systems cannot sync a folder at all and say so: nothing more can be done there.
  if (result != 0 && error != EINVAL && error != ENOTSUP) throw SystemError(error, Path);
}

}  // namespace norvale
