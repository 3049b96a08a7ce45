// Ctrl+C (Windows): a console control handler that notes the first Ctrl+C or Ctrl+Break and
// leaves the next one to the system, which ends the program.
#include <windows.h>

#include <atomic>

#include "platform/Interrupt.h"

namespace norvale {
namespace {

// Set from the thread the system starts for the handler.
std::atomic<bool> gInterrupted{false};

BOOL WINAPI OnControl(DWORD Event) {
  if (Event != CTRL_C_EVENT && Event != CTRL_BREAK_EVENT) return FALSE;
  return gInterrupted.exchange(true) ? FALSE : TRUE;
}

}  // namespace

void CatchInterrupt() { ::SetConsoleCtrlHandler(OnControl, TRUE); }

bool InterruptRequested() { return gInterrupted.load(); }

}  // namespace norvale
