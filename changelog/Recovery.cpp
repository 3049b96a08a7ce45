// Recovery of journals left by dead processes.
#include "changelog/Recovery.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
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
using TKeys = std::vector<std::pair<std::string, int32_t>>;

// What became of a group, as far as it can be told.
enum TOutcome { ocCommitted, ocAborted, ocInProgress, ocUnknown };

std::string Reason(const std::system_error& Error) { return Error.code().message(); }

bool IsSqlText(std::string_view Record) {
  return Record.substr(kFixedWidth, kSqlMark.size()) == kSqlMark;
}

// The keys of a key record (";NAME=value..."), or nothing for a record that states none (its
// statement's text instead).
bool ReadKeys(std::string_view Record, TKeys& Keys) {
  Keys.clear();
  if (Record.size() < kFixedWidth) return false;
  TKeyList keys;
  std::string error;
  if (!ParseKeyBody(Record.substr(kFixedWidth), keys, error)) return false;
  for (TKeyField& key : keys) Keys.emplace_back(std::move(key.Name), key.Value);
  return true;
}

// Whether a row of Table with these key values exists now.
bool RowExists(const std::string& Table, const TKeys& Keys, TDatabase& Database) {
  // Names come from a file: only plain names reach the statement, and values are parameters.
  if (!IsPlainSqlName(Table)) throw Exception("Nome de tabela inv\xE1lido no di\xE1rio: " + Table);
  std::string sql = "select count(*) from " + Table + " where ";
  for (size_t i = 0; i < Keys.size(); ++i) {
    if (!IsPlainSqlName(Keys[i].first)) {
      throw Exception("Nome de campo inv\xE1lido no di\xE1rio: " + Keys[i].first);
    }
    sql += (i ? " and " : "") + Keys[i].first + " = :k" + std::to_string(i);
  }
  TQuery query;
  query.SetDatabaseName(Database.DatabaseName());
  query.SetSQL(sql);
  for (size_t i = 0; i < Keys.size(); ++i)
    query.Params()[static_cast<int>(i)].SetAsInteger(Keys[i].second);
  query.Open();
  return !query.Eof() && query.Fields(0)->AsInteger() > 0;
}

// What the rows tell of a group: an inserted row exists, a deleted one does not. Mixed signs
// (another run changed the same rows since) count as committed, since a record of a change
// that did happen must not be lost, while a needless record only makes a replica read the row
// again. A group without insert or delete key records cannot be told.
TOutcome OutcomeByRows(const TJournalBlock& Block, TDatabase& Database) {
  TKeys keys;
  bool asked = false;
  for (const TRecord& record : Block.Records) {
    const std::string_view text = record.Record();
    if (text.empty() || (text[0] != 'i' && text[0] != 'd') || !ReadKeys(text, keys)) continue;
    asked = true;
    if (RowExists(std::string(record.TableName()), keys, Database) == (text[0] == 'i')) {
      return ocCommitted;
    }
  }
  return asked ? ocAborted : ocUnknown;
}

TOutcome Outcome(const TJournalBlock& Block, TDatabase& Database) {
  if (Block.Committed) return ocCommitted;
  if (Block.Transaction.Id != 0) {
    switch (Database.TransactionStatus(Block.Transaction)) {
      case tsCommitted:
        return ocCommitted;
      case tsAborted:
        return ocAborted;
      case tsInProgress:
        return ocInProgress;
      case tsUnknown:
        break;  // too old for the server, or its id given again since: the rows may still tell
    }
  }
  return OutcomeByRows(Block, Database);
}

// The records an announced append was to write, in its file's order, and their bytes.
struct TAnnounced {
  std::vector<const TRecord*> Records;
  std::string Bytes;
};

TAnnounced Announced(const TJournalContents& Journal, const TJournalIntent& Intent) {
  TAnnounced announced;
  for (const auto& block : Journal.Blocks) {
    for (const TRecord& record : block.Records) {
      if (record.Sequence >= Intent.First && record.Sequence <= Intent.Last &&
          record.Alias == Intent.Alias && record.TableName() == Intent.Table) {
        announced.Records.push_back(&record);
        announced.Bytes.append(record.Record()).append(kLineBreak);
      }
    }
  }
  return announced;
}

// How many bytes of the announced records' start are in the file at the announced offset, and
// the length of the whole records among them.
struct TFound {
  size_t Matching = 0;
  size_t Whole = 0;
};

TFound Found(const TJournalIntent& Intent, const TAnnounced& Announced, std::string& Buffer) {
  TFound found;
  try {
    Buffer = ReadFileRange(Intent.Path, Intent.Offset, Announced.Bytes.size());
  } catch (const std::system_error&) {
    return found;  // the file is gone: none of its records is there
  }
  while (found.Matching < Buffer.size() &&
         Buffer[found.Matching] == Announced.Bytes[found.Matching]) {
    ++found.Matching;
  }
  for (const TRecord* record : Announced.Records) {
    const size_t length = record->Record().size() + kLineBreak.size();
    if (found.Whole + length > found.Matching) break;
    found.Whole += length;
  }
  return found;
}

