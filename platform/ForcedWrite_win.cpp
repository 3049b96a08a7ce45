// Forced writes (Windows): FlushFileBuffers, FlushViewOfFile and a flushed folder handle.
#include <windows.h>

#include "platform/ForcedWrite.h"
#include "platform/SystemError.h"
#include "platform/WidePath.h"

namespace norvale {

void ForceFileData(THandle Handle, const std::string& Context) {
  if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(Handle))) ThrowLastSystemError(Context);
}

void ForceMappedRange(const TFileMapping& Mapping, size_t Offset, size_t Length, THandle Handle,
                      const std::string& Context) {
  if (Length == 0) return;
  if (Offset > Mapping.Size() || Length > Mapping.Size() - Offset) {
    throw SystemError(ERROR_INVALID_PARAMETER, Context);
  }
  // FlushViewOfFile starts the writes of the view's dirty pages; FlushFileBuffers waits until
  // they, and the file's size, are on the disk.
  if (!::FlushViewOfFile(Mapping.Data() + Offset, Length)) ThrowLastSystemError(Context);
  ForceFileData(Handle, Context);
}

void ForceDirectory(const std::string& Path) {
  // A folder opens only with backup semantics, and flushes only when opened for writing.
  HANDLE folder = ::CreateFileW(WidePath(Path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_ACCESS_DENIED) return;  // a folder that cannot be opened for writing
    throw SystemError(static_cast<int>(error), Path);
  }
  const BOOL flushed = ::FlushFileBuffers(folder);
  const DWORD error = ::GetLastError();
  ::CloseHandle(folder);
  if (!flushed && error != ERROR_INVALID_FUNCTION && error != ERROR_ACCESS_DENIED &&
      error != ERROR_NOT_SUPPORTED) {
    throw SystemError(static_cast<int>(error), Path);
  }
}

}  // namespace norvale
