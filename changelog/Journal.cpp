// The write-ahead journal: its entries, written and read back.
#include "changelog/Journal.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>

#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"

namespace norvale {
namespace {

// A check of an entry's bytes, eight at a time: it only has to tell a whole entry from one that
// a kill cut short or that zeros follow, not to resist anybody.
uint64_t EntryHash(std::string_view Bytes) {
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

constexpr size_t kHashLineSize = 2 + 16 + 1;  // "E " + 16 hexadecimal digits + line feed

// Appends the check line of the entry that starts at Start.
void AppendHashLine(std::string& Entry, size_t Start) {
  char line[kHashLineSize + 1];
  std::snprintf(line, sizeof line, "E %016llx\n",
                static_cast<unsigned long long>(EntryHash(std::string_view(Entry).substr(Start))));
  Entry.append(line, kHashLineSize);
}

// Appends " " and the decimal digits of Value.
void AppendNumber(std::string& Out, int64_t Value) {
  char digits[24];
  digits[0] = ' ';
  const auto end = std::to_chars(digits + 1, digits + sizeof digits, Value).ptr;
  Out.append(digits, static_cast<size_t>(end - digits));
}

// Reads entries from a journal's bytes; every reader stops for good at the first thing that
// does not fit, which is where a killed writer stopped.
class TEntryReader {
 public:
  explicit TEntryReader(std::string_view Bytes) : FBytes(Bytes) {}

  bool AtEnd() const { return FAt >= FBytes.size(); }
  size_t At() const { return FAt; }

  // The next header line's fields after its letter.
  bool Header(char& Letter, std::vector<int64_t>& Numbers) {
    const size_t end = FBytes.find('\n', FAt);
    if (end == std::string_view::npos || end == FAt) return false;
    std::string_view line = FBytes.substr(FAt, end - FAt);
    Letter = line[0];
    Numbers.clear();
    line.remove_prefix(1);
    while (!line.empty()) {
      if (line[0] != ' ') return false;
      line.remove_prefix(1);
      int64_t value = 0;
      auto [next, error] = std::from_chars(line.data(), line.data() + line.size(), value);
      if (error != std::errc() || next == line.data()) return false;
      Numbers.push_back(value);
      line.remove_prefix(static_cast<size_t>(next - line.data()));
    }
    FAt = end + 1;
    return true;
  }

  // Length bytes followed by a line feed.
  bool Bytes(size_t Length, std::string_view& Out) {
    if (FBytes.size() - FAt < Length + 1 || FBytes[FAt + Length] != '\n') return false;
    Out = FBytes.substr(FAt, Length);
    FAt += Length + 1;
    return true;
  }

  // The entry's check line: the hash of everything from Start up to it.
  bool Check(size_t Start) {
    std::string expected(FBytes.substr(Start, FAt - Start));
    AppendHashLine(expected, 0);
    const std::string_view line = std::string_view(expected).substr(FAt - Start);
    if (FBytes.substr(FAt, line.size()) != line) return false;
    FAt += line.size();
    return true;
  }

 private:
  std::string_view FBytes;
  size_t FAt = 0;
};

bool Fits(int64_t Value, int64_t Limit) { return Value >= 0 && Value <= Limit; }

// The mapped length of a new journal; it doubles whenever the entries need more.
constexpr size_t kFirstMapping = 1 << 20;

}  // namespace

TChangeJournal::TChangeJournal(const std::string& Folder) {
  MakeDirectoryPath(Folder);
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "%u-%016llx", CurrentProcessId(),
                  static_cast<unsigned long long>(random()));
    const std::string path = Folder + kPathDelim + name + kJournalSuffix;
    // Made and locked under another name first: a recovery looks at journal names only, and
    // must never find one that is not locked yet by its living owner.
    const std::string fresh = path + ".new";
    const THandle handle = OpenAppendFile(fresh, false);
    if (TryLockFile(handle) && FileSize(handle, fresh) == 0 && !IsRegularFile(path)) {
      bool renamed = true;
      try {
        RenameFile(fresh, path);
      } catch (const std::system_error&) {
        renamed = false;
      }
      if (renamed) {
        FPath = path;
        FHandle = handle;
        FMapping = std::make_unique<TFileMapping>(FHandle, kFirstMapping, "Erro gravando " + FPath);
        return;
      }
    }
    CloseFile(handle);
  }
  throw Exception("N\xE3o foi poss\xEDvel criar um di\xE1rio em " + Folder);
}

TChangeJournal::~TChangeJournal() {
  const bool empty = FSize == 0;
  FMapping.reset();
  // Removed while still locked, so that no recovery takes an empty journal for a dead one.
  if (empty) {
    try {
      RemoveFile(FPath);
    } catch (const std::system_error&) {
      // Left behind, it is an empty journal that the next recovery removes.
    }
  }
  CloseFile(FHandle);
}

