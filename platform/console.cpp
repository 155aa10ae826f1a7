/*
 * Routes Console() through a BackendSlot given DefaultConsole(), and lets SetConsole install
 * another backend.
 */
#include "platform/console.h"

#include "platform/backend_slot.h"

namespace platform {

namespace {
BackendSlot<IConsole> s_console;
}

IConsole& Console() { return s_console.Get(DefaultConsole()); }

void SetConsole(IConsole* backend) { s_console.Set(backend); }

}  // namespace platform
