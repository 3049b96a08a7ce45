// How the change logger reads a statement, and the replay its SQL-text records: the scanner set
// up for SQL ("(", ")", "," and "=" stand alone as symbols; parameter references (:NAME),
// qualified names (TABLE.COLUMN) and names with Latin-1 letters are single identifiers; "--" and
// "/* */" are comments), the statement's tokens without its comments, and how a data-changing
// statement begins: its verb, the operation it records and the token that names its table.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "changelog/ChangeLogTypes.h"
#include "scanner/Scanner.h"

namespace norvale {

// A new scanner with the change logger's character classes and comment delimiters.
std::unique_ptr<TScanner> MakeStatementScanner();

// The tokens of one statement as the logger reads them: its comments left out, and nothing
// after a ";" that ends it (SQLite runs the first statement of a text alone). Not thread-safe.
class TStatementTokens {
 public:
  TStatementTokens();
  ~TStatementTokens();
  TStatementTokens(const TStatementTokens&) = delete;
  TStatementTokens& operator=(const TStatementTokens&) = delete;

  // Scans SQL, which must outlive the tokens' use.
  void Scan(std::string_view SQL);
  // When SQL is the text scanned last, letter for letter, its tokens are kept and read from SQL
  // from now on (which must outlive their use): true. False, and nothing changes, otherwise.
  bool Reuse(std::string_view SQL);

  int Count() const { return static_cast<int>(FTokens.size()); }
  // No token (nullptr) when Index is out of range.
  const TToken* At(int Index) const {
    return Index >= 0 && Index < Count() ? &FTokens[static_cast<size_t>(Index)] : nullptr;
  }
  // The scanned text, and a token's characters (a quoted token's without its quotes).
  std::string_view SQL() const { return FText; }
  std::string_view Text(int Index) const {
    const TToken* token = At(Index);
    return token ? FText.substr(token->Start, token->Length) : std::string_view();
  }
  // A token as the statement writes it: a quoted name with its quotes.
  std::string_view Written(int Index) const;
  // Where a token starts in the text (a quoted one at its opening quote); where the statement
  // ends for a token past the last.
  size_t StartOf(int Index) const;
  // Where the statement ends: at its ";", or at the end of the text.
  size_t End() const { return FEnd; }
  // Whether the token is an identifier equal to Word (in upper case) ignoring the letter case
  // of a-z.
  bool Is(int Index, std::string_view Word) const {
    const TToken* token = At(Index);
    return token != nullptr && token->Kind == tkIdentifier && token->Length == Word.size() &&
           EqualsUpper(FText.substr(token->Start, token->Length), Word);
  }
  bool IsSymbol(int Index, char C) const {
    const TToken* token = At(Index);
    return token != nullptr && token->Kind == tkSymbol && FText[token->Start] == C;
  }
  // Whether comments come before the first token.
  bool LeadingComment() const { return FLeadingComment; }
  // Whether a block comment holds the opening of another: SQLite ends it at the first "*/",
  // PostgreSQL at the one that closes the nesting, so the engines read the statement apart.
  bool NestedComment() const { return FNestedComment; }

 private:
  static bool EqualsUpper(std::string_view Text, std::string_view Upper) {
    for (size_t i = 0; i < Text.size(); ++i) {
      if (FoldAscii(static_cast<unsigned char>(Text[i])) != static_cast<unsigned char>(Upper[i])) {
        return false;
      }
    }
    return true;
  }

  bool Digest(std::span<const TToken> All);
  void Rescan();
  bool IsBrokenString(const TToken& Token) const;

  std::unique_ptr<TScanner> FScanner;
  std::string_view FText;      // the text scanned, which the caller keeps
  std::string FScanned;        // a copy of it, for Reuse
  bool FScannedWhole = false;  // whether FScanned's tokens are all made
  std::vector<TToken> FRaw;    // the tokens made again, when the scanner broke a string
  std::vector<TToken> FKept;   // the tokens without comments, when the text has comments
  std::span<const TToken> FTokens;
  size_t FEnd = 0;
  bool FLeadingComment = false;
  bool FNestedComment = false;
};

// How a data-changing statement begins:
//   INSERT [OR <conflict>] INTO <table> ...        REPLACE INTO <table> ...
//   UPDATE [OR <conflict>] [ONLY] <table> ...      DELETE FROM [ONLY] <table> ...
// each of them perhaps after a WITH clause.
struct TStatementHead {
  TChangeOperation Operation = opInsert;
  int Verb = 0;               // the verb's token
  int Table = -1;             // the table's token; -1 when there is none where the verb wants it
  bool Replaces = false;      // REPLACE or OR REPLACE: rows the text does not name may be deleted
  bool With = false;          // a WITH clause comes first
  bool ChangesMore = false;   // the WITH clause changes rows itself (of any table)
  bool Unrecordable = false;  // MERGE or TRUNCATE, which change rows the log cannot record
};

// The head of a statement that changes rows, or nothing for one that changes none (a SELECT, a
// WITH ... SELECT, an empty text, any other verb).
std::optional<TStatementHead> ReadStatementHead(const TStatementTokens& Tokens);

}  // namespace norvale
