// The write-ahead journal of a logger, which makes the capture of a run survive a kill: the
// records of each group of statements (one product's transaction) are appended to it before
// the group commits, the group's COMMIT is noted once it succeeded, and every append to a log
// file is announced in it before the append starts; a flush that wrote everything empties it. A
// journal left behind by a process that died, or handed over when a COMMIT's outcome was lost,
// tells its recovery (changelog/Recovery.h) which records of committed groups may still be
// missing from the logs; the recovery announces its own appends in it the same way.
//
// Each entry is one positioned write, with the operating system the moment the write returns
// (so it survives a kill); the entries that must survive a power cut (a group's records, an
// announced append) are forced to the disk as well, one forced write each, and the file's name
// and folder are forced when it is made. Copying entries into a mapping of the file would spare
// the write, but not the forced write, and the system would then clean the mapped pages at
// every one (each later copy into them faulting again), which cost a run more than the writes.
// The file is mapped for reading, and its space is reserved when it is made or grown, so that a
// full disk is an error there. The file is longer than its entries; the format of the entries
// is changelog/JournalFormat.h.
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

  // Appends the records of one group, on the disk before this returns (a power cut cannot take
  // them back), with the id of the group's transaction (Id 0 for none). Room for the group's
  // committed entry is reserved with it. Raises when the journal cannot grow (a full disk) or
  // be forced; it is then as it was, or holds the block without the promise.
  template <class TIterator>
  void AppendBlock(TIterator First, TIterator Last, const TTransactionId& Transaction) {
    BeginBlockEntry(FEntry, static_cast<size_t>(Last - First), Transaction);
    for (; First != Last; ++First) AddRecordToEntry(FEntry, *First);
    Write(kCommittedEntryRoom, true);
  }
  // Notes that the group whose first record is First committed. Never needs to grow the file.
  // Not forced: without it a recovery asks the database.
  void NoteCommitted(int32_t First);
  // Announces an append to a log file, on the disk before this returns: an append that a power
  // cut leaves behind is then always known.
  void NoteAppend(const TJournalIntent& Intent);
  // Notes that every record is in the logs; the caller has forced the log files first.
  void NoteDone();
  // Cuts the journal back to Size bytes (the records of a group that did not commit), or to
  // nothing once every record is in the logs (forced there first): one zero byte ends it there.
  // Not forced: what a power cut brings back is only what a recovery finds done already. Never
  // raises.
  void CutBack(int64_t Size);
  // Removes the file while it is still locked, so that no recovery takes it up again. Raises
  // std::system_error with the path and the system's reason; the journal is then unchanged.
  void Remove();

 private:
  // Copies the entry in FEntry after the others; with Forced, on the disk before it returns.
  void Write(size_t RoomAfter = 0, bool Forced = false);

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
