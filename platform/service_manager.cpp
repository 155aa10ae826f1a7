/*
 * Holds the service runtime in a BackendSlot. SetServiceRuntime stores a pointer there, and
 * ServiceRuntime() calls the slot's Get with DefaultServiceRuntime() as its argument.
 */
#include "platform/service_manager.h"

#include "platform/backend_slot.h"

namespace platform {

IServiceRuntime& DefaultServiceRuntime();  // provided by the backend

namespace {
BackendSlot<IServiceRuntime> s_serviceRuntime;
}

IServiceRuntime& ServiceRuntime() { return s_serviceRuntime.Get(DefaultServiceRuntime()); }

void SetServiceRuntime(IServiceRuntime* backend) { s_serviceRuntime.Set(backend); }

}  // namespace platform
