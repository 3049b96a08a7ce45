// The scanner's state machine and the main loop around it. Each reading state has a handler in
// a table of 21 slots and a kind-of-state table says which token a final state completes; the
// main loop reads the common tokens itself and hands the rest to the machine.
#include "scanner/Scanner.h"

#include <cstring>
#include <limits>

#include "platform/Exception.h"
#include "platform/Text.h"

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
enum TStartCase : uint8_t {
  scIdent,
  scZero,
  scDigit,
  scDoubleQuote,
  scQuote,
  scDollar,
  scSymbolOperator,  // <, =, > or | in the symbol characters
  scOperator,
  scWhite,
  scRest,  // comments, signs, symbols and everything else
};

// How the main loop reads the token a character starts, as a case of its switch.
enum TQuickCase : uint8_t {
  qcMachine,  // left to the state machine: NUL, $, comment openers
  qcWhite,
  qcIdent,
  qcZero,
  qcDigit,
  qcSign,  // + or -: a signed number where a sign is allowed, else a one-character token
  qcQuote,
  qcDoubleQuote,
  qcSymbol,
  qcOther,
  qcOperator,
};

// After these symbols, operators or other characters a sign may begin a number.
constexpr bool IsSignPrefix(unsigned char C) {
  // '(' 40, '*' 42, '+' 43, ',' 44, '-' 45, '/' 47, '<' 60, '=' 61, '>' 62
  constexpr uint64_t kSet = 1ull << 40 | 1ull << 42 | 1ull << 43 | 1ull << 44 | 1ull << 45 |
                            1ull << 47 | 1ull << 60 | 1ull << 61 | 1ull << 62;
  return C < 64 && ((kSet >> C) & 1u);
}

inline bool IsDigit(unsigned char C) { return C >= '0' && C <= '9'; }

// Reads the digits of a number for the main loop: the digits from Pos on, and a fraction
// when a point and a digit follow them (as the integer and fraction states would).
inline TTokenKind TakeNumber(const unsigned char* Text, size_t& Pos) {
  while (IsDigit(Text[Pos])) ++Pos;
  if (Text[Pos] != '.' || !IsDigit(Text[Pos + 1])) return tkInteger;
  Pos += 2;
  while (IsDigit(Text[Pos])) ++Pos;
  return tkFloat;
}

inline void Put(TToken& Record, TTokenKind Kind, size_t First, size_t Last, int32_t Keyword) {
  Record.Kind = Kind;
  Record.Start = static_cast<uint32_t>(First);
  Record.Length = static_cast<uint32_t>(Last - First);
  Record.KeywordIndex = Keyword;
}

// The kind completed by each final state.
constexpr struct {
  TScanState State;
  TTokenKind Kind;
} kFinalStates[] = {
    {ssIdentifierDone, tkIdentifier},
    {ssIntegerDone, tkInteger},
    {ssFloatDone, tkFloat},
    {ssStringDone, tkString},
    {ssSymbolDone, tkSymbol},
    {ssBlockCommentDone, tkBlockComment},
    {ssHexNumberDone, tkHexNumber},
    {ssLineCommentDone, tkLineComment},
    {ssOperatorDone, tkOperator},
    {ssOtherDone, tkOther},
    {ssEnd, tkEnd},
};

// Raises a flag for the life of a scan, and lowers it on any way out.
class TFlagRaised {
 public:
  explicit TFlagRaised(bool& Flag) : FFlag(Flag) { FFlag = true; }
  ~TFlagRaised() { FFlag = false; }
  TFlagRaised(const TFlagRaised&) = delete;
  TFlagRaised& operator=(const TFlagRaised&) = delete;

 private:
  bool& FFlag;
};

}  // namespace

// ---- TTokenList -------------------------------------------------------------------------

std::string TTokenList::TokenText(const TToken* Token) const {
  // A record altered by an OnToken handler must not read outside the text.
  if (Token == nullptr || Token->Start > FText.size() ||
      Token->Length > FText.size() - Token->Start)
    return std::string();
  return FText.substr(Token->Start, Token->Length);
}

