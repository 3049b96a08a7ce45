// Conversion between the program's single-byte code page (ISO-8859-1) and UTF-8, used only at
// the edges where text leaves or enters the program (database engines).
#pragma once

#include <string>
#include <string_view>

namespace norvale {

std::string Latin1ToUtf8(std::string_view Latin1);

// Characters outside Latin-1 become '?'; a byte that is not part of valid UTF-8 is taken as
// the Latin-1 character of the same value, so no input is lost or rejected.
std::string Utf8ToLatin1(std::string_view Utf8);

}  // namespace norvale
