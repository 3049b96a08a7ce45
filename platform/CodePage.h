// Conversion between the program's single-byte code page (ISO-8859-1) and UTF-8, used only at
// the edges where text leaves or enters the program (database engines, the screen).
#pragma once

#include <string>
#include <string_view>

namespace norvale {

std::string Latin1ToUtf8(std::string_view Latin1);

// Characters outside Latin-1 become '?'; a byte that is not part of valid UTF-8 is taken as
// the Latin-1 character of the same value, so no input is lost or rejected.
std::string Utf8ToLatin1(std::string_view Utf8);

// A message as UTF-8 for the screen. A message may join the program's own Latin-1 texts (and the
// database's) with paths, which are UTF-8: each well-formed UTF-8 sequence of two to four bytes
// is kept as it stands, and every other byte is read as Latin-1. A Latin-1 text rarely holds
// such a sequence (an "Ã" followed by one of the signs 0x80-0xBF), a path always does.
std::string MessageToUtf8(std::string_view Message);

}  // namespace norvale
