// A configurable, table-driven SQL tokenizer: the caller picks the identifier and symbol
// characters, the comment delimiters and a keyword list; tokens are kept as (kind, offset,
// length) records over the scanned text and copied out only on request.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scanner/Hash.h"
#include "scanner/ScannerStates.h"

namespace norvale {

enum TTokenKind : uint8_t {
  tkNone = 0,          // no token finished yet (working value, never stored)
  tkBlockComment = 1,  // nested pairs included
  tkEnd = 2,           // end of the text (working value, never stored)
  tkOther = 3,         // a character of no other class, or the remains of a broken token
  tkHexNumber = 4,     // 0x1F, 0X1f, $ff
  tkIdentifier = 5,
  tkInteger = 6,  // with its sign where a sign is allowed
  tkKeyword = 7,
  tkFloat = 8,
  tkSymbol = 9,
  tkString = 10,    // Start/Length cover the characters between the quotes
  tkOperator = 11,  // < <= <> = > >= | ||
  tkLineComment = 12,
};

// One token. Offsets are 32-bit so that long texts never wrap into wrong offsets.
struct TToken {
  TTokenKind Kind = tkNone;
  uint32_t Start = 0;        // offset of the first character, from 0
  uint32_t Length = 0;       // number of characters
  int32_t KeywordIndex = 0;  // position in the keyword list, for tkKeyword only
};

// The tokens of the last scan, in the order found, with the text they point into. Records
// stay valid until the next Scan or Clear (and, during a scan, until the next token is added).
// Not thread-safe: one thread at a time.
class TTokenList {
 public:
  // Room for this many records (and as many bytes of text) is kept from scan to scan; above
  // it, Clear gives the memory back, and so does a scan of a text far shorter than the room.
  static constexpr size_t kKeptCapacity = 4096;

  int32_t Count() const { return static_cast<int32_t>(FCount); }
  const TToken& operator[](int32_t Index) const { return FItems[static_cast<size_t>(Index)]; }
  const std::string& Text() const { return FText; }
  // The number of records the list has room for without allocating.
  size_t Capacity() const { return FItems.size(); }

  // The token's characters; empty when given no token.
  std::string TokenText(const TToken* Token) const;
  // The text has the token's length and matches it with a-z folded to A-Z; false for no token.
  bool TokenEquals(const TToken* Token, std::string_view Text) const;
  void Clear() { Reset(0); }

 private:
  friend class TScanner;

  // Appends records for the scanner through pointers that stay in registers while it scans.
  // Slot gives the room for the next record, Keep adds it to the list. Store writes the count
  // back: the scanner calls it before anyone else may look at the list (a handler, the end of
  // the scan), and the destructor does on any way out, an exception's too.
  class TWriter {
   public:
    explicit TWriter(TTokenList& List) : FList(List) { Load(); }
    ~TWriter() { Store(); }
    TWriter(const TWriter&) = delete;
    TWriter& operator=(const TWriter&) = delete;

    TToken& Slot() {
      if (FOut == FLimit) Grow();
      return *FOut;
    }
    void Keep() { ++FOut; }
    void Store() { FList.FCount = static_cast<size_t>(FOut - FList.FItems.data()); }

   private:
    void Load() {
      TToken* base = FList.FItems.data();
      FOut = base + FList.FCount;
      FLimit = base + FList.FItems.size();
    }
    void Grow() {
      Store();
      FList.Grow();
      Load();
    }
    TTokenList& FList;
    TToken* FOut;
    TToken* FLimit;
  };

  // Empties the list for a text of NextLength characters, giving back the memory above
  // kKeptCapacity that such a text cannot need.
  void Reset(size_t NextLength) {
    FCount = 0;
    if (FItems.size() > kKeptCapacity || FText.capacity() > kKeptCapacity) GiveBack(NextLength);
    FText.clear();
  }
  void GiveBack(size_t NextLength);
  void Grow();

