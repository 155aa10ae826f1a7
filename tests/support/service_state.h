// The state the service manager reports for an installed service.
#pragma once

#include "platform/types.h"

namespace testsupport {

// dwCurrentState of the service's status, or 0 when it is not installed.
platform::DWORD ServiceStateOf(const wchar_t* name);

}  // namespace testsupport
