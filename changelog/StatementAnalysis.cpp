// The change logger's statement analysis.
#include "changelog/StatementAnalysis.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <exception>
#include <string_view>

#include "changelog/KeyInfo.h"
#include "changelog/LogFormat.h"
#include "changelog/Module.h"
#include "changelog/StatementScanner.h"
#include "db/DeferredError.h"
#include "db/db.h"
#include "platform/Exception.h"

namespace norvale {
namespace {

[[noreturn]] void NotAnInteger(std::string_view Text) {
  throw Exception("'" + std::string(Text) + "' is not a valid integer value");
}

[[noreturn]] void InsertSelect() {
  throw Exception(
      "Tipo de Inser\xE7\xE3o n\xE3o suportada pelo mecanismo se replica\xE7\xE3o (insert into "
      "select)");
}

// Whether two parameters hold one value.
bool SameValue(const TParam& A, const TParam& B) {
  return A.IsNull() == B.IsNull() && A.DataType() == B.DataType() && A.AsString() == B.AsString();
}

// A decimal integer literal, perhaps signed, within 32 bits.
std::optional<int32_t> IntegerLiteral(std::string_view Text) {
  if (!Text.empty() && Text[0] == '+') Text.remove_prefix(1);
  int32_t value = 0;
  auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
  if (Text.empty() || error != std::errc() || end != Text.data() + Text.size()) return {};
  return value;
}

}  // namespace

TStatementAnalysis::TStatementAnalysis() {
  for (auto& tokens : FTokenSets) tokens = std::make_unique<TStatementTokens>();
}
TStatementAnalysis::~TStatementAnalysis() = default;

TStatementTokens& TStatementAnalysis::TokensOf(std::string_view SQL) {
  for (size_t i = 0; i < kTokenSets; ++i) {
    if (FTokenSets[i]->Reuse(SQL)) {
      FTokenSet = i;
      return *FTokenSets[i];
    }
  }
  FTokenSet = FNextTokenSet;
  FNextTokenSet = (FNextTokenSet + 1) % kTokenSets;
  FShapes[FTokenSet] = TShape();
  TStatementTokens& tokens = *FTokenSets[FTokenSet];
  tokens.Scan(SQL);
  return tokens;
}

TStatementRecords& TStatementAnalysis::Analyze(const TStatement& Statement) {
  FStatement = &Statement;
  FRecords.Table.clear();
  FRecords.SqlText = false;
  FRecords.TextStart = 0;
  FRecords.KeyRows.clear();
  FRecords.Count = 0;
  FRecords.KeyQuery.reset();
  FTokens = &TokensOf(Statement.SQL);
  const TStatementTokens& tokens = *FTokens;
  if (tokens.NestedComment()) {
    throw Exception(
        "(Replica\xE7\xE3o de Dados) O comando tem um coment\xE1rio dentro de outro, que os bancos "
        "de dados leem de formas diferentes: " +
        FlattenLineBreaks(Statement.SQL));
  }
  const std::optional<TStatementHead> head = ReadStatementHead(tokens);
  if (!head) return FRecords;
  if (head->Unrecordable) {
    throw Exception(
        "(Replica\xE7\xE3o de Dados) Comando n\xE3o suportado pelo mecanismo de "
        "replica\xE7\xE3o: " +
        std::string(tokens.Text(head->Verb)));
  }
  if (head->ChangesMore) {
    throw Exception(
        "(Replica\xE7\xE3o de Dados) O comando altera linhas na sua cl\xE1usula WITH, o que o log "
        "n\xE3o pode registrar: " +
        FlattenLineBreaks(Statement.SQL));
  }
  if (head->Table < 0) return FRecords;  // no table: no engine runs it
  FTable = head->Table;
  FTableText = tokens.Text(FTable);
  FTextOnly = head->With || head->Replaces;
  FRecords.Operation = head->Operation;
  // The statement is recorded from its first word: comments before it mean nothing, and a
  // "--" one would hide the statement once its line breaks are blanks.
  if (tokens.LeadingComment()) FRecords.TextStart = tokens.StartOf(0);
  if (head->Operation == opInsert) {
    AnalyzeInsert();
  } else if (head->Operation == opDelete) {
    AnalyzeDelete();
  } else {
    AnalyzeUpdate();
  }
  CheckRecords();
  return FRecords;
}

TStatementRecords& TStatementAnalysis::ReadSentKeys(const TStatement& Statement,
                                                    const TStatementRecords& Sent) {
  FStatement = &Statement;
  FRecords.Table = Sent.Table;
  FRecords.Operation = Sent.Operation;
  FRecords.SqlText = false;
  FRecords.TextStart = Sent.TextStart;
  FRecords.Keys = Sent.Keys;
  FRecords.KeyRows.clear();
  FRecords.Count = 0;
  FRecords.KeyQuery.reset();
  ReadKeyRows(*Sent.KeyQuery, true);
  CheckRecords();
  return FRecords;
}

// The checks of records about to be queued: a file they can go to, key names a reader takes
// back, a text that reads back as written.
void TStatementAnalysis::CheckRecords() {
  const TStatement& Statement = *FStatement;
  if (FRecords.Count > 0) {
    CheckLogFileName();
    if (!FRecords.SqlText && FRecords.Table != FCheckedKeysTable) {
      // A key record is read back only with plain key names.
      for (const TKeyField& key : FRecords.Keys) {
        if (!IsPlainColumnName(key.Name)) {
          throw Exception(
              "(Replica\xE7\xE3o de Dados) Nome de campo chave inv\xE1lido para o log "
              "na tabela " +
              FRecords.Table + ": " + ShownText(key.Name));
        }
      }
      FCheckedKeysTable = FRecords.Table;
    }
    if (FRecords.SqlText) {
      CheckSqlTextRecord(std::string_view(Statement.SQL).substr(FRecords.TextStart),
                         Statement.Params);
    }
  }
}

void TStatementAnalysis::AnalyzeInsert() {
  const TStatementTokens& t = *FTokens;
  LoadKeys();
  TKeyList& keys = FRecords.Keys;
  if (keys.empty()) return;
  if (FTextOnly) {
    RecordText();
    return;
  }
  TShape& shape = FShapes[FTokenSet];
  if (shape.Known) {
    // As below, from the tokens found the last time.
    if (FStatement->Options & coSqlText) {
      RecordText();
      return;
    }
    for (size_t k = 0; k < keys.size(); ++k) {
      const int token = shape.KeyTokens[k];
      const std::optional<int32_t> value = token < 0 ? -1 : KeyValueOf(token);
      if (!value) {
        RecordText();
        return;
      }
      keys[k].Value = *value;
    }
    RecordRow();
    return;
  }
  int list = FTable + 1;
  if (t.Is(list, "AS")) list += 2;  // INSERT INTO T AS alias (...)
  if (!t.IsSymbol(list, '(')) {
    // No column list (VALUES straight away, DEFAULT VALUES): no value can be tied to a key, so
    // the statement itself is recorded.
    if (t.Is(list, "SELECT")) InsertSelect();
    if (t.At(list) == nullptr) return;  // no values: no engine runs it
    RecordText();
    return;
  }

  // Column list: each key's value holds its position in the list for now. A quoted name is a
  // column too.
  int c = list + 1;
  for (int position = 0; c < t.Count() && !t.IsSymbol(c, ')'); ++c) {
    if (t.At(c)->Kind != tkIdentifier && t.At(c)->Kind != tkString) continue;
    if (TKeyField* key = FindKey(keys, t.Text(c))) key->Value = position;
    ++position;
  }
  if (t.Is(c + 1, "SELECT")) InsertSelect();
  if (t.At(c + 2) == nullptr) return;  // no values: no engine runs it

  // A key missing from the column list has no value position: record the statement itself
  // rather than read some other token as its value.
  bool stated = t.Is(c + 1, "VALUES");
  for (const auto& key : keys) stated = stated && key.Value >= 0;
  int tail = 0;
  stated = stated && ReadInsertRows(c + 2, tail) && InsertTailKeepsKeys(tail);
  if (!stated || (FStatement->Options & coSqlText)) {
    RecordText();
    return;
  }
  if (FTupleEnds.size() == 1) {
    shape.KeyTokens.clear();
    for (const TKeyField& key : keys) {
      const size_t position = static_cast<size_t>(key.Value);
      const bool given = position < FSlots.size() && FSlots[position].Count == 1;
      shape.KeyTokens.push_back(given ? FSlots[position].First : -1);
    }
    shape.Known = true;
  }
  for (size_t row = 0; row < FRowKeys.size(); row += keys.size()) {
    for (size_t k = 0; k < keys.size(); ++k) keys[k].Value = FRowKeys[row + k];
    RecordRow();
  }
}

// Reads the key values of each row of the VALUES list that starts at token First: one row per
// parenthesised tuple, each value being the tokens between two commas of the tuple's own level.
// A key's value must be a single token that states an integer (a literal or a parameter
// reference). False when some key value cannot be read that way (an expression, NULL, DEFAULT,
// a fraction, a missing value of a multi-row list, a value that is no integer in a multi-row
// list): the statement is then recorded as text. In a one-row list the conversion errors reach
// the caller, and a value position past the end of the text gives -1. End is the token after
// the list.
bool TStatementAnalysis::ReadInsertRows(int First, int& End) {
  const TStatementTokens& t = *FTokens;
  const int count = t.Count();
  // The tuples' value slots, one after another; FTupleEnds[t] is where tuple t's slots end.
  FSlots.clear();
  FTupleEnds.clear();
  int i = First;
  while (i < count && t.IsSymbol(i, '(')) {
    FSlots.push_back(TSlot{i + 1, 0});
    int depth = 1;
    for (++i; i < count; ++i) {
      const char symbol = t.At(i)->Kind == tkSymbol ? t.SQL()[t.At(i)->Start] : '\0';
      if (symbol == '(') {
        ++depth;
      } else if (symbol == ')' && --depth == 0) {
        break;
      } else if (depth == 1 && symbol == ',') {
        FSlots.push_back(TSlot{i + 1, 0});
        continue;
      }
      ++FSlots.back().Count;
    }
    FTupleEnds.push_back(FSlots.size());
    if (i >= count) break;  // an unterminated tuple ends the list
    ++i;                    // past the tuple's ")"
    if (!t.IsSymbol(i, ',')) break;
    ++i;
  }
  End = i;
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
      std::optional<int32_t> value;
      if (single) {
        value = KeyValueOf(slot.First);
      } else {
        try {
          value = KeyValueOf(slot.First);
        } catch (const Exception&) {
          return false;
        }
      }
      if (!value) return false;
      FRowKeys.push_back(*value);
    }
    begin = end;
  }
  return true;
}

