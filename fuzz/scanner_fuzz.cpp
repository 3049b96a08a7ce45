// Fuzzes TScanner with a random configuration (identifier and symbol characters, comment
// delimiters, keywords) and random text. Every token must lie inside the text, and the
// tokens must be those of a plain one-character-per-step model of the same state machine,
// which checks the scanner's run-taking handlers against the machine they speed up.
#include <bitset>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Exception.h"
#include "platform/Text.h"
#include "scanner/Scanner.h"
#include "scanner/ScannerStates.h"

namespace {

using namespace norvale;  // the token kinds and the machine's states

// Splits the fuzzer's bytes into length-prefixed pieces; the rest is the text.
class TReader {
 public:
  // Reads the input front to back; once the bytes run out, Byte returns 0, so even a short input
  // yields a whole configuration built from zero choices.
  TReader(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}
  uint8_t Byte() { return FPos < FSize ? FData[FPos++] : 0; }
  std::string Piece(size_t Limit) {
    // The length is one byte modulo Limit + 1, cut to the bytes left: with Limit 8, a byte of 20
    // gives 20 % 9 = 2 characters.
    size_t n = Byte() % (Limit + 1);
    if (n > FSize - FPos) n = FSize - FPos;
    std::string piece(reinterpret_cast<const char*>(FData + FPos), n);
    FPos += n;
    return piece;
  }
  std::string Rest() {
    std::string rest(reinterpret_cast<const char*>(FData + FPos), FSize - FPos);
    FPos = FSize;
    return rest;
  }

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
};

// One configuration, handed both to the real scanner and to the model. StopAt -1 never matches,
// since token indexes start at 0.
struct TConfig {
  std::string Ident, Symbols, LineComment, BlockOpen, BlockClose;
  std::vector<std::string> Keywords;
  bool DigitsInIdent = true;
  bool RejectComments = false;
  int StopAt = -1;
  bool Handler = true;  // false: scanned with no OnToken handler, which takes another path
};

struct TOutcome {
  std::vector<TToken> Tokens;
  std::vector<int32_t> Indexes;  // as handed to OnToken
  std::string Error;
};

// The keyword index is compared only for keywords, so whatever other kinds hold in that field does
// not count.
bool SameTokens(const std::vector<TToken>& A, const std::vector<TToken>& B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    if (A[i].Kind != B[i].Kind || A[i].Start != B[i].Start || A[i].Length != B[i].Length ||
        (A[i].Kind == tkKeyword && A[i].KeywordIndex != B[i].KeywordIndex))
      return false;
  }
  return true;
}

// Both the configured keywords and the token texts go through this, so the model's lookup ignores
// what FoldAscii folds, and two keywords that fold alike count as duplicates.
std::string Folded(std::string Text) {
  for (char& c : Text) c = static_cast<char>(FoldAscii(static_cast<unsigned char>(c)));
  return Text;
}

// The state machine taken literally: one handler call per character.
class TModel {
 public:
  // Letters are always identifier characters and the configured ones are added to them; symbol
  // characters come only from the configuration. The model holds the config and the text by
  // reference, so it must not outlive them.
  TModel(const TConfig& Config, const std::string& Text)
      : FConfig(Config), FText(Text), FLength(Text.size()) {
    for (int c = 'A'; c <= 'Z'; ++c) FIdent.set(c);
    for (int c = 'a'; c <= 'z'; ++c) FIdent.set(c);
    for (char c : FConfig.Ident) FIdent.set(static_cast<unsigned char>(c));
    for (char c : FConfig.Symbols) FSymbol.set(static_cast<unsigned char>(c));
  }

