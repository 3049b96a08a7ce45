// The change logger's reading of statements.
#include "changelog/StatementScanner.h"

#include <algorithm>
#include <string>

namespace norvale {
namespace {

constexpr std::string_view kBlockOpen = "/*";
constexpr std::string_view kBlockClose = "*/";

bool IsComment(const TToken& Token) {
  return Token.Kind == tkBlockComment || Token.Kind == tkLineComment;
}

bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }

// Where a token's characters end in the text, its closing quote or delimiter included.
size_t EndOf(const TToken& Token) {
  const size_t end = Token.Start + Token.Length;
  if (Token.Kind == tkString) return end + 1;
  if (Token.Kind == tkBlockComment) return end + kBlockClose.size();
  return end;
}

}  // namespace

std::unique_ptr<TScanner> MakeStatementScanner() {
  auto scanner = std::make_unique<TScanner>();
  scanner->SetSymbolChars("(),=");
  std::string identChars = ":._";
  for (int c = 0x80; c <= 0xFF; ++c) identChars.push_back(static_cast<char>(c));
  scanner->SetIdentChars(identChars);
  scanner->SetLineComment("--");
  scanner->SetBlockOpen(std::string(kBlockOpen));
  scanner->SetBlockClose(std::string(kBlockClose));
  return scanner;
}

TStatementTokens::TStatementTokens() : FScanner(MakeStatementScanner()) {}
TStatementTokens::~TStatementTokens() = default;

bool TStatementTokens::Reuse(std::string_view SQL) {
  if (!FScannedWhole || SQL != FScanned) return false;
  FText = SQL;
  return true;
}

void TStatementTokens::Scan(std::string_view SQL) {
  FText = SQL;
  FScannedWhole = false;  // reused only once scanned whole
  FScanner->Scan(SQL);
  const TTokenList& list = FScanner->Tokens();
  std::span<const TToken> all(list.Count() > 0 ? &list[0] : nullptr,
                              static_cast<size_t>(list.Count()));
  if (!Digest(all)) {
    // The scanner ends a '...' string at a line break, which SQL keeps inside it: the tokens
    // are made again around each such string.
    Rescan();
    Digest(FRaw);
  }
  FScanned.assign(SQL);
  FScannedWhole = true;
}

void TStatementTokens::Rescan() {
  FRaw.clear();
  for (size_t from = 0; from < FText.size();) {
    FScanner->Scan(FText.substr(from));
    const TTokenList& list = FScanner->Tokens();
    size_t next = FText.size();
    for (int i = 0; i < list.Count(); ++i) {
      TToken token = list[i];
      token.Start += static_cast<uint32_t>(from);
      if (!IsBrokenString(token)) {
        FRaw.push_back(token);
        continue;
      }
      // The string's end: the next quote that is not doubled; none leaves the text unread.
      size_t close = token.Start + 1;
      while (close < FText.size()) {
        if (FText[close] != '\'') {
          ++close;
        } else if (close + 1 < FText.size() && FText[close + 1] == '\'') {
          close += 2;
        } else {
          break;
        }
      }
      if (close < FText.size()) {
        token.Kind = tkString;
        token.Length = static_cast<uint32_t>(close - token.Start - 1);
        ++token.Start;
        FRaw.push_back(token);
        next = close + 1;
      }
      break;
    }
    from = next;
  }
}

bool TStatementTokens::IsBrokenString(const TToken& Token) const {
  return Token.Kind == tkOther && FText[Token.Start] == '\'';
}

