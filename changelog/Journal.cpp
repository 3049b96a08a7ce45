// The write-ahead journal: its entries, written and read back.
#include "changelog/Journal.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string_view>

#include "filecache/filecaches.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"

namespace norvale {
namespace {

uint64_t Fnv1a64(std::string_view Bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : Bytes) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::string HashLine(std::string_view Entry) {
  char line[24];
  std::snprintf(line, sizeof line, "E %016llx\n", static_cast<unsigned long long>(Fnv1a64(Entry)));
  return line;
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
    const std::string expected = HashLine(FBytes.substr(Start, FAt - Start));
    if (FBytes.substr(FAt, expected.size()) != expected) return false;
    FAt += expected.size();
    return true;
  }

 private:
  std::string_view FBytes;
  size_t FAt = 0;
};

bool Fits(int64_t Value, int64_t Limit) { return Value >= 0 && Value <= Limit; }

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
      std::error_code failed;
      std::filesystem::rename(fresh, path, failed);
      if (!failed) {
        FPath = path;
        FHandle = handle;
        return;
      }
    }
    CloseFile(handle);
  }
  throw Exception("N\xE3o foi poss\xEDvel criar um di\xE1rio em " + Folder);
}

TChangeJournal::~TChangeJournal() {
  const bool empty = FSize == 0;
  // Removed while still locked, so that no recovery takes an empty journal for a dead one.
  if (empty) {
    std::error_code ignored;
    std::filesystem::remove(FPath, ignored);
  }
  CloseFile(FHandle);
}

void TChangeJournal::Write(std::string& Entry) {
  Entry += HashLine(Entry);
  AppendToFile(FHandle, Entry, "Erro gravando " + FPath);
  FSize += static_cast<int64_t>(Entry.size());
}

void TChangeJournal::AppendBlock(std::span<const TChangeLogger::TPendingLine> Records) {
  std::string entry = "B " + std::to_string(Records.size()) + "\n";
  for (const auto& record : Records) {
    entry += "R " + std::to_string(record.Sequence) + " " + std::to_string(record.RecordStart) +
             " " + std::to_string(record.Alias.size()) + " " + std::to_string(record.Line.size()) +
             "\n";
    entry += record.Alias;
    entry += record.Line;
    entry += '\n';
  }
  Write(entry);
}

void TChangeJournal::NoteAppend(const TJournalIntent& Intent) {
  std::string entry =
      "A " + std::to_string(Intent.First) + " " + std::to_string(Intent.Last) + " " +
      std::to_string(Intent.Offset) + " " + std::to_string(Intent.Alias.size()) + " " +
      std::to_string(Intent.Table.size()) + " " + std::to_string(Intent.Path.size()) + "\n";
  entry += Intent.Alias + Intent.Table + Intent.Path + "\n";
  Write(entry);
}

void TChangeJournal::CutBack(int64_t Size) {
  if (Size >= FSize) return;
  TruncateFile(FHandle, Size, "Erro gravando " + FPath);
  FSize = Size;
}

TJournalContents ReadJournal(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  if (!in) throw Exception("N\xE3o foi poss\xEDvel ler o di\xE1rio " + Path);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TJournalContents contents;
  TEntryReader reader(bytes);
  std::vector<int64_t> numbers;
  char letter = 0;
  constexpr int64_t kMaxLength = int64_t{1} << 31;
  while (!reader.AtEnd()) {
    const size_t start = reader.At();
    if (!reader.Header(letter, numbers)) break;
    if (letter == 'B' && numbers.size() == 1) {
      std::vector<TChangeLogger::TPendingLine> block;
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
        block.push_back(TChangeLogger::TPendingLine{std::string(alias), std::string(line),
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