bool TTokenList::TokenEquals(const TToken* Token, std::string_view Text) const {
  if (Token == nullptr || Text.size() != Token->Length || Token->Start > FText.size() ||
      Token->Length > FText.size() - Token->Start)
    return false;
  const char* p = FText.data() + Token->Start;
  for (size_t i = 0; i < Text.size(); ++i) {
    if (FoldAscii(static_cast<unsigned char>(p[i])) !=
        FoldAscii(static_cast<unsigned char>(Text[i])))
      return false;
  }
  return true;
}

void TTokenList::GiveBack(size_t NextLength) {
  // A text of n characters holds at most n tokens, and growth by doubling never leaves more
  // than twice the room a text needs: room beyond twice the next text's length is waste.
  if (FItems.size() > kKeptCapacity && FItems.size() / 2 > NextLength)
    std::vector<TToken>().swap(FItems);
  if (FText.capacity() > kKeptCapacity && FText.capacity() / 2 > NextLength)
    std::string().swap(FText);
}

void TTokenList::Grow() { FItems.resize(FItems.empty() ? 64 : FItems.size() * 2); }

// ---- TScanner: configuration ------------------------------------------------------------

TScanner::TScanner() {
  SetIdentChars("");
  for (TTokenKind& kind : FKindOfState) kind = tkNone;
  for (const auto& final : kFinalStates) FKindOfState[final.State] = final.Kind;
  for (THandler& handler : FHandlers) handler = nullptr;
  FHandlers[ssBetween] = &TScanner::HandleBetween;
  FHandlers[ssIdentifier] = &TScanner::HandleIdentifier;
  FHandlers[ssInteger] = &TScanner::HandleInteger;
  FHandlers[ssFraction] = &TScanner::HandleFraction;
  FHandlers[ssQuoted] = &TScanner::HandleQuoted;
  FHandlers[ssDoubleQuoted] = &TScanner::HandleDoubleQuoted;
  FHandlers[ssLineComment] = &TScanner::HandleLineComment;
  FHandlers[ssLeadingZero] = &TScanner::HandleLeadingZero;
  FHandlers[ssHexDigits] = &TScanner::HandleHexDigits;
  FHandlers[ssDollar] = &TScanner::HandleDollar;
  FHandlers[ssBlockComment] = &TScanner::HandleBlockComment;
  FHandlers[ssOperator] = &TScanner::HandleOperator;
  FChars = reinterpret_cast<const unsigned char*>(FTokens.FText.c_str());
}

TScanner::~TScanner() { Clear(); }

void TScanner::RefuseOperation(const char* Operation) {
  throw Exception(std::string("TScanner::") + Operation +
                   " called from the scanner's own OnToken handler");
}

void TScanner::SetIdentChars(std::string_view Extra) {
  RefuseWhileScanning("SetIdentChars");
  FIdentChars.reset();
  for (int c = 'A'; c <= 'Z'; ++c) FIdentChars.set(c);
  for (int c = 'a'; c <= 'z'; ++c) FIdentChars.set(c);
  for (char c : Extra) FIdentChars.set(static_cast<unsigned char>(c));
  RebuildClasses();
}

void TScanner::SetSymbolChars(std::string_view Chars) {
  RefuseWhileScanning("SetSymbolChars");
  FSymbolChars.reset();
  for (char c : Chars) FSymbolChars.set(static_cast<unsigned char>(c));
  RebuildClasses();
}

void TScanner::SetDigitsInIdent(bool Value) {
  RefuseWhileScanning("SetDigitsInIdent");
  FDigitsInIdent = Value;
  RebuildClasses();
}

void TScanner::SetLineComment(std::string Value) {
  RefuseWhileScanning("SetLineComment");
  FLineComment = std::move(Value);
  RebuildClasses();
}

void TScanner::SetBlockOpen(std::string Value) {
  RefuseWhileScanning("SetBlockOpen");
  FBlockOpen = std::move(Value);
  RebuildClasses();
}

