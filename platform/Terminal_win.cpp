// Terminal detection (Windows).
#include <io.h>

#include <cstdio>

#include "platform/Terminal.h"

namespace norvale {

bool StandardOutputIsTerminal() { return ::_isatty(::_fileno(stdout)) != 0; }

}  // namespace norvale
