// The change logger: statement analysis, key lookup, queueing and flushing of records.
#include "changelog/changelog.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <set>
#include <span>
#include <utility>

#include "changelog/Journal.h"
#include "changelog/KeyInfo.h"
#include "changelog/LogFile.h"
#include "changelog/LogFormat.h"
#include "changelog/Module.h"
#include "changelog/StatementScanner.h"
#include "db/db.h"
#include "platform/Exception.h"
#include "scanner/Scanner.h"
#include "sync/mrewsync.h"

namespace norvale {
namespace {

[[noreturn]] void NotAnInteger(const std::string& Text) {
  throw Exception("'" + Text + "' is not a valid integer value");
}

[[noreturn]] void InsertSelect() {
  throw Exception(
      "Tipo de Inser\xE7\xE3o n\xE3o suportada pelo mecanismo se replica\xE7\xE3o (insert into "
      "select)");
}

bool IsSymbol(const TScanner& S, const TToken* T, char C) {
  return T != nullptr && T->Kind == tkSymbol && S.Text()[T->Start] == C;
}

}  // namespace

TChangeLogger::TChangeLogger() = default;
TChangeLogger::~TChangeLogger() = default;

void TChangeLogger::LogStatement(int32_t Counter, const std::string& Alias, const std::string& SQL,
                                 const TParams& Params, TChangeLogOptions Options,
                                 const TGetKeyFieldsEvent& GetKeyFields,
                                 const TCreateQueryEvent& CreateQuery) {
  if (Options & coSkip) return;
  FGetKeyFields = GetKeyFields;
  FCreateQuery = CreateQuery;
  FParams = &Params;
  FOptions = Options;
  FCounter = Counter;
  FAlias = Alias;
  AnalyzeStatement(SQL);
}

void TChangeLogger::AnalyzeStatement(const std::string& SQL) {
  FTableName.clear();
  if (!FScanner) {
    // Parameter references (:NAME) and qualified names (TABLE.COLUMN) are single identifiers.
    // Nobody else touches the logger's scanner, so its classes are set once.
    FScanner = MakeStatementScanner();
  }
  FScanner->Scan(SQL);
  const TToken* verb = FScanner->Token(0);
  if (FScanner->TokenEquals(verb, "insert")) {
    AnalyzeInsert(SQL);
  } else if (FScanner->TokenEquals(verb, "delete")) {
    AnalyzeDelete(SQL);
  } else if (FScanner->TokenEquals(verb, "update")) {
    AnalyzeUpdate(SQL);
  }
}

void TChangeLogger::AnalyzeInsert(const std::string& SQL) {
  TScanner& s = *FScanner;
  const int count = s.TokenCount();
  if (count < 3) return;  // no table name: nothing to record
  FOperation = opInsert;
  FTableName = s.TokenTextAt(2);
  LoadKeys();
  if (FKeys.empty()) return;

  if (!IsSymbol(s, s.Token(3), '(')) {
    // No column list (VALUES straight away, DEFAULT VALUES): no value can be tied to a key, so
    // the statement itself is recorded.
    if (s.TokenEquals(s.Token(3), "SELECT")) InsertSelect();
    if (count == 3) return;
    FOptions |= coSqlText;
    QueueRecord(SQL);
    return;
  }

  // Column list: each key's value holds its position in the list for now.
  int c = 3;
  bool inList = false;
  for (int position = 0; c < count; ++c) {
    const TToken* t = s.Token(c);
    if (t->Kind == tkSymbol && SQL[t->Start] == ')') break;
    if (inList && t->Kind == tkIdentifier) {
      if (TKeyField* key = FindKey(FKeys, std::string_view(SQL).substr(t->Start, t->Length))) {
        key->Value = position;
      }
      ++position;
    }
    if (t->Kind == tkSymbol && SQL[t->Start] == '(') inList = true;
  }
  if (s.TokenEquals(s.Token(c + 1), "SELECT")) InsertSelect();
  if (s.Token(c + 2) == nullptr) return;

  // A key missing from the column list has no value position: record the statement itself
  // rather than read some other token as its value.
  for (const auto& key : FKeys) {
    if (key.Value < 0) {
      FOptions |= coSqlText;
      QueueRecord(SQL);
      return;
    }
  }
  if (!ReadInsertRows(c + 2)) {
    FOptions |= coSqlText;
    QueueRecord(SQL);
    return;
  }
  for (size_t row = 0; row < FRowKeys.size(); row += FKeys.size()) {
    for (size_t k = 0; k < FKeys.size(); ++k) FKeys[k].Value = FRowKeys[row + k];
    QueueRecord(SQL);
  }
}

// Reads the key values of each row of the VALUES list that starts at token First: one row per
// parenthesised tuple, each value being the tokens between two commas of the tuple's own level.
// A key's value must be a single token (an integer or a parameter reference). False when some
// key value cannot be read that way (an expression, a missing value of a multi-row list, a
// value that is no integer in a multi-row list): the statement is then recorded as text. In a
// one-row list the conversion errors reach the caller, and a value position past the end of
// the text gives -1.
bool TChangeLogger::ReadInsertRows(int First) {
  TScanner& s = *FScanner;
  const int count = s.TokenCount();
  // The tuples' value slots, one after another; FTupleEnds[t] is where tuple t's slots end.
  FSlots.clear();
  FTupleEnds.clear();
  for (int i = First; i < count && IsSymbol(s, s.Token(i), '(');) {
    FSlots.push_back(TSlot{i + 1, 0});
    int depth = 1;
    for (++i; i < count; ++i) {
      const TToken* t = s.Token(i);
      if (IsSymbol(s, t, '(')) {
        ++depth;
      } else if (IsSymbol(s, t, ')') && --depth == 0) {
        break;
      } else if (depth == 1 && IsSymbol(s, t, ',')) {
        FSlots.push_back(TSlot{i + 1, 0});
        continue;
      }
      ++FSlots.back().Count;
    }
    FTupleEnds.push_back(FSlots.size());
    if (i >= count) break;  // an unterminated tuple ends the list
    ++i;                    // past the tuple's ")"
    if (!IsSymbol(s, s.Token(i), ',')) break;
    ++i;
  }
  if (FTupleEnds.empty()) return false;
  const bool single = FTupleEnds.size() == 1;
  FRowKeys.clear();
  size_t begin = 0;
  for (size_t end : FTupleEnds) {
    const size_t slots = end - begin;
    for (const TKeyField& key : FKeys) {
      const size_t position = static_cast<size_t>(key.Value);
      if (position >= slots || FSlots[begin + position].Count == 0) {
        if (!single) return false;
        FRowKeys.push_back(-1);
        continue;
      }
      const TSlot& slot = FSlots[begin + position];
      if (slot.Count != 1) return false;
      const std::string text = s.TokenTextAt(slot.First);
      if (single) {
        FRowKeys.push_back(KeyValueOf(text));
        continue;
      }
      try {
        FRowKeys.push_back(KeyValueOf(text));
      } catch (const Exception&) {
        return false;
      }
    }
    begin = end;
  }
  return true;
}

void TChangeLogger::AnalyzeDelete(const std::string& SQL) {
  TScanner& s = *FScanner;
  if (s.TokenCount() < 3) return;  // no table name: nothing to record
  FOperation = opDelete;
  FTableName = s.TokenTextAt(2);
  if (FOptions & coSqlText) {
    QueueRecord(SQL);
    return;
  }
  LoadKeys();
  if (FKeys.empty()) return;
  CheckLogFileName();  // before the condition's own records are tried, or a key query runs
  std::string condition = s.TokenCount() <= 3 ? std::string() : " " + TextFrom(3, SQL);
  if (ParseKeyCondition(3, SQL)) return;
  if (FOptions & coQueryKeys) {
    QueryKeyValues("select " + KeyNames() + " from " + FTableName + condition, SQL);
  } else {
    FOptions |= coSqlText;
    QueueRecord(SQL);
  }
}

void TChangeLogger::AnalyzeUpdate(const std::string& SQL) {
  TScanner& s = *FScanner;
  const int count = s.TokenCount();
  if (count < 3) return;  // no table and SET: nothing to record
  FOperation = opUpdate;
  FTableName = s.TokenTextAt(1);
  std::string alias;
  int first = 1;
  if (!s.TokenEquals(s.Token(2), "set")) {
    alias = " " + s.TokenTextAt(2) + " ";
    first = 2;
  }
  if (FOptions & coSqlText) {
    QueueRecord(SQL);
    return;
  }
  LoadKeys();
  if (FKeys.empty()) return;
  CheckLogFileName();
  int w = count;
  std::string condition;
  for (int n = first; n < count; ++n) {
    const TToken* t = s.Token(n);
    if (t->Kind == tkIdentifier && s.TokenEquals(t, "where")) {
      w = n;
      condition = " " + TextFrom(n, SQL);
      break;
    }
  }
  if (ParseKeyCondition(w, SQL)) return;
  if (FOptions & coQueryKeys) {
    QueryKeyValues("select " + KeyNames() + " from " + FTableName + alias + condition, SQL);
  } else {
    FOptions |= coSqlText;
    QueueRecord(SQL);
  }
}

void TChangeLogger::LoadKeys() { KeyInfoList().FetchKeys(FTableName, FKeys, FGetKeyFields); }

std::string TChangeLogger::TextFrom(int Index, const std::string& SQL) const {
  return SQL.substr(FScanner->Token(Index)->Start);
}

bool TChangeLogger::ParseKeyCondition(int W, const std::string& SQL) noexcept {
  try {
    const std::string prefix = FTableName + ".";
    int cursor = W + 1;
    for (size_t round = 0; round < FKeys.size(); ++round) {
      std::string name = NextValueToken(cursor);
      std::string value = NextValueToken(cursor);
      // T.ID names the key ID of table T.
      if (name.size() >= prefix.size() &&
          SameText(std::string_view(name).substr(0, prefix.size()), prefix)) {
        name.erase(0, prefix.size());
      }
      TKeyField* key = FindKey(FKeys, name);
      if (key == nullptr) break;
      key->Value = KeyValueOf(value);
      std::string link = NextValueToken(cursor);
      if (link != "and" && !link.empty()) break;
    }
    if (cursor != FScanner->TokenCount()) return false;
    for (const auto& key : FKeys) {
      if (key.Value == -1) return false;
    }
    QueueRecord(SQL);
    return true;
  } catch (...) {
    return false;
  }
}

std::string TChangeLogger::NextValueToken(int& Cursor) const {
  while (Cursor < FScanner->TokenCount()) {
    const TToken* t = FScanner->Token(Cursor++);
    if (t->Kind == tkIdentifier || t->Kind == tkInteger) return FScanner->TokenText(t);
  }
  return {};
}

int32_t TChangeLogger::KeyValueOf(const std::string& Text) const {
  if (Text.empty()) return -1;
  if (Text[0] == ':') return ParamAsInteger(Text.substr(1));
  std::string_view digits(Text);
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  int32_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
    NotAnInteger(Text);
  }
  return value;
}

