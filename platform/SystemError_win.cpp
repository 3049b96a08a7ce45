// System errors from GetLastError (Windows). The standard library's system category turns a
// Windows error code into the system's own message text (through FormatMessage).
#include <windows.h>

#include "platform/SystemError.h"

namespace norvale {

int LastSystemError() { return static_cast<int>(::GetLastError()); }

std::system_error SystemError(int Code, const std::string& Context) {
  return std::system_error(Code, std::system_category(), Context);
}

void ThrowLastSystemError(const std::string& Context) {
  throw SystemError(LastSystemError(), Context);
}

}  // namespace norvale