// Whether what follows an INSERT's VALUES list changes no row but those the list names: nothing,
// RETURNING, or ON CONFLICT ... DO NOTHING. ON CONFLICT ... DO UPDATE (or any other clause) may
// change a row that holds another key.
bool TStatementAnalysis::InsertTailKeepsKeys(int First) const {
  const TStatementTokens& t = *FTokens;
  int i = First;
  if (t.Is(i, "ON") && t.Is(i + 1, "CONFLICT")) {
    int depth = 0;
    for (i += 2; i < t.Count() && !(depth == 0 && t.Is(i, "DO")); ++i) {
      if (t.IsSymbol(i, '(')) ++depth;
      if (t.IsSymbol(i, ')')) --depth;
    }
    if (!t.Is(i + 1, "NOTHING")) return false;
    i += 2;
  }
  return i >= t.Count() || t.Is(i, "RETURNING");
}

// The alias that may follow the table ([AS] name), and Next := the token after the table and
// its alias; -1 without an alias.
int TStatementAnalysis::AliasAfter(int& Next) const {
  const TStatementTokens& t = *FTokens;
  Next = FTable + 1;
  if (t.Is(Next, "AS")) {
    Next += 2;
    return Next - 1;
  }
  const TToken* token = t.At(Next);
  if (token == nullptr || token->Kind != tkIdentifier) return -1;
  for (const char* word : {"SET", "WHERE", "RETURNING", "USING", "FROM", "INDEXED", "NOT"}) {
    if (t.Is(Next, word)) return -1;
  }
  return Next++;
}

