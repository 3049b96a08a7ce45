// Ctrl+C at a console: a long task asks whether the user wants it to stop, ends its work at a
// point where nothing is half done and says where it stopped. A second Ctrl+C ends the program
// at once, as usual.
#pragma once

namespace norvale {

// From now on the first Ctrl+C (SIGINT; on Windows CTRL_C_EVENT or CTRL_BREAK_EVENT) is only
// noted; the next one has its usual effect. Call once, from the program's main thread.
void CatchInterrupt();

// True once Ctrl+C was pressed after CatchInterrupt. Thread-safe.
bool InterruptRequested();

}  // namespace norvale
