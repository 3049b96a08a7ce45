// The write-ahead journal's file: made, mapped, grown, written, taken over and removed.
#include "changelog/Journal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/SystemError.h"

namespace norvale {
namespace {

// The mapped length of a new journal; it doubles whenever the entries need more.
constexpr size_t kFirstMapping = 1 << 20;
// The least a journal taken over is mapped with, so that a recovery's entries fit.
constexpr size_t kTakeOverRoom = 1 << 16;

std::string Reason(const std::system_error& Error) { return Error.code().message(); }

// Makes Folder and the folders above it that are missing. Raises naming the first one that
// cannot be made and the system's reason, so that a program folder without write access says
// which folder the logs would need.
void MakeFolders(const std::string& Folder) {
  if (Folder.empty() || IsDirectory(Folder)) return;
  size_t cut = Folder.size() - 1;
  while (cut > 0 && IsPathDelimiter(Folder[cut])) --cut;  // trailing separators
  while (cut > 0 && !IsPathDelimiter(Folder[cut])) --cut;
  if (cut > 0) MakeFolders(Folder.substr(0, cut));
  if (MakeDirectory(Folder)) return;
  const int error = LastSystemError();
  if (IsDirectory(Folder)) return;  // made meanwhile by another process
  throw Exception("N\xE3o foi poss\xEDvel criar a pasta " + Folder + ": " +
                  Reason(SystemError(error, Folder)));
}

[[noreturn]] void CannotMake(const std::string& Folder, const std::string& Reason) {
  throw Exception("N\xE3o foi poss\xEDvel criar um di\xE1rio em " + Folder + ": " + Reason);
}

bool Rename(const std::string& From, const std::string& To) {
  try {
    RenameFile(From, To);
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void RemoveQuietly(const std::string& Path) {
  try {
    RemoveFile(Path);
  } catch (const std::system_error&) {
    // Left behind, it is a file of a journal that the next recovery removes.
  }
}

}  // namespace

TChangeJournal::TChangeJournal(const std::string& Folder) : FMadeHere(true) {
  MakeFolders(Folder);
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "%u-%016llx", CurrentProcessId(),
                  static_cast<unsigned long long>(random()));
    const std::string path = Folder + kPathDelim + name + kJournalSuffix;
    // Made, reserved and locked under another name first: a recovery takes up journal names
    // only, and must never find one that is not locked yet by its living owner. A recovery
    // removes the ".new" files of owners that are gone.
    const std::string fresh = Folder + kPathDelim + name + kNewJournalSuffix;
    TFile file;
    try {
      file = CreateNewFile(fresh);
    } catch (const std::system_error& e) {
      if (e.code() == std::errc::file_exists) continue;
      CannotMake(Folder, Reason(e));
    }
    if (!TryLockFile(file.Get())) continue;  // a recovery took it for a dead owner's
    try {
      // The space first: a full disk is an error here, not a fault at a later copy.
      TFileMapping reserved(file.Get(), kFirstMapping, fresh);
    } catch (const std::system_error& e) {
      RemoveQuietly(fresh);
      CannotMake(Folder, Reason(e));
    }
    if (IsRegularFile(path) || !Rename(fresh, path)) {
      RemoveQuietly(fresh);
      continue;
    }
    FFile = std::move(file);
    FPath = path;
    FMapping = std::make_unique<TFileMapping>(FFile.Get(), kFirstMapping, "Erro gravando " + FPath);
    return;
  }
  throw Exception("N\xE3o foi poss\xEDvel criar um di\xE1rio em " + Folder);
}

TChangeJournal::TChangeJournal(TFile File, std::string Path)
    : FFile(std::move(File)), FPath(std::move(Path)) {
  const std::string context = "Erro lendo " + FPath;
  const int64_t size = FileSize(FFile.Get(), context);
  if (size > kMaxJournalSize) throw Exception("O di\xE1rio " + FPath + " \xE9 grande demais");
  FMapping = std::make_unique<TFileMapping>(
      FFile.Get(), std::max(static_cast<size_t>(size), kTakeOverRoom), context);
  FSize = static_cast<int64_t>(Contents().End);
}

TChangeJournal::~TChangeJournal() {
  const bool empty = FSize == 0;
  FMapping.reset();  // some systems remove no file that is mapped
  // Removed while still locked, so that no recovery takes an empty journal for a dead one.
  if (FMadeHere && empty && !FRemoved) RemoveQuietly(FPath);
}

TJournalContents TChangeJournal::Contents() const {
  return ReadJournal(std::string_view(FMapping->Data(), FMapping->Size()));
}

void TChangeJournal::Write(size_t RoomAfter) {
  SealEntry(FEntry);
  const size_t end = static_cast<size_t>(FSize) + FEntry.size();
  // The entry, a zero byte that ends the journal after it whatever a cut entry left there, and
  // the room promised for what follows.
  const size_t needed = end + 1 + RoomAfter;
  if (needed > FMapping->Size()) {
    size_t size = FMapping->Size();
    while (size < needed) size *= 2;
    size = std::min(size, static_cast<size_t>(kMaxJournalSize));
    if (size < needed) throw Exception("O di\xE1rio " + FPath + " est\xE1 cheio");
    FMapping->Resize(size, "Erro gravando " + FPath);
  }
  std::memcpy(FMapping->Data() + FSize, FEntry.data(), FEntry.size());
  FMapping->Data()[end] = '\0';
  FSize = static_cast<int64_t>(end);
}

void TChangeJournal::NoteCommitted(int32_t First) {
  CommittedEntry(FEntry, First);
  Write();
}

void TChangeJournal::NoteAppend(const TJournalIntent& Intent) {
  AppendEntry(FEntry, Intent);
  Write();
}

void TChangeJournal::NoteDone() {
  DoneEntry(FEntry);
  Write();
}

void TChangeJournal::CutBack(int64_t Size) {
  if (Size >= FSize) return;
  // Zeros end the journal where its entries end.
  std::memset(FMapping->Data() + Size, 0, static_cast<size_t>(FSize - Size));
  FSize = Size;
}

void TChangeJournal::Remove() {
  const size_t mapped = FMapping->Size();
  FMapping.reset();
  try {
    RemoveFile(FPath);
  } catch (const std::system_error&) {
    FMapping = std::make_unique<TFileMapping>(FFile.Get(), mapped, "Erro lendo " + FPath);
    throw;
  }
  FRemoved = true;
}

}  // namespace norvale