int32_t TChangeLogger::ParamAsInteger(const std::string& Name) const {
  // Raises for a missing, null or non-numeric parameter; a fractional value goes to the
  // nearest integer, halves to the even one.
  return FParams->ValueAsInteger(Name);
}

void TChangeLogger::QueryKeyValues(const std::string& SelectText, const std::string& SQL) {
  // The query that the callback made for the last key query is used again when the text is the
  // same (the window's DELETE asks the same question for every product), given the new
  // statement's parameter values as the callback would copy them. Should it fail (its
  // connection was opened again since, say), a fresh one is asked for.
  if (FKeyQuery && FKeyQueryText == SelectText) {
    FKeyQuery->Params().AssignValues(*FParams);
    try {
      FKeyQuery->Open();
    } catch (const TDeferredError&) {
      // An earlier statement's failure, which the query only reported: not the query's fault,
      // and the caller's to learn.
      FKeyQuery.reset();
      throw;
    } catch (const std::exception&) {
      FKeyQuery.reset();
    }
  } else {
    FKeyQuery.reset();
  }
  if (!FKeyQuery) {
    if (!FCreateQuery) throw Exception("No query callback for a key query on " + FTableName);
    FKeyQuery = FCreateQuery(SelectText, *FParams);
    if (!FKeyQuery) throw Exception("The query callback made no query for " + FTableName);
    FKeyQueryText = SelectText;
  }
  TQuery& query = *FKeyQuery;
  try {
    query.Open();
    query.SetBlockReadSize(10);
    for (size_t i = 0; i < FKeys.size(); ++i) {
      int size = query.Fields(static_cast<int>(i))->DataSize();
      if (size > 4) {
        throw Exception("(Replica\xE7\xE3o de Dados) Algum campo chave da tabela " + FTableName +
                        " tem mais que 4 bytes (" + std::to_string(size) + ")");
      }
    }
    while (!query.Eof()) {
      for (size_t i = 0; i < FKeys.size(); ++i) {
        FKeys[i].Value = query.Fields(static_cast<int>(i))->AsInteger();
      }
      QueueRecord(SQL);
      query.Next();
    }
    query.Close();
  } catch (...) {
    FKeyQuery.reset();  // a query that failed is not trusted again
    throw;
  }
}