  TOutcome Run() {
    TOutcome out;
    std::map<std::string, int32_t> keywords;
    for (size_t i = 0; i < FConfig.Keywords.size(); ++i) {
      // A duplicate ends the run with no tokens and no indexes, and RunScanner clears its indexes
      // on the same error to match.
      if (!keywords.emplace(Folded(FConfig.Keywords[i]), static_cast<int32_t>(i)).second) {
        out.Error = "Duplicated item: " + FConfig.Keywords[i];  // the whole keyword, NULs too
        return out;
      }
    }
    // A leading + or - before a digit starts a signed integer only while FSign holds: it is true
    // at the start of the text, after a keyword and after a sign-like token, and false after any
    // other token.
    FSign = true;
    bool stop = false;
    int32_t index = 0;
    do {
      ScanToken();
      if (FKind != tkEnd && (FPos > FStart || FKind == tkString)) {
        FSign = false;
        size_t start = FStart, length = FPos - FStart;
        // Strings drop their quotes and block comments drop their delimiters: 'ab' at 0 gives
        // start 1, length 2, and {ab} gives the same.
        if (FKind == tkString) start += 1, length -= 2;
        if (FKind == tkBlockComment) {
          start += FConfig.BlockOpen.size();
          length -= FConfig.BlockOpen.size() + FConfig.BlockClose.size();
        }
        // The scanner must report this same message; the tokens gathered before it are still
        // compared.
        if (start + length > FLength) {
          out.Error = "Inconsistent Parse";
          return out;
        }
        TToken token;
        token.Kind = FKind;
        token.Start = static_cast<uint32_t>(start);
        token.Length = static_cast<uint32_t>(length);
        const std::string text = FText.substr(start, length);
        auto keyword = keywords.find(Folded(text));
        if (FKind == tkIdentifier && keyword != keywords.end()) {
          token.Kind = tkKeyword;
          token.KeywordIndex = keyword->second;
        }
        // After one of these texts a sign joins the number that follows: "(-1" gives "(" and the
        // integer "-1", while "a-1" gives "a", "-" and "1".
        static const char* const kSigns[] = {"+", "-",  "/",  "*",  ">", "<",
                                             "=", "<>", ">=", "<=", ",", "("};
        if (token.Kind == tkKeyword) FSign = true;
        if (token.Kind == tkSymbol || token.Kind == tkOther || token.Kind == tkOperator)
          for (const char* sign : kSigns) FSign = FSign || text == sign;
        // The index is recorded even for a rejected comment, because the handler sees every token
        // while the list keeps only the accepted ones.
        out.Indexes.push_back(index);
        const bool comment = token.Kind == tkBlockComment || token.Kind == tkLineComment;
        if (!(FConfig.RejectComments && comment)) out.Tokens.push_back(token);
        // The token at StopAt is still kept, and the loop ends after it.
        stop = index == FConfig.StopAt;
      }
      // The index counts every pass, including passes that produced nothing, so the recorded
      // indexes can have gaps; they must still match the ones the scanner hands to OnToken.
      ++index;
    } while (FKind != tkEnd && !stop);
    return out;
  }

 private:
  static bool Digit(unsigned char C) { return C >= '0' && C <= '9'; }
  static bool Hex(unsigned char C) {
    return Digit(C) || (C >= 'A' && C <= 'F') || (C >= 'a' && C <= 'f');
  }
  // Past the end this returns 0, the same value as a NUL byte in the text, and ScanToken ends the
  // pass on either.
  unsigned char Peek(size_t K) const {
    return FPos + K < FLength ? static_cast<unsigned char>(FText[FPos + K]) : 0;
  }
  // The end flag is set as soon as the last character is taken, so the next ScanToken returns
  // tkEnd at once.
  void GuardedStep() {
    if (!FEndOfText) ++FPos;
    if (FPos >= FLength) FEndOfText = true;
  }
  // Clamps at the end: with a length of 5, position 3 and N of 2, the position becomes 5 and the
  // end flag is set.
  void Jump(size_t N) {
    if (FPos + N >= FLength) {
      FPos = FLength;
      FEndOfText = true;
    } else {
      FPos += N;
    }
  }
  // An empty delimiter never matches, so an empty configured delimiter turns that kind of comment
  // off.
  bool StartsWith(const std::string& S) const {
    return !S.empty() && FPos + S.size() <= FLength && FText.compare(FPos, S.size(), S) == 0;
  }
  // Only the finished states and ssEnd map to a kind; every state still in progress gives tkNone,
  // which keeps ScanToken stepping.
  static TTokenKind KindOf(TScanState State) {
    switch (State) {
      case ssIdentifierDone:
        return tkIdentifier;
      case ssIntegerDone:
        return tkInteger;
      case ssFloatDone:
        return tkFloat;
      case ssStringDone:
        return tkString;
      case ssSymbolDone:
        return tkSymbol;
      case ssBlockCommentDone:
        return tkBlockComment;
      case ssHexNumberDone:
        return tkHexNumber;
      case ssLineCommentDone:
        return tkLineComment;
      case ssOperatorDone:
        return tkOperator;
      case ssOtherDone:
        return tkOther;
      case ssEnd:
        return tkEnd;
      default:
        return tkNone;
    }
  }