  std::vector<TToken> FItems;  // the first FCount records are the tokens, the rest is room
  size_t FCount = 0;
  std::string FText;
};

// The keyword list of a scanner. Every change marks it changed, so that the scanner rebuilds
// its keyword table at the next scan, and only then.
// Not thread-safe: one thread at a time.
class TKeywordList {
 public:
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  const std::string& operator[](int32_t Index) const { return FItems[static_cast<size_t>(Index)]; }
  std::vector<std::string>::const_iterator begin() const { return FItems.begin(); }
  std::vector<std::string>::const_iterator end() const { return FItems.end(); }

  void Add(std::string Keyword) {
    FItems.push_back(std::move(Keyword));
    FChanged = true;
  }
  void Assign(std::vector<std::string> Keywords) {
    FItems = std::move(Keywords);
    FChanged = true;
  }
  void Delete(int32_t Index) {
    FItems.erase(FItems.begin() + Index);
    FChanged = true;
  }
  void Clear() {
    FItems.clear();
    FChanged = true;
  }

 private:
  friend class TScanner;
  std::vector<std::string> FItems;
  bool FChanged = false;
};

// Splits a text into tokens by a configurable state machine. The configuration (character
// sets, comment delimiters, keywords) stays from scan to scan until changed.
// Not thread-safe: one thread at a time.
class TScanner {
 public:
  using TCharSet = std::bitset<256>;
  // Called for every token found, before the token is in Tokens: Sender.TokenCount() and
  // Sender.Token() show only the tokens accepted before it. Index counts the tokens found
  // earlier in this scan, rejected ones included; Accept := false leaves the token out,
  // Stop := true ends the scan after it.
  //
  // A handler may read the scanner (its tokens so far, its text and its configuration), change
  // the record it is given, and change Keywords (the keyword table follows at the next Scan).
  // It must not call Scan, Clear, SetOnToken or a configuration setter of the scanner that
  // calls it: those raise norvale::Exception while a scan is running. It must not destroy the
  // scanner either. An exception raised by the handler ends the scan and leaves the tokens
  // accepted before in Tokens.
  using TTokenEvent =
      std::function<void(TScanner& Sender, int32_t Index, TToken& Token, bool& Accept, bool& Stop)>;

  static constexpr const char* kVersion = "1.04";

  TScanner();
  virtual ~TScanner();

  TScanner(const TScanner&) = delete;
  TScanner& operator=(const TScanner&) = delete;

  // Identifier characters become A-Z, a-z and the characters of Extra.
  void SetIdentChars(std::string_view Extra);
  // Symbol characters become exactly the characters of Chars.
  void SetSymbolChars(std::string_view Chars);
  const TCharSet& IdentChars() const { return FIdentChars; }
  const TCharSet& SymbolChars() const { return FSymbolChars; }
  bool DigitsInIdent() const { return FDigitsInIdent; }
  void SetDigitsInIdent(bool Value);

  // Comment delimiters, "//", "{" and "}" by default. An empty delimiter never matches.
  const std::string& LineComment() const { return FLineComment; }
  const std::string& BlockOpen() const { return FBlockOpen; }
  const std::string& BlockClose() const { return FBlockClose; }
  void SetLineComment(std::string Value);
  void SetBlockOpen(std::string Value);
  void SetBlockClose(std::string Value);

  TKeywordList& Keywords() { return FKeywords; }
  const TKeywordList& Keywords() const { return FKeywords; }
  bool KeywordsChanged() const { return FKeywords.FChanged; }

  void SetOnToken(TTokenEvent Handler);

  // Forgets the previous text and tokens and tokenizes Text. Raises "Duplicated item: ..."
  // (before anything is forgotten) when two keywords are equal ignoring case, and
  // "Inconsistent Parse" when a token would end past the text. Texts longer than 2^31 - 1
  // characters are refused.
  void Scan(std::string_view Text);
  // Empties the text and the tokens, and gives back the memory a long text took.
  void Clear();

  const std::string& Text() const { return FTokens.FText; }
  const TTokenList& Tokens() const { return FTokens; }
  int32_t TokenCount() const { return FTokens.Count(); }
  // No token (nullptr) when Index is out of range.
  const TToken* Token(int32_t Index) const;
  std::string TokenText(const TToken* Token) const { return FTokens.TokenText(Token); }
  std::string TokenTextAt(int32_t Index) const { return TokenText(Token(Index)); }
  bool TokenEquals(const TToken* Token, std::string_view Text) const {
    return FTokens.TokenEquals(Token, Text);
  }

