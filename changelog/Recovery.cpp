// Recovery of journals left by dead processes.
#include "changelog/Recovery.h"

#include <algorithm>
#include <set>
#include <vector>

#include "changelog/Journal.h"
#include "changelog/LogFile.h"
#include "changelog/LogFormat.h"
#include "changelog/Module.h"
#include "db/SqlText.h"
#include "db/db.h"
#include "filecache/filecaches.h"
#include "platform/Exception.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "sync/mrewsync.h"

namespace norvale {
namespace {

using TRecord = TPendingLine;

// The keys of a key record (";NAME=value..."), or nothing for a record that states none (its
// statement's text instead).
bool ReadKeys(std::string_view Record, std::vector<std::pair<std::string, int32_t>>& Keys) {
  Keys.clear();
  TKeyList keys;
  std::string error;
  if (!ParseKeyBody(Record.substr(kFixedWidth), keys, error)) return false;
  for (TKeyField& key : keys) Keys.emplace_back(std::move(key.Name), key.Value);
  return true;
}

// Whether a row of Table with these key values exists now.
bool RowExists(const std::string& Table, const std::vector<std::pair<std::string, int32_t>>& Keys,
               const TCreateQueryEvent& CreateQuery) {
  // Names come from a file: only plain names reach the statement, and values are parameters.
  if (!IsPlainSqlName(Table)) throw Exception("Nome de tabela inv\xE1lido no di\xE1rio: " + Table);
  std::string sql = "select count(*) from " + Table + " where ";
  TParams params;
  for (size_t i = 0; i < Keys.size(); ++i) {
    if (!IsPlainSqlName(Keys[i].first)) {
      throw Exception("Nome de campo inv\xE1lido no di\xE1rio: " + Keys[i].first);
    }
    const std::string name = "k" + std::to_string(i);
    sql += (i ? " and " : "") + Keys[i].first + " = :" + name;
    params.CreateParam(name).SetAsInteger(Keys[i].second);
  }
  std::unique_ptr<TQuery> query = CreateQuery(sql, params);
  query->Open();
  return !query->Eof() && query->Fields(0)->AsInteger() > 0;
}

// Whether a group committed, from the rows its key records name: an inserted row exists, a
// deleted one does not. Mixed signs (another run changed the same rows since) count as
// committed, since a record of a change that did happen must not be lost, while a needless
// record only makes a replica read the row again. A group without key records cannot be told.
bool Committed(const std::vector<TRecord>& Block, const TCreateQueryEvent& CreateQuery) {
  std::vector<std::pair<std::string, int32_t>> keys;
  for (const TRecord& record : Block) {
    const std::string_view text = record.Record();
    if (text.empty() || (text[0] != 'i' && text[0] != 'd') || !ReadKeys(text, keys)) continue;
    const bool exists = RowExists(std::string(record.TableName()), keys, CreateQuery);
    if (exists == (text[0] == 'i')) return true;
  }
  return false;
}

// The sequences of the records whose announced append reached the file: the records follow
// each other from the announced offset, as far as they match.
std::set<int32_t> AppendedRecords(const TJournalContents& Journal) {
  std::set<int32_t> done;
  for (const TJournalIntent& intent : Journal.Intents) {
    std::vector<const TRecord*> covered;
    for (const auto& block : Journal.Blocks) {
      for (const TRecord& record : block) {
        if (record.Sequence >= intent.First && record.Sequence <= intent.Last &&
            record.Alias == intent.Alias && record.TableName() == intent.Table) {
          covered.push_back(&record);
        }
      }
    }
    std::string expected;
    for (const TRecord* record : covered) expected.append(record->Record()).append(kLineBreak);
    std::string found;
    try {
      found = ReadFileRange(intent.Path, intent.Offset, expected.size());
    } catch (const std::system_error&) {
      continue;  // the file is gone: none of its records is there
    }
    size_t at = 0;
    for (const TRecord* record : covered) {
      const size_t size = record->Record().size() + kLineBreak.size();
      if (found.size() < at + size || found.compare(at, size, expected, at, size) != 0) break;
      done.insert(record->Sequence);
      at += size;
    }
  }
  return done;
}

// Appends the records, in their order, under the flush's shared hold of the log lock.
void Append(const std::vector<const TRecord*>& Records) {
  TReadHold hold(LogSync());
  std::vector<std::string_view> group;
  for (size_t i = 0; i < Records.size();) {
    const TRecord& first = *Records[i];
    group.clear();
    size_t end = i;
    while (end < Records.size() && Records[end]->Alias == first.Alias &&
           Records[end]->TableName() == first.TableName()) {
      group.push_back(Records[end++]->Record());
    }
    size_t written = 0;
    TLogFile(WriteFileCache(), LogRoot(), first.Alias, std::string(first.TableName()))
        .Append(group, written);
    i = end;
  }
}

}  // namespace

TRecoveryResult RecoverJournals(const std::string& Alias, const TCreateQueryEvent& CreateQuery) {
  TRecoveryResult result;
  const std::string folder = JournalFolder();
  std::vector<std::string> paths;
  std::vector<TDirEntry> entries;
  try {
    entries = ListDirectory(folder);
  } catch (const std::system_error&) {
    // No journal folder yet: nothing to recover.
  }
  const std::string_view suffix = kJournalSuffix;
  for (const TDirEntry& entry : entries) {
    if (entry.Name.size() > suffix.size() &&
        entry.Name.compare(entry.Name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      paths.push_back(folder + kPathDelim + entry.Name);
    }
  }
  std::sort(paths.begin(), paths.end());
  for (const std::string& path : paths) {
    THandle handle = 0;
    try {
      handle = OpenAppendFile(path, false);
    } catch (const std::exception&) {
      continue;  // gone meanwhile, or not ours to open
    }
    // The lock is held for the whole recovery: its owner, were it alive, would hold it.
    if (!TryLockFile(handle)) {
      CloseFile(handle);
      continue;
    }
    try {
      const TJournalContents journal = ReadJournal(path);
      bool ours = true;
      for (const auto& block : journal.Blocks) {
        for (const TRecord& record : block) ours = ours && record.Alias == Alias;
      }
      if (ours) {
        const std::set<int32_t> appended = AppendedRecords(journal);
        std::vector<const TRecord*> missingRecords;
        for (const auto& block : journal.Blocks) {
          const bool whollyAppended =
              std::all_of(block.begin(), block.end(),
                          [&](const TRecord& R) { return appended.count(R.Sequence) != 0; });
          if (whollyAppended) continue;
          if (!Committed(block, CreateQuery)) {
            result.Dropped += static_cast<int>(block.size());
            continue;
          }
          for (const TRecord& record : block) {
            if (!appended.count(record.Sequence)) missingRecords.push_back(&record);
          }
        }
        Append(missingRecords);
        result.Appended += static_cast<int>(missingRecords.size());
        // Removed while still locked, so that no other recovery takes it up again.
        RemoveFile(path);
        ++result.Journals;
      }
    } catch (...) {
      CloseFile(handle);
      throw;
    }
    CloseFile(handle);
  }
  return result;
}

}  // namespace norvale
