// Files as the logs and the journal use them: opened for appending and shared with every other
// reader and writer, written whole, their tail read back and cut, and told apart by identity,
// so that a writer notices when the file at a path was moved away or replaced under it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace norvale {

// An open file of the operating system (a descriptor on POSIX, a HANDLE on Windows); 0 stands
// for "none" and is never a valid open file.
using THandle = intptr_t;

// The owner of an open file: closes it when it goes. Not thread-safe, like the handle it holds.
class TFile {
 public:
  TFile() = default;
  explicit TFile(THandle Handle) noexcept : FHandle(Handle) {}
  ~TFile();
  TFile(TFile&& Other) noexcept : FHandle(std::exchange(Other.FHandle, 0)) {}
  TFile& operator=(TFile&& Other) noexcept;
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;

  THandle Get() const { return FHandle; }
  explicit operator bool() const { return FHandle != 0; }

 private:
  THandle FHandle = 0;
};

// Opens Path for reading and appending, creating it empty when missing and never truncating it.
// Every write lands at the end of the file, whoever else writes to it; other processes may read
// and write it meanwhile. A symbolic link as the last component is refused, and programs that
// the caller starts do not inherit the handle. WriteThrough: each write reaches the disk before
// it returns. Throws std::system_error naming Path and the system's reason.
THandle OpenAppendFile(const std::string& Path, bool WriteThrough);

// Closes a handle from OpenAppendFile; 0 is ignored.
void CloseFile(THandle Handle) noexcept;

// Appends all of Bytes at the end of the file, in as few system calls as the system allows.
// Throws std::system_error (Context and the system's reason) when a write fails or stops short;
// part of Bytes may then be in the file.
void AppendToFile(THandle Handle, std::string_view Bytes, const std::string& Context);

// The file's size in bytes. Throws std::system_error with Context.
int64_t FileSize(THandle Handle, const std::string& Context);

// Reads up to Size bytes at Offset into Buffer; returns how many were read (0 at the end).
// Throws std::system_error with Context.
size_t ReadFileAt(THandle Handle, int64_t Offset, char* Buffer, size_t Size,
                  const std::string& Context);

// Cuts the file back to Size bytes. Throws std::system_error with Context.
void TruncateFile(THandle Handle, int64_t Size, const std::string& Context);

// Takes an exclusive lock on the whole file for the calling process without waiting: true when
// taken, false when another process (or another handle of this one) holds it. The lock lasts
// until the handle is closed, or the process ends, however it ends.
bool TryLockFile(THandle Handle);

// True when Path names, now, the very file that Handle has open and that file is still linked
// into the file system; false when the path is gone or names another file (moved away, deleted
// or replaced since the handle was opened).
bool IsFileAtPath(THandle Handle, const std::string& Path);

// Makes the new, empty file Path for reading and writing (not appending); fails when anything,
// a link among others, is at Path already. Programs that the caller starts do not inherit it.
// Throws std::system_error naming Path and the system's reason.
TFile CreateNewFile(const std::string& Path);

// Opens the existing regular file Path, for reading and, with Write, for writing. Nothing is
// created; a symbolic link as the last component is refused, and neither a FIFO nor a device is
// waited on or kept open: anything but a regular file is refused with ENODEV (POSIX) or
// ERROR_BAD_FILE_TYPE (Windows). Throws std::system_error naming Path and the system's reason;
// a missing file gives ENOENT / ERROR_FILE_NOT_FOUND, which IsMissingFileError tells.
TFile OpenExistingFile(const std::string& Path, bool Write);

// True for the error of a file or folder that does not exist.
bool IsMissingFileError(const std::system_error& Error);

}  // namespace norvale
