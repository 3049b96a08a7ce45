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

void TStatementTokens::Scan(std::string_view SQL) {
  FScanner->Scan(SQL);
  const TTokenList& all = FScanner->Tokens();
  const std::string& text = FScanner->Text();
  FText = text;
  const int count = all.Count();
  FLeadingComment = count > 0 && IsComment(all[0]);
  FNestedComment = false;
  // The statement ends at its first ";"; comments are looked at only when there are some.
  int end = count;
  bool comments = false;
  for (int i = 0; i < count; ++i) {
    const TToken& token = all[i];
    if (IsComment(token)) {
      comments = true;
      if (token.Kind == tkBlockComment &&
          std::string_view(text).substr(token.Start, token.Length).find(kBlockOpen) !=
              std::string_view::npos) {
        FNestedComment = true;
      }
    } else if (token.Kind == tkOther && text[token.Start] == ';' && end == count) {
      end = i;
    }
  }
  // A comment left open at the end of the text is no token: it ends the text in both engines
  // unless it opens another inside.
  size_t tail = count > 0 ? EndOf(all[count - 1]) : 0;
  while (tail < text.size() && IsBlank(text[tail])) ++tail;
  const std::string_view rest = std::string_view(text).substr(std::min(tail, text.size()));
  if (rest.substr(0, kBlockOpen.size()) == kBlockOpen &&
      rest.find(kBlockOpen, kBlockOpen.size()) != std::string_view::npos) {
    FNestedComment = true;
  }
  FEnd = end < count ? all[end].Start : text.size();
  if (!comments) {
    FTokens = end > 0 ? std::span<const TToken>(&all[0], static_cast<size_t>(end))
                      : std::span<const TToken>();
    return;
  }
  FKept.clear();
  for (int i = 0; i < end; ++i) {
    if (!IsComment(all[i])) FKept.push_back(all[i]);
  }
  FTokens = FKept;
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
