// Append-only shared files over Windows file handles. A file is opened for reading and writing,
// shared for reading and writing with every other process, and every write is made at the
// special offset "end of file", which Windows documents as the equivalent of opening for
// appending only: the write lands at the end whoever else writes. Unlike an append-only handle,
// this one may still cut the file back (SetEndOfFile needs write access to the data).
//
// The share mode includes FILE_SHARE_DELETE: a file that the program holds open may still be
// moved away or deleted, by the program itself (its journals are renamed into place and
// removed while open and locked) and by others (a log moved away by hand); IsFileAtPath tells
// the writer, as on POSIX. Where Windows keeps the name of a deleted file until its last handle
// closes, the file counts as gone (it waits for its delete).
#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/File.h"
#include "platform/SystemError.h"
#include "platform/WidePath.h"

namespace norvale {
namespace {

// The byte that TryLockFile locks: the last one of the largest offset Windows accepts.
constexpr uint64_t kLockByte = 0x7FFFFFFFFFFFFFFEull;

HANDLE AsHandle(THandle Handle) { return reinterpret_cast<HANDLE>(Handle); }

OVERLAPPED AtOffset(uint64_t Offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(Offset);
  at.OffsetHigh = static_cast<DWORD>(Offset >> 32);
  return at;
}

// A reparse point that is a symbolic link stands for another file: refused, as O_NOFOLLOW
// refuses a link on POSIX.
bool IsSymbolicLink(HANDLE File) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(File, FileAttributeTagInfo, &tag, sizeof tag)) return false;
  return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
}

HANDLE Open(const std::string& Path, bool WriteThrough, DWORD Extra) {
  SECURITY_ATTRIBUTES security{sizeof security, nullptr, FALSE};  // not inherited
  return ::CreateFileW(
      WidePath(Path).c_str(), GENERIC_READ | GENERIC_WRITE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &security, OPEN_ALWAYS,
      FILE_ATTRIBUTE_NORMAL | (WriteThrough ? FILE_FLAG_WRITE_THROUGH : 0) | Extra, nullptr);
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
  // The last component is opened itself, not what it points to, so that a link can be told
  // apart; other reparse points (a file kept by a storage service, say) are opened normally.
  HANDLE file = Open(Path, WriteThrough, FILE_FLAG_OPEN_REPARSE_POINT);
  if (file == INVALID_HANDLE_VALUE) ThrowLastSystemError(Path);
  FILE_BASIC_INFO basic{};
  if (::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) &&
      (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    const bool link = IsSymbolicLink(file);
    ::CloseHandle(file);
    if (link) throw SystemError(ERROR_CANT_RESOLVE_FILENAME, Path);
    file = Open(Path, WriteThrough, 0);
    if (file == INVALID_HANDLE_VALUE) ThrowLastSystemError(Path);
  }
  return reinterpret_cast<THandle>(file);
}

