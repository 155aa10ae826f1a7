#include "platform/com.h"

#include "platform/backend_slot.h"

namespace platform {

ICom& DefaultCom();  // provided by the backend

namespace {
BackendSlot<ICom> s_com;
}

ICom& Com() { return s_com.Get(DefaultCom()); }

void SetCom(ICom* backend) { s_com.Set(backend); }

}  // namespace platform
