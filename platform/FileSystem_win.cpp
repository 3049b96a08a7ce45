// The file system over the wide-character Windows calls: paths are UTF-8 inside the program and
// UTF-16 for the system (platform/WidePath.h).
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include "platform/FileSystem.h"
#include "platform/SystemError.h"
#include "platform/WidePath.h"

namespace norvale {
namespace {

// Names that Windows takes for a device wherever they stand, also with an extension after them
// ("NUL.txt"): a file of that name would never be made. The superscript digits are the
// program's code page's (Latin-1).
constexpr std::array<std::string_view, 32> kDeviceNames = {
    "CON",  "PRN",  "AUX",     "NUL",     "CONIN$",  "CONOUT$", "COM0",    "COM1",
    "COM2", "COM3", "COM4",    "COM5",    "COM6",    "COM7",    "COM8",    "COM9",
    "LPT0", "LPT1", "LPT2",    "LPT3",    "LPT4",    "LPT5",    "LPT6",    "LPT7",
    "LPT8", "LPT9", "COM\xB9", "COM\xB2", "COM\xB3", "LPT\xB9", "LPT\xB2", "LPT\xB3"};

bool SameAscii(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    char a = A[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (a != B[i]) return false;
  }
  return true;
}

bool IsDeviceName(std::string_view Name) {
  std::string_view base = Name.substr(0, Name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (std::string_view device : kDeviceNames) {
    if (SameAscii(base, device)) return true;
  }
  return false;
}

}  // namespace

bool IsPlainFileName(std::string_view Name) {
  if (Name.empty() || Name.size() > 255 || Name == "." || Name == "..") return false;
  for (unsigned char c : Name) {
    if (c < 32 ||
        std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
  }
  // Windows drops a final dot or space from a name, so such a name would stand for another.
  if (Name.back() == '.' || Name.back() == ' ') return false;
  return !IsDeviceName(Name);
}

// Attributes describe the path's last component; a link to a directory carries the directory
// attribute too, so links to folders count as folders, as stat follows them on POSIX.
bool IsDirectory(const std::string& Path) {
  const DWORD attributes = ::GetFileAttributesW(WidePath(Path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsRegularFile(const std::string& Path) {
  const DWORD attributes = ::GetFileAttributesW(WidePath(Path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

bool MakeDirectory(const std::string& Path) {
  return ::CreateDirectoryW(WidePath(Path).c_str(), nullptr);
}

namespace {

struct TFindCloser {
  void operator()(HANDLE Find) const { ::FindClose(Find); }
};

struct THandleCloser {
  HANDLE Handle;
  ~THandleCloser() {
    if (Handle != INVALID_HANDLE_VALUE) ::CloseHandle(Handle);
  }
};

TDirEntryKind KindOf(const WIN32_FIND_DATAW& Found) {
  const DWORD attributes = Found.dwFileAttributes;
  // A symbolic link or junction stands for another entry: it is not followed.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      (Found.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
       Found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT)) {
    return deOther;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return deDirectory;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return deOther;
  return deFile;
}

std::string WithoutTrailingSeparators(const std::string& Path) {
  std::string folder = Path;
  while (folder.size() > 3 && IsPathDelimiter(folder.back())) folder.pop_back();
  return folder;
}

}  // namespace

std::vector<TDirEntry> ListDirectory(const std::string& Path) {
  const std::string folder = WithoutTrailingSeparators(Path);
  std::wstring pattern = WidePath(folder);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                   nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) ThrowLastSystemError(Path);
  std::unique_ptr<void, TFindCloser> closer(find);
  std::vector<TDirEntry> entries;
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    TDirEntry entry;
    entry.Name = NarrowPath(name);
    entry.Kind = KindOf(found);
    if (entry.Kind == deFile) {
      entry.Size = static_cast<int64_t>((static_cast<uint64_t>(found.nFileSizeHigh) << 32) |
                                        found.nFileSizeLow);
    }
    entries.push_back(std::move(entry));
  } while (::FindNextFileW(find, &found));
  if (::GetLastError() != ERROR_NO_MORE_FILES) ThrowLastSystemError(Path);
  return entries;
}

void RemoveFile(const std::string& Path) {
  if (!::DeleteFileW(WidePath(Path).c_str())) ThrowLastSystemError(Path);
}

void RemoveTree(const std::string& Path) {
  const std::string folder = WithoutTrailingSeparators(Path);
  const DWORD attributes = ::GetFileAttributesW(WidePath(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
    throw SystemError(static_cast<int>(error), Path);
  }
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    RemoveFile(folder);
    return;
  }
  if (!link) {
    for (const TDirEntry& entry : ListDirectory(folder)) {
      RemoveTree(folder + kPathDelim + entry.Name);
    }
  }
  // A link to a folder goes as a folder would, without what it points to.
  if (!::RemoveDirectoryW(WidePath(folder).c_str())) ThrowLastSystemError(folder);
}

void RenameFile(const std::string& From, const std::string& To) {
  if (!::MoveFileExW(WidePath(From).c_str(), WidePath(To).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    ThrowLastSystemError(From + " -> " + To);
  }
}

namespace {

// Opens the file Path for reading, shared with every other reader and writer; a device or a
// pipe under the name is refused.
HANDLE OpenRegularFile(const std::string& Path) {
  THandleCloser file{::CreateFileW(WidePath(Path).c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.Handle == INVALID_HANDLE_VALUE) ThrowLastSystemError(Path);
  if (::GetFileType(file.Handle) != FILE_TYPE_DISK) {
    throw SystemError(ERROR_BAD_FILE_TYPE, Path + ": not a regular file");
  }
  return std::exchange(file.Handle, INVALID_HANDLE_VALUE);
}

// Reads from Offset until Out holds Size bytes or the file ends.
void ReadAt(HANDLE File, const std::string& Path, int64_t Offset, size_t Size, std::string& Out) {
  char buffer[65536];
  while (Out.size() < Size) {
    const DWORD want = static_cast<DWORD>(std::min(sizeof buffer, Size - Out.size()));
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(Offset));
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(Offset) >> 32);
    DWORD read = 0;
    if (!::ReadFile(File, buffer, want, &read, &at)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      ThrowLastSystemError(Path);
    }
    if (read == 0) break;
    Out.append(buffer, read);
    Offset += read;
  }
}

}  // namespace

std::string ReadWholeFile(const std::string& Path) {
  THandleCloser file{OpenRegularFile(Path)};
  std::string bytes;
  ReadAt(file.Handle, Path, 0, SIZE_MAX, bytes);
  return bytes;
}

std::string ReadFileRange(const std::string& Path, int64_t Offset, size_t Size) {
  THandleCloser file{OpenRegularFile(Path)};
  std::string bytes;
  ReadAt(file.Handle, Path, Offset, Size, bytes);
  return bytes;
}

int64_t FileSizeOf(const std::string& Path) {
  THandleCloser file{OpenRegularFile(Path)};
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(file.Handle, &size)) ThrowLastSystemError(Path);
  return static_cast<int64_t>(size.QuadPart);
}

void WriteWholeFile(const std::string& Path, std::string_view Bytes) {
  // Shared like the program's other files: a file that another handle holds open is replaced
  // all the same, as on POSIX.
  THandleCloser file{::CreateFileW(WidePath(Path).c_str(), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.Handle == INVALID_HANDLE_VALUE) ThrowLastSystemError(Path);
  while (!Bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(Bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file.Handle, Bytes.data(), chunk, &written, nullptr)) {
      ThrowLastSystemError(Path);
    }
    Bytes.remove_prefix(written);
  }
}

void CopyWholeFile(const std::string& From, const std::string& To) {
  if (!::CopyFileW(WidePath(From).c_str(), WidePath(To).c_str(), FALSE)) {
    ThrowLastSystemError(From + " -> " + To);
  }
}

bool IsAbsolutePath(std::string_view Path) {
  if (Path.size() >= 2 && IsPathDelimiter(Path[0]) && IsPathDelimiter(Path[1])) return true;
  return Path.size() >= 3 && Path[1] == ':' && IsPathDelimiter(Path[2]);
}

bool IsSameFile(const std::string& A, const std::string& B) {
  BY_HANDLE_FILE_INFORMATION info[2];
  const std::string* paths[2] = {&A, &B};
  for (int i = 0; i < 2; ++i) {
    // No access to the data is asked for: folders open too (backup semantics) and nobody is
    // kept out meanwhile.
    THandleCloser file{::CreateFileW(WidePath(*paths[i]).c_str(), 0,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
    if (file.Handle == INVALID_HANDLE_VALUE ||
        !::GetFileInformationByHandle(file.Handle, &info[i])) {
      return false;
    }
  }
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh &&
         info[0].nFileIndexLow == info[1].nFileIndexLow;
}

std::string TempDirectory() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);
  if (n == 0 || n > MAX_PATH + 1) ThrowLastSystemError("GetTempPathW");
  std::string folder = NarrowPath(std::wstring_view(buffer, n));
  if (folder.empty() || !IsPathDelimiter(folder.back())) folder += kPathDelim;
  return folder;
}

}  // namespace norvale
