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
class TTokenList {
 public:
  int32_t Count() const { return static_cast<int32_t>(count_); }
  const TToken& operator[](int32_t index) const { return items_[static_cast<size_t>(index)]; }
  const std::string& Text() const { return text_; }

  // The token's characters; empty when given no token.
  std::string TokenText(const TToken* token) const;
  // The text has the token's length and matches it with a-z folded to A-Z; false for no token.
  bool TokenEquals(const TToken* token, std::string_view text) const;
  void Clear();

 private:
  friend class TScanner;

  // Appends records for the scanner through pointers that stay in registers while it scans.
  // Store writes the count back: the scanner calls it before anyone else may look at the
  // list (a handler, an exception, the end of the scan), and Load after.
  class TWriter {
   public:
    explicit TWriter(TTokenList& list) : list_(list) { Load(); }
    TWriter(const TWriter&) = delete;
    TWriter& operator=(const TWriter&) = delete;

    TToken& Next() {
      if (out_ == limit_) Grow();
      return *out_++;
    }
    void Store() { list_.count_ = static_cast<size_t>(out_ - list_.items_.data()); }
    void Load() {
      TToken* base = list_.items_.data();
      out_ = base + list_.count_;
      limit_ = base + list_.items_.size();
    }

   private:
    void Grow() {
      Store();
      list_.Grow();
      Load();
    }
    TTokenList& list_;
    TToken* out_;
    TToken* limit_;
  };
  void Grow();

  std::vector<TToken> items_;  // the first count_ records are the tokens, the rest is room
  size_t count_ = 0;
  std::string text_;
};

// The keyword list of a scanner. Every change marks it changed, so that the scanner rebuilds
// its keyword table at the next scan, and only then.
class TKeywordList {
 public:
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  const std::string& operator[](int32_t index) const { return items_[static_cast<size_t>(index)]; }
  std::vector<std::string>::const_iterator begin() const { return items_.begin(); }
  std::vector<std::string>::const_iterator end() const { return items_.end(); }

  void Add(std::string keyword) {
    items_.push_back(std::move(keyword));
    changed_ = true;
  }
  void Assign(std::vector<std::string> keywords) {
    items_ = std::move(keywords);
    changed_ = true;
  }
  void Delete(int32_t index) {
    items_.erase(items_.begin() + index);
    changed_ = true;
  }
  void Clear() {
    items_.clear();
    changed_ = true;
  }

 private:
  friend class TScanner;
  std::vector<std::string> items_;
  bool changed_ = false;
};

class TScanner {
 public:
  using TCharSet = std::bitset<256>;
  // Called for every token found. Index counts the tokens found earlier in this scan,
  // rejected ones included; Accept := false leaves the token out, Stop := true ends the scan
  // after it.
  using TTokenEvent =
      std::function<void(TScanner& Sender, int32_t Index, TToken& Token, bool& Accept, bool& Stop)>;

  static constexpr const char* kVersion = "1.04";

  TScanner();
  virtual ~TScanner();

  TScanner(const TScanner&) = delete;
  TScanner& operator=(const TScanner&) = delete;

  // Identifier characters become A-Z, a-z and the characters of extra.
  void SetIdentChars(std::string_view extra);
  // Symbol characters become exactly the characters of chars.
  void SetSymbolChars(std::string_view chars);
  const TCharSet& IdentChars() const { return identChars_; }
  const TCharSet& SymbolChars() const { return symbolChars_; }
  bool DigitsInIdent() const { return digitsInIdent_; }
  void SetDigitsInIdent(bool value);

  // Comment delimiters, "//", "{" and "}" by default. An empty delimiter never matches.
  const std::string& LineComment() const { return lineComment_; }
  const std::string& BlockOpen() const { return blockOpen_; }
  const std::string& BlockClose() const { return blockClose_; }
  void SetLineComment(std::string value);
  void SetBlockOpen(std::string value);
  void SetBlockClose(std::string value);

