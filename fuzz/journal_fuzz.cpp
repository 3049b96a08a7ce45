// Fuzzes the journal's reader with bytes biased toward what a journal holds: entry headers of
// every kind, their fields and the bytes their lengths announce, and whole check lines (a
// byte of its own seals the entry written since the last one, since no fuzzer finds a hash). A
// journal comes from a file a dead process left, so nothing may crash or trip a sanitizer; the
// complete entries must end within the data, every record must hold its table name, and the
// entries read must read back the same once written again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "changelog/JournalFormat.h"

namespace norvale {
namespace {

// Pieces the data is made of, one per input byte; the byte past them seals an entry, and the
// bytes after stand for themselves.
const char* const kPieces[] = {
    "B 1 0 0\n",
    "B 2 4711 99\n",
    "B 1\n",
    "R 0 1 2 5\n",
    "R 1 1 2 7\n",
    "R 2 0 0 0\n",
    "C 0\n",
    "C 1\n",
    "A 0 1 0 1 1 1\n",
    "A 0 0 4 2 1 3\n",
    "D\n",
    "E ",
    "JTTi000",
    "x",
    "\n",
    " ",
    "-1",
    "2147483648",
    "0",
    "1",
    "9",
    "\0",
};
constexpr size_t kPieceCount = sizeof kPieces / sizeof kPieces[0];
constexpr uint8_t kSeal = kPieceCount;

void Check(bool Condition) {
  if (!Condition) std::abort();
}

}  // namespace
}  // namespace norvale

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace norvale;
  std::string journal;
  size_t entryStart = 0;
  for (size_t i = 0; i < Size; ++i) {
    if (Data[i] < kPieceCount) {
      journal += Data[i] == kPieceCount - 1 ? std::string(1, '\0') : std::string(kPieces[Data[i]]);
    } else if (Data[i] == kSeal) {
      SealEntry(journal, entryStart);
      entryStart = journal.size();
    } else {
      journal += static_cast<char>(Data[i]);
    }
  }
  const TJournalContents contents = ReadJournal(journal);
  Check(contents.End <= journal.size());
  for (const TJournalBlock& block : contents.Blocks) {
    for (const TPendingLine& record : block.Records) {
      Check(record.RecordStart <= record.Line.size());
    }
  }

  // Written again, the entries read say the same (committed entries that name no block say
  // nothing, and are left out).
  std::string again, entry;
  for (const TJournalBlock& block : contents.Blocks) {
    BeginBlockEntry(entry, block.Records.size(), block.Transaction);
    for (const TPendingLine& record : block.Records) AddRecordToEntry(entry, record);
    SealEntry(entry);
    again += entry;
    if (block.Committed && !block.Records.empty()) {
      CommittedEntry(entry, block.Records.front().Sequence);
      SealEntry(entry);
      again += entry;
    }
  }
  for (const TJournalIntent& intent : contents.Intents) {
    AppendEntry(entry, intent);
    SealEntry(entry);
    again += entry;
  }
  if (contents.Done) {
    DoneEntry(entry);
    SealEntry(entry);
    again += entry;
  }
  const TJournalContents reread = ReadJournal(again);
  Check(reread.End == again.size());
  Check(reread.Blocks.size() == contents.Blocks.size());
  Check(reread.Intents.size() == contents.Intents.size());
  Check(reread.Done == contents.Done);
  for (size_t i = 0; i < contents.Blocks.size(); ++i) {
    const TJournalBlock& a = contents.Blocks[i];
    const TJournalBlock& b = reread.Blocks[i];
    Check(a.Transaction == b.Transaction && a.Records.size() == b.Records.size());
    for (size_t r = 0; r < a.Records.size(); ++r) {
      Check(a.Records[r].Line == b.Records[r].Line && a.Records[r].Alias == b.Records[r].Alias &&
            a.Records[r].Sequence == b.Records[r].Sequence &&
            a.Records[r].RecordStart == b.Records[r].RecordStart);
    }
  }
  for (size_t i = 0; i < contents.Intents.size(); ++i) {
    const TJournalIntent& a = contents.Intents[i];
    const TJournalIntent& b = reread.Intents[i];
    Check(a.Alias == b.Alias && a.Table == b.Table && a.Path == b.Path && a.First == b.First &&
          a.Last == b.Last && a.Offset == b.Offset);
  }
  return 0;
}