  // Reading a 0 ends the pass. A token the handler just finished keeps its kind, but nothing
  // found, or only an Other, becomes tkEnd; so "a" gives an identifier, then tkEnd on the next
  // pass, and an unterminated comment or quote at the end gives no token.
  void ScanToken() {
    FState = ssBetween;
    if (FEndOfText) {
      FKind = tkEnd;
      return;
    }
    FKind = tkNone;
    do {
      const unsigned char ch = Peek(0);
      Handle(ch);
      FKind = KindOf(FState);
      if (ch == 0) {
        if (FKind == tkNone || FKind == tkOther) FKind = tkEnd;
        return;
      }
    } while (FKind == tkNone);
  }

  // Starts a token at the position and moves one character on.
  void Take(TScanState Next) {
    FStart = FPos++;
    FState = Next;
  }

  // The order of the tests matters. Identifier characters win over digits and quotes. Comment
  // openers are tried only after identifiers and operators, so an opener that begins with a letter
  // or with '<' never opens a comment, while one that begins with '-' is tried before signs.
  void Handle(unsigned char Ch) {
    switch (FState) {
      case ssBetween:
        if (FEndOfText)
          FState = ssEnd;
        else if (FIdent[Ch])
          Take(ssIdentifier);
        else if (Ch == '0')
          Take(ssLeadingZero);
        else if (Ch >= '1' && Ch <= '9')
          Take(ssInteger);
        else if (Ch == '"')
          FStart = FPos, GuardedStep(), FState = ssDoubleQuoted;
        else if (Ch == '\'')
          FStart = FPos, GuardedStep(), FState = ssQuoted;
        else if (Ch == '$')
          Take(ssDollar);
        else if ((Ch == '<' || Ch == '=' || Ch == '>' || Ch == '|') && FSymbol[Ch])
          Take(ssSymbolDone);
        else if (Ch == '<' || Ch == '=' || Ch == '>' || Ch == '|')
          FStart = FPos, FState = ssOperator;
        else if (Ch == 9 || Ch == 10 || Ch == 13 || Ch == 32)
          GuardedStep();
        else if (StartsWith(FConfig.LineComment))
          FStart = FPos, Jump(FConfig.LineComment.size()), FState = ssLineComment;
        else if (StartsWith(FConfig.BlockOpen))
          FDepth = 1, FStart = FPos, Jump(FConfig.BlockOpen.size()), FState = ssBlockComment;
        else if ((Ch == '+' || Ch == '-') && Digit(Peek(1)) && FSign)
          Take(ssInteger);
        else if ((Ch == '+' || Ch == '-') && FSymbol[Ch])
          Take(ssSymbolDone);
        else if (Ch == '+' || Ch == '-')
          Take(ssOtherDone);
        else if (FSymbol[Ch])
          Take(ssSymbolDone);
        else
          Take(ssOtherDone);
        break;
      case ssIdentifier:
        // '#' ends an identifier even when it is configured as an identifier character.
        if (Ch == '#')
          FState = ssIdentifierDone;
        else if (FIdent[Ch] || (Digit(Ch) && FConfig.DigitsInIdent))
          ++FPos;
        else
          FState = ssIdentifierDone;
        break;
      case ssInteger:
        // A '.' joins the integer only when a digit follows: "1.5" is a float, while "1." is the
        // integer "1" followed by ".".
        if (Ch == '.' && Digit(Peek(1)))
          ++FPos, FState = ssFraction;
        else if (Digit(Ch))
          ++FPos;
        else
          FState = ssIntegerDone;
        break;
      case ssFraction:
        if (Digit(Ch))
          ++FPos;
        else
          FState = ssFloatDone;
        break;
      case ssQuoted:
        // An unclosed single quote that reaches a line break becomes an Other token running from
        // the quote; double quotes may span line breaks.
        if (Ch == 0 || Ch == 10 || Ch == 13)
          FState = ssOtherDone;
        else if (Ch == '\'')
          GuardedStep(), FState = ssStringDone;
        else
          ++FPos;
        break;
      case ssDoubleQuoted:
        if (Ch == 0)
          FState = ssOtherDone;
        else if (Ch == '"')
          GuardedStep(), FState = ssStringDone;
        else
          ++FPos;
        break;
      case ssLineComment:
        // The comment takes its CR or LF with it; the LF of a CR LF pair is then skipped as white
        // space.
        if (Ch == 10 || Ch == 13)
          GuardedStep(), FState = ssLineCommentDone;
        else
          ++FPos;
        break;
      case ssLeadingZero:
        // A '.' after a leading zero needs no digit after it, so "0." is the float "0.", unlike
        // "1.".
        if (Ch == '.')
          ++FPos, FState = ssFraction;
        else if (Digit(Ch))
          ++FPos, FState = ssInteger;
        else if (Ch == 'x' || Ch == 'X')
          ++FPos, FState = ssHexDigits;
        else
          FState = ssIntegerDone;
        break;
      case ssHexDigits:
        // When '$' is a symbol character, a hex run shrinks back to its first character as a
        // symbol and scanning resumes after it: "0x1F" gives the symbol "0" and then scans "x1F".
        if (Hex(Ch))
          ++FPos;
        else if (FSymbol['$'])
          FPos = FStart + 1, FState = ssSymbolDone;
        else
          FState = ssHexNumberDone;
        break;
      case ssDollar:
        if (Hex(Ch))
          ++FPos, FState = ssHexDigits;
        else if (FSymbol['$'])
          FState = ssSymbolDone;
        else
          ++FPos, FState = ssOtherDone;
        break;
      case ssBlockComment:
        // The closer is tested before the opener, so identical delimiters close at once; otherwise
        // each inner opener deepens the nesting and only the closer that brings the depth back to
        // 0 ends the comment.
        if (StartsWith(FConfig.BlockClose)) {
          if (--FDepth == 0)
            Jump(FConfig.BlockClose.size()), FState = ssBlockCommentDone;
          else
            ++FPos;
        } else if (StartsWith(FConfig.BlockOpen)) {
          ++FDepth, ++FPos;
        } else {
          ++FPos;
        }
        break;
      case ssOperator: {
        const unsigned char next = Peek(1);
        ++FPos;
        // The two-character operators are <=, <>, >= and ||; the second character was read before
        // the position moved.
        if ((Ch == '<' && (next == '=' || next == '>')) || (Ch == '>' && next == '=') ||
            (Ch == '|' && next == '|'))
          ++FPos;
        FState = ssOperatorDone;
        break;
      }
      default:
        std::abort();  // a state without a handler was entered
    }
  }

