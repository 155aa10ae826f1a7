// The supervising process of a started service. StartServiceW launches it
// (this same executable, selected by an environment variable before main
// runs); it detaches, takes the service's supervisor lock, spawns the
// service's ImagePath marked as started by the manager, reports to the
// starter whether the service connected, watches its status and, when the
// process ends without having reported stopped, applies the failure
// actions of the service key (restart after the configured delay).
#pragma once

#include <string>
#include <vector>

#include "platform/service_control.h"
#include "platform/types.h"

namespace platform {

// Starts the supervisor for serviceName and waits for its report: 0 once
// the service connected, 1056 when a supervisor already runs it, 1053 when
// it did not connect in time, or the error of spawning the program.
DWORD LaunchSupervisedService(const std::wstring& serviceName);

// The FailureActions value as Windows stores it: reset period, two
// pointer slots, the count and a pointer slot (DWORDs), then Type and Delay
// of each action.
std::vector<BYTE> EncodeFailureActions(const SERVICE_FAILURE_ACTIONSW& actions);
bool DecodeFailureActions(const std::vector<BYTE>& bytes, DWORD& resetPeriod, std::vector<SC_ACTION>& actions);

}  // namespace platform