// The start of a DELETE's or UPDATE's records: its text under coSqlText, nothing for a table
// without keys, else the table's key fields, its log file name checked before the condition's
// own records are tried or a key query runs. False when the records are told already.
bool TStatementAnalysis::StartKeyed() {
  if (FStatement->Options & coSqlText) {
    KeyInfoList().TableSpelling(FTableText, FRecords.Table);
    RecordText();
    return false;
  }
  LoadKeys();
  if (FRecords.Keys.empty()) return false;
  CheckLogFileName();
  return true;
}

void TStatementAnalysis::AnalyzeDelete() {
  const TStatementTokens& t = *FTokens;
  if (!StartKeyed()) return;
  int next = 0;
  const int alias = AliasAfter(next);
  // DELETE FROM table [[AS] alias] [WHERE condition] [RETURNING ...]: anything else (USING,
  // INDEXED BY, ...) is left to the statement's text.
  int where = -1;
  int end = next;
  if (t.Is(next, "WHERE")) {
    where = next;
    int depth = 0;
    for (end = where + 1; end < t.Count(); ++end) {
      if (t.IsSymbol(end, '(')) ++depth;
      if (t.IsSymbol(end, ')')) --depth;
      if (depth == 0 && t.Is(end, "RETURNING")) break;
    }
  } else if (t.At(next) != nullptr && !t.Is(next, "RETURNING")) {
    FTextOnly = true;
  }
  if (FTextOnly) {
    RecordText();
    return;
  }
  if (where >= 0 && ParseKeyCondition(where + 1, end, alias)) return;
  if (FStatement->Options & coQueryKeys) {
    QueryKeyValues(FTable + 1, end, "");
  } else {
    RecordText();
  }
}

