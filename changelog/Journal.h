// The write-ahead journal of a logger, which makes the capture of a run survive a kill: the
// records of each group of statements (one product's transaction) are appended to it before
// the group commits, the group's COMMIT is noted once it succeeded, and every append to a log
// file is announced in it before the append starts; a flush that wrote everything empties it. A
// journal left behind by a process that died, or handed over when a COMMIT's outcome was lost,
// tells its recovery (changelog/Recovery.h) which records of committed groups may still be
// missing from the logs; the recovery announces its own appends in it the same way.
//
// The file is mapped into memory and written by copying, so that an entry costs no system call
// and is with the operating system the moment it is copied. Its space is reserved when it is
// made or grown, so that a full disk is an error there and never a fault at a copy. The mapped
// file is longer than its entries; the format of the entries is changelog/JournalFormat.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "changelog/ChangeLogTypes.h"
#include "changelog/JournalFormat.h"
#include "platform/File.h"
#include "platform/FileMapping.h"

namespace norvale {

// Not thread-safe: it belongs to one logger, or to one recovery.
class TChangeJournal {
 public:
  // Makes a new journal file in Folder (made when missing), locked for this process as long as
  // the object lives: a journal whose lock can be taken belongs to a process that is gone.
  // Raises naming the folder (or the folder that cannot be made) and the system's reason.
  explicit TChangeJournal(const std::string& Folder);
  // Takes over the journal that File has open at Path, locked by the caller because its owner
  // is gone: its entries are read, and new ones go after them. Raises when it cannot be mapped.
  TChangeJournal(TFile File, std::string Path);
  // Closes the journal; a journal this object made that holds nothing is removed, any other
  // stays for a recovery.
  ~TChangeJournal();
  TChangeJournal(const TChangeJournal&) = delete;
  TChangeJournal& operator=(const TChangeJournal&) = delete;

  const std::string& Path() const { return FPath; }
  // The bytes of complete entries.
  int64_t Size() const { return FSize; }
  // What the complete entries say.
  TJournalContents Contents() const;

  // Appends the records of one group, handed to the system before this returns, with the id of
  // the group's transaction (Id 0 for none). Room for the group's committed entry is reserved
  // with it. Raises when the journal cannot grow (a full disk); it is then as it was.
  template <class TIterator>
  void AppendBlock(TIterator First, TIterator Last, const TTransactionId& Transaction) {
    BeginBlockEntry(FEntry, static_cast<size_t>(Last - First), Transaction);
    for (; First != Last; ++First) AddRecordToEntry(FEntry, *First);
    Write(kCommittedEntryRoom);
  }
  // Notes that the group whose first record is First committed. Never needs to grow the file.
  void NoteCommitted(int32_t First);
  // Announces an append to a log file.
  void NoteAppend(const TJournalIntent& Intent);
  // Notes that every record is in the logs.
  void NoteDone();
  // Cuts the journal back to Size bytes (the records of a group that did not commit), or to
  // nothing once every record is in the logs.
  void CutBack(int64_t Size);
  // Removes the file while it is still locked, so that no recovery takes it up again. Raises
  // std::system_error with the path and the system's reason; the journal is then unchanged.
  void Remove();

 private:
  void Write(size_t RoomAfter = 0);

  TFile FFile;
  std::string FPath;
  std::unique_ptr<TFileMapping> FMapping;
  int64_t FSize = 0;       // bytes of entries at the start of the mapping
  bool FMadeHere = false;  // made by this object, not taken over
  bool FRemoved = false;
  std::string FEntry;  // the entry being written, kept for its buffer
};

// The name suffix of journal files, and of a journal being made.
inline constexpr char kJournalSuffix[] = ".jnl";
inline constexpr char kNewJournalSuffix[] = ".jnl.new";

}  // namespace norvale
