// Ctrl+C (POSIX): a SIGINT handler that notes the signal and gives the next one back its
// default action.
#include <signal.h>

#include <atomic>

#include "platform/Interrupt.h"

namespace norvale {
namespace {

// Written by the signal handler: a lock-free atomic, which a handler may touch.
std::atomic<bool> gInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnInterrupt(int) { gInterrupted.store(true); }

}  // namespace

void CatchInterrupt() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESETHAND;  // the second Ctrl+C ends the program
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
}

bool InterruptRequested() { return gInterrupted.load(); }

}  // namespace norvale