void TStatementAnalysis::AnalyzeUpdate() {
  const TStatementTokens& t = *FTokens;
  int set = 0;
  const int alias = AliasAfter(set);
  if (!t.Is(set, "SET")) return;  // no SET: no engine runs it
  if (!StartKeyed()) return;
  // The statement's own WHERE stands outside every parenthesis (a subquery's is not it); a FROM
  // there joins other tables, whose rows the key query would not see.
  // An assignment to a key column moves the row to another key, which only the statement's
  // text can carry.
  int where = -1;
  int end = t.Count();
  int depth = 0;
  for (int n = set + 1; n < t.Count(); ++n) {
    if (depth == 0 && where < 0 && (n == set + 1 || t.IsSymbol(n - 1, ','))) {
      std::string_view column = t.Text(n);
      if (const size_t dot = column.rfind('.'); dot != std::string_view::npos) {
        column.remove_prefix(dot + 1);
      }
      if (t.IsSymbol(n, '(') || FindKey(FRecords.Keys, column) != nullptr) FTextOnly = true;
    }
    if (t.IsSymbol(n, '(')) ++depth;
    if (t.IsSymbol(n, ')')) --depth;
    if (depth != 0) continue;
    if (t.Is(n, "FROM")) FTextOnly = true;
    if (t.Is(n, "RETURNING")) {
      end = n;
      break;
    }
    if (where < 0 && t.Is(n, "WHERE")) where = n;
  }
  if (FTextOnly) {
    RecordText();
    return;
  }
  if (where >= 0 && ParseKeyCondition(where + 1, end, alias)) return;
  if (FStatement->Options & coQueryKeys) {
    const std::string aliasText = alias < 0 ? "" : " " + std::string(t.Written(alias)) + " ";
    QueryKeyValues(where < 0 ? end : where, end, aliasText);
  } else {
    RecordText();
  }
}

// "select <keys> from <table>" + Alias + " " + the statement's text of tokens From to To (none
// when they are the same).
std::string TStatementAnalysis::KeyQueryText(int From, int To, const std::string& Alias) const {
  const TStatementTokens& t = *FTokens;
  std::string text = "select " + KeyNames() + " from " + std::string(t.Written(FTable)) + Alias;
  if (From < To) {
    const size_t start = t.StartOf(From);
    text += " ";
    text += t.SQL().substr(start, t.StartOf(To) - start);
  }
  return text;
}

void TStatementAnalysis::LoadKeys() {
  if (FTableText != FKnownTable || FKnownTable.empty()) {
    KeyInfoList().FetchKeys(FTableText, FKnownKeys, FStatement->GetKeyFields, FKnownSpelling);
    FKnownTable = FTableText;
  }
  FRecords.Keys = FKnownKeys;
  FRecords.Table = FKnownSpelling;
}

