// The scanner's state machine. Each reading state has a handler in a table of 21 slots and a
// kind-of-state table says which token a final state completes. A handler that reads a
// character which keeps it in its state also takes the run of such characters that follows,
// so a token costs a few handler calls rather than one per character; a NUL character is
// always left to the main loop, which ends the scan on it.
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

inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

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
  items_.clear();
}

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

void TScanner::RebuildClasses() {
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

bool TScanner::SignFollows(const TToken& token) const {
  // After these a + or - directly before a digit is the number's sign (not after a ")").
  const unsigned char* p = text_ + token.Start;
  if (token.Length == 1) {
    switch (p[0]) {
      case '+':
      case '-':
      case '/':
      case '*':
      case '>':
      case '<':
      case '=':
      case ',':
      case '(':
        return true;
      default:
        return false;
    }
  }
  if (token.Length == 2) {
    return (p[0] == '<' && (p[1] == '>' || p[1] == '=')) || (p[0] == '>' && p[1] == '=');
  }
  return false;
}

void TScanner::Tokenize() {
  blockDepth_ = 0;
  endOfText_ = false;
  bool stop = false;
  int64_t index = 0;
  // The spare record: a rejected token's record is simply refilled for the next token, and
  // an accepted one is copied into the list, so no token costs an allocation of its own.
  TToken record;
  do {
    ScanToken();
    if (kind_ != tkEnd && (pos_ > tokenStart_ || kind_ == tkString)) {
      signAllowed_ = false;
      size_t start = tokenStart_;
      size_t length = pos_ - tokenStart_;
      size_t cut = 0;  // delimiters left out of the token
      if (kind_ == tkString) cut = 2;
      if (kind_ == tkBlockComment) cut = blockOpen_.size() + blockClose_.size();
      if (length < cut) throw Exception("Inconsistent Parse");
      if (cut != 0) {
        start += kind_ == tkString ? 1 : blockOpen_.size();
        length -= cut;
      }
      if (start + length > length_) throw Exception("Inconsistent Parse");
      record = TToken{};
      record.Kind = kind_;
      record.Start = static_cast<uint32_t>(start);
      record.Length = static_cast<uint32_t>(length);
      if (kind_ == tkIdentifier && keywordTable_) {
        intptr_t value = 0;
        if (keywordTable_->Find(
                std::string_view(reinterpret_cast<const char*>(text_) + start, length), value)) {
          record.Kind = tkKeyword;
          record.KeywordIndex = static_cast<int32_t>(value);
        }
      }
      if (record.Kind == tkKeyword) {
        signAllowed_ = true;
      } else if (record.Kind == tkSymbol || record.Kind == tkOther || record.Kind == tkOperator) {
        signAllowed_ = SignFollows(record);
      }
      bool accept = true;
      if (onToken_) onToken_(*this, static_cast<int32_t>(index), record, accept, stop);
      if (accept) tokens_.items_.push_back(record);
    }
    ++index;
  } while (kind_ != tkEnd && !stop);
}

void TScanner::ScanToken() {
  state_ = 0;
  if (endOfText_) {
    kind_ = tkEnd;
    return;
  }
  kind_ = tkNone;
  for (;;) {
    const unsigned char ch = Peek(0);
    (this->*handlers_[state_])(ch);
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
// Runs read text_[pos_] directly: the text is a std::string, so text_[length_] is a NUL,
// which no run accepts.

void TScanner::Handle0(unsigned char ch) {
  for (;;) {
    if (endOfText_) {
      state_ = 30;
      return;
    }
    const uint8_t cls = classes_[ch];
    if (cls & kIdent) {
      StartToken();
      Step();
      state_ = 1;
      if (ch != 0 && Peek(0) != 0) Handle1(Peek(0));
      return;
    }
    if (ch == '0') {
      StartToken();
      Step();
      state_ = 13;
      return;
    }
    if (ch >= '1' && ch <= '9') {
      StartToken();
      Step();
      state_ = 3;
      if (Peek(0) != 0) Handle3(Peek(0));
      return;
    }
    switch (ch) {
      case '"':
        StartToken();
        GuardedStep();
        state_ = 9;
        return;
      case '\'':
        StartToken();
        GuardedStep();
        state_ = 7;
        return;
      case '$':
        StartToken();
        Step();
        state_ = 16;
        return;
      case '<':
      case '=':
      case '>':
      case '|':
        StartToken();
        if (cls & kSymbol) {
          Step();
          state_ = 10;
        } else {
          state_ = 20;
        }
        return;
      default:
        break;
    }
    if (cls & kWhite) {
      // Guarded steps over the whole run; no token starts.
      ++pos_;
      while (classes_[text_[pos_]] & kWhite) ++pos_;
      if (pos_ >= length_) {
        endOfText_ = true;
        return;
      }
      ch = text_[pos_];
      if (ch == 0) return;
      continue;
    }
    if (StartsWith(lineComment_)) {
      StartToken();
      Jump(lineComment_.size());
      state_ = 11;
      return;
    }
    if (StartsWith(blockOpen_)) {
      blockDepth_ = 1;
      StartToken();
      Jump(blockOpen_.size());
      state_ = 18;
      return;
    }
    StartToken();
    if ((ch == '+' || ch == '-') && IsDigit(Peek(1)) && signAllowed_) {
      Step();
      state_ = 3;
      return;
    }
    Step();
    state_ = (cls & kSymbol) ? 10 : 29;
    return;
  }
}

void TScanner::Handle1(unsigned char ch) {
  if (classes_[ch] & kIdentRun) {
    ++pos_;
    while (classes_[text_[pos_]] & kIdentRun) ++pos_;
    // A character that cannot continue the identifier is not taken; a NUL goes to the loop.
    if (text_[pos_] != 0) state_ = 2;
    return;
  }
  if (ch == 0 && (classes_[0] & kIdent)) {
    Step();  // a NUL identifier character is taken, and still ends the scan
    return;
  }
  state_ = 2;  // # never continues an identifier, even as an identifier character
}

void TScanner::Handle3(unsigned char ch) {
  if (ch == '.' && IsDigit(Peek(1))) {
    Step();
    state_ = 5;
    return;
  }
  if (IsDigit(ch)) {
    ++pos_;
    while (IsDigit(text_[pos_])) ++pos_;
    const unsigned char next = text_[pos_];
    if (next != 0 && next != '.') state_ = 4;
    return;
  }
  state_ = 4;  // also a point not followed by a digit
}

void TScanner::Handle5(unsigned char ch) {
  if (IsDigit(ch)) {
    ++pos_;
    while (IsDigit(text_[pos_])) ++pos_;
    if (text_[pos_] != 0) state_ = 6;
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
    ++pos_;
    while (classes_[text_[pos_]] & kQuoteRun) ++pos_;
    ch = text_[pos_];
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
    ++pos_;
    while (text_[pos_] != 0 && text_[pos_] != '"') ++pos_;
    if (text_[pos_] != '"') return;
  }
  GuardedStep();
  state_ = 8;
}

void TScanner::Handle11(unsigned char ch) {
  if (ch != '\n' && ch != '\r') {
    Step();
    if (ch == 0) return;
    while (classes_[text_[pos_]] & kLineRun) ++pos_;
    ch = text_[pos_];
    if (ch != '\n' && ch != '\r') return;
  }
  GuardedStep();  // the line break that ends the comment belongs to it
  state_ = 17;
}

void TScanner::Handle13(unsigned char ch) {
  if (ch == '.') {
    Step();
    state_ = 5;  // 0. is a float: no digit needs to follow
  } else if (IsDigit(ch)) {
    Step();
    state_ = 3;
  } else if (ch == 'x' || ch == 'X') {
    Step();
    state_ = 14;
  } else {
    state_ = 4;
  }
}

void TScanner::Handle14(unsigned char ch) {
  if (classes_[ch] & kHex) {
    ++pos_;
    while (classes_[text_[pos_]] & kHex) ++pos_;
    if (text_[pos_] == 0) return;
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
  for (unsigned char c = text_[pos_]; c != 0 && c != open && c != close; c = text_[pos_]) ++pos_;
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