void TChangeLogger::QueueRecord(const std::string& SQL) {
  CheckLogFileName();
  std::string line = FormatRecordLine(FTableName, FOperation, (FOptions & coSqlText) != 0, FCounter,
                                      FSequence, FKeys, *FParams, SQL);
  FPending.push_back(
      TPendingLine{FAlias, std::move(line), static_cast<uint32_t>(FTableName.size()), FSequence});
  ++FSequence;
}

void TChangeLogger::CheckLogFileName() {
  // A record whose file cannot exist would stay queued for ever: refuse it now.
  if (FTableName != FCheckedTable || FAlias != FCheckedAlias) {
    LogFileName(FAlias, FTableName);
    FCheckedAlias = FAlias;
    FCheckedTable = FTableName;
  }
}

void TChangeLogger::RollbackTo(const TChangeLogMark& Mark) {
  while (!FPending.empty() && FPending.back().Sequence >= Mark.Sequence) FPending.pop_back();
  if (Mark.Sequence < FSequence) FSequence = Mark.Sequence;
  if (!FJournal) return;
  // Blocks reaching past the mark leave the journal; records of such a block from before the
  // mark are written ahead again with the next block.
  int64_t cut = FJournal->Size();
  while (!FJournalBlocks.empty() && FJournalBlocks.back().Last >= Mark.Sequence) {
    cut = FJournalBlocks.back().Offset;
    FJournaled = std::min(FJournaled, FJournalBlocks.back().First);
    if (FCommitting == FJournalBlocks.back().First) FCommitting.reset();
    FJournalBlocks.pop_back();
  }
  FJournaled = std::min(FJournaled, FSequence);
  FJournal->CutBack(cut);
}

