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
#include "scanner/Scanner.h"

namespace {

using norvale::TToken;
using norvale::TTokenKind;
using namespace norvale;  // token kinds

// Splits the fuzzer's bytes into length-prefixed pieces; the rest is the text.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::string Piece(size_t limit) {
    size_t n = Byte() % (limit + 1);
    if (n > size_ - pos_) n = size_ - pos_;
    std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return s;
  }
  std::string Rest() {
    std::string s(reinterpret_cast<const char*>(data_ + pos_), size_ - pos_);
    pos_ = size_;
    return s;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

struct Config {
  std::string ident, symbols, lineComment, blockOpen, blockClose;
  std::vector<std::string> keywords;
  bool digitsInIdent = true;
  bool rejectComments = false;
  int stopAt = -1;
  bool handler = true;  // false: scanned with no OnToken handler, which takes another path
};

struct Outcome {
  std::vector<TToken> tokens;
  std::vector<int32_t> indexes;  // as handed to OnToken
  std::string error;
};

bool SameTokens(const std::vector<TToken>& a, const std::vector<TToken>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].Kind != b[i].Kind || a[i].Start != b[i].Start || a[i].Length != b[i].Length ||
        (a[i].Kind == tkKeyword && a[i].KeywordIndex != b[i].KeywordIndex))
      return false;
  }
  return true;
}

