// Whether the program's standard output is a terminal (a console window), where a long task
// shows its progress in one line rewritten in place rather than in plain lines for a log.
#pragma once

namespace norvale {

bool StandardOutputIsTerminal();

}  // namespace norvale
