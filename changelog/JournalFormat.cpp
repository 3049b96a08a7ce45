// The journal's entries, written and read back.
#include "changelog/JournalFormat.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>

namespace norvale {
namespace {

using TRecord = TPendingLine;

// A check of an entry's bytes, eight at a time: it only has to tell a whole entry from one that
// a kill cut short or that zeros follow, not to resist anybody.
uint64_t EntryHash(std::string_view Bytes) {
  // The length is folded into the seed, so inputs that differ only in trailing bytes still hash
  // differently. Full eight-byte chunks are mixed first, then the remaining bytes one at a time; a
  // 19-byte entry gives 2 chunks and 3 single bytes.
  uint64_t hash = 0x9E3779B97F4A7C15ull ^ Bytes.size();
  size_t at = 0;
  for (; at + 8 <= Bytes.size(); at += 8) {
    uint64_t chunk;
    std::memcpy(&chunk, Bytes.data() + at, 8);
    hash = (hash ^ chunk) * 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 32;
  }
  for (; at < Bytes.size(); ++at) {
    hash = (hash ^ static_cast<unsigned char>(Bytes[at])) * 0xC4CEB9FE1A85EC53ull;
    hash ^= hash >> 29;
  }
  return hash;
}

// Appends " " and the decimal digits of Value.
void AppendNumber(std::string& Out, int64_t Value) {
  // The most negative int64 takes 20 characters, so with the leading blank the longest result is
  // 21 characters, which fits in 24.
  char digits[24];
  digits[0] = ' ';
  const auto end = std::to_chars(digits + 1, digits + sizeof digits, Value).ptr;
  Out.append(digits, static_cast<size_t>(end - digits));
}

// A header line: its letter and its fields.
struct THeader {
  char Kind = 0;
  // Only the first Count fields are meaningful; a header line with more than kMaxFields fields is
  // rejected before it can overflow this array.
  std::array<int64_t, kMaxFields> Fields{};
  size_t Count = 0;
};

// This caps each length field, so the sum of the three in ReadAppend (at most 3 × 2^31) cannot
// overflow int64, and length + 1 in Bytes cannot overflow size_t.
constexpr int64_t kMaxLength = int64_t{1} << 31;

// from_chars accepts a minus sign, so negative fields are rejected here.
bool Fits(int64_t Value, int64_t Limit) { return Value >= 0 && Value <= Limit; }

// Walks a journal's bytes; every read stops for good at the first thing that does not fit,
// which is where a killed writer stopped.
class TEntryCursor {
 public:
  explicit TEntryCursor(std::string_view Bytes) : FBytes(Bytes) {}

  bool AtEnd() const { return FAt >= FBytes.size(); }
  size_t At() const { return FAt; }

  // The read fails, leaving FAt unmoved, when there is no line feed (a cut entry), the line is
  // empty, or a field is not preceded by exactly one blank. For example, "C 7\n" gives Kind 'C',
  // Fields[0] = 7 and Count 1.
  bool Header(THeader& Out) {
    const size_t end = FBytes.find('\n', FAt);
    if (end == std::string_view::npos || end == FAt) return false;
    std::string_view line = FBytes.substr(FAt, end - FAt);
    Out.Kind = line[0];
    Out.Count = 0;
    line.remove_prefix(1);
    while (!line.empty()) {
      if (line[0] != ' ' || Out.Count == kMaxFields) return false;
      line.remove_prefix(1);
      int64_t value = 0;
      auto [next, error] = std::from_chars(line.data(), line.data() + line.size(), value);
      if (error != std::errc() || next == line.data()) return false;
      Out.Fields[Out.Count++] = value;
      line.remove_prefix(static_cast<size_t>(next - line.data()));
    }
    FAt = end + 1;
    return true;
  }

  // Length bytes followed by a line feed.
  bool Bytes(int64_t Length, std::string_view& Out) {
    if (!Fits(Length, kMaxLength)) return false;
    const size_t length = static_cast<size_t>(Length);
    // FAt never passes the end, so the subtraction cannot wrap. The required line feed after the
    // bytes rejects a run that zeros or a cut write ended early.
    if (FBytes.size() - FAt < length + 1 || FBytes[FAt + length] != '\n') return false;
    Out = FBytes.substr(FAt, length);
    FAt += length + 1;
    return true;
  }

