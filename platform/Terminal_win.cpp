// Terminal detection and the console's output code page (Windows).
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "platform/Terminal.h"

namespace norvale {

bool StandardOutputIsTerminal() { return ::_isatty(::_fileno(stdout)) != 0; }

void UseUtf8Output() { ::SetConsoleOutputCP(CP_UTF8); }

}  // namespace norvale
