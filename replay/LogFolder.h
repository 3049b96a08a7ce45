// The log files of one source alias below a log folder, listed in the order in which they are
// replayed, and the reading of a file's bytes, through the platform's file system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace norvale {

struct TLogFileRef {
  std::string RelativePath;  // "yyyymmdd/<alias>.<table>.log", with "/" on every platform
  std::string Path;          // the file's path
  std::string Table;         // the table, as the file name gives it
};

// The day folders of Folder (named yyyymmdd) by date and, in each, the files
// "<Alias>.<table>.log" (the alias ignoring letter case) by name. Raises when Folder is no
// folder, and for a file whose table part is no plain name (IsPlainSqlName), naming the file.
std::vector<TLogFileRef> ListLogFiles(const std::string& Folder, const std::string& Alias);

// The size of a file, its bytes from From to To, and the number of the line that starts at
// Offset (counting line feeds before it). Raises naming the file when it cannot be read.
int64_t LogFileSize(const std::string& Path);
std::string ReadLogBytes(const std::string& Path, int64_t From, int64_t To);
int64_t LineAtOffset(const std::string& Path, int64_t Offset);

}  // namespace norvale
