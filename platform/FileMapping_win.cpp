// File mappings over Windows section objects. A mapping as long as the file's view extends a
// shorter file first, as the POSIX side does with ftruncate.
#include <windows.h>

#include "platform/FileMapping.h"
#include "platform/SystemError.h"

namespace norvale {

TFileMapping::TFileMapping(THandle Handle, size_t Size, const std::string& Context) : FSize(Size) {
  const uint64_t size = Size;
  HANDLE section =
      ::CreateFileMappingW(reinterpret_cast<HANDLE>(Handle), nullptr, PAGE_READWRITE,
                           static_cast<DWORD>(size >> 32), static_cast<DWORD>(size), nullptr);
  if (section == nullptr) ThrowLastSystemError(Context);
  void* view = ::MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, Size);
  if (view == nullptr) {
    const int error = LastSystemError();
    ::CloseHandle(section);
    throw SystemError(error, Context);
  }
  FData = static_cast<char*>(view);
  FNative = section;
}

TFileMapping::~TFileMapping() {
  ::UnmapViewOfFile(FData);
  ::CloseHandle(static_cast<HANDLE>(FNative));
}

}  // namespace norvale