void TScanner::SetBlockClose(std::string Value) {
  RefuseWhileScanning("SetBlockClose");
  FBlockClose = std::move(Value);
  RebuildClasses();
}

void TScanner::SetOnToken(TTokenEvent Handler) {
  RefuseWhileScanning("SetOnToken");  // the running handler would be destroyed
  FOnToken = std::move(Handler);
}

void TScanner::RebuildClasses() {
  FLineFirst = FLineComment.empty() ? -1 : static_cast<unsigned char>(FLineComment[0]);
  FBlockFirst = FBlockOpen.empty() ? -1 : static_cast<unsigned char>(FBlockOpen[0]);
  for (int c = 0; c < 256; ++c) {
    uint8_t bits = 0;
    const bool digit = IsDigit(static_cast<unsigned char>(c));
    if (FIdentChars.test(c)) bits |= kIdent;
    if (c != 0 && c != '#' && (FIdentChars.test(c) || (digit && FDigitsInIdent))) bits |= kIdentRun;
    if (FSymbolChars.test(c)) bits |= kSymbol;
    if (digit) bits |= kDigit;
    if (digit || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) bits |= kHex;
    if (c == 9 || c == 10 || c == 13 || c == 32) bits |= kWhite;
    if (c != 0 && c != 10 && c != 13) bits |= kLineRun;
    if (c != 0 && c != 10 && c != 13 && c != '\'') bits |= kQuoteRun;
    FClasses[c] = bits;
    // The first case of the between-tokens table that a character fits.
    const bool op = c == '<' || c == '=' || c == '>' || c == '|';
    if (FIdentChars.test(c))
      FStarts[c] = scIdent;
    else if (c == '0')
      FStarts[c] = scZero;
    else if (digit)
      FStarts[c] = scDigit;
    else if (c == '"')
      FStarts[c] = scDoubleQuote;
    else if (c == '\'')
      FStarts[c] = scQuote;
    else if (c == '$')
      FStarts[c] = scDollar;
    else if (op && FSymbolChars.test(c))
      FStarts[c] = scSymbolOperator;
    else if (op)
      FStarts[c] = scOperator;
    else if (bits & kWhite)
      FStarts[c] = scWhite;
    else
      FStarts[c] = scRest;
    // The main loop's cases follow the between-tokens table: a NUL, a $ and a character
    // that may open a comment go to the machine.
    static constexpr TQuickCase kQuickOfStart[] = {qcIdent, qcZero,    qcDigit,  qcDoubleQuote,
                                                   qcQuote, qcMachine, qcSymbol, qcOperator,
                                                   qcWhite, qcOther};
    TQuickCase quick = kQuickOfStart[FStarts[c]];
    if (c == 0 || (quick == qcOther && (c == FLineFirst || c == FBlockFirst)))
      quick = qcMachine;
    else if (quick == qcOther && (c == '+' || c == '-'))
      quick = qcSign;
    else if (quick == qcOther && (bits & kSymbol))
      quick = qcSymbol;
    FQuick[c] = quick;
  }
}

// ---- TScanner: scanning -----------------------------------------------------------------

void TScanner::Clear() {
  RefuseWhileScanning("Clear");
  FTokens.Clear();
  FChars = reinterpret_cast<const unsigned char*>(FTokens.FText.c_str());
  FTextLength = 0;
  FPosition = 0;
}

const TToken* TScanner::Token(int32_t Index) const {
  if (Index < 0 || Index >= FTokens.Count()) return nullptr;
  return &FTokens.FItems[static_cast<size_t>(Index)];
}

void TScanner::BuildKeywordTable() {
  // On a duplicate the old table is already gone and the list stays marked as changed, so
  // every scan fails the same way until the keywords are corrected.
  FKeywordTable.reset();
  if (FKeywords.Count() > 0) {
    auto table = std::make_unique<THashList>(FKeywords.Count());
    table->SetCaseInsensitive(true);
    for (int32_t i = 0; i < FKeywords.Count(); ++i) table->Add(FKeywords[i], i);
    FKeywordTable = std::move(table);
  }
  FKeywords.FChanged = false;
}

