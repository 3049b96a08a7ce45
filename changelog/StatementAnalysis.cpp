// The change logger's statement analysis.
#include "changelog/StatementAnalysis.h"

#include <charconv>
#include <exception>
#include <string_view>

#include "changelog/KeyInfo.h"
#include "changelog/LogFormat.h"
#include "changelog/Module.h"
#include "changelog/StatementScanner.h"
#include "db/db.h"
#include "platform/Exception.h"
#include "scanner/Scanner.h"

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

TStatementAnalysis::TStatementAnalysis() = default;
TStatementAnalysis::~TStatementAnalysis() = default;

TStatementRecords& TStatementAnalysis::Analyze(const TStatement& Statement) {
  FStatement = &Statement;
  FRecords.Table.clear();
  FRecords.SqlText = (Statement.Options & coSqlText) != 0;
  FRecords.KeyRows.clear();
  FRecords.Count = 0;
  if (!FScanner) {
    // Parameter references (:NAME) and qualified names (TABLE.COLUMN) are single identifiers.
    // Nobody else touches this scanner, so its classes are set once.
    FScanner = MakeStatementScanner();
  }
  FScanner->Scan(Statement.SQL);
  const TToken* verb = FScanner->Token(0);
  if (FScanner->TokenEquals(verb, "insert")) {
    AnalyzeInsert();
  } else if (FScanner->TokenEquals(verb, "delete")) {
    AnalyzeDelete();
  } else if (FScanner->TokenEquals(verb, "update")) {
    AnalyzeUpdate();
  }
  if (FRecords.Count > 0) CheckLogFileName();
  return FRecords;
}

void TStatementAnalysis::AnalyzeInsert() {
  TScanner& s = *FScanner;
  const std::string& sql = FStatement->SQL;
  const int count = s.TokenCount();
  if (count < 3) return;  // no table name: nothing to record
  FRecords.Operation = opInsert;
  FRecords.Table = s.TokenTextAt(StatementTableToken(opInsert));
  LoadKeys();
  TKeyList& keys = FRecords.Keys;
  if (keys.empty()) return;

  if (!IsSymbol(s, s.Token(3), '(')) {
    // No column list (VALUES straight away, DEFAULT VALUES): no value can be tied to a key, so
    // the statement itself is recorded.
    if (s.TokenEquals(s.Token(3), "SELECT")) InsertSelect();
    if (count == 3) return;
    RecordText();
    return;
  }

  // Column list: each key's value holds its position in the list for now.
  int c = 3;
  bool inList = false;
  for (int position = 0; c < count; ++c) {
    const TToken* t = s.Token(c);
    if (t->Kind == tkSymbol && sql[t->Start] == ')') break;
    if (inList && t->Kind == tkIdentifier) {
      if (TKeyField* key = FindKey(keys, std::string_view(sql).substr(t->Start, t->Length))) {
        key->Value = position;
      }
      ++position;
    }
    if (t->Kind == tkSymbol && sql[t->Start] == '(') inList = true;
  }
  if (s.TokenEquals(s.Token(c + 1), "SELECT")) InsertSelect();
  if (s.Token(c + 2) == nullptr) return;

  // A key missing from the column list has no value position: record the statement itself
  // rather than read some other token as its value.
  for (const auto& key : keys) {
    if (key.Value < 0) {
      RecordText();
      return;
    }
  }
  if (!ReadInsertRows(c + 2)) {
    RecordText();
    return;
  }
  for (size_t row = 0; row < FRowKeys.size(); row += keys.size()) {
    for (size_t k = 0; k < keys.size(); ++k) keys[k].Value = FRowKeys[row + k];
    RecordRow();
  }
}

