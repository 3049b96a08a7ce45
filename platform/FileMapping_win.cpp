// File mappings over Windows section objects. The file's size is set before a section is made,
// which on Windows gives a file that is not sparse its clusters, so a full disk is an error
// then; a view must go, with its section, before the file's size may change.
#include <windows.h>

#include "platform/FileMapping.h"
#include "platform/SystemError.h"

namespace norvale {
namespace {

// Makes the file at least Size bytes long.
void Reserve(HANDLE File, size_t Size, const std::string& Context) {
  LARGE_INTEGER current;
  if (!::GetFileSizeEx(File, &current)) ThrowLastSystemError(Context);
  if (static_cast<uint64_t>(current.QuadPart) >= Size) return;
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(Size);
  if (!::SetFileInformationByHandle(File, FileEndOfFileInfo, &end, sizeof end)) {
    ThrowLastSystemError(Context);
  }
}

}  // namespace

TFileMapping::TFileMapping(THandle Handle, size_t Size, const std::string& Context)
    : FHandle(Handle) {
  Map(Size, Context);
}

TFileMapping::~TFileMapping() { Unmap(); }

void TFileMapping::Map(size_t Size, const std::string& Context) {
  HANDLE file = reinterpret_cast<HANDLE>(FHandle);
  Reserve(file, Size, Context);
  const uint64_t size = Size;
  HANDLE section =
      ::CreateFileMappingW(file, nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                           static_cast<DWORD>(size), nullptr);
  if (section == nullptr) ThrowLastSystemError(Context);
  void* view = ::MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, Size);
  if (view == nullptr) {
    const int error = LastSystemError();
    ::CloseHandle(section);
    throw SystemError(error, Context);
  }
  FData = static_cast<char*>(view);
  FSize = Size;
  FNative = section;
}

void TFileMapping::Resize(size_t Size, const std::string& Context) {
  const size_t old = FSize;
  Unmap();
  try {
    Map(Size, Context);
  } catch (...) {
    // The old length's space is the file's already: mapped again, it fails only as any mapping
    // may, and then the mapping stays empty.
    try {
      Map(old, Context);
    } catch (...) {
    }
    throw;
  }
}

void TFileMapping::Unmap() noexcept {
  if (FData != nullptr) ::UnmapViewOfFile(FData);
  if (FNative != nullptr) ::CloseHandle(static_cast<HANDLE>(FNative));
  FData = nullptr;
  FNative = nullptr;
  FSize = 0;
}

}  // namespace norvale
