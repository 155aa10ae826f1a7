/*
 * ServiceControl() gives the backend set with SetServiceControl, otherwise DefaultServiceControl()
 * supplied by the platform backend.
 */
#include "platform/service_control.h"

#include "platform/backend_slot.h"

namespace platform {

IServiceControl& DefaultServiceControl();  // provided by the backend

namespace {
BackendSlot<IServiceControl> s_serviceControl;
}

IServiceControl& ServiceControl() { return s_serviceControl.Get(DefaultServiceControl()); }

void SetServiceControl(IServiceControl* backend) { s_serviceControl.Set(backend); }

}  // namespace platform
