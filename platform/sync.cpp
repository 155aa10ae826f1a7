/*
 * Holds the installed ISync in a BackendSlot, and Sync() asks the slot's Get for it, given
 * DefaultSync().
 */
#include "platform/sync.h"

#include "platform/backend_slot.h"

namespace platform {

namespace {
BackendSlot<ISync> s_sync;
}

ISync& Sync() { return s_sync.Get(DefaultSync()); }

void SetSync(ISync* backend) { s_sync.Set(backend); }

}  // namespace platform
