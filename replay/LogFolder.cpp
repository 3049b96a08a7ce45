// Listing and reading log files.
#include "replay/LogFolder.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "changelog/LogFormat.h"
#include "db/SqlText.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"

namespace norvale {
namespace {

// The entries of a folder that are folders (Folders) or regular files, sorted by name.
std::vector<std::string> EntryNames(const std::string& Folder, bool Folders) {
  std::vector<TDirEntry> entries;
  try {
    entries = ListDirectory(Folder);
  } catch (const std::system_error& e) {
    throw Exception("The log folder " + Folder + " cannot be read: " + e.code().message());
  }
  std::vector<std::string> names;
  for (TDirEntry& entry : entries) {
    if (entry.Kind == (Folders ? deDirectory : deFile)) names.push_back(std::move(entry.Name));
  }
  // Plain byte order of names; for day folders named yyyymmdd this is date order, which gives the
  // replay order of ListLogFiles.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::vector<TLogFileRef> ListLogFiles(const std::string& Folder, const std::string& Alias) {
  if (!IsDirectory(Folder)) throw Exception("No log folder " + Folder);
  std::vector<TLogFileRef> files;
  for (const std::string& day : EntryNames(Folder, true)) {
    if (!IsDayFolderName(day)) continue;
    std::string dayPath = Folder;
    // Add a delimiter only when Folder lacks one at its end, so "logs" and "logs/" lead to the
    // same day paths.
    if (dayPath.empty() || !IsPathDelimiter(dayPath.back())) dayPath += kPathDelim;
    dayPath += day;
    for (const std::string& name : EntryNames(dayPath, false)) {
      std::optional<std::string> table = LogFileTable(name, Alias);
      // Names that LogFileTable rejects are skipped silently; a matching name with an unusable
      // table raises below.
      if (!table) continue;
      // Built with "/" rather than kPathDelim, so a file keeps the same relative name on every
      // platform.
      const std::string relative = day + "/" + name;
      if (!IsPlainSqlName(*table)) {
        throw Exception("The log file " + relative + " names no table that can be replayed ('" +
                        *table + "')");
      }
      files.push_back(TLogFileRef{relative, dayPath + kPathDelim + name, std::move(*table)});
    }
  }
  return files;
}

int64_t LogFileSize(const std::string& Path) {
  try {
    return FileSizeOf(Path);
  } catch (const std::system_error& e) {
    throw Exception("The log file " + Path + " cannot be read: " + e.code().message());
  }
}

std::string ReadLogBytes(const std::string& Path, int64_t From, int64_t To) {
  // A read error is swallowed and shows as a short result, so a failed read and a file that ends
  // before To raise the same message.
  const size_t size = static_cast<size_t>(To - From);
  std::string bytes;
  try {
    bytes = ReadFileRange(Path, From, size);
  } catch (const std::system_error&) {
  }
  if (bytes.size() != size) {
    throw Exception("The log file " + Path + " cannot be read from byte " + std::to_string(From));
  }
  return bytes;
}

int64_t LineAtOffset(const std::string& Path, int64_t Offset) {
  constexpr int64_t kChunk = 1 << 20;
  // Reads in 1 MiB pieces to bound memory; the result is 1 plus the line feeds before Offset, e.g.
  // bytes "a\nb\n" with Offset 4 give 3.
  int64_t line = 1;
  for (int64_t at = 0; at < Offset; at += kChunk) {
    const std::string bytes = ReadLogBytes(Path, at, std::min(Offset, at + kChunk));
    line += std::count(bytes.begin(), bytes.end(), '\n');
  }
  return line;
}

}  // namespace norvale