  const TConfig& FConfig;
  const std::string& FText;
  size_t FLength;
  std::bitset<256> FIdent, FSymbol;
  size_t FPos = 0, FStart = 0;
  bool FEndOfText = false, FSign = true;
  TScanState FState = ssBetween;
  int FDepth = 0;
  TTokenKind FKind = tkNone;
};

TOutcome RunScanner(TScanner& Scanner, const TConfig& Config, const std::string& Text) {
  TOutcome out;
  // The handler checks that the scanner's list holds exactly the tokens it accepted so far.
  int32_t accepted = 0;  // lives as long as the scan that calls the handler
  if (Config.Handler) {
    Scanner.SetOnToken(
        [&](TScanner& Sender, int32_t Index, TToken& Token, bool& Accept, bool& Stop) {
          // The token decided on is not in the list yet: the list holds the accepted ones.
          if (Sender.TokenCount() != accepted) std::abort();
          out.Indexes.push_back(Index);
          const bool comment = Token.Kind == tkBlockComment || Token.Kind == tkLineComment;
          Accept = !(Config.RejectComments && comment);
          Stop = Index == Config.StopAt;
          if (Accept) ++accepted;
        });
  } else {
    Scanner.SetOnToken(nullptr);
  }
  try {
    Scanner.Scan(Text);
  } catch (const norvale::Exception& e) {
    out.Error = e.Message();
    // The model stops before scanning on this error, so the indexes are cleared to compare equal.
    if (out.Error.rfind("Duplicated item: ", 0) == 0) out.Indexes.clear();
  }
  for (int32_t i = 0; i < Scanner.TokenCount(); ++i) {
    const TToken* token = Scanner.Token(i);
    // Every stored token must lie within the scanner's text, and TokenText must return exactly
    // that slice.
    if (static_cast<size_t>(token->Start) + token->Length > Scanner.Text().size()) std::abort();
    if (Scanner.TokenText(token) != Scanner.Text().substr(token->Start, token->Length))
      std::abort();
    out.Tokens.push_back(*token);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TReader in(Data, Size);
  TConfig config;
  // Bit 0 turns digits in identifiers off, bit 1 rejects comments, bit 2 reads a stop index, bit 3
  // reads the comment delimiters, and bit 4 drops the handler, which also clears rejecting and
  // stopping, since only the handler can do those.
  const uint8_t flags = in.Byte();
  config.DigitsInIdent = (flags & 1) == 0;
  config.RejectComments = (flags & 2) != 0;
  if (flags & 4) config.StopAt = in.Byte();
  if (flags & 16) {
    config.Handler = false;
    config.RejectComments = false;
    config.StopAt = -1;
  }
  config.Ident = in.Piece(8);
  config.Symbols = in.Piece(8);
  if (flags & 8) {
    config.LineComment = in.Piece(3);
    config.BlockOpen = in.Piece(3);
    config.BlockClose = in.Piece(3);
  } else {
    config.LineComment = "//", config.BlockOpen = "{", config.BlockClose = "}";
  }
  // Up to five keywords of up to eight bytes each, which may be empty or duplicated.
  const size_t keywordCount = in.Byte() % 6;
  for (size_t i = 0; i < keywordCount; ++i) config.Keywords.push_back(in.Piece(8));
  const std::string text = in.Rest();

  TScanner scanner;
  scanner.SetIdentChars(config.Ident);
  scanner.SetSymbolChars(config.Symbols);
  scanner.SetDigitsInIdent(config.DigitsInIdent);
  scanner.SetLineComment(config.LineComment);
  scanner.SetBlockOpen(config.BlockOpen);
  scanner.SetBlockClose(config.BlockClose);
  // Keywords are added in list order, so their indexes match the positions the model uses.
  for (const std::string& keyword : config.Keywords) scanner.Keywords().Add(keyword);

  const TOutcome got = RunScanner(scanner, config, text);
  const TOutcome want = TModel(config, text).Run();
  if (got.Error != want.Error) std::abort();
  if (config.Handler && got.Indexes != want.Indexes) std::abort();
  // On the duplicate-keyword error the model has no tokens to compare against.
  if (want.Error.empty() || want.Error == "Inconsistent Parse") {
    if (!SameTokens(got.Tokens, want.Tokens)) std::abort();
  }
  // A second scan of the scanner's own text gives the same tokens again.
  if (got.Error.empty()) {
    // The text is rescanned from the scanner's own copy; RunScanner installs a fresh handler with
    // a fresh count.
    const TOutcome again = RunScanner(scanner, config, scanner.Text());
    if (!SameTokens(again.Tokens, got.Tokens)) std::abort();
  }
  return 0;
}
