// Whether the program's standard output is a terminal (a console window), where a long task
// shows its progress in one line rewritten in place rather than in plain lines for a log; and
// the console's text encoding.
#pragma once

namespace norvale {

bool StandardOutputIsTerminal();

// Makes a console show the program's output as UTF-8 (Windows: its output code page; POSIX
// terminals take UTF-8 already). What the program prints goes through MessageToUtf8 first.
void UseUtf8Output();

}  // namespace norvale
