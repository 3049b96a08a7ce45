// Terminal detection (POSIX).
#include <unistd.h>

#include "platform/Terminal.h"

namespace norvale {

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

void UseUtf8Output() {}

}  // namespace norvale