std::string Folded(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// The state machine taken literally: one handler call per character.
class Model {
 public:
  Model(const Config& config, const std::string& text) : c_(config), t_(text), len_(text.size()) {
    for (int ch = 'A'; ch <= 'Z'; ++ch) ident_.set(ch);
    for (int ch = 'a'; ch <= 'z'; ++ch) ident_.set(ch);
    for (char ch : c_.ident) ident_.set(static_cast<unsigned char>(ch));
    for (char ch : c_.symbols) symbol_.set(static_cast<unsigned char>(ch));
  }

  Outcome Run() {
    Outcome out;
    std::map<std::string, int32_t> keywords;
    for (size_t i = 0; i < c_.keywords.size(); ++i) {
      if (!keywords.emplace(Folded(c_.keywords[i]), static_cast<int32_t>(i)).second) {
        // what() ends at the first NUL of the keyword
        out.error = ("Duplicated item: " + c_.keywords[i]).c_str();
        return out;
      }
    }
    sign_ = true;
    bool stop = false;
    int32_t index = 0;
    do {
      ScanToken();
      if (kind_ != tkEnd && (pos_ > ts_ || kind_ == tkString)) {
        sign_ = false;
        size_t start = ts_, length = pos_ - ts_;
        if (kind_ == tkString) start += 1, length -= 2;
        if (kind_ == tkBlockComment) {
          start += c_.blockOpen.size();
          length -= c_.blockOpen.size() + c_.blockClose.size();
        }
        if (start + length > len_) {
          out.error = "Inconsistent Parse";
          return out;
        }
        TToken token;
        token.Kind = kind_;
        token.Start = static_cast<uint32_t>(start);
        token.Length = static_cast<uint32_t>(length);
        const std::string text = t_.substr(start, length);
        auto k = keywords.find(Folded(text));
        if (kind_ == tkIdentifier && k != keywords.end()) {
          token.Kind = tkKeyword;
          token.KeywordIndex = k->second;
        }
        static const char* const kSigns[] = {"+", "-",  "/",  "*",  ">", "<",
                                             "=", "<>", ">=", "<=", ",", "("};
        if (token.Kind == tkKeyword) sign_ = true;
        if (token.Kind == tkSymbol || token.Kind == tkOther || token.Kind == tkOperator)
          for (const char* s : kSigns) sign_ = sign_ || text == s;
        out.indexes.push_back(index);
        const bool comment = token.Kind == tkBlockComment || token.Kind == tkLineComment;
        if (!(c_.rejectComments && comment)) out.tokens.push_back(token);
        stop = index == c_.stopAt;
      }
      ++index;
    } while (kind_ != tkEnd && !stop);
    return out;
  }

 private:
  static bool Digit(unsigned char ch) { return ch >= '0' && ch <= '9'; }
  static bool Hex(unsigned char ch) {
    return Digit(ch) || (ch >= 'A' && ch <= 'F') || (ch >= 'a' && ch <= 'f');
  }
  unsigned char Peek(size_t k) const {
    return pos_ + k < len_ ? static_cast<unsigned char>(t_[pos_ + k]) : 0;
  }
  void GuardedStep() {
    if (!eot_) ++pos_;
    if (pos_ >= len_) eot_ = true;
  }
  void Jump(size_t n) {
    if (pos_ + n >= len_) {
      pos_ = len_;
      eot_ = true;
    } else {
      pos_ += n;
    }
  }
  bool StartsWith(const std::string& s) const {
    return !s.empty() && pos_ + s.size() <= len_ && t_.compare(pos_, s.size(), s) == 0;
  }
  static TTokenKind KindOf(int state) {
    switch (state) {
      case 2:
        return tkIdentifier;
      case 4:
        return tkInteger;
      case 6:
        return tkFloat;
      case 8:
        return tkString;
      case 10:
        return tkSymbol;
      case 12:
        return tkBlockComment;
      case 15:
        return tkHexNumber;
      case 17:
        return tkLineComment;
      case 19:
        return tkOperator;
      case 29:
        return tkOther;
      case 30:
        return tkEnd;
      default:
        return tkNone;
    }
  }

  void ScanToken() {
    state_ = 0;
    if (eot_) {
      kind_ = tkEnd;
      return;
    }
    kind_ = tkNone;
    do {
      const unsigned char ch = Peek(0);
      Handle(ch);
      kind_ = KindOf(state_);
      if (ch == 0) {
        if (kind_ == tkNone || kind_ == tkOther) kind_ = tkEnd;
        return;
      }
    } while (kind_ == tkNone);
  }

  void Handle(unsigned char ch) {
    switch (state_) {
      case 0:
        if (eot_)
          state_ = 30;
        else if (ident_[ch])
          ts_ = pos_++, state_ = 1;
        else if (ch == '0')
          ts_ = pos_++, state_ = 13;
        else if (ch >= '1' && ch <= '9')
          ts_ = pos_++, state_ = 3;
        else if (ch == '"')
          ts_ = pos_, GuardedStep(), state_ = 9;
        else if (ch == '\'')
          ts_ = pos_, GuardedStep(), state_ = 7;
        else if (ch == '$')
          ts_ = pos_++, state_ = 16;
        else if ((ch == '<' || ch == '=' || ch == '>' || ch == '|') && symbol_[ch])
          ts_ = pos_++, state_ = 10;
        else if (ch == '<' || ch == '=' || ch == '>' || ch == '|')
          ts_ = pos_, state_ = 20;
        else if (ch == 9 || ch == 10 || ch == 13 || ch == 32)
          GuardedStep();
        else if (StartsWith(c_.lineComment))
          ts_ = pos_, Jump(c_.lineComment.size()), state_ = 11;
        else if (StartsWith(c_.blockOpen))
          depth_ = 1, ts_ = pos_, Jump(c_.blockOpen.size()), state_ = 18;
        else if ((ch == '+' || ch == '-') && Digit(Peek(1)) && sign_)
          ts_ = pos_++, state_ = 3;
        else if ((ch == '+' || ch == '-') && symbol_[ch])
          ts_ = pos_++, state_ = 10;
        else if (ch == '+' || ch == '-')
          ts_ = pos_++, state_ = 29;
        else if (symbol_[ch])
          ts_ = pos_++, state_ = 10;
        else
          ts_ = pos_++, state_ = 29;
        break;
      case 1:
        if (ch == '#')
          state_ = 2;
        else if (ident_[ch] || (Digit(ch) && c_.digitsInIdent))
          ++pos_;
        else
          state_ = 2;
        break;
      case 3:
        if (ch == '.' && Digit(Peek(1)))
          ++pos_, state_ = 5;
        else if (Digit(ch))
          ++pos_;
        else
          state_ = 4;
        break;
      case 5:
        if (Digit(ch))
          ++pos_;
        else
          state_ = 6;
        break;
      case 7:
        if (ch == 0 || ch == 10 || ch == 13)
          state_ = 29;
        else if (ch == '\'')
          GuardedStep(), state_ = 8;
        else
          ++pos_;
        break;
      case 9:
        if (ch == 0)
          state_ = 29;
        else if (ch == '"')
          GuardedStep(), state_ = 8;
        else
          ++pos_;
        break;
      case 11:
        if (ch == 10 || ch == 13)
          GuardedStep(), state_ = 17;
        else
          ++pos_;
        break;
      case 13:
        if (ch == '.')
          ++pos_, state_ = 5;
        else if (Digit(ch))
          ++pos_, state_ = 3;
        else if (ch == 'x' || ch == 'X')
          ++pos_, state_ = 14;
        else
          state_ = 4;
        break;
      case 14:
        if (Hex(ch))
          ++pos_;
        else if (symbol_['$'])
          pos_ = ts_ + 1, state_ = 10;
        else
          state_ = 15;
        break;
      case 16:
        if (Hex(ch))
          ++pos_, state_ = 14;
        else if (symbol_['$'])
          state_ = 10;
        else
          ++pos_, state_ = 29;
        break;
      case 18:
        if (StartsWith(c_.blockClose)) {
          if (--depth_ == 0)
            Jump(c_.blockClose.size()), state_ = 12;
          else
            ++pos_;
        } else if (StartsWith(c_.blockOpen)) {
          ++depth_, ++pos_;
        } else {
          ++pos_;
        }
        break;
      case 20: {
        const unsigned char next = Peek(1);
        ++pos_;
        if ((ch == '<' && (next == '=' || next == '>')) || (ch == '>' && next == '=') ||
            (ch == '|' && next == '|'))
          ++pos_;
        state_ = 19;
        break;
      }
      default:
        std::abort();  // a state without a handler was entered
    }
  }

  const Config& c_;
  const std::string& t_;
  size_t len_;
  std::bitset<256> ident_, symbol_;
  size_t pos_ = 0, ts_ = 0;
  bool eot_ = false, sign_ = true;
  int state_ = 0, depth_ = 0;
  TTokenKind kind_ = tkNone;
};

Outcome RunScanner(TScanner& scanner, const Config& c, const std::string& text) {
  Outcome out;
  if (c.handler) {
    scanner.SetOnToken([&](TScanner&, int32_t index, TToken& token, bool& accept, bool& stop) {
      out.indexes.push_back(index);
      const bool comment = token.Kind == tkBlockComment || token.Kind == tkLineComment;
      accept = !(c.rejectComments && comment);
      stop = index == c.stopAt;
    });
  } else {
    scanner.SetOnToken(nullptr);
  }
  try {
    scanner.Scan(text);
  } catch (const norvale::Exception& e) {
    out.error = e.what();
    if (out.error.rfind("Duplicated item: ", 0) == 0) out.indexes.clear();
  }
  for (int32_t i = 0; i < scanner.TokenCount(); ++i) {
    const TToken* token = scanner.Token(i);
    if (static_cast<size_t>(token->Start) + token->Length > scanner.Text().size()) std::abort();
    if (scanner.TokenText(token) != scanner.Text().substr(token->Start, token->Length))
      std::abort();
    out.tokens.push_back(*token);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  Config c;
  const uint8_t flags = in.Byte();
  c.digitsInIdent = (flags & 1) == 0;
  c.rejectComments = (flags & 2) != 0;
  if (flags & 4) c.stopAt = in.Byte();
  if (flags & 16) {
    c.handler = false;
    c.rejectComments = false;
    c.stopAt = -1;
  }
  c.ident = in.Piece(8);
  c.symbols = in.Piece(8);
  if (flags & 8) {
    c.lineComment = in.Piece(3);
    c.blockOpen = in.Piece(3);
    c.blockClose = in.Piece(3);
  } else {
    c.lineComment = "//", c.blockOpen = "{", c.blockClose = "}";
  }
  const size_t keywordCount = in.Byte() % 6;
  for (size_t i = 0; i < keywordCount; ++i) c.keywords.push_back(in.Piece(8));
  const std::string text = in.Rest();

  TScanner scanner;
  scanner.SetIdentChars(c.ident);
  scanner.SetSymbolChars(c.symbols);
  scanner.SetDigitsInIdent(c.digitsInIdent);
  scanner.SetLineComment(c.lineComment);
  scanner.SetBlockOpen(c.blockOpen);
  scanner.SetBlockClose(c.blockClose);
  for (const std::string& k : c.keywords) scanner.Keywords().Add(k);

  const Outcome got = RunScanner(scanner, c, text);
  const Outcome want = Model(c, text).Run();
  if (got.error != want.error) std::abort();
  if (c.handler && got.indexes != want.indexes) std::abort();
  if (want.error.empty() || want.error == "Inconsistent Parse") {
    if (!SameTokens(got.tokens, want.tokens)) std::abort();
  }
  // A second scan of the scanner's own text gives the same tokens again.
  if (got.error.empty()) {
    const Outcome again = RunScanner(scanner, c, scanner.Text());
    if (!SameTokens(again.tokens, got.tokens)) std::abort();
  }
  return 0;
}
