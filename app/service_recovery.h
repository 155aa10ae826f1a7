// The service's recovery actions: restarted one minute after its first
// failure of a day, at once after any further one.
#pragma once

#include "platform/service_control.h"

constexpr platform::DWORD FAILURE_RESET_PERIOD_S = 86400;
constexpr platform::DWORD FIRST_RESTART_DELAY_MS = 60000;

// Gives serviceName the failure actions above. Opening the manager needs full
// access; without it, or without the service, nothing is changed and nothing
// is reported: the service runs on with the actions it had.
void SetRecoveryActions(const wchar_t* serviceName);
