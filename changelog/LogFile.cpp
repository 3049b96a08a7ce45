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
#include "platform/ForcedWrite.h"

namespace norvale {
namespace {

// Records are gathered into writes of about this size.
constexpr size_t kBatchBytes = 64 * 1024;
// How much of the file's end is read at a time when a torn last line is looked for.
constexpr size_t kTailChunk = 4096;
// How often a batch is written again when its file keeps being moved away while it is written.
// A collector moves a file far more rarely than a batch is written; so many moves in a row
// only come from a file system whose files have no stable identity, where every write lands at
// the path anyway.
constexpr int kMaxRewrites = 8;

// A record in the SQL-text form: its body is the statement's text, not key values.
bool IsSqlTextRecord(std::string_view Record) {
  return Record.size() > kFixedWidth && Record.substr(kFixedWidth).starts_with(kSqlMark);
}

// The offset just past the last CR LF in the first Size bytes of the file (0 when none).
int64_t EndOfLastLine(THandle Handle, int64_t Size, const std::string& Context) {
  std::string chunk(kTailChunk + 1, '\0');
  for (int64_t end = Size; end > 0;) {
    const int64_t start = std::max<int64_t>(0, end - static_cast<int64_t>(kTailChunk));
    // One byte past the chunk, so that a CR LF across two chunks is seen.
    const size_t want = static_cast<size_t>(std::min(end + 1, Size) - start);
    const size_t got = ReadFileAt(Handle, start, chunk.data(), want, Context);
    const size_t at = std::string_view(chunk.data(), got).rfind(kLineBreak);
    if (at != std::string_view::npos) return start + static_cast<int64_t>(at) + 2;
    end = start;
  }
  return 0;
}

// The reason of a failure, without the path in front that the system's error may repeat.
std::string ReasonFor(const std::string& Path, const std::string& Failure) {
  const std::string prefix = Path + ": ";
  return Failure.compare(0, prefix.size(), prefix) == 0 ? Failure.substr(prefix.size()) : Failure;
}

}  // namespace

TLogFile::TLogFile(TWriteFileCache& Cache, const std::string& Root, const std::string& Alias,
                   const std::string& TableName)
    : FCache(Cache), FRoot(Root) {
  const std::string name = LogFileName(Alias, TableName);
  FDir = Root + DayFolderName(LocalNow());
  FPath = FDir + kPathDelim + name;
  FHandle = AcquireFile();
  if (FHandle == 0) {
    // The day's folder may be missing, or another writer may have just made it: either way
    // the file is tried once more. A folder made here lasts through a power cut at once.
    if (!IsDirectory(FDir)) MakeDurableDirectoryPath(FDir);
    FHandle = AcquireFile();
  }
  Take();
}

TLogFile::TLogFile(TWriteFileCache& Cache, const std::string& Root, const std::string& Path)
    : FCache(Cache), FRoot(Root), FPath(Path) {
  auto slash = std::find_if(FPath.rbegin(), FPath.rend(), IsPathDelimiter);
  FDir = std::string(FPath.begin(), slash == FPath.rend() ? FPath.begin() : slash.base() - 1);
  if (!IsRegularFile(FPath)) {
    throw Exception("N\xE3o foi poss\xEDvel abrir o arquivo de log " + FPath + ": " +
                    std::make_error_code(std::errc::no_such_file_or_directory).message());
  }
  FHandle = AcquireFile();
  Take();
}

void TLogFile::Take() {
  if (FHandle == 0) {
    throw Exception("N\xE3o foi poss\xEDvel abrir o arquivo de log " + FPath + ": " +
                    ReasonFor(FPath, THandleCache::LastCreateError()));
  }
  try {
    if (FHolderDied && !IsFileAtPath(FHandle, FPath)) {
      // The dead holder may have torn the file that this process holds, moved away since; no
      // writer can append to it while the lock is held here, so its torn line is cut too.
      ExamineTail(true);
    }
    Attach();
    ExamineTail(FHolderDied);
    FFoundEmpty = FEnd == 0;
  } catch (...) {
    FCache.Release(FPath, 0);
    throw;
  }
}

TLogFile::~TLogFile() { FCache.Release(FPath, 0); }

intptr_t TLogFile::AcquireFile() {
  try {
    return FCache.Acquire(FPath);
  } catch (const TAbandonedLockError&) {
    // The previous holder died holding the file, and this holder has it now: the batch that
    // may have been torn by the death is cut off before anyone else can write.
    FHolderDied = true;
    return FCache.Find(FPath)->Handle;
  } catch (...) {
    // The cache keeps a failed use counted; this holder never got the file, so the use is
    // given back here.
    FCache.Release(FPath, 0);
    throw;
  }
}

void TLogFile::Attach() {
  try {
    FHandle = FCache.EnsureCurrent(FPath);
  } catch (const std::system_error& e) {
    // The file held was moved away with its whole folder: the folder is made again, once.
    if (IsDirectory(FDir)) {
      throw Exception("N\xE3o foi poss\xEDvel abrir o arquivo de log " + FPath + ": " +
                      ReasonFor(FPath, e.what()));
    }
    MakeDurableDirectoryPath(FDir);
    FHandle = FCache.EnsureCurrent(FPath);
  }
}

void TLogFile::ExamineTail(bool HolderDied) {
  const std::string context = "Erro lendo " + FPath;
  const int64_t size = FileSize(FHandle, context);
  FEnd = size;
  FLineStart = {};
  if (size == 0) return;
  // A file that ends with CR LF ends with a whole record: the common case costs one read.
  char last[2] = {'\0', '\0'};
  const size_t tail = size >= 2 ? 2 : 1;
  const size_t got = ReadFileAt(FHandle, size - static_cast<int64_t>(tail), last, tail, context);
  if (got == 2 && last[0] == '\r' && last[1] == '\n') return;
  if (HolderDied) {
    // A writer died in the middle of a record while it held the file: back to the last CR LF.
    const int64_t keep = EndOfLastLine(FHandle, size, context);
    TruncateFile(FHandle, keep, "Erro gravando " + FPath);
    FEnd = keep;
    return;
  }
  // Another writer's line in progress (one that does not share this lock: another machine, or
  // another program), or one torn by a crash of the machine, which ends every lock: neither is
  // cut. The batch starts on a line of its own, and whatever the other writer still adds lands
  // after it; no byte of either is lost.
  FLineStart = last[got - 1] == '\r' ? std::string_view("\n") : kLineBreak;
  FEnd = size + static_cast<int64_t>(FLineStart.size());
}

void TLogFile::Append(std::span<const std::string_view> Records, size_t& Written) {
  std::string batch;
  size_t first = 0;
  for (size_t i = 0; i < Records.size(); ++i) {
    batch.append(Records[i]).append(kLineBreak);
    if (batch.size() >= kBatchBytes || i + 1 == Records.size()) {
      WriteBatch(batch, Records.subspan(first, i + 1 - first));
      Written += i + 1 - first;
      batch.clear();
      first = i + 1;
    }
  }
}

bool TLogFile::CutTornAppend(int64_t Boundary, std::string_view Announced) {
  const int64_t size = FileSize(FHandle, "Erro lendo " + FPath);
  if (size <= Boundary || size - Boundary >= static_cast<int64_t>(Announced.size())) return false;
  std::string tail(static_cast<size_t>(size - Boundary), '\0');
  if (ReadFileAt(FHandle, Boundary, tail.data(), tail.size(), "Erro lendo " + FPath) !=
          tail.size() ||
      Announced.substr(0, tail.size()) != tail) {
    return false;
  }
  TruncateFile(FHandle, Boundary, "Erro gravando " + FPath);
  ExamineTail(false);
  return true;
}

void TLogFile::Force(bool Entries) {
  ForceFileData(FHandle, "Erro gravando " + FPath);
  if (!Entries && !FReattached) return;
  ForceDirectory(FDir);
  std::string root = FRoot;
  while (root.size() > 1 && IsPathDelimiter(root.back())) root.pop_back();
  ForceDirectory(root);
}

void TLogFile::WriteBatch(const std::string& Batch, std::span<const std::string_view> Records) {
  WriteOut(Batch);
  // The file was checked before the batch, but a collector may have moved it away since, with
  // the batch in it. It is checked again now that the batch is written; when it moved, the
  // batch's key records go to the file at the path too (and the check is made once more).
  std::string again;
  for (int rewrite = 0; rewrite < kMaxRewrites && !IsFileAtPath(FHandle, FPath); ++rewrite) {
    Attach();
    FReattached = true;
    ExamineTail(false);
    if (again.empty()) {
      for (std::string_view record : Records) {
        if (!IsSqlTextRecord(record)) again.append(record).append(kLineBreak);
      }
      if (again.empty()) break;  // the file at the path is held for the next batch
    }
    WriteOut(again);
  }
}

void TLogFile::WriteOut(std::string_view Bytes) {
  const std::string context = "Erro gravando " + FPath;
  try {
    // One write with the line break in front, so that nothing of another writer's can come
    // between the two.
    if (FLineStart.empty()) {
      AppendToFile(FHandle, Bytes, context);
    } else {
      AppendToFile(FHandle, std::string(FLineStart).append(Bytes), context);
    }
  } catch (...) {
    // After whole lines, every byte past them is this batch's: it is cut off again, so that a
    // retry appends its records whole. After another writer's unended line nothing is cut,
    // since its bytes could not be told from the batch's.
    if (FLineStart.empty()) {
      try {
        TruncateFile(FHandle, FEnd, context);
      } catch (...) {
        // Left torn: the file ends with this batch's unended line.
      }
    }
    throw;
  }
  FEnd += static_cast<int64_t>(Bytes.size());
  FLineStart = {};
}

void WriteRecord(TWriteFileCache& Cache, const std::string& Root, const std::string& Alias,
                 const std::string& TableName, const std::string& Record) {
  if (TableName.empty()) return;
  std::string_view records[] = {Record};
  size_t written = 0;
  TLogFile(Cache, Root, Alias, TableName).Append(records, written);
}

}  // namespace norvale
