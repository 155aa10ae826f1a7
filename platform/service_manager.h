// Service control manager family, the running service's side: the
// dispatcher connection, the control handler and status reports, with the
// contracts of their Win32 namesakes. Product code calls them through
// ServiceRuntime(); a test may install its own backend with
// SetServiceRuntime.
//
// On POSIX a process counts as started by the manager when its environment
// carries SCM_ENDPOINT_VARIABLE (the control endpoint path) and
// SCM_TOKEN_VARIABLE (the secret a caller must present); see
// platform/posix/control_protocol.h for the endpoint and its protocol.
#pragma once

#include "platform/types.h"

namespace platform {

constexpr DWORD ERROR_SERVICE_NOT_IN_EXE = 1083;

constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x00000010;
constexpr DWORD SERVICE_WIN32_SHARE_PROCESS = 0x00000020;

// States.
constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
constexpr DWORD SERVICE_PAUSE_PENDING = 6;
constexpr DWORD SERVICE_PAUSED = 7;

// Controls.
constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;
constexpr DWORD SERVICE_CONTROL_PARAMCHANGE = 6;
constexpr DWORD SERVICE_CONTROL_NETBINDADD = 7;
constexpr DWORD SERVICE_CONTROL_NETBINDREMOVE = 8;
constexpr DWORD SERVICE_CONTROL_NETBINDENABLE = 9;
constexpr DWORD SERVICE_CONTROL_NETBINDDISABLE = 10;
constexpr DWORD SERVICE_CONTROL_DEVICEEVENT = 11;
constexpr DWORD SERVICE_CONTROL_HARDWAREPROFILECHANGE = 12;
constexpr DWORD SERVICE_CONTROL_POWEREVENT = 13;
constexpr DWORD SERVICE_CONTROL_SESSIONCHANGE = 14;
constexpr DWORD SERVICE_CONTROL_PRESHUTDOWN = 15;
constexpr DWORD SERVICE_CONTROL_TIMECHANGE = 16;
constexpr DWORD SERVICE_CONTROL_TRIGGEREVENT = 32;
constexpr DWORD SERVICE_CONTROL_LOWRESOURCES = 96;
constexpr DWORD SERVICE_CONTROL_SYSTEMLOWRESOURCES = 97;

// Controls accepted.
constexpr DWORD SERVICE_ACCEPT_STOP = 0x00000001;
constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 0x00000002;
constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 0x00000004;
constexpr DWORD SERVICE_ACCEPT_PARAMCHANGE = 0x00000008;
constexpr DWORD SERVICE_ACCEPT_NETBINDCHANGE = 0x00000010;
constexpr DWORD SERVICE_ACCEPT_HARDWAREPROFILECHANGE = 0x00000020;
constexpr DWORD SERVICE_ACCEPT_POWEREVENT = 0x00000040;
constexpr DWORD SERVICE_ACCEPT_SESSIONCHANGE = 0x00000080;
constexpr DWORD SERVICE_ACCEPT_PRESHUTDOWN = 0x00000100;
constexpr DWORD SERVICE_ACCEPT_TIMECHANGE = 0x00000200;
constexpr DWORD SERVICE_ACCEPT_TRIGGEREVENT = 0x00000400;
constexpr DWORD SERVICE_ACCEPT_LOWRESOURCES = 0x00002000;
constexpr DWORD SERVICE_ACCEPT_SYSTEMLOWRESOURCES = 0x00004000;

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};

// A handle of the manager or of one service, opened by the manager's side.
struct SC_HANDLE__;
using SC_HANDLE = SC_HANDLE__*;

struct SERVICE_STATUS_HANDLE__;
using SERVICE_STATUS_HANDLE = SERVICE_STATUS_HANDLE__*;
using LPSERVICE_MAIN_FUNCTIONW = void (*)(DWORD argc, LPWSTR* argv);
using LPHANDLER_FUNCTION_EX = DWORD (*)(DWORD control, DWORD eventType, void* eventData, void* context);

struct SERVICE_TABLE_ENTRYW {
  LPWSTR lpServiceName;
  LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
};

// Environment of a process started by the manager.
constexpr const char* SCM_ENDPOINT_VARIABLE = "QUORVANE_SCM_ENDPOINT";
constexpr const char* SCM_TOKEN_VARIABLE = "QUORVANE_SCM_TOKEN";

class IServiceRuntime {
 public:
  virtual ~IServiceRuntime() = default;

  // Serves the control endpoint and runs the first service of table on a
  // thread of its own (argument 0 is its name); control requests are
  // delivered to its handler on the calling thread. Returns TRUE once the
  // service procedure has returned. FALSE with 1063 when the process was
  // not started by the manager, 1056 when a dispatcher already runs, 87 for
  // an empty table, or the error of making the endpoint.
  virtual BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table) = 0;

  // The status handle of the service name (letter case ignored) of the
  // running dispatcher; null with 1083 for another name or no dispatcher,
  // 87 for a null handler.
  virtual SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR serviceName, LPHANDLER_FUNCTION_EX handler,
                                                              void* context) = 0;

  // Publishes status on the endpoint. FALSE with 6 for a handle not of the
  // running dispatcher, 13 for a state outside 1 to 7.
  virtual BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status) = 0;
};

IServiceRuntime& ServiceRuntime();
void SetServiceRuntime(IServiceRuntime* backend);

}  // namespace platform
