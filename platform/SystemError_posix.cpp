// System errors from errno (POSIX).
#include <cerrno>

#include "platform/SystemError.h"

namespace norvale {

int LastSystemError() { return errno; }

std::system_error SystemError(int Code, const std::string& Context) {
  // These codes are errno values, so the generic category supplies their message text.
  return std::system_error(Code, std::generic_category(), Context);
}

void ThrowLastSystemError(const std::string& Context) {
  throw SystemError(LastSystemError(), Context);
}

}  // namespace norvale
