/*
 * Resources() gives the backend set with SetResources, falling back to DefaultResources().
 */
#include "platform/resources.h"

#include "platform/backend_slot.h"

namespace platform {

namespace {
BackendSlot<IResources> s_resources;
}

IResources& Resources() { return s_resources.Get(DefaultResources()); }

void SetResources(IResources* backend) { s_resources.Set(backend); }

}  // namespace platform