// Reads the key values of each row of the VALUES list that starts at token First: one row per
// parenthesised tuple, each value being the tokens between two commas of the tuple's own level.
// A key's value must be a single token (an integer or a parameter reference). False when some
// key value cannot be read that way (an expression, a missing value of a multi-row list, a
// value that is no integer in a multi-row list): the statement is then recorded as text. In a
// one-row list the conversion errors reach the caller, and a value position past the end of
// the text gives -1.
bool TStatementAnalysis::ReadInsertRows(int First) {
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
    for (const TKeyField& key : FRecords.Keys) {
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

void TStatementAnalysis::AnalyzeDelete() {
  TScanner& s = *FScanner;
  if (s.TokenCount() < 3) return;  // no table name: nothing to record
  FRecords.Operation = opDelete;
  FRecords.Table = s.TokenTextAt(StatementTableToken(opDelete));
  if (FRecords.SqlText) {
    RecordText();
    return;
  }
  LoadKeys();
  if (FRecords.Keys.empty()) return;
  CheckLogFileName();  // before the condition's own records are tried, or a key query runs
  std::string condition = s.TokenCount() <= 3 ? std::string() : " " + TextFrom(3);
  if (ParseKeyCondition(3)) return;
  if (FStatement->Options & coQueryKeys) {
    QueryKeyValues("select " + KeyNames() + " from " + FRecords.Table + condition);
  } else {
    RecordText();
  }
}

void TStatementAnalysis::AnalyzeUpdate() {
  TScanner& s = *FScanner;
  const int count = s.TokenCount();
  if (count < 3) return;  // no table and SET: nothing to record
  FRecords.Operation = opUpdate;
  FRecords.Table = s.TokenTextAt(StatementTableToken(opUpdate));
  std::string alias;
  int first = 1;
  if (!s.TokenEquals(s.Token(2), "set")) {
    alias = " " + s.TokenTextAt(2) + " ";
    first = 2;
  }
  if (FRecords.SqlText) {
    RecordText();
    return;
  }
  LoadKeys();
  if (FRecords.Keys.empty()) return;
  CheckLogFileName();
  int w = count;
  std::string condition;
  for (int n = first; n < count; ++n) {
    const TToken* t = s.Token(n);
    if (t->Kind == tkIdentifier && s.TokenEquals(t, "where")) {
      w = n;
      condition = " " + TextFrom(n);
      break;
    }
  }
  if (ParseKeyCondition(w)) return;
  if (FStatement->Options & coQueryKeys) {
    QueryKeyValues("select " + KeyNames() + " from " + FRecords.Table + alias + condition);
  } else {
    RecordText();
  }
}

void TStatementAnalysis::LoadKeys() {
  KeyInfoList().FetchKeys(FRecords.Table, FRecords.Keys, FStatement->GetKeyFields);
}

std::string TStatementAnalysis::TextFrom(int Index) const {
  return FStatement->SQL.substr(FScanner->Token(Index)->Start);
}

bool TStatementAnalysis::ParseKeyCondition(int W) noexcept {
  try {
    TKeyList& keys = FRecords.Keys;
    const std::string prefix = FRecords.Table + ".";
    int cursor = W + 1;
    for (size_t round = 0; round < keys.size(); ++round) {
      std::string name = NextValueToken(cursor);
      std::string value = NextValueToken(cursor);
      // T.ID names the key ID of table T.
      if (name.size() >= prefix.size() &&
          SameText(std::string_view(name).substr(0, prefix.size()), prefix)) {
        name.erase(0, prefix.size());
      }
      TKeyField* key = FindKey(keys, name);
      if (key == nullptr) break;
      key->Value = KeyValueOf(value);
      std::string link = NextValueToken(cursor);
      if (link != "and" && !link.empty()) break;
    }
    if (cursor != FScanner->TokenCount()) return false;
    for (const auto& key : keys) {
      if (key.Value == -1) return false;
    }
    RecordRow();
    return true;
  } catch (...) {
    return false;
  }
}

std::string TStatementAnalysis::NextValueToken(int& Cursor) const {
  while (Cursor < FScanner->TokenCount()) {
    const TToken* t = FScanner->Token(Cursor++);
    if (t->Kind == tkIdentifier || t->Kind == tkInteger) return FScanner->TokenText(t);
  }
  return {};
}

int32_t TStatementAnalysis::KeyValueOf(const std::string& Text) const {
  if (Text.empty()) return -1;
  // Raises for a missing, null or non-numeric parameter; a fractional value goes to the
  // nearest integer, halves to the even one.
  if (Text[0] == ':') return FStatement->Params.ValueAsInteger(Text.substr(1));
  std::string_view digits(Text);
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  int32_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
    NotAnInteger(Text);
  }
  return value;
}

void TStatementAnalysis::QueryKeyValues(const std::string& SelectText) {
  const TParams& params = FStatement->Params;
  const std::string& table = FRecords.Table;
  // The query that the callback made for the last key query is used again when the text is the
  // same (the window's DELETE asks the same question for every product), given the new
  // statement's parameter values as the callback would copy them. Should it fail (its
  // connection was opened again since, say), a fresh one is asked for.
  if (FKeyQuery && FKeyQueryText == SelectText) {
    FKeyQuery->Params().AssignValues(params);
    try {
      FKeyQuery->Open();
    } catch (const std::exception&) {
      FKeyQuery.reset();
    }
  } else {
    FKeyQuery.reset();
  }
  if (!FKeyQuery) {
    if (!FStatement->CreateQuery) throw Exception("No query callback for a key query on " + table);
    FKeyQuery = FStatement->CreateQuery(SelectText, params);
    if (!FKeyQuery) throw Exception("The query callback made no query for " + table);
    FKeyQueryText = SelectText;
  }
  TQuery& query = *FKeyQuery;
  TKeyList& keys = FRecords.Keys;
  try {
    query.Open();
    query.SetBlockReadSize(10);
    for (size_t i = 0; i < keys.size(); ++i) {
      int size = query.Fields(static_cast<int>(i))->DataSize();
      if (size > 4) {
        throw Exception("(Replica\xE7\xE3o de Dados) Algum campo chave da tabela " + table +
                        " tem mais que 4 bytes (" + std::to_string(size) + ")");
      }
    }
    while (!query.Eof()) {
      for (size_t i = 0; i < keys.size(); ++i) {
        keys[i].Value = query.Fields(static_cast<int>(i))->AsInteger();
      }
      RecordRow();
      query.Next();
    }
    query.Close();
  } catch (...) {
    FKeyQuery.reset();  // a query that failed is not trusted again
    throw;
  }
}

void TStatementAnalysis::RecordRow() {
  for (const TKeyField& key : FRecords.Keys) FRecords.KeyRows.push_back(key.Value);
  ++FRecords.Count;
}

void TStatementAnalysis::RecordText() {
  FRecords.SqlText = true;
  ++FRecords.Count;
}

void TStatementAnalysis::CheckLogFileName() {
  // A record whose file cannot exist would stay queued for ever: refuse it now.
  const std::string& alias = FStatement->Alias;
  if (FRecords.Table != FCheckedTable || alias != FCheckedAlias) {
    LogFileName(alias, FRecords.Table);
    FCheckedAlias = alias;
    FCheckedTable = FRecords.Table;
  }
}

std::string TStatementAnalysis::KeyNames() const {
  std::string names;
  for (const auto& key : FRecords.Keys) {
    if (!names.empty()) names += ",";
    names += key.Name;
  }
  return names;
}

}  // namespace norvale
