// Appending records to the day's log files.
#include "changelog/LogFile.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>

#include "changelog/LogFormat.h"
#include "filecache/filecaches.h"
#include "platform/Clock.h"
#include "platform/Exception.h"
#include "platform/File.h"
#include "platform/FileSystem.h"

namespace norvale {
namespace {

// Records are gathered into writes of about this size.
constexpr size_t kBatchBytes = 64 * 1024;
// How much of the file's end is read at a time when a torn last line is looked for.
constexpr size_t kTailChunk = 4096;

// The reason of a failure, without the path in front that the system's error may repeat.
std::string ReasonFor(const std::string& Path, const std::string& Failure) {
  const std::string prefix = Path + ": ";
  return Failure.compare(0, prefix.size(), prefix) == 0 ? Failure.substr(prefix.size()) : Failure;
}

}  // namespace

TLogFile::TLogFile(TWriteFileCache& Cache, const std::string& Root, const std::string& Alias,
                   const std::string& TableName)
    : FCache(Cache) {
  const std::string name = LogFileName(Alias, TableName);
  const std::string dir = Root + DayFolderName(LocalNow());
  FPath = dir + kPathDelim + name;
  FHandle = AcquireFile();
  if (FHandle == 0) {
    // The day's folder may be missing, or another writer may have just made it: either way
    // the file is tried once more.
    if (!IsDirectory(dir)) MakeDirectoryPath(dir);
    FHandle = AcquireFile();
  }
  if (FHandle == 0) {
    throw Exception("N\xE3o foi poss\xEDvel abrir o arquivo de log " + FPath + ": " +
                     ReasonFor(FPath, THandleCache::LastCreateError()));
  }
  try {
    try {
      FHandle = FCache.EnsureCurrent(FPath);
    } catch (const std::system_error& e) {
      // The file held was moved away with its whole folder: the folder is made again, once.
      if (IsDirectory(dir)) {
        throw Exception("N\xE3o foi poss\xEDvel abrir o arquivo de log " + FPath + ": " +
                        ReasonFor(FPath, e.what()));
      }
      MakeDirectoryPath(dir);
      FHandle = FCache.EnsureCurrent(FPath);
    }
    CutTornTail();
  } catch (...) {
    FCache.Release(FPath, 0);
    throw;
  }
}

TLogFile::~TLogFile() { FCache.Release(FPath, 0); }

intptr_t TLogFile::AcquireFile() {
  for (int attempt = 0;; ++attempt) {
    try {
      return FCache.Acquire(FPath);
    } catch (const TAbandonedLockError&) {
      // The previous holder died holding the file (its torn last line is cut below): the lock
      // is usable again, so it is taken once more at once.
      FCache.Release(FPath, 0);
      if (attempt > 0) throw;
    } catch (...) {
      // The cache keeps a failed use counted; this holder never got the file, so the use is
      // given back here.
      FCache.Release(FPath, 0);
      throw;
    }
  }
}

void TLogFile::CutTornTail() {
  const std::string context = "Erro lendo " + FPath;
  const int64_t size = FileSize(FHandle, context);
  FEnd = size;
  if (size == 0) return;
  // A file that ends with CR LF ends with a whole record: the common case costs one read.
  char last[2];
  if (size >= 2 && ReadFileAt(FHandle, size - 2, last, 2, context) == 2 && last[0] == '\r' &&
      last[1] == '\n') {
    return;
  }
  // A writer was killed in the middle of a record: go back to the last CR LF and cut there.
  std::string chunk(kTailChunk + 1, '\0');
  int64_t keep = 0;
  for (int64_t end = size; end > 0 && keep == 0;) {
    const int64_t start = std::max<int64_t>(0, end - static_cast<int64_t>(kTailChunk));
    // One byte past the chunk, so that a CR LF across two chunks is seen.
    const size_t want = static_cast<size_t>(std::min(end + 1, size) - start);
    const size_t got = ReadFileAt(FHandle, start, chunk.data(), want, context);
    const size_t at = std::string_view(chunk.data(), got).rfind(kLineBreak);
    if (at != std::string_view::npos) keep = start + static_cast<int64_t>(at) + 2;
    end = start;
  }
  TruncateFile(FHandle, keep, "Erro gravando " + FPath);
  FEnd = keep;
}

void TLogFile::Append(std::span<const std::string_view> Records, size_t& Written) {
  std::string batch;
  size_t inBatch = 0;
  for (std::string_view record : Records) {
    batch.append(record).append(kLineBreak);
    ++inBatch;
    if (batch.size() >= kBatchBytes) {
      WriteOut(batch);
      Written += inBatch;
      batch.clear();
      inBatch = 0;
    }
  }
  if (inBatch > 0) {
    WriteOut(batch);
    Written += inBatch;
  }
}

void TLogFile::WriteOut(std::string_view Bytes) {
  const std::string context = "Erro gravando " + FPath;
  try {
    AppendToFile(FHandle, Bytes, context);
  } catch (...) {
    // Nobody else writes while the file is held: cut the torn batch off again, so that a retry
    // appends its records whole.
    try {
      TruncateFile(FHandle, FEnd, context);
    } catch (...) {
      // The next holder cuts the torn line off instead.
    }
    throw;
  }
  FEnd += static_cast<int64_t>(Bytes.size());
}

void WriteRecord(TWriteFileCache& Cache, const std::string& Root, const std::string& Alias,
                 const std::string& TableName, const std::string& Record) {
  if (TableName.empty()) return;
  std::string_view records[] = {Record};
  size_t written = 0;
  TLogFile(Cache, Root, Alias, TableName).Append(records, written);
}

}  // namespace norvale
