// The states of the scanner's state machine, shared by the scanner and by the fuzz target's
// one-character-at-a-time model of it. The numbers index the machine's tables (the kind each
// final state completes, the handler of each reading state), so each keeps its number.
#pragma once

#include <cstdint>

namespace norvale {

// A reading state has a handler that reads one character; a final state completes a token of
// one kind. The numbers missing here (21-28, 31) are not used.
enum TScanState : uint8_t {
  ssBetween = 0,            // reading: between tokens
  ssIdentifier = 1,         // reading
  ssIdentifierDone = 2,     // final: tkIdentifier
  ssInteger = 3,            // reading
  ssIntegerDone = 4,        // final: tkInteger
  ssFraction = 5,           // reading: the digits after the point
  ssFloatDone = 6,          // final: tkFloat
  ssQuoted = 7,             // reading: a single-quoted string
  ssStringDone = 8,         // final: tkString
  ssDoubleQuoted = 9,       // reading: a double-quoted string
  ssSymbolDone = 10,        // final: tkSymbol
  ssLineComment = 11,       // reading
  ssBlockCommentDone = 12,  // final: tkBlockComment
  ssLeadingZero = 13,       // reading: after a leading 0
  ssHexDigits = 14,         // reading
  ssHexNumberDone = 15,     // final: tkHexNumber
  ssDollar = 16,            // reading: after $
  ssLineCommentDone = 17,   // final: tkLineComment
  ssBlockComment = 18,      // reading
  ssOperatorDone = 19,      // final: tkOperator
  ssOperator = 20,          // reading: the first character of an operator, not yet taken
  ssOtherDone = 29,         // final: tkOther
  ssEnd = 30,               // final: the text has ended (tkEnd)
};

}  // namespace norvale