 private:
  using THandler = void (TScanner::*)(unsigned char Ch);

  // One slot per state below 21 (the reading states have a handler) and one kind per state.
  static constexpr int kHandlerCount = 21;
  static constexpr int kStateCount = 32;

  // The main loop's view of the text, kept in registers while it runs.
  struct TCursor {
    const unsigned char* Text;  // NUL-terminated
    size_t Length;
    size_t Pos;
    bool SignAllowed;
  };
  // What one step of the main loop found at the position.
  enum TRead : uint8_t {
    rdToken,    // a token, in the record given
    rdNothing,  // no token, and the scan goes on
    rdMachine,  // a token the main loop leaves to the state machine
    rdEnd,      // no token, and the scan is over
  };

  void RefuseWhileScanning(const char* Operation) const {
    if (FScanning) [[unlikely]]
      RefuseOperation(Operation);
  }
  [[noreturn]] static void RefuseOperation(const char* Operation);
  void RebuildClasses();
  void BuildKeywordTable();
  void Tokenize();
  template <bool kOffer>  // true: each token is offered to OnToken
  void ReadTokens();
  TRead ReadCommonToken(TCursor& Cursor, TToken& Record);
  TRead ReadMachineToken(TCursor& Cursor, TToken& Record);
  void ScanToken();
  void TakeIdentifierRun();

  // Moving through the text.
  unsigned char Peek(size_t K) const {
    return FPosition + K < FTextLength ? FChars[FPosition + K] : 0;
  }
  void Step() { ++FPosition; }
  void GuardedStep() {
    if (!FEndOfText) ++FPosition;
    if (FPosition >= FTextLength) FEndOfText = true;
  }
  void Jump(size_t N);
  bool StartsWith(const std::string& S) const;
  void StartToken() { FTokenStart = FPosition; }

  // One handler per reading state, named after it; each may also take a run of following
  // characters that would leave its state unchanged.
  void HandleBetween(unsigned char Ch);
  void HandleIdentifier(unsigned char Ch);
  void HandleInteger(unsigned char Ch);
  void HandleFraction(unsigned char Ch);
  void HandleQuoted(unsigned char Ch);
  void HandleDoubleQuoted(unsigned char Ch);
  void HandleLineComment(unsigned char Ch);
  void HandleLeadingZero(unsigned char Ch);
  void HandleHexDigits(unsigned char Ch);
  void HandleDollar(unsigned char Ch);
  void HandleBlockComment(unsigned char Ch);
  void HandleOperator(unsigned char Ch);

  // Configuration.
  TCharSet FIdentChars;
  TCharSet FSymbolChars;
  bool FDigitsInIdent = true;
  std::string FLineComment = "//";
  std::string FBlockOpen = "{";
  std::string FBlockClose = "}";
  TKeywordList FKeywords;
  std::unique_ptr<THashList> FKeywordTable;
  TTokenEvent FOnToken;

  // Scanning state.
  TTokenList FTokens;                     // holds the text being scanned
  const unsigned char* FChars = nullptr;  // FTokens' text, NUL-terminated
  size_t FTextLength = 0;
  size_t FPosition = 0;
  bool FEndOfText = false;
  bool FScanning = false;  // a scan runs: only its OnToken handler can be calling
  TScanState FState = ssBetween;
  TTokenKind FKind = tkNone;
  size_t FTokenStart = 0;
  int32_t FBlockDepth = 0;
  bool FSignAllowed = true;

  // Tables: the kind each final state completes, the handler of each reading state, and one
  // byte of class bits per character (the 256-bit sets folded together for one lookup).
  TTokenKind FKindOfState[kStateCount];
  THandler FHandlers[kHandlerCount];
  uint8_t FClasses[256];
  uint8_t FStarts[256];  // what each character starts between tokens
  uint8_t FQuick[256];   // how the main loop reads the token a character starts
  int FLineFirst = -1;   // first characters of the comment openers, -1 when empty
  int FBlockFirst = -1;
};

}  // namespace norvale