// Reads tokens First to End as key equalities joined by "and" (in lower case), perhaps within
// parentheses: "ID = 5", "T.ID = :id", "(ID = 1 and A = 2)". Succeeds, and records the row, only
// when every key is given a value that a record can state and nothing else stands there.
bool TStatementAnalysis::ParseKeyCondition(int First, int End, int Alias) noexcept {
  try {
    const TStatementTokens& t = *FTokens;
    auto at = [&](int I) { return I < End ? t.At(I) : nullptr; };
    auto symbol = [&](int I, char C) { return I < End && t.IsSymbol(I, C); };
    const std::string_view alias = Alias < 0 ? std::string_view() : t.Text(Alias);
    TKeyList& keys = FRecords.Keys;
    int depth = 0;
    for (int i = First;;) {
      for (; symbol(i, '('); ++i) ++depth;
      const TToken* nameToken = at(i);
      if (nameToken == nullptr || nameToken->Kind != tkIdentifier || !symbol(i + 1, '=')) {
        return false;
      }
      // T.ID names the key ID of table T, and so does z.ID of its alias z.
      std::string_view name = t.Text(i);
      for (std::string_view owner : {std::string_view(FTableText), alias}) {
        if (!owner.empty() && name.size() > owner.size() && name[owner.size()] == '.' &&
            SameText(name.substr(0, owner.size()), owner)) {
          name.remove_prefix(owner.size() + 1);
          break;
        }
      }
      TKeyField* key = FindKey(keys, name);
      if (key == nullptr || at(i + 2) == nullptr) return false;
      const std::optional<int32_t> value = KeyValueOf(i + 2);
      if (!value || *value == -1) return false;
      key->Value = *value;
      for (i += 3; symbol(i, ')'); ++i) {
        if (--depth < 0) return false;
      }
      if (i >= End) break;
      if (t.At(i)->Kind != tkIdentifier || t.Text(i) != "and") return false;
      ++i;
    }
    if (depth != 0) return false;
    for (const auto& key : keys) {
      if (key.Value == -1) return false;
    }
    RecordRow();
    return true;
  } catch (...) {
    return false;
  }
}