void TChangeLogger::WriteAhead(std::optional<TTransactionId> TransactionId) {
  FCommitting.reset();
  if (!FJournal) FJournal = std::make_unique<TChangeJournal>(JournalFolder());
  size_t first = FPending.size();
  while (first > 0 && FPending[first - 1].Sequence >= FJournaled) --first;
  if (first == FPending.size()) return;
  const int64_t offset = FJournal->Size();
  FJournal->AppendBlock(FPending.begin() + static_cast<ptrdiff_t>(first), FPending.end(),
                        TransactionId.value_or(TTransactionId{}));
  FJournalBlocks.push_back(TBlockPlace{FPending[first].Sequence, FPending.back().Sequence, offset});
  FJournaled = FSequence;
  FCommitting = FPending[first].Sequence;
}

void TChangeLogger::Committed() {
  if (FJournal && FCommitting) FJournal->NoteCommitted(*FCommitting);
  FCommitting.reset();
}

void TChangeLogger::LeaveToRecovery() {
  // Every journaled record leaves the queue: the recovery appends those of the groups that
  // committed. Closing the journal gives its lock up, which is what a recovery looks for.
  while (!FPending.empty() && FPending.front().Sequence < FJournaled) FPending.pop_front();
  FJournal.reset();
  FJournalBlocks.clear();
  FCommitting.reset();
  FJournaled = FSequence;
  FUnforced = false;
}

std::string TChangeLogger::KeyNames() const {
  std::string names;
  for (const auto& key : FKeys) {
    if (!names.empty()) names += ",";
    names += key.Name;
  }
  return names;
}

void TChangeLogger::Flush() {
  if (FPending.empty()) return;
  TReadHold hold(LogSync());
  TWriteFileCache& cache = WriteFileCache();
  const std::string& root = LogRoot();
  std::deque<TPendingLine> kept;                         // records of files that failed, in order
  std::set<std::pair<std::string, std::string>> failed;  // those files' alias and table
  std::exception_ptr firstError;
  std::vector<std::string_view> records;
  size_t i = 0;
  while (i < FPending.size()) {
    const std::string alias = FPending[i].Alias;
    const std::string table(FPending[i].TableName());
    // Consecutive records bound for one file are appended under one hold of the file.
    size_t end = i;
    records.clear();
    while (end < FPending.size() && FPending[end].Alias == alias &&
           FPending[end].TableName() == table) {
      records.push_back(FPending[end].Record());
      ++end;
    }
    size_t written = 0;
    if (!failed.count({alias, table})) {
      try {
        TLogFile file(cache, root, alias, table);
        if (FJournal) {
          // Announced first, so that a recovery can tell which of them reached the file.
          FJournal->NoteAppend(TJournalIntent{alias, table, FPending[i].Sequence,
                                              FPending[end - 1].Sequence, file.Path(), file.End()});
        }
        file.Append(records, written);
        if (FJournal) {
          // On the disk before the journal lets them go; the file's entry too when the file is
          // new (whoever makes a log file forces its entry when it first appends to it).
          try {
            file.Force(file.FoundEmpty());
          } catch (...) {
            FUnforced = true;
            throw;
          }
        }
      } catch (...) {
        // This file's later records wait too, so that the file keeps their order.
        if (!firstError) firstError = std::current_exception();
        failed.emplace(alias, table);
      }
    }
    for (size_t k = i + written; k < end; ++k) kept.push_back(std::move(FPending[k]));
    i = end;
  }
  FPending = std::move(kept);
  if (firstError) std::rethrow_exception(firstError);
  if (FJournal && !FUnforced) {
    // Every record is in the logs, on the disk: nothing is left for a recovery. After a forced
    // write that failed the journal keeps everything, for the recovery at the next start to
    // look for in the logs.
    FJournal->CutBack(0);
    FJournalBlocks.clear();
    FJournaled = FSequence;
  }
}

}  // namespace norvale
