// File mappings over mmap, their space reserved with posix_fallocate (POSIX).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileMapping.h"
#include "platform/SystemError.h"

namespace norvale {
namespace {

// Gives the file's first Size bytes blocks of their own. A sparse file would take its blocks at
// the first copy into each page, and a full disk would then end the program with SIGBUS.
void Reserve(int Fd, size_t Size, const std::string& Context) {
  int error;
  do {
    error = ::posix_fallocate(Fd, 0, static_cast<off_t>(Size));
  } while (error == EINTR);
  if (error != 0) throw SystemError(error, Context);
}

}  // namespace

TFileMapping::TFileMapping(THandle Handle, size_t Size, const std::string& Context)
    : FHandle(Handle) {
  Map(Size, Context);
}

TFileMapping::~TFileMapping() { Unmap(); }

void TFileMapping::Map(size_t Size, const std::string& Context) {
  const int fd = static_cast<int>(FHandle);
  Reserve(fd, Size, Context);
  void* address = ::mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) ThrowLastSystemError(Context);
  Unmap();
  FData = static_cast<char*>(address);
  FSize = Size;
}

void TFileMapping::Resize(size_t Size, const std::string& Context) { Map(Size, Context); }

void TFileMapping::Unmap() noexcept {
  if (FData != nullptr) ::munmap(FData, FSize);
  FData = nullptr;
  FSize = 0;
}

}  // namespace norvale
