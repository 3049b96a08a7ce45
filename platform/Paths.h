// Where the program lives: its log folder and its embedded database sit beside it.
#pragma once

#include <string>

#include "platform/FileSystem.h"

namespace norvale {

// What the platform's executable file names end with.
#ifdef _WIN32
inline constexpr char kExecutableSuffix[] = ".exe";
#else
inline constexpr char kExecutableSuffix[] = "";
#endif

// The full path of the running executable (tests start it again as a child process).
std::string ExecutablePath();

// The directory of the running executable, ending with the path separator.
std::string ExecutableDirectory();

}  // namespace norvale
