// The scanner's state machine. Each reading state has a handler in a table of 21 slots and a
// kind-of-state table says which token a final state completes. A handler that reads a
// character which keeps it in its state also takes the run of such characters that follows,
// so a token costs a few handler calls rather than one per character; a NUL character is
// always left to the main loop, which ends the scan on it. The main loop reads the common
// tokens (words, numbers, strings, symbols, operators) itself, exactly as the machine would,
// and hands everything else to the machine.
#include "scanner/Scanner.h"

#include <cstring>
#include <limits>

#include "platform/Exception.h"

namespace norvale {
namespace {

// Class bits of one character, looked up once per character.
constexpr uint8_t kIdent = 1;     // in the identifier characters (NUL too, when added)
constexpr uint8_t kIdentRun = 2;  // continues an identifier: never NUL, never #
constexpr uint8_t kSymbol = 4;
constexpr uint8_t kDigit = 8;
constexpr uint8_t kHex = 16;
constexpr uint8_t kWhite = 32;     // TAB, LF, CR and space only
constexpr uint8_t kQuoteRun = 64;  // inside a single-quoted string: not NUL, LF, CR or '
constexpr uint8_t kLineRun = 128;  // inside a line comment: not NUL, LF or CR

// What a character starts between tokens, in the order the cases are tried.
enum : uint8_t {
  kStartIdent,
  kStartZero,
  kStartDigit,
  kStartDoubleQuote,
  kStartQuote,
  kStartDollar,
  kStartSymbolOperator,  // <, =, > or | in the symbol characters
  kStartOperator,
  kStartWhite,
  kStartRest,  // comments, signs, symbols and everything else
};

// Which token a character starts in the main loop's own reading, as a case of its switch.
enum : uint8_t {
  kQuickMachine,  // left to the state machine: NUL, $, comment openers
  kQuickWhite,
  kQuickIdent,
  kQuickZero,
  kQuickDigit,
  kQuickSign,  // + or -: a signed number where a sign is allowed, else a one-character token
  kQuickQuote,
  kQuickDoubleQuote,
  kQuickSymbol,
  kQuickOther,
  kQuickOperator,
};

// After these symbols, operators or other characters a sign may begin a number.
constexpr bool IsSignPrefix(unsigned char c) {
  // '(' 40, '*' 42, '+' 43, ',' 44, '-' 45, '/' 47, '<' 60, '=' 61, '>' 62
  constexpr uint64_t kSet = 1ull << 40 | 1ull << 42 | 1ull << 43 | 1ull << 44 | 1ull << 45 |
                            1ull << 47 | 1ull << 60 | 1ull << 61 | 1ull << 62;
  return c < 64 && ((kSet >> c) & 1u);
}

inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Reads the digits of a number for the main loop: the digits from p on, and a fraction
// when a point and a digit follow them (as states 3 and 5 would).
inline TTokenKind TakeNumber(const unsigned char* text, size_t& p) {
  while (IsDigit(text[p])) ++p;
  if (text[p] != '.' || !IsDigit(text[p + 1])) return tkInteger;
  p += 2;
  while (IsDigit(text[p])) ++p;
  return tkFloat;
}

inline unsigned char FoldAscii(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

// The kind completed by each final state.
constexpr struct {
  uint8_t state;
  TTokenKind kind;
} kFinalStates[] = {
    {2, tkIdentifier}, {4, tkInteger},       {6, tkFloat},      {8, tkString},
    {10, tkSymbol},    {12, tkBlockComment}, {15, tkHexNumber}, {17, tkLineComment},
    {19, tkOperator},  {29, tkOther},        {30, tkEnd},
};

}  // namespace

// ---- TTokenList -------------------------------------------------------------------------

std::string TTokenList::TokenText(const TToken* token) const {
  // A record altered by an OnToken handler must not read outside the text.
  if (token == nullptr || token->Start > text_.size() ||
      token->Length > text_.size() - token->Start)
    return std::string();
  return text_.substr(token->Start, token->Length);
}

bool TTokenList::TokenEquals(const TToken* token, std::string_view text) const {
  if (token == nullptr || text.size() != token->Length || token->Start > text_.size() ||
      token->Length > text_.size() - token->Start)
    return false;
  const char* p = text_.data() + token->Start;
  for (size_t i = 0; i < text.size(); ++i) {
    if (FoldAscii(static_cast<unsigned char>(p[i])) !=
        FoldAscii(static_cast<unsigned char>(text[i])))
      return false;
  }
  return true;
}

void TTokenList::Clear() {
  text_.clear();
  count_ = 0;
}

void TTokenList::Grow() { items_.resize(items_.empty() ? 64 : items_.size() * 2); }

// ---- TScanner: configuration ------------------------------------------------------------

TScanner::TScanner() {
  SetIdentChars("");
  for (TTokenKind& kind : kindOfState_) kind = tkNone;
  for (const auto& f : kFinalStates) kindOfState_[f.state] = f.kind;
  for (THandler& handler : handlers_) handler = nullptr;
  handlers_[0] = &TScanner::Handle0;
  handlers_[1] = &TScanner::Handle1;
  handlers_[3] = &TScanner::Handle3;
  handlers_[5] = &TScanner::Handle5;
  handlers_[7] = &TScanner::Handle7;
  handlers_[9] = &TScanner::Handle9;
  handlers_[11] = &TScanner::Handle11;
  handlers_[13] = &TScanner::Handle13;
  handlers_[14] = &TScanner::Handle14;
  handlers_[16] = &TScanner::Handle16;
  handlers_[18] = &TScanner::Handle18;
  handlers_[20] = &TScanner::Handle20;
  text_ = reinterpret_cast<const unsigned char*>(tokens_.text_.c_str());
}

TScanner::~TScanner() { Clear(); }

void TScanner::SetIdentChars(std::string_view extra) {
  identChars_.reset();
  for (int c = 'A'; c <= 'Z'; ++c) identChars_.set(c);
  for (int c = 'a'; c <= 'z'; ++c) identChars_.set(c);
  for (char c : extra) identChars_.set(static_cast<unsigned char>(c));
  RebuildClasses();
}

void TScanner::SetSymbolChars(std::string_view chars) {
  symbolChars_.reset();
  for (char c : chars) symbolChars_.set(static_cast<unsigned char>(c));
  RebuildClasses();
}

void TScanner::SetDigitsInIdent(bool value) {
  digitsInIdent_ = value;
  RebuildClasses();
}

void TScanner::SetLineComment(std::string value) {
  lineComment_ = std::move(value);
  RebuildClasses();
}

void TScanner::SetBlockOpen(std::string value) {
  blockOpen_ = std::move(value);
  RebuildClasses();
}

void TScanner::SetBlockClose(std::string value) {
  blockClose_ = std::move(value);
  RebuildClasses();
}

void TScanner::RebuildClasses() {
  lineFirst_ = lineComment_.empty() ? -1 : static_cast<unsigned char>(lineComment_[0]);
  blockFirst_ = blockOpen_.empty() ? -1 : static_cast<unsigned char>(blockOpen_[0]);
  for (int c = 0; c < 256; ++c) {
    uint8_t bits = 0;
    const bool digit = IsDigit(static_cast<unsigned char>(c));
    if (identChars_.test(c)) bits |= kIdent;
    if (c != 0 && c != '#' && (identChars_.test(c) || (digit && digitsInIdent_))) bits |= kIdentRun;
    if (symbolChars_.test(c)) bits |= kSymbol;
    if (digit) bits |= kDigit;
    if (digit || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) bits |= kHex;
    if (c == 9 || c == 10 || c == 13 || c == 32) bits |= kWhite;
    if (c != 0 && c != 10 && c != 13) bits |= kLineRun;
    if (c != 0 && c != 10 && c != 13 && c != '\'') bits |= kQuoteRun;
    classes_[c] = bits;
    // The first case of the between-tokens table that a character fits.
    const bool op = c == '<' || c == '=' || c == '>' || c == '|';
    if (identChars_.test(c))
      starts_[c] = kStartIdent;
    else if (c == '0')
      starts_[c] = kStartZero;
    else if (digit)
      starts_[c] = kStartDigit;
    else if (c == '"')
      starts_[c] = kStartDoubleQuote;
    else if (c == '\'')
      starts_[c] = kStartQuote;
    else if (c == '$')
      starts_[c] = kStartDollar;
    else if (op && symbolChars_.test(c))
      starts_[c] = kStartSymbolOperator;
    else if (op)
      starts_[c] = kStartOperator;
    else if (bits & kWhite)
      starts_[c] = kStartWhite;
    else
      starts_[c] = kStartRest;
    // The main loop's cases follow the between-tokens table: a NUL, a $ and a character
    // that may open a comment go to the machine.
    static constexpr uint8_t kQuickOfStart[] = {
        kQuickIdent,   kQuickZero,   kQuickDigit,    kQuickDoubleQuote, kQuickQuote,
        kQuickMachine, kQuickSymbol, kQuickOperator, kQuickWhite,       kQuickOther};
    uint8_t quick = kQuickOfStart[starts_[c]];
    if (c == 0 || (quick == kQuickOther && (c == lineFirst_ || c == blockFirst_)))
      quick = kQuickMachine;
    else if (quick == kQuickOther && (c == '+' || c == '-'))
      quick = kQuickSign;
    else if (quick == kQuickOther && (bits & kSymbol))
      quick = kQuickSymbol;
    quick_[c] = quick;
  }
}

// ---- TScanner: scanning -----------------------------------------------------------------

void TScanner::Clear() {
  tokens_.Clear();
  text_ = reinterpret_cast<const unsigned char*>(tokens_.text_.c_str());
  length_ = 0;
  pos_ = 0;
}

const TToken* TScanner::Token(int32_t index) const {
  if (index < 0 || index >= tokens_.Count()) return nullptr;
  return &tokens_.items_[static_cast<size_t>(index)];
}

void TScanner::BuildKeywordTable() {
  // On a duplicate the old table is already gone and the list stays marked as changed, so
  // every scan fails the same way until the keywords are corrected.
  keywordTable_.reset();
  if (keywords_.Count() > 0) {
    auto table = std::make_unique<THashList>(keywords_.Count());
    table->SetCaseInsensitive(true);
    for (int32_t i = 0; i < keywords_.Count(); ++i) table->Add(keywords_[i], i);
    keywordTable_ = std::move(table);
  }
  keywords_.changed_ = false;
}

void TScanner::Scan(std::string_view text) {
  if (keywords_.changed_) BuildKeywordTable();
  if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw Exception("Text too long to scan");
  // The text may be a view of the text scanned before, which Clear empties.
  std::string copy;
  const char* own = tokens_.text_.data();
  if (text.data() >= own && text.data() <= own + tokens_.text_.size()) {
    copy.assign(text);
    text = copy;
  }
  Clear();
  tokens_.text_.assign(text);
  text_ = reinterpret_cast<const unsigned char*>(tokens_.text_.c_str());
  length_ = tokens_.text_.size();
  pos_ = 0;
  signAllowed_ = true;
  Tokenize();
}

[[gnu::always_inline]] inline void TScanner::TakeIdentifierRun() {
  size_t p = pos_;
  while (classes_[text_[p]] & kIdentRun) ++p;
  pos_ = p;
  if (text_[p] != 0) state_ = 2;  // a character that cannot continue it is not taken
}

[[gnu::always_inline]] inline void TScanner::Handle0(unsigned char ch) {
  for (;;) {
    if (endOfText_) {
      state_ = 30;
      return;
    }
    switch (starts_[ch]) {
      case kStartIdent:
        StartToken();
        Step();
        state_ = 1;
        if (ch != 0) TakeIdentifierRun();
        return;
      case kStartZero:
        StartToken();
        Step();
        state_ = 13;
        if (text_[pos_] != 0) Handle13(text_[pos_]);
        return;
      case kStartDigit:
        StartToken();
        Step();
        state_ = 3;
        if (text_[pos_] != 0) Handle3(text_[pos_]);
        return;
      case kStartDoubleQuote:
        StartToken();
        GuardedStep();
        state_ = 9;
        if (text_[pos_] != 0) Handle9(text_[pos_]);
        return;
      case kStartQuote:
        StartToken();
        GuardedStep();
        state_ = 7;
        if (text_[pos_] != 0) Handle7(text_[pos_]);
        return;
      case kStartDollar:
        StartToken();
        Step();
        state_ = 16;
        return;
      case kStartSymbolOperator:
        StartToken();
        Step();
        state_ = 10;
        return;
      case kStartOperator:
        StartToken();  // no step: the operator state reads this character again
        Handle20(ch);
        return;
      case kStartWhite: {
        // Guarded steps over the whole run; no token starts.
        size_t p = pos_ + 1;
        while (starts_[text_[p]] == kStartWhite) ++p;
        pos_ = p;
        if (p >= length_) {
          endOfText_ = true;
          return;
        }
        ch = text_[p];
        if (ch == 0) return;
        continue;
      }
      default:
        break;
    }
    if (ch == lineFirst_ && StartsWith(lineComment_)) {
      StartToken();
      Jump(lineComment_.size());
      state_ = 11;
      return;
    }
    if (ch == blockFirst_ && StartsWith(blockOpen_)) {
      blockDepth_ = 1;
      StartToken();
      Jump(blockOpen_.size());
      state_ = 18;
      return;
    }
    StartToken();
    if ((ch == '+' || ch == '-') && signAllowed_ && IsDigit(Peek(1))) {
      Step();
      state_ = 3;
      Handle3(text_[pos_]);
      return;
    }
    Step();
    state_ = (classes_[ch] & kSymbol) ? 10 : 29;
    return;
  }
}

// The machine itself, for the tokens the main loop does not read on its own.
[[gnu::noinline]] void TScanner::ScanToken() {
  state_ = 0;
  if (endOfText_) {
    kind_ = tkEnd;
    return;
  }
  kind_ = tkNone;
  for (;;) {
    const unsigned char ch = Peek(0);
    // Most tokens are read by the between-tokens slot alone; calling it directly lets the
    // compiler inline it, and every other state goes through its slot.
    if (state_ == 0) {
      Handle0(ch);
    } else {
      (this->*handlers_[state_])(ch);
    }
    kind_ = kindOfState_[state_];
    if (ch == 0) {
      // A NUL, past the end or inside the text, ends the scan: a token it finishes is kept,
      // an unfinished one and the NUL itself are dropped.
      if (kind_ == tkNone || kind_ == tkOther) kind_ = tkEnd;
      return;
    }
    if (kind_ != tkNone) return;
  }
}

void TScanner::Tokenize() {
  blockDepth_ = 0;
  endOfText_ = false;
  const unsigned char* text = text_;
  size_t length = length_;
  TTokenList::TWriter writer(tokens_);
  size_t pos = 0;
  bool sign = true;  // SignAllowed while the main loop reads tokens itself
  int64_t index = 0;
  for (;;) {
    // The common tokens are read here, as the machine would read them but without going
    // through the state handlers. None of them reaches past the text, so they need no check;
    // a NUL and the place past the end are always left to the machine.
    if (pos < length) {
      unsigned char ch = text[pos];
      uint8_t quick = quick_[ch];
      if (quick == kQuickWhite) {
        size_t p = pos + 1;
        while (quick_[text[p]] == kQuickWhite) ++p;
        pos = p;
        if (p >= length) {
          endOfText_ = true;  // the guarded steps reached the end: no token follows
          break;
        }
        ch = text[p];
        quick = quick_[ch];
      }
      const size_t start = pos;
      size_t p = pos + 1;
      // Each case writes its token's record at once: nothing but the position and the sign
      // need to outlive the switch.
      auto put = [&writer](TTokenKind kind, size_t first, size_t last, int32_t keyword) {
        TToken& record = writer.Next();
        record.Kind = kind;
        record.Start = static_cast<uint32_t>(first);
        record.Length = static_cast<uint32_t>(last - first);
        record.KeywordIndex = keyword;
      };
      switch (quick) {
        case kQuickIdent: {
          while (classes_[text[p]] & kIdentRun) ++p;
          // A NUL identifier character would be taken, and the scan ends on it unrecorded.
          if (text[p] == 0 && (classes_[0] & kIdent)) goto finished;
          intptr_t value = 0;
          if (keywordTable_ &&
              keywordTable_->Find(
                  std::string_view(reinterpret_cast<const char*>(text + start), p - start),
                  value)) {
            put(tkKeyword, start, p, static_cast<int32_t>(value));
            sign = true;
          } else {
            put(tkIdentifier, start, p, 0);
            sign = false;
          }
          break;
        }
        case kQuickZero:
          if (text[p] == '.') {
            ++p;  // 0. is a float: no digit needs to follow
            while (IsDigit(text[p])) ++p;
            put(tkFloat, start, p, 0);
          } else if (text[p] == 'x' || text[p] == 'X') {
            goto machine;
          } else {
            const TTokenKind kind = TakeNumber(text, p);  // moves p
            put(kind, start, p, 0);
          }
          sign = false;
          break;
        case kQuickSign:
          if (sign && IsDigit(text[p])) {
            const TTokenKind kind = TakeNumber(text, p);  // moves p
            put(kind, start, p, 0);
            sign = false;
          } else {
            put((classes_[ch] & kSymbol) ? tkSymbol : tkOther, start, p, 0);
            sign = true;
          }
          break;
        case kQuickDigit: {
          const TTokenKind kind = TakeNumber(text, p);  // moves p
          put(kind, start, p, 0);
          sign = false;
          break;
        }
        case kQuickQuote: {
          while (classes_[text[p]] & kQuoteRun) ++p;
          const unsigned char end = text[p];
          if (end == 0) goto finished;  // unterminated: dropped
          if (end == '\'') {
            put(tkString, start + 1, p, 0);  // between the quotes
            if (++p >= length) endOfText_ = true;
          } else {
            put(tkOther, start, p, 0);  // broken by a line break, left for the next token
          }
          sign = false;
          break;
        }
        case kQuickDoubleQuote:
          while (text[p] != 0 && text[p] != '"') ++p;
          if (text[p] == 0) goto finished;
          put(tkString, start + 1, p, 0);
          if (++p >= length) endOfText_ = true;
          sign = false;
          break;
        case kQuickSymbol:
          put(tkSymbol, start, p, 0);
          sign = IsSignPrefix(ch);
          break;
        case kQuickOther:
          put(tkOther, start, p, 0);
          sign = IsSignPrefix(ch);
          break;
        case kQuickOperator: {
          const unsigned char next = text[p];
          if ((ch == '<' && (next == '=' || next == '>')) || (ch == '>' && next == '=')) {
            ++p;
            sign = true;
          } else if (ch == '|' && next == '|') {
            ++p;
            sign = false;
          } else {
            sign = IsSignPrefix(ch);
          }
          put(tkOperator, start, p, 0);
          break;
        }
        default:
          goto machine;
      }
      pos = p;
      if (onToken_) {
        writer.Store();
        const bool stop = Report(static_cast<int32_t>(index));
        writer.Load();
        if (stop) break;
        text = text_;  // as the handler left them
        length = length_;
      }
      ++index;
      continue;
    }

  machine:
    pos_ = pos;
    signAllowed_ = sign;
    ScanToken();
    const TTokenKind kind = kind_;
    if (kind == tkEnd) break;
    pos = pos_;
    if (pos > tokenStart_ || kind == tkString) {
      size_t start = tokenStart_;
      size_t length = pos - tokenStart_;
      if (kind == tkString || kind == tkBlockComment) {
        // Only the characters between the delimiters belong to the token.
        const size_t front = kind == tkString ? 1 : blockOpen_.size();
        const size_t cut = kind == tkString ? 2 : blockOpen_.size() + blockClose_.size();
        if (length < cut) {
          writer.Store();
          throw Exception("Inconsistent Parse");
        }
        start += front;
        length -= cut;
      }
      if (start + length > length_) {
        writer.Store();
        throw Exception("Inconsistent Parse");
      }
      TToken& record = writer.Next();
      record.Kind = kind;
      record.Start = static_cast<uint32_t>(start);
      record.Length = static_cast<uint32_t>(length);
      record.KeywordIndex = 0;
      const unsigned char* p = text + start;
      if (kind == tkIdentifier) {
        intptr_t value = 0;
        sign = false;
        if (keywordTable_ &&
            keywordTable_->Find(std::string_view(reinterpret_cast<const char*>(p), length),
                                value)) {
          record.Kind = tkKeyword;
          record.KeywordIndex = static_cast<int32_t>(value);
          sign = true;
        }
      } else {
        // Not after a closing parenthesis. Worked out without branches: the kinds of the
        // tokens follow no pattern a branch predictor could learn.
        constexpr unsigned kSymbolic = 1u << tkSymbol | 1u << tkOther | 1u << tkOperator;
        const unsigned c0 = p[0];
        const unsigned c1 = p[1];  // at most the text's NUL terminator
        const bool one = (length == 1) & IsSignPrefix(static_cast<unsigned char>(c0));
        const bool two = (length == 2) & (((c0 == '<') & ((c1 == '>') | (c1 == '='))) |
                                          ((c0 == '>') & (c1 == '=')));
        sign = ((kSymbolic >> kind) & 1u) & (one | two);
      }
      if (onToken_) {
        writer.Store();
        const bool stop = Report(static_cast<int32_t>(index));
        writer.Load();
        if (stop) break;
        text = text_;
        length = length_;
      }
    }
    ++index;
  }
finished:
  writer.Store();
  pos_ = pos;
  signAllowed_ = sign;
}

// Calls OnToken for the record just appended. A rejected record is taken back, and its slot
// is refilled by the next token (the spare record). True when the handler stops the scan.
bool TScanner::Report(int32_t index) {
  bool accept = true;
  bool stop = false;
  onToken_(*this, index, tokens_.items_[tokens_.count_ - 1], accept, stop);
  if (!accept && tokens_.count_ > 0) --tokens_.count_;
  return stop;
}

void TScanner::Jump(size_t n) {
  if (pos_ + n >= length_) {
    pos_ = length_;
    endOfText_ = true;
  } else {
    pos_ += n;
  }
}

bool TScanner::StartsWith(const std::string& s) const {
  // An empty delimiter would match everywhere without moving on, so it never matches.
  return !s.empty() && pos_ <= length_ && s.size() <= length_ - pos_ &&
         std::memcmp(text_ + pos_, s.data(), s.size()) == 0;
}

// ---- TScanner: state handlers -----------------------------------------------------------
// Runs read text_ directly: the text is a std::string, so text_[length_] is a NUL, which no
// run accepts. A handler may go on with the following character itself only when that
// character is not a NUL, so the main loop still sees every NUL.

void TScanner::Handle1(unsigned char ch) {
  if (classes_[ch] & kIdentRun) {
    Step();
    TakeIdentifierRun();
    return;
  }
  if (ch == 0 && (classes_[0] & kIdent)) {
    Step();  // a NUL identifier character is taken, and still ends the scan
    return;
  }
  state_ = 2;  // # never continues an identifier, even as an identifier character
}

void TScanner::Handle3(unsigned char ch) {
  size_t p = pos_;
  if (IsDigit(ch)) {
    ++p;
    while (IsDigit(text_[p])) ++p;
    pos_ = p;
    ch = text_[p];
    if (ch == 0) return;
  }
  // Peek(1): the text's own NUL terminator stands for the place past the end.
  if (ch == '.' && IsDigit(text_[p + 1])) {
    pos_ = p + 1;
    state_ = 5;
    Handle5(text_[p + 1]);
    return;
  }
  state_ = 4;  // also a point not followed by a digit
}

void TScanner::Handle5(unsigned char ch) {
  if (IsDigit(ch)) {
    size_t p = pos_ + 1;
    while (IsDigit(text_[p])) ++p;
    pos_ = p;
    if (text_[p] != 0) state_ = 6;
    return;
  }
  state_ = 6;
}

void TScanner::Handle7(unsigned char ch) {
  if (ch == 0 || ch == '\n' || ch == '\r') {
    state_ = 29;  // a line break breaks the string; it is left for the next token
    return;
  }
  if (ch != '\'') {
    size_t p = pos_ + 1;
    while (classes_[text_[p]] & kQuoteRun) ++p;
    pos_ = p;
    ch = text_[p];
    if (ch == '\n' || ch == '\r') state_ = 29;
    if (ch != '\'') return;
  }
  GuardedStep();
  state_ = 8;
}

void TScanner::Handle9(unsigned char ch) {
  if (ch == 0) {
    state_ = 29;
    return;
  }
  if (ch != '"') {
    size_t p = pos_ + 1;
    while (text_[p] != 0 && text_[p] != '"') ++p;
    pos_ = p;
    if (text_[p] != '"') return;
  }
  GuardedStep();
  state_ = 8;
}

void TScanner::Handle11(unsigned char ch) {
  if (ch != '\n' && ch != '\r') {
    Step();
    if (ch == 0) return;
    size_t p = pos_;
    while (classes_[text_[p]] & kLineRun) ++p;
    pos_ = p;
    ch = text_[p];
    if (ch != '\n' && ch != '\r') return;
  }
  GuardedStep();  // the line break that ends the comment belongs to it
  state_ = 17;
}

void TScanner::Handle13(unsigned char ch) {
  if (ch == '.') {
    Step();
    state_ = 5;  // 0. is a float: no digit needs to follow
    if (text_[pos_] != 0) Handle5(text_[pos_]);
  } else if (IsDigit(ch)) {
    Step();
    state_ = 3;
    if (text_[pos_] != 0) Handle3(text_[pos_]);
  } else if (ch == 'x' || ch == 'X') {
    Step();
    state_ = 14;
    if (text_[pos_] != 0) Handle14(text_[pos_]);
  } else {
    state_ = 4;
  }
}

void TScanner::Handle14(unsigned char ch) {
  if (classes_[ch] & kHex) {
    size_t p = pos_ + 1;
    while (classes_[text_[p]] & kHex) ++p;
    pos_ = p;
    if (text_[p] == 0) return;
  }
  if (symbolChars_.test('$')) {
    pos_ = tokenStart_ + 1;  // cut back: the first character alone becomes a symbol
    state_ = 10;
  } else {
    state_ = 15;
  }
}

void TScanner::Handle16(unsigned char ch) {
  if (classes_[ch] & kHex) {
    Step();
    state_ = 14;
  } else if (symbolChars_.test('$')) {
    state_ = 10;
  } else {
    Step();  // the $ and this character form one token
    state_ = 29;
  }
}

void TScanner::Handle18(unsigned char ch) {
  // The closing delimiter is tried first; each delimiter inside is passed one character at
  // a time, an opening one deepening the nesting.
  if (StartsWith(blockClose_)) {
    if (--blockDepth_ == 0) {
      Jump(blockClose_.size());
      state_ = 12;
    } else {
      Step();
    }
    return;
  }
  if (StartsWith(blockOpen_)) ++blockDepth_;
  Step();
  if (ch == 0) return;
  const unsigned char open = blockOpen_.empty() ? 0 : blockOpen_[0];
  const unsigned char close = blockClose_.empty() ? 0 : blockClose_[0];
  size_t p = pos_;
  for (unsigned char c = text_[p]; c != 0 && c != open && c != close; c = text_[p]) ++p;
  pos_ = p;
}

void TScanner::Handle20(unsigned char ch) {
  const unsigned char next = Peek(1);
  Step();
  if ((ch == '<' && (next == '=' || next == '>')) || (ch == '>' && next == '=') ||
      (ch == '|' && next == '|'))
    Step();
  state_ = 19;
}

}  // namespace norvale
