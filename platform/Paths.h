// Where the program lives, and where it keeps its data: aliases.ini, the embedded databases and
// the log folder sit beside the executable, or in the folder that NORVALE_HOME names.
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

// The environment variable that names the data folder of an installed program (one in
// /usr/bin, say, whose own folder is no place for data).
inline constexpr char kHomeVariable[] = "NORVALE_HOME";

// The folder that holds aliases.ini, the embedded databases and logs/: the one NORVALE_HOME
// names, made absolute, when it is set and not empty; else ExecutableDirectory(). Ends with the
// path separator. Raises when NORVALE_HOME names no folder.
std::string DataDirectory();

}  // namespace norvale
