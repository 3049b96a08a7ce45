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
// and write it meanwhile. A file made here may be read by everyone and written by its folder's
// group as the caller's umask allows (POSIX: 0664 under the umask), so that a shared log folder
// stays shared. A symbolic link as the last component is refused, and programs that the caller
// starts do not inherit the handle. WriteThrough: each write reaches the disk before it
// returns. Raises std::system_error naming Path and the system's reason.
THandle OpenAppendFile(const std::string& Path, bool WriteThrough);

// Closes a handle from OpenAppendFile; 0 is ignored.
void CloseFile(THandle Handle) noexcept;

// Appends all of Bytes at the end of the file, in as few system calls as the system allows.
// Raises std::system_error (Context and the system's reason) when a write fails or stops short;
// part of Bytes may then be in the file.
void AppendToFile(THandle Handle, std::string_view Bytes, const std::string& Context);

// The file's size in bytes. Raises std::system_error with Context.
int64_t FileSize(THandle Handle, const std::string& Context);

// Reads up to Size bytes at Offset into Buffer; returns how many were read (0 at the end).
// Raises std::system_error with Context.
size_t ReadFileAt(THandle Handle, int64_t Offset, char* Buffer, size_t Size,
                  const std::string& Context);

// Writes all of Bytes at Offset of a file opened for writing without appending (CreateNewFile,
// OpenExistingFile), past its end too. Raises std::system_error with Context when a write fails
// or stops short; part of Bytes may then be in the file.
void WriteFileAt(THandle Handle, int64_t Offset, std::string_view Bytes,
                 const std::string& Context);

// Cuts the file back to Size bytes. Raises std::system_error with Context.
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
// Raises std::system_error naming Path and the system's reason.
TFile CreateNewFile(const std::string& Path);

// Opens the existing regular file Path, for reading and, with Write, for writing. Nothing is
// created; a symbolic link as the last component is refused, and neither a FIFO nor a device is
// waited on or kept open: anything but a regular file is refused with ENODEV (POSIX) or
// ERROR_BAD_FILE_TYPE (Windows). Raises std::system_error naming Path and the system's reason;
// a missing file gives ENOENT / ERROR_FILE_NOT_FOUND, which IsMissingFileError tells.
TFile OpenExistingFile(const std::string& Path, bool Write);

// True for the error of a file or folder that does not exist.
bool IsMissingFileError(const std::system_error& Error);

// The path of the file at Path as the system knows it, the same for every spelling that reaches
// the file: its folder's path with symbolic links, ".", ".." and a relative start resolved
// (on Windows also junctions, substituted drives and the letter case the file system keeps),
// followed by the file's name (on Windows in capitals, as Windows tells names apart without
// regard to case). Whether the file exists does not matter. Raises std::system_error naming
// Path when its folder is missing.
std::string FileIdentityPath(const std::string& Path);

// Marks the file as in use through Handle until the handle is closed (POSIX: a shared flock,
// waited for while someone holds the file exclusively). A program that has moved the file away
// then learns that no writer holds it any more by taking it exclusively (flock -x). Nothing
// on Windows, where a program that opens the file without sharing it for writing is refused
// while a writer holds it. A file system that has no such locks is left unmarked.
void MarkFileInUse(THandle Handle);

// True when no writer holds the file Path open any more, as a collector that moved the file
// away learns it before it reads (POSIX: the exclusive flock taken for a moment; Windows: an
// open that does not share writing). False also when Path cannot be opened.
bool NoWriterHolds(const std::string& Path);

}  // namespace norvale
