// Event ids of the service's event source (Windows message-id layout: the
// top two bits are the severity, 01 informational, 11 error).
#pragma once

#include "platform/types.h"

constexpr platform::DWORD MSG_SERVICE_STARTED = 0x40000001;
constexpr platform::DWORD MSG_SERVICE_INSTALLED = 0x40000002;
constexpr platform::DWORD MSG_SERVICE_STOPPED = 0x40000003;
constexpr platform::DWORD MSG_SERVICE_PAUSED = 0x40000004;
constexpr platform::DWORD MSG_SERVICE_CONTINUED = 0x40000005;
constexpr platform::DWORD MSG_OPEN_SCM_FAILED = 0xC0000006;
constexpr platform::DWORD MSG_OPEN_SERVICE_FAILED = 0xC0000007;
constexpr platform::DWORD MSG_DELETE_SERVICE_FAILED = 0xC0000008;
constexpr platform::DWORD MSG_SERVICE_SHUTDOWN = 0x40000009;
constexpr platform::DWORD MSG_START_SERVICE_FAILED = 0xC000000A;
constexpr platform::DWORD MSG_STOP_SERVICE_FAILED = 0xC000000B;
constexpr platform::DWORD MSG_CONTINUE_SERVICE_FAILED = 0xC000000C;
constexpr platform::DWORD MSG_PAUSE_SERVICE_FAILED = 0xC000000D;
constexpr platform::DWORD MSG_WAIT_STATE_FAILED = 0xC000000E;
constexpr platform::DWORD MSG_QUERY_STATUS_FAILED = 0xC000000F;
// The address monitor ended at start: %1 the display name, %2 the reason.
constexpr platform::DWORD MSG_MONITOR_SETTINGS_UNUSABLE = 0xC0000010;

// Makes the texts of these ids known to the event log (the message file's
// message table, compiled in).
void InstallEventMessageTable();
