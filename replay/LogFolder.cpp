// Listing and reading log files.
#include "replay/LogFolder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "changelog/LogFormat.h"
#include "db/SqlText.h"
#include "platform/Exception.h"

namespace norvale {
namespace {

namespace fs = std::filesystem;

// The entries of a folder that are folders (Folders) or regular files, sorted by name.
std::vector<std::string> EntryNames(const fs::path& Folder, bool Folders) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(Folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (Folders ? it->is_directory(ignored) : it->is_regular_file(ignored)) {
      names.push_back(it->path().filename().string());
    }
  }
  if (error)
    throw Exception("The log folder " + Folder.string() + " cannot be read: " + error.message());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::vector<TLogFileRef> ListLogFiles(const std::string& Folder, const std::string& Alias) {
  std::error_code error;
  if (!fs::is_directory(Folder, error)) throw Exception("No log folder " + Folder);
  std::vector<TLogFileRef> files;
  for (const std::string& day : EntryNames(Folder, true)) {
    if (!IsDayFolderName(day)) continue;
    const fs::path dayPath = fs::path(Folder) / day;
    for (const std::string& name : EntryNames(dayPath, false)) {
      std::optional<std::string> table = LogFileTable(name, Alias);
      if (!table) continue;
      const std::string relative = day + "/" + name;
      if (!IsPlainSqlName(*table)) {
        throw Exception("The log file " + relative + " names no table that can be replayed ('" +
                        *table + "')");
      }
      files.push_back(TLogFileRef{relative, (dayPath / name).string(), std::move(*table)});
    }
  }
  return files;
}

int64_t LogFileSize(const std::string& Path) {
  std::error_code error;
  const auto size = fs::file_size(Path, error);
  if (error) throw Exception("The log file " + Path + " cannot be read: " + error.message());
  return static_cast<int64_t>(size);
}

std::string ReadLogBytes(const std::string& Path, int64_t From, int64_t To) {
  std::string bytes(static_cast<size_t>(To - From), '\0');
  std::ifstream in(Path, std::ios::binary);
  if (in) in.seekg(From);
  if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
    throw Exception("The log file " + Path + " cannot be read from byte " + std::to_string(From));
  }
  return bytes;
}

int64_t LineAtOffset(const std::string& Path, int64_t Offset) {
  constexpr int64_t kChunk = 1 << 20;
  int64_t line = 1;
  for (int64_t at = 0; at < Offset; at += kChunk) {
    const std::string bytes = ReadLogBytes(Path, at, std::min(Offset, at + kChunk));
    line += std::count(bytes.begin(), bytes.end(), '\n');
  }
  return line;
}

}  // namespace norvale
