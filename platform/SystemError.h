// Operating-system failures as exceptions: one place that turns the system's error code (errno
// on POSIX, GetLastError on Windows) into std::system_error, whose text is the caller's context
// followed by the system's reason ("... log file /x/y.log: Permission denied").
#pragma once

#include <string>
#include <system_error>

namespace norvale {

// The calling thread's last system error code.
int LastSystemError();

// The error of Code (a code of the calling platform's kind) with Context in front.
std::system_error SystemError(int Code, const std::string& Context);

// Raises SystemError(LastSystemError(), Context).
[[noreturn]] void ThrowLastSystemError(const std::string& Context);

}  // namespace norvale
