/*
 * Registry() gives the backend set with SetRegistry, otherwise DefaultRegistry() from the platform
 * backend.
 */
#include "platform/registry.h"

#include "platform/backend_slot.h"

namespace platform {

IRegistry& DefaultRegistry();  // provided by the backend

namespace {
BackendSlot<IRegistry> s_registry;
}

IRegistry& Registry() { return s_registry.Get(DefaultRegistry()); }

void SetRegistry(IRegistry* backend) { s_registry.Set(backend); }

}  // namespace platform
