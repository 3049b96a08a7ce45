// The file system as the program uses it beyond open files: the path separator and what a path
// may hold, questions about a path, listing, making, renaming and removing, and reading or
// writing a whole small file. Every path the program builds, lists or opens passes through here
// (or platform/File.h): on Windows a path is UTF-8 inside the program and reaches the system as
// UTF-16 through the wide-character calls, so folders such as "Área de Trabalho" or "Łódź" work.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace norvale {

// The platform's path separator: '/' on POSIX, '\\' on Windows.
#ifdef _WIN32
inline constexpr char kPathDelim = '\\';
#else
inline constexpr char kPathDelim = '/';
#endif

// True for a character that separates the parts of a path: kPathDelim, and on Windows also
// '/', which Windows takes as a separator too (paths written by hand often mix the two).
constexpr bool IsPathDelimiter(char C) {
#ifdef _WIN32
  return C == '\\' || C == '/';
#else
  return C == '/';
#endif
}

// True when Name can stand as one file name in a folder exactly as it is: not empty, not "." or
// "..", no path separator, no NUL, not longer than the file system allows (255 bytes), and on
// Windows none of the characters that Windows refuses in a name.
bool IsPlainFileName(std::string_view Name);

// True when Path names an existing directory (following links).
bool IsDirectory(const std::string& Path);

// True when Path names an existing regular file (following links).
bool IsRegularFile(const std::string& Path);

// Makes the one directory Path (its parent must exist). False when the system refuses, also
// when the directory exists already; callers that care look again with IsDirectory.
bool MakeDirectory(const std::string& Path);

// Makes every missing directory along Dir. Raises Exception for an empty Dir; a directory the
// system refuses to make is not reported (the file opened in it will fail instead, with the
// system's reason). Made, when given, is called with the parent of each directory that was
// missing and exists now (made here, or by another process meanwhile), parents first.
void MakeDirectoryPath(const std::string& Dir,
                       const std::function<void(const std::string& Parent)>& Made = nullptr);

// What a directory entry is, as the entry itself says: a symbolic link is not followed and
// counts as deOther, as do devices, pipes and sockets.
enum TDirEntryKind : uint8_t { deFile, deDirectory, deOther };

struct TDirEntry {
  std::string Name;  // the name within its directory
  TDirEntryKind Kind = deOther;
  int64_t Size = 0;  // bytes, for a regular file
};

// The entries of the directory Path, without "." and "..", in no particular order. Raises
// std::system_error naming Path when it cannot be read (also when it does not exist).
std::vector<TDirEntry> ListDirectory(const std::string& Path);

// Removes the file Path (not a directory). Raises std::system_error naming Path, also when
// there is no such file.
void RemoveFile(const std::string& Path);

// Removes Path with everything below it; a path that does not exist is no error. Symbolic links
// are removed, never followed. Raises std::system_error naming what could not be removed.
void RemoveTree(const std::string& Path);

// Gives the file From the name To, replacing a file of that name in one step. Raises
// std::system_error naming both.
void RenameFile(const std::string& From, const std::string& To);

// The whole contents of the regular file Path. Raises std::system_error naming Path when it
// cannot be read or is no regular file (a pipe or a device is never waited on).
std::string ReadWholeFile(const std::string& Path);

// Up to Size bytes of the regular file Path from Offset on: fewer where the file ends first.
// Raises as ReadWholeFile.
std::string ReadFileRange(const std::string& Path, int64_t Offset, size_t Size);

// The size in bytes of the regular file Path. Raises as ReadWholeFile.
int64_t FileSizeOf(const std::string& Path);

// Writes Bytes as the whole contents of Path, creating it or replacing what it held. Raises
// std::system_error naming Path.
void WriteWholeFile(const std::string& Path, std::string_view Bytes);

// Copies the file From to To, contents and permissions, replacing a file named To. Raises
// std::system_error naming the path that failed.
void CopyWholeFile(const std::string& From, const std::string& To);

// True when Path is absolute (POSIX: starts with "/"; Windows: a drive and a separator, or a
// UNC path).
bool IsAbsolutePath(std::string_view Path);

// True when both paths name the same existing file or directory (following links); false when
// either does not exist.
bool IsSameFile(const std::string& A, const std::string& B);

// The system's folder for temporary files, ending with the path separator.
std::string TempDirectory();

}  // namespace norvale