// The sequences of the records whose announced append reached the file: the records follow
// each other from the announced offset, as far as they match.
std::set<int32_t> AppendedRecords(const TJournalContents& Journal) {
  std::set<int32_t> done;
  std::string buffer;
  for (const TJournalIntent& intent : Journal.Intents) {
    const TAnnounced announced = Announced(Journal, intent);
    const TFound found = Found(intent, announced, buffer);
    size_t at = 0;
    for (const TRecord* record : announced.Records) {
      at += record->Record().size() + kLineBreak.size();
      if (at > found.Whole) break;
      done.insert(record->Sequence);
    }
  }
  return done;
}

// Cuts back, in their files, the appends that a power cut stopped in the middle of a record:
// the file ends with a proper beginning of what was announced, so the bytes after the last
// whole record are known to be that append's, and are cut under the file's lock before the
// missing records are appended (else the torn line would stay between two records, where a
// replay stops). The machine's crash ended the dead writer's lock, so no holder would cut it.
void CutTornAppends(const TJournalContents& Journal) {
  std::string buffer;
  for (const TJournalIntent& intent : Journal.Intents) {
    const TAnnounced announced = Announced(Journal, intent);
    const TFound found = Found(intent, announced, buffer);
    if (found.Matching == found.Whole || found.Matching != buffer.size() ||
        found.Matching == announced.Bytes.size()) {
      continue;  // whole records only, other bytes than announced, or all of them
    }
    try {
      if (FileSizeOf(intent.Path) != intent.Offset + static_cast<int64_t>(buffer.size())) continue;
    } catch (const std::system_error&) {
      continue;
    }
    TLogFile file(WriteFileCache(), LogRoot(), intent.Path);
    const std::string_view rest = std::string_view(announced.Bytes).substr(found.Whole);
    file.CutTornAppend(intent.Offset + static_cast<int64_t>(found.Whole), rest);
  }
}

// Appends the records, in their order, under the flush's shared hold of the log lock, each run
// of one table's records announced in Journal first. A run holds records that follow each other
// among all of that table's records in the journal, so that the announcement names exactly them.
void Append(const TJournalContents& Contents, const std::vector<const TRecord*>& Records,
            TChangeJournal& Journal) {
  // Each record's place among its table's records.
  std::map<const TRecord*, size_t> place;
  std::map<std::pair<std::string_view, std::string_view>, size_t> counts;
  for (const auto& block : Contents.Blocks) {
    for (const TRecord& record : block.Records) {
      place[&record] = counts[{record.Alias, record.TableName()}]++;
    }
  }
  TReadHold hold(LogSync());
  std::vector<std::string_view> group;
  for (size_t i = 0; i < Records.size();) {
    const TRecord& first = *Records[i];
    group.clear();
    size_t end = i;
    while (end < Records.size() && Records[end]->Alias == first.Alias &&
           Records[end]->TableName() == first.TableName() &&
           place[Records[end]] == place[&first] + (end - i)) {
      group.push_back(Records[end++]->Record());
    }
    TLogFile file(WriteFileCache(), LogRoot(), first.Alias, std::string(first.TableName()));
    Journal.NoteAppend(TJournalIntent{first.Alias, std::string(first.TableName()), first.Sequence,
                                      Records[end - 1]->Sequence, file.Path(), file.End()});
    size_t written = 0;
    file.Append(group, written);
    // On the disk before the journal says that everything is done.
    file.Force(true);
    i = end;
  }
}

// A file of the journals' folder that may be opened: a regular file of a journal's size, as
// the folder's entry says (a link is not followed, a FIFO is never opened).
bool Openable(const std::string& Path, const TDirEntry& Entry, TRecoveryResult& Result) {
  if (Entry.Kind != deFile) {
    Result.Notes.push_back("Ignorado na pasta dos di\xE1rios: " + Path +
                           " n\xE3o \xE9 um arquivo comum");
    return false;
  }
  if (Entry.Size > kMaxJournalSize) {
    Result.Notes.push_back("Ignorado na pasta dos di\xE1rios: " + Path +
                           " \xE9 grande demais para um di\xE1rio (" + std::to_string(Entry.Size) +
                           " bytes)");
    return false;
  }
  return true;
}

