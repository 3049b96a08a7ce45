// Paths between the program and Windows: a path is UTF-8 inside the program and UTF-16 for the
// system's wide-character calls (CreateFileW and the rest of the ...W family). Every Windows
// source that hands a path to the system, or takes one from it, converts here and nowhere else.
#pragma once

#include <string>
#include <string_view>

namespace norvale {

// The UTF-16 form of Path. Bytes that are not valid UTF-8 are read in the system's ANSI code
// page instead (a path written into a settings file by an editor that saved it that way).
std::wstring WidePath(std::string_view Path);

// The UTF-8 form of a path the system gave.
std::string NarrowPath(std::wstring_view Path);

}  // namespace norvale