  // The entry's check line: the hash of everything from Start up to it.
  bool Check(size_t Start) {
    // This rebuilds the check line exactly as SealEntry writes it and compares bytes, so the two
    // formats must stay identical.
    char line[kCheckLineSize + 1];
    std::snprintf(line, sizeof line, "%c %016llx\n", jeCheck,
                  static_cast<unsigned long long>(EntryHash(FBytes.substr(Start, FAt - Start))));
    if (FBytes.substr(FAt, kCheckLineSize) != std::string_view(line, kCheckLineSize)) return false;
    FAt += kCheckLineSize;
    return true;
  }

 private:
  std::string_view FBytes;
  size_t FAt = 0;
};

// One reader per kind of entry, from just after its header line up to its check line; each
// gives nothing when the entry is not whole.

std::optional<TRecord> ReadRecord(TEntryCursor& Cursor) {
  THeader header;
  std::string_view bytes;
  if (!Cursor.Header(header) || header.Kind != jeRecord || header.Count != kRecordFields) {
    return std::nullopt;
  }
  const auto& f = header.Fields;
  // The record start may not pass the line length, so TableName() and Record() stay within the
  // line. For example, alias length 3 and line length 10 read 13 bytes: the first 3 are the alias
  // and the other 10 the pending line.
  if (!Fits(f[rfSequence], INT32_MAX) || !Fits(f[rfAliasLength], kMaxLength) ||
      !Fits(f[rfLineLength], kMaxLength) || !Fits(f[rfRecordStart], f[rfLineLength]) ||
      !Cursor.Bytes(f[rfAliasLength] + f[rfLineLength], bytes)) {
    return std::nullopt;
  }
  const size_t aliasLength = static_cast<size_t>(f[rfAliasLength]);
  return TRecord{std::string(bytes.substr(0, aliasLength)), std::string(bytes.substr(aliasLength)),
                 static_cast<uint32_t>(f[rfRecordStart]), static_cast<int32_t>(f[rfSequence])};
}

std::optional<TJournalBlock> ReadBlock(TEntryCursor& Cursor, const THeader& Header) {
  // A one-field header is an earlier block, whose Transaction keeps its default value.
  if (Header.Count != kBlockFields && Header.Count != kBlockFieldsBefore) return std::nullopt;
  TJournalBlock block;
  if (Header.Count == kBlockFields) {
    block.Transaction = TTransactionId{Header.Fields[bfTransaction], Header.Fields[bfServerStart]};
  }
  if (!Fits(Header.Fields[bfRecords], INT32_MAX)) return std::nullopt;
  // A single record that is not whole voids the whole block.
  for (int64_t i = 0; i < Header.Fields[bfRecords]; ++i) {
    std::optional<TRecord> record = ReadRecord(Cursor);
    if (!record) return std::nullopt;
    block.Records.push_back(std::move(*record));
  }
  return block;
}

std::optional<int32_t> ReadCommitted(const THeader& Header) {
  if (Header.Count != kCommittedFields || !Fits(Header.Fields[cfFirst], INT32_MAX)) {
    return std::nullopt;
  }
  return static_cast<int32_t>(Header.Fields[cfFirst]);
}

std::optional<TJournalIntent> ReadAppend(TEntryCursor& Cursor, const THeader& Header) {
  if (Header.Count != kAppendFields) return std::nullopt;
  const auto& f = Header.Fields;
  std::string_view names;
  // The alias, table and path arrive as one run of bytes, which is split by their lengths in that
  // order.
  if (!Fits(f[afFirst], INT32_MAX) || !Fits(f[afLast], INT32_MAX) ||
      !Fits(f[afOffset], INT64_MAX) || !Fits(f[afAliasLength], kMaxLength) ||
      !Fits(f[afTableLength], kMaxLength) || !Fits(f[afPathLength], kMaxLength) ||
      !Cursor.Bytes(f[afAliasLength] + f[afTableLength] + f[afPathLength], names)) {
    return std::nullopt;
  }
  const size_t alias = static_cast<size_t>(f[afAliasLength]);
  const size_t table = static_cast<size_t>(f[afTableLength]);
  TJournalIntent intent;
  intent.First = static_cast<int32_t>(f[afFirst]);
  intent.Last = static_cast<int32_t>(f[afLast]);
  intent.Offset = f[afOffset];
  intent.Alias = std::string(names.substr(0, alias));
  intent.Table = std::string(names.substr(alias, table));
  intent.Path = std::string(names.substr(alias + table));
  return intent;
}

}  // namespace

// Only this call clears Entry. AddRecordToEntry appends, so a block is built by Begin, one Add per
// record, then SealEntry.
void BeginBlockEntry(std::string& Entry, size_t Records, const TTransactionId& Transaction) {
  // Written once per transaction on the run's path: one buffer, no temporary strings.
  Entry.clear();
  Entry += jeBlock;
  // New blocks always carry all three fields, the kBlockFields shape.
  AppendNumber(Entry, static_cast<int64_t>(Records));
  AppendNumber(Entry, Transaction.Id);
  AppendNumber(Entry, Transaction.ServerStart);
  Entry += '\n';
}

void AddRecordToEntry(std::string& Entry, const TRecord& Record) {
  Entry += jeRecord;
  AppendNumber(Entry, Record.Sequence);
  AppendNumber(Entry, Record.RecordStart);
  AppendNumber(Entry, static_cast<int64_t>(Record.Alias.size()));
  AppendNumber(Entry, static_cast<int64_t>(Record.Line.size()));
  Entry += '\n';
  Entry += Record.Alias;
  Entry += Record.Line;
  Entry += '\n';
}

void CommittedEntry(std::string& Entry, int32_t First) {
  Entry.clear();
  Entry += jeCommitted;
  AppendNumber(Entry, First);
  Entry += '\n';
}

void AppendEntry(std::string& Entry, const TJournalIntent& Intent) {
  Entry.clear();
  Entry += jeAppend;
  // The array is indexed by the field enum, so the written order matches the order ReadAppend
  // expects.
  int64_t fields[kAppendFields];
  fields[afFirst] = Intent.First;
  fields[afLast] = Intent.Last;
  fields[afOffset] = Intent.Offset;
  fields[afAliasLength] = static_cast<int64_t>(Intent.Alias.size());
  fields[afTableLength] = static_cast<int64_t>(Intent.Table.size());
  fields[afPathLength] = static_cast<int64_t>(Intent.Path.size());
  for (int64_t field : fields) AppendNumber(Entry, field);
  Entry += '\n';
  Entry += Intent.Alias;
  Entry += Intent.Table;
  Entry += Intent.Path;
  Entry += '\n';
}

void DoneEntry(std::string& Entry) {
  Entry.clear();
  Entry += jeDone;
  Entry += '\n';
}

// The hash covers Entry from Start up to the end (header and bytes). The check line itself is
// appended afterwards, outside the hash.
void SealEntry(std::string& Entry, size_t Start) {
  char line[kCheckLineSize + 1];
  std::snprintf(line, sizeof line, "%c %016llx\n", jeCheck,
                static_cast<unsigned long long>(EntryHash(std::string_view(Entry).substr(Start))));
  // Only kCheckLineSize characters are appended, leaving out the terminating zero that snprintf
  // writes.
  Entry.append(line, kCheckLineSize);
}

TJournalContents ReadJournal(std::string_view Bytes) {
  TJournalContents contents;
  TEntryCursor cursor(Bytes);
  THeader header;
  while (!cursor.AtEnd()) {
    const size_t start = cursor.At();
    // The first entry that is not whole stops the read. Everything after it is ignored, and End
    // stays at the last whole entry.
    if (!cursor.Header(header)) break;
    // Each entry counts only once its check line is read.
    if (header.Kind == jeBlock) {
      std::optional<TJournalBlock> block = ReadBlock(cursor, header);
      if (!block || !cursor.Check(start)) break;
      contents.Blocks.push_back(std::move(*block));
    } else if (header.Kind == jeCommitted) {
      const std::optional<int32_t> first = ReadCommitted(header);
      if (!first || !cursor.Check(start)) break;
      // Blocks are searched from the newest back by the sequence of their first record. A
      // committed entry that matches no block is still consumed without marking anything.
      for (auto block = contents.Blocks.rbegin(); block != contents.Blocks.rend(); ++block) {
        if (!block->Records.empty() && block->Records.front().Sequence == *first) {
          block->Committed = true;
          break;
        }
      }
    } else if (header.Kind == jeAppend) {
      std::optional<TJournalIntent> intent = ReadAppend(cursor, header);
      if (!intent || !cursor.Check(start)) break;
      contents.Intents.push_back(std::move(*intent));
    } else if (header.Kind == jeDone) {
      if (header.Count != kDoneFields || !cursor.Check(start)) break;
      contents.Done = true;
    } else {
      break;
    }
    // End moves only once an entry is whole, so it marks where the next entry can be written,
    // which is why a journal that is taken over starts writing there.
    contents.End = cursor.At();
  }
  return contents;
}

}  // namespace norvale
