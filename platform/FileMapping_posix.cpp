// File mappings over mmap (POSIX).
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileMapping.h"
#include "platform/SystemError.h"

namespace norvale {

TFileMapping::TFileMapping(THandle Handle, size_t Size, const std::string& Context) : FSize(Size) {
  const int fd = static_cast<int>(Handle);
  struct stat st;
  if (::fstat(fd, &st) != 0) ThrowLastSystemError(Context);
  if (static_cast<size_t>(st.st_size) < Size && ::ftruncate(fd, static_cast<off_t>(Size)) != 0) {
    ThrowLastSystemError(Context);
  }
  void* address = ::mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) ThrowLastSystemError(Context);
  FData = static_cast<char*>(address);
}

TFileMapping::~TFileMapping() { ::munmap(FData, FSize); }

}  // namespace norvale
