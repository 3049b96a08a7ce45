// The file-system questions and changes the program needs beyond open files: the path
// separator, whether a path is a directory or a regular file, and making one directory.
#pragma once

#include <string>
#include <string_view>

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

// True when both paths name one existing file (following links): the same device and inode on
// POSIX, volume and file index on Windows, however the two paths are spelled.
bool SameFile(const std::string& A, const std::string& B);

// Makes the one directory Path (its parent must exist). False when the system refuses, also
// when the directory exists already; callers that care look again with IsDirectory.
bool MakeDirectory(const std::string& Path);

}  // namespace norvale