bool TStatementTokens::Digest(std::span<const TToken> All) {
  const int count = static_cast<int>(All.size());
  FLeadingComment = count > 0 && IsComment(All[0]);
  FNestedComment = false;
  // Most statements hold no comment, no ";" and no '...' string: their tokens stand as made.
  auto absent = [&](char C) { return FText.find(C) == std::string_view::npos; };
  if (absent('-') && absent('/') && absent(';') && absent('\'')) {
    FTokens = All;
    FEnd = FText.size();
    return true;
  }
  // The statement ends at its first ";"; comments are looked at only when there are some.
  int end = count;
  bool comments = false;
  const bool repaired = All.data() == FRaw.data();
  for (int i = 0; i < count; ++i) {
    const TToken& token = All[static_cast<size_t>(i)];
    switch (token.Kind) {
      case tkBlockComment:
        if (FText.substr(token.Start, token.Length).find(kBlockOpen) != std::string_view::npos) {
          FNestedComment = true;
        }
        [[fallthrough]];
      case tkLineComment:
        comments = true;
        break;
      case tkOther:
        if (FText[token.Start] == ';') {
          if (end == count) end = i;
        } else if (FText[token.Start] == '\'' && !repaired) {
          return false;
        }
        break;
      default:
        break;
    }
  }
  // A comment left open at the end of the text is no token: it ends the text in both engines
  // unless it opens another inside.
  size_t tail = count > 0 ? EndOf(All[static_cast<size_t>(count - 1)]) : 0;
  while (tail < FText.size() && IsBlank(FText[tail])) ++tail;
  const std::string_view rest = FText.substr(std::min(tail, FText.size()));
  if (rest.substr(0, kBlockOpen.size()) == kBlockOpen &&
      rest.find(kBlockOpen, kBlockOpen.size()) != std::string_view::npos) {
    FNestedComment = true;
  }
  FEnd = end < count ? All[static_cast<size_t>(end)].Start : FText.size();
  if (!comments) {
    FTokens = All.first(static_cast<size_t>(end));
    return true;
  }
  FKept.clear();
  for (int i = 0; i < end; ++i) {
    if (!IsComment(All[static_cast<size_t>(i)])) FKept.push_back(All[static_cast<size_t>(i)]);
  }
  FTokens = FKept;
  return true;
}

std::string_view TStatementTokens::Written(int Index) const {
  const TToken* token = At(Index);
  if (token == nullptr) return {};
  const size_t start = StartOf(Index);
  return SQL().substr(start, EndOf(*token) - start);
}

size_t TStatementTokens::StartOf(int Index) const {
  const TToken* token = At(Index);
  if (token == nullptr) return FEnd;
  return token->Kind == tkString ? token->Start - 1 : token->Start;
}

std::optional<TStatementHead> ReadStatementHead(const TStatementTokens& Tokens) {
  auto changing = [&](int I) {
    return Tokens.Is(I, "INSERT") || Tokens.Is(I, "UPDATE") || Tokens.Is(I, "DELETE") ||
           Tokens.Is(I, "REPLACE") || Tokens.Is(I, "MERGE") || Tokens.Is(I, "TRUNCATE");
  };
  TStatementHead head;
  int verb = 0;
  if (Tokens.Is(0, "WITH")) {
    // WITH [RECURSIVE] name [(columns)] AS [NOT] [MATERIALIZED] (statement), ... verb: the
    // statement's own verb is the first that stands outside the parentheses.
    head.With = true;
    int depth = 0;
    for (verb = 1; verb < Tokens.Count(); ++verb) {
      if (Tokens.IsSymbol(verb, '(')) {
        // A body that changes rows changes them whatever the statement's own verb does.
        if (depth++ == 0 && changing(verb + 1)) head.ChangesMore = true;
      } else if (Tokens.IsSymbol(verb, ')')) {
        --depth;
      } else if (depth == 0 &&
                 (changing(verb) || Tokens.Is(verb, "SELECT") || Tokens.Is(verb, "VALUES"))) {
        break;
      }
    }
  }
  head.Verb = verb;
  int table = -1;
  if (Tokens.Is(verb, "INSERT") || Tokens.Is(verb, "REPLACE")) {
    head.Operation = opInsert;
    int into = verb + 1;
    if (Tokens.Is(verb, "REPLACE")) {
      head.Replaces = true;
    } else if (Tokens.Is(into, "OR")) {
      head.Replaces = Tokens.Is(into + 1, "REPLACE");
      into += 2;
    }
    if (Tokens.Is(into, "INTO")) table = into + 1;
  } else if (Tokens.Is(verb, "DELETE")) {
    head.Operation = opDelete;
    if (Tokens.Is(verb + 1, "FROM")) table = Tokens.Is(verb + 2, "ONLY") ? verb + 3 : verb + 2;
  } else if (Tokens.Is(verb, "UPDATE")) {
    head.Operation = opUpdate;
    table = verb + 1;
    if (Tokens.Is(table, "OR")) {
      head.Replaces = Tokens.Is(table + 1, "REPLACE");
      table += 2;
    }
    if (Tokens.Is(table, "ONLY")) ++table;
  } else if (Tokens.Is(verb, "MERGE") || Tokens.Is(verb, "TRUNCATE")) {
    head.Unrecordable = true;
  } else {
    return std::nullopt;  // SELECT, VALUES, nothing, or a verb that changes no rows
  }
  const TToken* name = Tokens.At(table);
  if (name != nullptr && (name->Kind == tkIdentifier || name->Kind == tkString)) {
    head.Table = table;
  }
  return head;
}

}  // namespace norvale
