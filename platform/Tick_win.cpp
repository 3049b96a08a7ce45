// The tick counter of the system (Windows): milliseconds since start-up in 32 bits, the very
// counter whose wrap-around the callers' 32-bit differences are made for.
#include <windows.h>

#include "platform/Tick.h"

namespace norvale::detail {

uint32_t SystemTickCount() { return ::GetTickCount(); }

}  // namespace norvale::detail
