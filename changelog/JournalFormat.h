// The format of the change log's journal (changelog/Journal.h), both directions: the entries a
// logger and a recovery write, and the reader that gives back what the complete ones say. Pure:
// no file, no global. Thread-safe.
//
// A journal is a run of entries. An entry is a header line, a letter and its decimal fields each
// after a blank, then the bytes its length fields announce followed by a line feed, and last a
// check line, "E" and the hash of the entry's bytes in 16 hexadecimal digits. The first thing
// that is not a whole entry ends the journal: zero bytes (the mapped file is longer than its
// entries) or an entry that a kill cut short.
//
//   B <records> <transaction> <start> a group's records, written before its COMMIT; each record
//     R <sequence> <record start> <alias length> <line length>    is a line of its own,
//     <alias><pending line>                                        inside the block's entry
//   C <first>                         the block whose first record is <first> committed
//   A <first> <last> <offset> <alias length> <table length> <path length>
//     <alias><table><path>            the records <first> to <last> of that table go to <path>,
//                                     the first at <offset>: an append about to start
//   D                                 every record is in the logs; only removing the file is left
//   E <hash>                          the check line that ends every entry
//
// <transaction> is the engine's id of the group's transaction, 0 where the engine keeps none,
// and <start> when the server that gave the id started (see db/Transaction.h); journals of
// earlier versions have blocks without them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "changelog/ChangeLogTypes.h"
#include "db/Transaction.h"

namespace norvale {

// The letter that starts each kind of entry, and the check line's.
enum TJournalEntryKind : char {
  jeBlock = 'B',
  jeRecord = 'R',
  jeCommitted = 'C',
  jeAppend = 'A',
  jeDone = 'D',
  jeCheck = 'E',
};

// The fields of each header line, in their order, and how many there are.
enum TBlockField { bfRecords, bfTransaction, bfServerStart };
inline constexpr size_t kBlockFields = 3;
inline constexpr size_t kBlockFieldsBefore = 1;  // blocks of journals of earlier versions
enum TRecordField { rfSequence, rfRecordStart, rfAliasLength, rfLineLength };
inline constexpr size_t kRecordFields = 4;
enum TCommittedField { cfFirst };
inline constexpr size_t kCommittedFields = 1;
enum TAppendField { afFirst, afLast, afOffset, afAliasLength, afTableLength, afPathLength };
inline constexpr size_t kAppendFields = 6;
inline constexpr size_t kDoneFields = 0;
inline constexpr size_t kMaxFields = 6;

// "E " + 16 hexadecimal digits + line feed.
inline constexpr size_t kCheckLineSize = 2 + 16 + 1;
// Room that the longest committed entry takes ("C -2147483648\n" and its check line).
inline constexpr size_t kCommittedEntryRoom = 16 + kCheckLineSize;

// A journal never grows past this size, so that anything larger in the journals' folder was not
// written by a logger, and no recovery maps or reads it.
inline constexpr int64_t kMaxJournalSize = int64_t{1} << 30;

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

// A group's records as the journal keeps them.
struct TJournalBlock {
  TTransactionId Transaction;  // the engine's id of its transaction; Id 0 for none
  bool Committed = false;      // a committed entry followed it
  std::vector<TPendingLine> Records;
};

// What a journal holds, complete entries only, in the order written.
struct TJournalContents {
  std::vector<TJournalBlock> Blocks;
  std::vector<TJournalIntent> Intents;
  bool Done = false;  // a recovery wrote every record
  size_t End = 0;     // where the complete entries end
};

// Entries, each written into a string that is then copied into the journal whole. The block's
// entry is built in steps, so that a group's records need no copy of their own.
void BeginBlockEntry(std::string& Entry, size_t Records, const TTransactionId& Transaction);
void AddRecordToEntry(std::string& Entry, const TPendingLine& Record);
void CommittedEntry(std::string& Entry, int32_t First);
void AppendEntry(std::string& Entry, const TJournalIntent& Intent);
void DoneEntry(std::string& Entry);
// Ends the entry that starts at Start with its check line.
void SealEntry(std::string& Entry, size_t Start = 0);

// Reads the complete entries at the start of Bytes.
TJournalContents ReadJournal(std::string_view Bytes);

}  // namespace norvale
