// Directory and file tests, and making a directory (Windows), through the ANSI calls that take
// the program's single-byte paths as they are.
#include <windows.h>

#include <array>

#include "platform/FileSystem.h"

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
  const DWORD attributes = ::GetFileAttributesA(Path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsRegularFile(const std::string& Path) {
  const DWORD attributes = ::GetFileAttributesA(Path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

bool SameFile(const std::string& A, const std::string& B) {
  BY_HANDLE_FILE_INFORMATION info[2];
  const std::string* paths[2] = {&A, &B};
  for (int i = 0; i < 2; ++i) {
    // Opened without access to the data and shared in every way, so that no user is disturbed.
    HANDLE file = ::CreateFileA(paths[i]->c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool known = ::GetFileInformationByHandle(file, &info[i]);
    ::CloseHandle(file);
    if (!known) return false;
  }
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh &&
         info[0].nFileIndexLow == info[1].nFileIndexLow;
}

bool MakeDirectory(const std::string& Path) { return ::CreateDirectoryA(Path.c_str(), nullptr); }

}  // namespace norvale