void TScanner::Scan(std::string_view Text) {
  RefuseWhileScanning("Scan");
  if (FKeywords.FChanged) BuildKeywordTable();
  if (Text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw Exception("Text too long to scan");
  // The text may be a view of the text scanned before, which the reset empties.
  std::string copy;
  const char* own = FTokens.FText.data();
  if (Text.data() >= own && Text.data() <= own + FTokens.FText.size()) {
    copy.assign(Text);
    Text = copy;
  }
  FTokens.Reset(Text.size());
  FTokens.FText.assign(Text);
  FChars = reinterpret_cast<const unsigned char*>(FTokens.FText.c_str());
  FTextLength = FTokens.FText.size();
  FPosition = 0;
  FSignAllowed = true;
  TFlagRaised scanning(FScanning);
  Tokenize();
}

void TScanner::Tokenize() {
  FBlockDepth = 0;
  FEndOfText = false;
  if (FOnToken)
    ReadTokens<true>();
  else
    ReadTokens<false>();
}

// The main loop: one token per round, the common ones read by ReadCommonToken as the machine
// would read them but without going through the state handlers, the others by the machine.
// Each token's record is written in the list's room and added to the list only when the
// OnToken handler accepts it. Without a handler the loop keeps no sequence number, which
// leaves one more register for the scan.
template <bool kOffer>
void TScanner::ReadTokens() {
  TTokenList::TWriter writer(FTokens);
  TCursor cursor{FChars, FTextLength, 0, true};
  for (int64_t index = 0;; ++index) {
    TToken& record = writer.Slot();
    TRead read = ReadCommonToken(cursor, record);
    if (read != rdToken) [[unlikely]] {
      if (read == rdMachine) read = ReadMachineToken(cursor, record);
      if (read == rdEnd) break;
      if (read == rdNothing) continue;
    }
    if constexpr (kOffer) {
      writer.Store();  // the handler sees the tokens accepted before this one
      bool accept = true;
      bool stop = false;
      FOnToken(*this, static_cast<int32_t>(index), record, accept, stop);
      if (accept) writer.Keep();
      if (stop) break;
    } else {
      writer.Keep();
    }
  }
  writer.Store();
  FPosition = cursor.Pos;
  FSignAllowed = cursor.SignAllowed;
}

// Reads the token at the cursor when it is a common one (a word, a number, a string, a symbol,
// an operator), with the whitespace before it. None of these reaches past the text, so they
// need no check; a NUL, a $, a comment and the place past the end are left to the machine.
[[gnu::always_inline]] inline TScanner::TRead TScanner::ReadCommonToken(TCursor& Cursor,
                                                                        TToken& Record) {
  const unsigned char* const text = Cursor.Text;
  size_t pos = Cursor.Pos;
  if (pos >= Cursor.Length) return rdMachine;
  unsigned char ch = text[pos];
  uint8_t quick = FQuick[ch];
  if (quick == qcWhite) {
    do ++pos;
    while (FQuick[text[pos]] == qcWhite);
    Cursor.Pos = pos;
    if (pos >= Cursor.Length) {
      FEndOfText = true;  // the guarded steps reached the end: no token follows
      return rdEnd;
    }
    ch = text[pos];
    quick = FQuick[ch];
  }
  const size_t start = pos;
  size_t p = pos + 1;
  switch (quick) {
    case qcIdent: {
      while (FClasses[text[p]] & kIdentRun) ++p;
      // A NUL identifier character would be taken, and the scan ends on it unrecorded.
      if (text[p] == 0 && (FClasses[0] & kIdent)) return rdEnd;
      intptr_t value = 0;
      const bool keyword =
          FKeywordTable &&
          FKeywordTable->Find(
              std::string_view(reinterpret_cast<const char*>(text + start), p - start), value);
      Put(Record, keyword ? tkKeyword : tkIdentifier, start, p, static_cast<int32_t>(value));
      Cursor.SignAllowed = keyword;
      break;
    }
    case qcZero:
      if (text[p] == '.') {
        ++p;  // 0. is a float: no digit needs to follow
        while (IsDigit(text[p])) ++p;
        Put(Record, tkFloat, start, p, 0);
      } else if (text[p] == 'x' || text[p] == 'X') {
        return rdMachine;
      } else {
        const TTokenKind kind = TakeNumber(text, p);  // moves p
        Put(Record, kind, start, p, 0);
      }
      Cursor.SignAllowed = false;
      break;
    case qcSign:
      if (Cursor.SignAllowed && IsDigit(text[p])) {
        const TTokenKind kind = TakeNumber(text, p);  // moves p
        Put(Record, kind, start, p, 0);
        Cursor.SignAllowed = false;
      } else {
        Put(Record, (FClasses[ch] & kSymbol) ? tkSymbol : tkOther, start, p, 0);
        Cursor.SignAllowed = true;
      }
      break;
    case qcDigit: {
      const TTokenKind kind = TakeNumber(text, p);  // moves p
      Put(Record, kind, start, p, 0);
      Cursor.SignAllowed = false;
      break;
    }
    case qcQuote: {
      while (FClasses[text[p]] & kQuoteRun) ++p;
      const unsigned char end = text[p];
      if (end == 0) return rdEnd;  // unterminated: dropped
      if (end == '\'') {
        Put(Record, tkString, start + 1, p, 0);  // between the quotes
        if (++p >= Cursor.Length) FEndOfText = true;
      } else {
        Put(Record, tkOther, start, p, 0);  // broken by a line break, left for the next token
      }
      Cursor.SignAllowed = false;
      break;
    }
    case qcDoubleQuote:
      while (text[p] != 0 && text[p] != '"') ++p;
      if (text[p] == 0) return rdEnd;
      Put(Record, tkString, start + 1, p, 0);
      if (++p >= Cursor.Length) FEndOfText = true;
      Cursor.SignAllowed = false;
      break;
    case qcSymbol:
      Put(Record, tkSymbol, start, p, 0);
      Cursor.SignAllowed = IsSignPrefix(ch);
      break;
    case qcOther:
      Put(Record, tkOther, start, p, 0);
      Cursor.SignAllowed = IsSignPrefix(ch);
      break;
    case qcOperator: {
      const unsigned char next = text[p];
      if ((ch == '<' && (next == '=' || next == '>')) || (ch == '>' && next == '=')) {
        ++p;
        Cursor.SignAllowed = true;
      } else if (ch == '|' && next == '|') {
        ++p;
        Cursor.SignAllowed = false;
      } else {
        Cursor.SignAllowed = IsSignPrefix(ch);
      }
      Put(Record, tkOperator, start, p, 0);
      break;
    }
    default:
      return rdMachine;
  }
  Cursor.Pos = p;
  return rdToken;
}

// Reads one token through the state machine, from the cursor on, and fills its record as the
// token is kept: strings and block comments without their delimiters, identifiers looked up
// among the keywords.
[[gnu::always_inline]] inline TScanner::TRead TScanner::ReadMachineToken(TCursor& Cursor,
                                                                         TToken& Record) {
  FPosition = Cursor.Pos;
  FSignAllowed = Cursor.SignAllowed;
  ScanToken();
  const TTokenKind kind = FKind;
  if (kind == tkEnd) return rdEnd;
  Cursor.Pos = FPosition;
  if (FPosition == FTokenStart && kind != tkString) return rdNothing;
  size_t start = FTokenStart;
  size_t length = FPosition - FTokenStart;
  if (kind == tkString || kind == tkBlockComment) {
    // Only the characters between the delimiters belong to the token.
    const size_t front = kind == tkString ? 1 : FBlockOpen.size();
    const size_t cut = kind == tkString ? 2 : FBlockOpen.size() + FBlockClose.size();
    if (length < cut) throw Exception("Inconsistent Parse");
    start += front;
    length -= cut;
  }
  if (start + length > FTextLength) throw Exception("Inconsistent Parse");
  Put(Record, kind, start, start + length, 0);
  const unsigned char* first = Cursor.Text + start;
  if (kind == tkIdentifier) {
    intptr_t value = 0;
    Cursor.SignAllowed = false;
    if (FKeywordTable &&
        FKeywordTable->Find(std::string_view(reinterpret_cast<const char*>(first), length),
                            value)) {
      Record.Kind = tkKeyword;
      Record.KeywordIndex = static_cast<int32_t>(value);
      Cursor.SignAllowed = true;
    }
  } else {
    // Not after a closing parenthesis. Worked out without branches: the kinds of the tokens
    // follow no pattern a branch predictor could learn.
    constexpr unsigned kSymbolic = 1u << tkSymbol | 1u << tkOther | 1u << tkOperator;
    const unsigned c0 = first[0];
    const unsigned c1 = first[1];  // at most the text's NUL terminator
    const bool one = (length == 1) & IsSignPrefix(static_cast<unsigned char>(c0));
    const bool two =
        (length == 2) & (((c0 == '<') & ((c1 == '>') | (c1 == '='))) | ((c0 == '>') & (c1 == '=')));
    Cursor.SignAllowed = ((kSymbolic >> kind) & 1u) & (one | two);
  }
  return rdToken;
}

[[gnu::always_inline]] inline void TScanner::TakeIdentifierRun() {
  size_t p = FPosition;
  while (FClasses[FChars[p]] & kIdentRun) ++p;
  FPosition = p;
  if (FChars[p] != 0) FState = ssIdentifierDone;  // the character that ends it is not taken
}

[[gnu::always_inline]] inline void TScanner::HandleBetween(unsigned char Ch) {
  for (;;) {
    if (FEndOfText) {
      FState = ssEnd;
      return;
    }
    switch (FStarts[Ch]) {
      case scIdent:
        StartToken();
        Step();
        FState = ssIdentifier;
        if (Ch != 0) TakeIdentifierRun();
        return;
      case scZero:
        StartToken();
        Step();
        FState = ssLeadingZero;
        if (FChars[FPosition] != 0) HandleLeadingZero(FChars[FPosition]);
        return;
      case scDigit:
        StartToken();
        Step();
        FState = ssInteger;
        if (FChars[FPosition] != 0) HandleInteger(FChars[FPosition]);
        return;
      case scDoubleQuote:
        StartToken();
        GuardedStep();
        FState = ssDoubleQuoted;
        if (FChars[FPosition] != 0) HandleDoubleQuoted(FChars[FPosition]);
        return;
      case scQuote:
        StartToken();
        GuardedStep();
        FState = ssQuoted;
        if (FChars[FPosition] != 0) HandleQuoted(FChars[FPosition]);
        return;
      case scDollar:
        StartToken();
        Step();
        FState = ssDollar;
        return;
      case scSymbolOperator:
        StartToken();
        Step();
        FState = ssSymbolDone;
        return;
      case scOperator:
        StartToken();  // no step: the operator state reads this character again
        HandleOperator(Ch);
        return;
      case scWhite: {
        // Guarded steps over the whole run; no token starts.
        size_t p = FPosition + 1;
        while (FStarts[FChars[p]] == scWhite) ++p;
        FPosition = p;
        if (p >= FTextLength) {
          FEndOfText = true;
          return;
        }
        Ch = FChars[p];
        if (Ch == 0) return;
        continue;
      }
      default:
        break;
    }
    if (Ch == FLineFirst && StartsWith(FLineComment)) {
      StartToken();
      Jump(FLineComment.size());
      FState = ssLineComment;
      return;
    }
    if (Ch == FBlockFirst && StartsWith(FBlockOpen)) {
      FBlockDepth = 1;
      StartToken();
      Jump(FBlockOpen.size());
      FState = ssBlockComment;
      return;
    }
    StartToken();
    if ((Ch == '+' || Ch == '-') && FSignAllowed && IsDigit(Peek(1))) {
      Step();
      FState = ssInteger;
      HandleInteger(FChars[FPosition]);
      return;
    }
    Step();
    FState = (FClasses[Ch] & kSymbol) ? ssSymbolDone : ssOtherDone;
    return;
  }
}

// The machine itself, for the tokens the main loop does not read on its own.
[[gnu::noinline]] void TScanner::ScanToken() {
  FState = ssBetween;
  if (FEndOfText) {
    FKind = tkEnd;
    return;
  }
  FKind = tkNone;
  for (;;) {
    const unsigned char ch = Peek(0);
    // Most tokens are read by the between-tokens slot alone; calling it directly lets the
    // compiler inline it, and every other state goes through its slot.
    if (FState == ssBetween) {
      HandleBetween(ch);
    } else {
      (this->*FHandlers[FState])(ch);
    }
    FKind = FKindOfState[FState];
    if (ch == 0) {
      // A NUL, past the end or inside the text, ends the scan: a token it finishes is kept,
      // an unfinished one and the NUL itself are dropped.
      if (FKind == tkNone || FKind == tkOther) FKind = tkEnd;
      return;
    }
    if (FKind != tkNone) return;
  }
}

void TScanner::Jump(size_t N) {
  if (FPosition + N >= FTextLength) {
    FPosition = FTextLength;
    FEndOfText = true;
  } else {
    FPosition += N;
  }
}

bool TScanner::StartsWith(const std::string& S) const {
  // An empty delimiter would match everywhere without moving on, so it never matches.
  return !S.empty() && FPosition <= FTextLength && S.size() <= FTextLength - FPosition &&
         std::memcmp(FChars + FPosition, S.data(), S.size()) == 0;
}

// ---- TScanner: state handlers -----------------------------------------------------------
// A handler that reads a character which keeps it in its state also takes the run of such
// characters that follows, so a token costs a few handler calls rather than one per character.
// Runs read FChars directly: the text is a std::string, so FChars[FTextLength] is a NUL, which
// no run accepts. A handler may go on with the following character itself only when that
// character is not a NUL, so the machine's loop (ScanToken) still sees every NUL and ends the
// scan on it.

void TScanner::HandleIdentifier(unsigned char Ch) {
  if (FClasses[Ch] & kIdentRun) {
    Step();
    TakeIdentifierRun();
    return;
  }
  if (Ch == 0 && (FClasses[0] & kIdent)) {
    Step();  // a NUL identifier character is taken, and still ends the scan
    return;
  }
  FState = ssIdentifierDone;  // # never continues one, even as an identifier character
}

void TScanner::HandleInteger(unsigned char Ch) {
  size_t p = FPosition;
  if (IsDigit(Ch)) {
    ++p;
    while (IsDigit(FChars[p])) ++p;
    FPosition = p;
    Ch = FChars[p];
    if (Ch == 0) return;
  }
  // Peek(1): the text's own NUL terminator stands for the place past the end.
  if (Ch == '.' && IsDigit(FChars[p + 1])) {
    FPosition = p + 1;
    FState = ssFraction;
    HandleFraction(FChars[p + 1]);
    return;
  }
  FState = ssIntegerDone;  // also a point not followed by a digit
}

void TScanner::HandleFraction(unsigned char Ch) {
  if (IsDigit(Ch)) {
    size_t p = FPosition + 1;
    while (IsDigit(FChars[p])) ++p;
    FPosition = p;
    if (FChars[p] != 0) FState = ssFloatDone;
    return;
  }
  FState = ssFloatDone;
}

void TScanner::HandleQuoted(unsigned char Ch) {
  if (Ch == 0 || Ch == '\n' || Ch == '\r') {
    FState = ssOtherDone;  // a line break breaks the string; it is left for the next token
    return;
  }
  if (Ch != '\'') {
    size_t p = FPosition + 1;
    while (FClasses[FChars[p]] & kQuoteRun) ++p;
    FPosition = p;
    Ch = FChars[p];
    if (Ch == '\n' || Ch == '\r') FState = ssOtherDone;
    if (Ch != '\'') return;
  }
  GuardedStep();
  FState = ssStringDone;
}

void TScanner::HandleDoubleQuoted(unsigned char Ch) {
  if (Ch == 0) {
    FState = ssOtherDone;
    return;
  }
  if (Ch != '"') {
    size_t p = FPosition + 1;
    while (FChars[p] != 0 && FChars[p] != '"') ++p;
    FPosition = p;
    if (FChars[p] != '"') return;
  }
  GuardedStep();
  FState = ssStringDone;
}

void TScanner::HandleLineComment(unsigned char Ch) {
  if (Ch != '\n' && Ch != '\r') {
    Step();
    if (Ch == 0) return;
    size_t p = FPosition;
    while (FClasses[FChars[p]] & kLineRun) ++p;
    FPosition = p;
    Ch = FChars[p];
    if (Ch != '\n' && Ch != '\r') return;
  }
  GuardedStep();  // the line break that ends the comment belongs to it
  FState = ssLineCommentDone;
}

void TScanner::HandleLeadingZero(unsigned char Ch) {
  if (Ch == '.') {
    Step();
    FState = ssFraction;  // 0. is a float: no digit needs to follow
    if (FChars[FPosition] != 0) HandleFraction(FChars[FPosition]);
  } else if (IsDigit(Ch)) {
    Step();
    FState = ssInteger;
    if (FChars[FPosition] != 0) HandleInteger(FChars[FPosition]);
  } else if (Ch == 'x' || Ch == 'X') {
    Step();
    FState = ssHexDigits;
    if (FChars[FPosition] != 0) HandleHexDigits(FChars[FPosition]);
  } else {
    FState = ssIntegerDone;
  }
}

void TScanner::HandleHexDigits(unsigned char Ch) {
  if (FClasses[Ch] & kHex) {
    size_t p = FPosition + 1;
    while (FClasses[FChars[p]] & kHex) ++p;
    FPosition = p;
    if (FChars[p] == 0) return;
  }
  if (FSymbolChars.test('$')) {
    FPosition = FTokenStart + 1;  // cut back: the first character alone becomes a symbol
    FState = ssSymbolDone;
  } else {
    FState = ssHexNumberDone;
  }
}

void TScanner::HandleDollar(unsigned char Ch) {
  if (FClasses[Ch] & kHex) {
    Step();
    FState = ssHexDigits;
  } else if (FSymbolChars.test('$')) {
    FState = ssSymbolDone;
  } else {
    Step();  // the $ and this character form one token
    FState = ssOtherDone;
  }
}

void TScanner::HandleBlockComment(unsigned char Ch) {
  // The closing delimiter is tried first; each delimiter inside is passed one character at
  // a time, an opening one deepening the nesting.
  if (StartsWith(FBlockClose)) {
    if (--FBlockDepth == 0) {
      Jump(FBlockClose.size());
      FState = ssBlockCommentDone;
    } else {
      Step();
    }
    return;
  }
  if (StartsWith(FBlockOpen)) ++FBlockDepth;
  Step();
  if (Ch == 0) return;
  const unsigned char open = FBlockOpen.empty() ? 0 : FBlockOpen[0];
  const unsigned char close = FBlockClose.empty() ? 0 : FBlockClose[0];
  size_t p = FPosition;
  for (unsigned char c = FChars[p]; c != 0 && c != open && c != close; c = FChars[p]) ++p;
  FPosition = p;
}

void TScanner::HandleOperator(unsigned char Ch) {
  const unsigned char next = Peek(1);
  Step();
  if ((Ch == '<' && (next == '=' || next == '>')) || (Ch == '>' && next == '=') ||
      (Ch == '|' && next == '|'))
    Step();
  FState = ssOperatorDone;
}

}  // namespace norvale