void TChangeJournal::Write(std::string& Entry) {
  AppendHashLine(Entry, 0);
  const size_t end = static_cast<size_t>(FSize) + Entry.size();
  if (end > FMapping->Size()) {
    size_t size = FMapping->Size();
    while (size < end) size *= 2;
    FMapping.reset();  // the old view goes first: some systems map a file once only
    FMapping = std::make_unique<TFileMapping>(FHandle, size, "Erro gravando " + FPath);
  }
  std::memcpy(FMapping->Data() + FSize, Entry.data(), Entry.size());
  FSize = static_cast<int64_t>(end);
}

void TChangeJournal::BeginBlock(size_t Count) {
  // Written once per transaction on the run's path: one buffer, no temporary strings.
  FEntry.clear();
  FEntry += 'B';
  AppendNumber(FEntry, static_cast<int64_t>(Count));
  FEntry += '\n';
}

void TChangeJournal::AddRecord(const TPendingLine& Record) {
  FEntry += 'R';
  AppendNumber(FEntry, Record.Sequence);
  AppendNumber(FEntry, Record.RecordStart);
  AppendNumber(FEntry, static_cast<int64_t>(Record.Alias.size()));
  AppendNumber(FEntry, static_cast<int64_t>(Record.Line.size()));
  FEntry += '\n';
  FEntry += Record.Alias;
  FEntry += Record.Line;
  FEntry += '\n';
}

void TChangeJournal::NoteAppend(const TJournalIntent& Intent) {
  FEntry.clear();
  FEntry += 'A';
  for (int64_t number :
       {int64_t{Intent.First}, int64_t{Intent.Last}, Intent.Offset,
        static_cast<int64_t>(Intent.Alias.size()), static_cast<int64_t>(Intent.Table.size()),
        static_cast<int64_t>(Intent.Path.size())}) {
    AppendNumber(FEntry, number);
  }
  FEntry += '\n';
  FEntry += Intent.Alias;
  FEntry += Intent.Table;
  FEntry += Intent.Path;
  FEntry += '\n';
  Write(FEntry);
}

void TChangeJournal::CutBack(int64_t Size) {
  if (Size >= FSize) return;
  // Zeros end the journal where its entries end.
  std::memset(FMapping->Data() + Size, 0, static_cast<size_t>(FSize - Size));
  FSize = Size;
}

TJournalContents ReadJournal(const std::string& Path) {
  std::string bytes;
  try {
    bytes = ReadWholeFile(Path);
  } catch (const std::system_error&) {
    throw Exception("N\xE3o foi poss\xEDvel ler o di\xE1rio " + Path);
  }
  TJournalContents contents;
  TEntryReader reader(bytes);
  std::vector<int64_t> numbers;
  char letter = 0;
  constexpr int64_t kMaxLength = int64_t{1} << 31;
  while (!reader.AtEnd()) {
    const size_t start = reader.At();
    if (!reader.Header(letter, numbers)) break;
    if (letter == 'B' && numbers.size() == 1) {
      std::vector<TPendingLine> block;
      bool whole = true;
      for (int64_t i = 0; whole && i < numbers[0]; ++i) {
        std::vector<int64_t> fields;
        char recordLetter = 0;
        std::string_view alias, line;
        whole = reader.Header(recordLetter, fields) && recordLetter == 'R' && fields.size() == 4 &&
                Fits(fields[0], INT32_MAX) && Fits(fields[2], kMaxLength) &&
                Fits(fields[3], kMaxLength) && fields[1] <= fields[3] &&
                reader.Bytes(static_cast<size_t>(fields[2] + fields[3]), alias);
        if (!whole) break;
        line = alias.substr(static_cast<size_t>(fields[2]));
        alias = alias.substr(0, static_cast<size_t>(fields[2]));
        block.push_back(TPendingLine{std::string(alias), std::string(line),
                                     static_cast<uint32_t>(fields[1]),
                                     static_cast<int32_t>(fields[0])});
      }
      if (!whole || !reader.Check(start)) break;
      contents.Blocks.push_back(std::move(block));
    } else if (letter == 'A' && numbers.size() == 6) {
      std::string_view names;
      if (!Fits(numbers[3], kMaxLength) || !Fits(numbers[4], kMaxLength) ||
          !Fits(numbers[5], kMaxLength) ||
          !reader.Bytes(static_cast<size_t>(numbers[3] + numbers[4] + numbers[5]), names) ||
          !reader.Check(start)) {
        break;
      }
      TJournalIntent intent;
      intent.First = static_cast<int32_t>(numbers[0]);
      intent.Last = static_cast<int32_t>(numbers[1]);
      intent.Offset = numbers[2];
      intent.Alias = std::string(names.substr(0, static_cast<size_t>(numbers[3])));
      intent.Table = std::string(
          names.substr(static_cast<size_t>(numbers[3]), static_cast<size_t>(numbers[4])));
      intent.Path = std::string(names.substr(static_cast<size_t>(numbers[3] + numbers[4])));
      contents.Intents.push_back(std::move(intent));
    } else {
      break;
    }
  }
  return contents;
}

}  // namespace norvale