// Opens and locks a file of the journals' folder; nothing when it went meanwhile or its owner
// still holds it. Raises when it exists and cannot be opened.
std::optional<TFile> OpenDead(const std::string& Path, TRecoveryResult& Result) {
  TFile file;
  try {
    file = OpenExistingFile(Path, true);
  } catch (const std::system_error& e) {
    if (IsMissingFileError(e)) return std::nullopt;
    if (e.code() == std::errc::no_such_device) {  // replaced meanwhile by no regular file
      Result.Notes.push_back("Ignorado na pasta dos di\xE1rios: " + Path +
                             " n\xE3o \xE9 um arquivo comum");
      return std::nullopt;
    }
    throw Exception("N\xE3o foi poss\xEDvel abrir o di\xE1rio " + Path + ": " + Reason(e));
  }
  // The lock is held for the whole recovery: its owner, were it alive, would hold it.
  if (!TryLockFile(file.Get())) return std::nullopt;
  return file;
}

bool EndsWith(const std::string& Text, std::string_view End) {
  return Text.size() >= End.size() && Text.compare(Text.size() - End.size(), End.size(), End) == 0;
}

// Removes a journal whose records are all in the logs; a failure is noted, not raised: later
// attempts find its done entry and append nothing.
void RemoveRecovered(TChangeJournal& Journal, TRecoveryResult& Result) {
  try {
    Journal.Remove();
    ++Result.Journals;
  } catch (const std::system_error& e) {
    Result.Notes.push_back("O di\xE1rio " + Journal.Path() +
                           " foi recuperado, mas n\xE3o p\xF4"
                           "de ser removido: " +
                           Reason(e));
  }
}

void Recover(const std::string& Alias, TDatabase& Database, TChangeJournal& Journal,
             TRecoveryResult& Result) {
  const TJournalContents contents = Journal.Contents();
  for (const auto& block : contents.Blocks) {
    for (const TRecord& record : block.Records) {
      if (record.Alias != Alias) return;  // another program's database
    }
  }
  if (contents.Done) return RemoveRecovered(Journal, Result);

  {
    TReadHold hold(LogSync());
    CutTornAppends(contents);
  }
  const std::set<int32_t> appended = AppendedRecords(contents);
  std::vector<const TRecord*> missing;
  int dropped = 0, undecidedTexts = 0;
  for (const auto& block : contents.Blocks) {
    const bool whollyAppended =
        std::all_of(block.Records.begin(), block.Records.end(),
                    [&](const TRecord& R) { return appended.count(R.Sequence) != 0; });
    if (whollyAppended) continue;
    const TOutcome outcome = Outcome(block, Database);
    if (outcome == ocInProgress) {
      // Nothing is appended from it until its transaction ends.
      ++Result.Undecided;
      return;
    }
    for (const TRecord& record : block.Records) {
      if (appended.count(record.Sequence)) continue;
      if (outcome == ocAborted) {
        ++dropped;
      } else if (outcome == ocUnknown && IsSqlText(record.Record())) {
        ++undecidedTexts;
      } else {
        missing.push_back(&record);
      }
    }
  }
  Append(contents, missing, Journal);
  Journal.NoteDone();
  Result.Appended += static_cast<int>(missing.size());
  Result.Dropped += dropped + undecidedTexts;
  if (undecidedTexts > 0) {
    Result.Notes.push_back(std::to_string(undecidedTexts) +
                           " registro(s) de texto SQL do di\xE1rio " + Journal.Path() +
                           " descartado(s): n\xE3o se sabe se a transa\xE7\xE3o foi confirmada");
  }
  RemoveRecovered(Journal, Result);
}

}  // namespace

TRecoveryResult RecoverJournals(const std::string& Alias, TDatabase& Database) {
  TRecoveryResult result;
  const std::string folder = JournalFolder();
  std::vector<TDirEntry> entries;
  try {
    entries = ListDirectory(folder);
  } catch (const std::system_error& e) {
    // No journal folder yet: nothing to recover. One that cannot be read hides journals.
    if (!IsMissingFileError(e)) {
      throw Exception("N\xE3o foi poss\xEDvel ler a pasta dos di\xE1rios " + folder + ": " +
                      Reason(e));
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const TDirEntry& A, const TDirEntry& B) { return A.Name < B.Name; });
  for (const TDirEntry& entry : entries) {
    const bool made = EndsWith(entry.Name, kJournalSuffix);
    const bool making = EndsWith(entry.Name, kNewJournalSuffix);
    if (!made && !making) continue;
    const std::string path = folder + kPathDelim + entry.Name;
    if (!Openable(path, entry, result)) continue;
    std::optional<TFile> file = OpenDead(path, result);
    if (!file) continue;
    if (making) {
      // A journal whose making its process did not live to finish: it holds nothing.
      try {
        RemoveFile(path);
      } catch (const std::system_error&) {
        // Tried again by the next recovery.
      }
      continue;
    }
    TChangeJournal journal(std::move(*file), path);
    Recover(Alias, Database, journal, result);
  }
  return result;
}

}  // namespace norvale
