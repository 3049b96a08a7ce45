// The write-ahead journal of a logger, which makes the capture of a run survive a kill: the
// records of each group of statements (one product's transaction) are appended to it before
// the group commits, and every append to a log file is announced in it before the append
// starts; a flush that wrote everything empties it. A journal left behind by a process that
// died tells its recovery (changelog/Recovery.h) which records of committed groups may still be
// missing from the logs.
//
// The file is mapped into memory and written by copying, so that an entry costs no system call
// and is with the operating system the moment it is copied; the mapped file is longer than its
// entries, and the zero bytes after them end the journal. Entries are framed by lengths and end
// with a check line, so a write cut short by the kill is recognised and ignored: "B <count>",
// then per record "R <sequence> <record start> <alias length> <line length>" followed by the
// alias, the pending line and a line feed; an announced
// append is "A <first> <last> <offset> <alias length> <table length> <path length>" followed by
// alias, table, path and a line feed; every entry ends with "E <hash>" (a hash of the entry).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "changelog/ChangeLogTypes.h"
#include "platform/File.h"
#include "platform/FileMapping.h"

namespace norvale {

// An append to a log file about to start: the records of Alias.Table with sequences First to
// Last go to Path, the first of them at Offset.
struct TJournalIntent {
  std::string Alias;
  std::string Table;
  int32_t First = 0;
  int32_t Last = 0;
  std::string Path;
  int64_t Offset = 0;
};

// What a journal holds, complete entries only, in the order written.
struct TJournalContents {
  std::vector<std::vector<TPendingLine>> Blocks;
  std::vector<TJournalIntent> Intents;
};

// Not thread-safe: it belongs to one logger.
class TChangeJournal {
 public:
  // Makes a new journal file in Folder (made when missing), locked for this process as long as
  // the object lives: a journal whose lock can be taken belongs to a process that is gone.
  explicit TChangeJournal(const std::string& Folder);
  // Closes the journal; an empty one is removed, one that still holds records stays for the
  // recovery.
  ~TChangeJournal();
  TChangeJournal(const TChangeJournal&) = delete;
  TChangeJournal& operator=(const TChangeJournal&) = delete;

  const std::string& Path() const { return FPath; }
  int64_t Size() const { return FSize; }

  // Appends the records of one group, handed to the system before this returns.
  template <class TIterator>
  void AppendBlock(TIterator First, TIterator Last) {
    BeginBlock(static_cast<size_t>(Last - First));
    for (; First != Last; ++First) AddRecord(*First);
    Write(FEntry);
  }
  // Announces an append to a log file.
  void NoteAppend(const TJournalIntent& Intent);
  // Cuts the journal back to Size bytes (the records of a group that did not commit), or to
  // nothing once every record is in the logs.
  void CutBack(int64_t Size);

 private:
  void BeginBlock(size_t Count);
  void AddRecord(const TPendingLine& Record);
  void Write(std::string& Entry);

  std::string FPath;
  THandle FHandle = 0;
  std::unique_ptr<TFileMapping> FMapping;
  int64_t FSize = 0;   // bytes of entries at the start of the mapping
  std::string FEntry;  // the entry being written, kept for its buffer
};

// Reads the complete entries of a journal file. Raises when the file cannot be read.
TJournalContents ReadJournal(const std::string& Path);

// The name suffix of journal files.
inline constexpr char kJournalSuffix[] = ".jnl";

}  // namespace norvale