TFile CreateNewFile(const std::string& Path) {
  SECURITY_ATTRIBUTES security{sizeof security, nullptr, FALSE};  // not inherited
  // CREATE_NEW fails on anything at the path, a link included.
  HANDLE file = ::CreateFileW(WidePath(Path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &security,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) ThrowLastSystemError(Path);
  return TFile(reinterpret_cast<THandle>(file));
}

TFile OpenExistingFile(const std::string& Path, bool Write) {
  SECURITY_ATTRIBUTES security{sizeof security, nullptr, FALSE};
  // The last component is opened itself, never what a link names; a named pipe or a device is
  // refused once open, before anything waits on it.
  HANDLE file =
      ::CreateFileW(WidePath(Path).c_str(), GENERIC_READ | (Write ? GENERIC_WRITE : 0),
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &security,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) ThrowLastSystemError(Path);
  TFile owned(reinterpret_cast<THandle>(file));
  FILE_BASIC_INFO basic{};
  if (::GetFileType(file) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
      (basic.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    throw SystemError(ERROR_BAD_FILE_TYPE, Path);
  }
  return owned;
}

bool IsMissingFileError(const std::system_error& Error) {
  const int code = Error.code().value();
  return Error.code().category() == std::system_category() &&
         (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND);
}

void CloseFile(THandle Handle) noexcept {
  if (Handle != 0) ::CloseHandle(AsHandle(Handle));
}

void AppendToFile(THandle Handle, std::string_view Bytes, const std::string& Context) {
  while (!Bytes.empty()) {
    // Both halves of the offset all ones: FILE_WRITE_TO_END_OF_FILE.
    OVERLAPPED atEnd = AtOffset(~uint64_t{0});
    const DWORD want = static_cast<DWORD>(std::min<size_t>(Bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(AsHandle(Handle), Bytes.data(), want, &written, &atEnd)) {
      ThrowLastSystemError(Context);
    }
    if (written == 0) throw SystemError(ERROR_WRITE_FAULT, Context);
    Bytes.remove_prefix(written);
  }
}

int64_t FileSize(THandle Handle, const std::string& Context) {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(AsHandle(Handle), &size)) ThrowLastSystemError(Context);
  return size.QuadPart;
}

size_t ReadFileAt(THandle Handle, int64_t Offset, char* Buffer, size_t Size,
                  const std::string& Context) {
  OVERLAPPED at = AtOffset(static_cast<uint64_t>(Offset));
  const DWORD want = static_cast<DWORD>(std::min<size_t>(Size, 1u << 30));
  DWORD got = 0;
  if (!::ReadFile(AsHandle(Handle), Buffer, want, &got, &at)) {
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    ThrowLastSystemError(Context);
  }
  return got;
}

void WriteFileAt(THandle Handle, int64_t Offset, std::string_view Bytes,
                 const std::string& Context) {
  while (!Bytes.empty()) {
    OVERLAPPED at = AtOffset(static_cast<uint64_t>(Offset));
    const DWORD want = static_cast<DWORD>(std::min<size_t>(Bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(AsHandle(Handle), Bytes.data(), want, &written, &at)) {
      ThrowLastSystemError(Context);
    }
    if (written == 0) throw SystemError(ERROR_WRITE_FAULT, Context);
    Bytes.remove_prefix(written);
    Offset += written;
  }
}

void TruncateFile(THandle Handle, int64_t Size, const std::string& Context) {
  // The file pointer is used for nothing else: every read and write names its offset.
  LARGE_INTEGER at;
  at.QuadPart = Size;
  if (!::SetFilePointerEx(AsHandle(Handle), at, nullptr, FILE_BEGIN) ||
      !::SetEndOfFile(AsHandle(Handle))) {
    ThrowLastSystemError(Context);
  }
}

bool TryLockFile(THandle Handle) {
  // Windows locks byte ranges, and a locked range refuses the reads and writes of every other
  // handle. The lock takes one byte far past any end a file reaches, so that it keeps nobody
  // from the data (others read a journal while its owner writes it), as the advisory lock of
  // POSIX does; every locker takes that same byte, so two of them still exclude each other.
  // Windows gives the range up when the handle closes or the process ends.
  OVERLAPPED at = AtOffset(kLockByte);
  return ::LockFileEx(AsHandle(Handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                      0, &at);
}

bool IsFileAtPath(THandle Handle, const std::string& Path) {
  // A file deleted while open stays reachable through its handles until the last one closes:
  // it has no link left, or waits for its delete.
  BY_HANDLE_FILE_INFORMATION open;
  if (!::GetFileInformationByHandle(AsHandle(Handle), &open) || open.nNumberOfLinks == 0) {
    return false;
  }
  FILE_STANDARD_INFO standard{};
  if (::GetFileInformationByHandleEx(AsHandle(Handle), FileStandardInfo, &standard,
                                     sizeof standard) &&
      standard.DeletePending) {
    return false;
  }
  // The path is opened without any access to the data, shared in every way, so that it
  // disturbs no other user of the file.
  HANDLE named = ::CreateFileW(
      WidePath(Path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION current;
  const bool known = ::GetFileInformationByHandle(named, &current);
  ::CloseHandle(named);
  // Volume serial number and file index identify a file, as device and inode do on POSIX.
  return known && open.dwVolumeSerialNumber == current.dwVolumeSerialNumber &&
         open.nFileIndexHigh == current.nFileIndexHigh &&
         open.nFileIndexLow == current.nFileIndexLow;
}

namespace {

std::wstring Utf16Of(const std::string& Text) {
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), wide.data(), n);
  return wide;
}

std::string Utf8Of(const std::wstring& Text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), narrow.data(), n,
                        nullptr, nullptr);
  return narrow;
}

// The path that the system gives for an open file or folder, without the "\\?\" in front;
// empty when it gives none.
std::wstring FinalPathOf(HANDLE Handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        ::GetFinalPathNameByHandleW(Handle, path.data(), static_cast<DWORD>(path.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::wstring();
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(n + 1);
  }
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\" + path.substr(7);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

HANDLE OpenToName(const std::wstring& Path) {
  // No access to the data and every sharing: it disturbs no other user of the file.
  return ::CreateFileW(Path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

std::string FileIdentityPath(const std::string& Path) {
  // The full path first: a relative start, "." and ".." resolved.
  const std::wstring wide = Utf16Of(Path);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) ThrowLastSystemError(Path);
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n + 1);
  }
  const size_t slash = full.find_last_of(L"\\/");
  // A drive's root keeps its separator ("C:" alone is the drive's current folder).
  const std::wstring folder =
      full.substr(0, slash == 0 || full[slash - 1] == L':' ? slash + 1 : slash);
  const std::wstring name = full.substr(slash + 1);
  // Then the system's own path of the folder, and the name in capitals: Windows tells names
  // apart without regard to letter case, a mutex's name with it. The file itself is not asked,
  // since it may not exist yet, or be moved away between its open and this call.
  HANDLE dir = OpenToName(folder);
  if (dir == INVALID_HANDLE_VALUE) ThrowLastSystemError(Path);
  std::wstring final = FinalPathOf(dir);
  ::CloseHandle(dir);
  if (final.empty()) final = folder;
  if (final.back() != L'\\') final += L'\\';
  // The invariant culture's capitals: the same for every user, whatever their language.
  std::wstring upper = name;
  ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.c_str(),
                  static_cast<int>(name.size()), upper.data(), static_cast<int>(upper.size()),
                  nullptr, nullptr, 0);
  return Utf8Of(final + upper);
}

void MarkFileInUse(THandle /*Handle*/) {}

bool NoWriterHolds(const std::string& Path) {
  HANDLE h = ::CreateFileW(WidePath(Path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(h);
  return true;
}

}  // namespace norvale