// The key value token Index states, or nothing for one that states no value a record can carry
// (NULL, DEFAULT, a number with a fraction or beyond 32 bits, a null or fractional parameter).
// Raises for a parameter the statement lacks and for a word that is no value.
std::optional<int32_t> TStatementAnalysis::KeyValueOf(int Index) const {
  const TStatementTokens& t = *FTokens;
  const TToken* token = t.At(Index);
  if (token == nullptr) return -1;
  const std::string_view text = t.Text(Index);
  switch (token->Kind) {
    case tkInteger:
    case tkString:
      return IntegerLiteral(text);
    case tkFloat:
    case tkHexNumber:
      return std::nullopt;
    case tkIdentifier:
      break;
    default:
      NotAnInteger(text);
  }
  if (text[0] != ':') {
    if (SameText(text, "NULL") || SameText(text, "DEFAULT")) return std::nullopt;
    NotAnInteger(text);
  }
  // Raises for a missing parameter and for a text that is no number.
  const TParam& param = FStatement->Params.ParamByName(std::string(text.substr(1)));
  if (param.IsNull()) return std::nullopt;
  // A name the statement uses twice has a parameter for each use, which the engine binds in
  // turn: when their values differ, which one this use has is not known here. (Only a text
  // that holds the reference elsewhere can use it twice.)
  const std::string_view sql = t.SQL();
  const size_t first = sql.find(text);
  if ((first != token->Start || sql.find(text, first + 1) != std::string_view::npos) &&
      HasNamesake(param)) {
    return std::nullopt;
  }
  if (FieldTypeInfo(param.DataType()).Family == ffFloat) {
    const double value = param.AsFloat();
    if (value != std::trunc(value)) return std::nullopt;  // the engine would round it
  }
  const int64_t value = param.AsLargeInt();
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

bool TStatementAnalysis::HasNamesake(const TParam& Param) const {
  const TParams& params = FStatement->Params;
  for (int i = 0; i < params.Count(); ++i) {
    const TParam& other = params[i];
    if (&other != &Param && SameText(other.Name(), Param.Name()) && !SameValue(other, Param)) {
      return true;
    }
  }
  return false;
}

void TStatementAnalysis::QueryKeyValues(int From, int To, const std::string& Alias) {
  const TParams& params = FStatement->Params;
  // The key query takes its parameters' values by name: a name used twice with two values
  // would give it one of them for both.
  for (int i = 0; i < params.Count(); ++i) {
    if (HasNamesake(params[i])) {
      RecordText();
      return;
    }
  }
  const std::string& table = FRecords.Table;
  // The key query of a text, and the query that the callback made for it, are kept with the
  // text's tokens and used again (the window's DELETE asks the same question for every
  // product), given the new statement's parameter values as the callback would copy them.
  // Should the query fail (its connection was opened again since, say), a fresh one is asked
  // for.
  TShape& shape = FShapes[FTokenSet];
  if (shape.KeyQueryText.empty()) shape.KeyQueryText = KeyQueryText(From, To, Alias);
  if (shape.KeyQuery) {
    shape.KeyQuery->Params().AssignValues(params);
    try {
      // Sent without waiting where the caller and the engine allow: a server then answers a
      // run's statements in one round trip, not one per key query.
      if (FStatement->MaySendKeyQuery && shape.KeyQuery->OpenDeferred()) {
        FRecords.KeyQuery = shape.KeyQuery;
        return;
      }
      shape.KeyQuery->Open();
    } catch (const TDeferredError&) {
      // An earlier statement's failure, which the query only reported: not the query's fault,
      // and the caller's to learn.
      shape.KeyQuery.reset();
      throw;
    } catch (const std::exception&) {
      shape.KeyQuery.reset();
    }
  }
  if (!shape.KeyQuery) {
    if (!FStatement->CreateQuery) throw Exception("No query callback for a key query on " + table);
    shape.KeyQuery = FStatement->CreateQuery(shape.KeyQueryText, params);
    if (!shape.KeyQuery) throw Exception("The query callback made no query for " + table);
  }
  ReadKeyRows(*shape.KeyQuery, false);
}

// Records a row for each row of the key query (opened here, or taken when it was Sent), or the
// statement's text when a row has no key a record can state.
void TStatementAnalysis::ReadKeyRows(TQuery& Query, bool Sent) {
  const std::string& table = FRecords.Table;
  TQuery& query = Query;
  TKeyList& keys = FRecords.Keys;
  bool stated = true;
  try {
    if (Sent) {
      query.TakeDeferred();
    } else {
      query.Open();
    }
    query.SetBlockReadSize(10);
    for (size_t i = 0; i < keys.size(); ++i) {
      int size = query.Fields(static_cast<int>(i))->DataSize();
      if (size > 4) {
        throw Exception("(Replica\xE7\xE3o de Dados) Algum campo chave da tabela " + table +
                        " tem mais que 4 bytes (" + std::to_string(size) + ")");
      }
    }
    while (!query.Eof() && stated) {
      for (size_t i = 0; i < keys.size() && stated; ++i) {
        // A row whose key is null, or no whole number, has no key a record can state.
        const TField& field = *query.Fields(static_cast<int>(i));
        const int64_t value = field.IsNull() ? INT64_MIN : field.AsLargeInt();
        stated = value >= INT32_MIN && value <= INT32_MAX &&
                 field.AsFloat() == static_cast<double>(value);
        keys[i].Value = static_cast<int32_t>(value);
      }
      if (stated) RecordRow();
      query.Next();
    }
    query.Close();
  } catch (...) {
    // A query that failed is not trusted again.
    for (TShape& shape : FShapes) {
      if (shape.KeyQuery.get() == &query) shape.KeyQuery.reset();
    }
    throw;
  }
  if (!stated) RecordText();
}

void TStatementAnalysis::RecordRow() {
  for (const TKeyField& key : FRecords.Keys) FRecords.KeyRows.push_back(key.Value);
  ++FRecords.Count;
}

void TStatementAnalysis::RecordText() {
  if (FRecords.Table.empty()) KeyInfoList().TableSpelling(FTableText, FRecords.Table);
  FRecords.SqlText = true;
  FRecords.KeyRows.clear();
  FRecords.Count = 1;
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