  TKeywordList& Keywords() { return keywords_; }
  const TKeywordList& Keywords() const { return keywords_; }
  bool KeywordsChanged() const { return keywords_.changed_; }

  void SetOnToken(TTokenEvent handler) { onToken_ = std::move(handler); }

  // Forgets the previous text and tokens and tokenizes text. Throws "Duplicated item: ..."
  // (before anything is forgotten) when two keywords are equal ignoring case, and
  // "Inconsistent Parse" when a token would end past the text. Texts longer than 2^31 - 1
  // characters are refused.
  void Scan(std::string_view text);
  // Empties the text and the tokens.
  void Clear();

  const std::string& Text() const { return tokens_.text_; }
  const TTokenList& Tokens() const { return tokens_; }
  int32_t TokenCount() const { return tokens_.Count(); }
  // No token (nullptr) when index is out of range.
  const TToken* Token(int32_t index) const;
  std::string TokenText(const TToken* token) const { return tokens_.TokenText(token); }
  std::string TokenTextAt(int32_t index) const { return TokenText(Token(index)); }
  bool TokenEquals(const TToken* token, std::string_view text) const {
    return tokens_.TokenEquals(token, text);
  }

 private:
  using THandler = void (TScanner::*)(unsigned char ch);

  static constexpr int kHandlerCount = 21;
  static constexpr int kStateCount = 32;

  void RebuildClasses();
  void BuildKeywordTable();
  void Tokenize();
  void ScanToken();
  bool Report(int32_t index);
  void TakeIdentifierRun();

  // Moving through the text.
  unsigned char Peek(size_t k) const { return pos_ + k < length_ ? text_[pos_ + k] : 0; }
  void Step() { ++pos_; }
  void GuardedStep() {
    if (!endOfText_) ++pos_;
    if (pos_ >= length_) endOfText_ = true;
  }
  void Jump(size_t n);
  bool StartsWith(const std::string& s) const;
  void StartToken() { tokenStart_ = pos_; }

  // One handler per state that reads characters; each may also take a run of following
  // characters that would leave its state unchanged.
  void Handle0(unsigned char ch);   // between tokens
  void Handle1(unsigned char ch);   // identifier
  void Handle3(unsigned char ch);   // integer
  void Handle5(unsigned char ch);   // fraction
  void Handle7(unsigned char ch);   // single-quoted string
  void Handle9(unsigned char ch);   // double-quoted string
  void Handle11(unsigned char ch);  // line comment
  void Handle13(unsigned char ch);  // after a leading 0
  void Handle14(unsigned char ch);  // hexadecimal digits
  void Handle16(unsigned char ch);  // after $
  void Handle18(unsigned char ch);  // block comment
  void Handle20(unsigned char ch);  // operator

  // Configuration.
  TCharSet identChars_;
  TCharSet symbolChars_;
  bool digitsInIdent_ = true;
  std::string lineComment_ = "//";
  std::string blockOpen_ = "{";
  std::string blockClose_ = "}";
  TKeywordList keywords_;
  std::unique_ptr<THashList> keywordTable_;
  TTokenEvent onToken_;

  // Scanning state.
  TTokenList tokens_;  // holds the text being scanned
  const unsigned char* text_ = nullptr;
  size_t length_ = 0;
  size_t pos_ = 0;
  bool endOfText_ = false;
  uint8_t state_ = 0;
  TTokenKind kind_ = tkNone;
  size_t tokenStart_ = 0;
  int32_t blockDepth_ = 0;
  bool signAllowed_ = true;

  // Tables: the kind each final state completes, the handler of each reading state, and one
  // byte of class bits per character (the 256-bit sets folded together for one lookup).
  TTokenKind kindOfState_[kStateCount];
  THandler handlers_[kHandlerCount];
  uint8_t classes_[256];
  uint8_t starts_[256];  // what each character starts between tokens
  uint8_t quick_[256];   // which token the main loop reads without the machine, if any
  int lineFirst_ = -1;   // first characters of the comment openers, -1 when empty
  int blockFirst_ = -1;
};

}  // namespace norvale
