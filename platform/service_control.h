// Service control manager family, the managing side: the service database,
// its lock, creation, configuration, start, control, status, deletion and
// enumeration of services, with the contracts of their Win32 namesakes.
// Product code calls them through ServiceControl(); a test may install its
// own backend with SetServiceControl to inject a failure.
//
// On POSIX the database is the registry store: each service is the key
// SYSTEM\CurrentControlSet\Services\<name> of HKEY_LOCAL_MACHINE with the
// values Type, Start, ErrorControl, ImagePath, DisplayName, ObjectName,
// Group, DependOnService, Description, FailureActions, ... as Windows keeps
// them. A started service runs under a small supervising process that
// applies its failure actions when it dies without reporting stopped.
#pragma once

#include "platform/service_manager.h"
#include "platform/types.h"

namespace platform {

constexpr DWORD ERROR_INVALID_LEVEL = 124;
constexpr DWORD ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
constexpr DWORD ERROR_SERVICE_DISABLED = 1058;
constexpr DWORD ERROR_DATABASE_DOES_NOT_EXIST = 1065;
constexpr DWORD ERROR_INVALID_SERVICE_LOCK = 1071;

// Access rights of the manager.
constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
constexpr DWORD SC_MANAGER_LOCK = 0x0008;
constexpr DWORD SC_MANAGER_QUERY_LOCK_STATUS = 0x0010;
constexpr DWORD SC_MANAGER_MODIFY_BOOT_CONFIG = 0x0020;
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0x000F003F;

// Access rights of a service.
constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
constexpr DWORD SERVICE_ENUMERATE_DEPENDENTS = 0x0008;
constexpr DWORD SERVICE_START = 0x0010;
constexpr DWORD SERVICE_STOP = 0x0020;
constexpr DWORD SERVICE_PAUSE_CONTINUE = 0x0040;
constexpr DWORD SERVICE_INTERROGATE = 0x0080;
constexpr DWORD SERVICE_USER_DEFINED_CONTROL = 0x0100;
constexpr DWORD SERVICE_DELETE = 0x00010000;  // DELETE
constexpr DWORD SERVICE_ALL_ACCESS = 0x000F01FF;

// Start types and error controls.
constexpr DWORD SERVICE_BOOT_START = 0;
constexpr DWORD SERVICE_SYSTEM_START = 1;
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_DISABLED = 4;
constexpr DWORD SERVICE_ERROR_IGNORE = 0;
constexpr DWORD SERVICE_ERROR_CRITICAL = 3;

constexpr DWORD SERVICE_WIN32 = 0x00000030;
constexpr DWORD SERVICE_ACTIVE = 1;
constexpr DWORD SERVICE_INACTIVE = 2;
constexpr DWORD SERVICE_STATE_ALL = 3;

// ChangeServiceConfig2W levels.
constexpr DWORD SERVICE_CONFIG_DESCRIPTION = 1;
constexpr DWORD SERVICE_CONFIG_FAILURE_ACTIONS = 2;
constexpr DWORD SERVICE_CONFIG_DELAYED_AUTO_START_INFO = 3;
constexpr DWORD SERVICE_CONFIG_SERVICE_SID_INFO = 5;
constexpr DWORD SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO = 6;
constexpr DWORD SERVICE_CONFIG_PRESHUTDOWN_INFO = 7;
constexpr DWORD SERVICE_CONFIG_LAUNCH_PROTECTED = 12;

constexpr DWORD SERVICE_SID_TYPE_NONE = 0;
constexpr DWORD SERVICE_SID_TYPE_UNRESTRICTED = 1;
constexpr DWORD SERVICE_SID_TYPE_RESTRICTED = 3;

// Failure action types.
enum SC_ACTION_TYPE : DWORD {
  SC_ACTION_NONE = 0,
  SC_ACTION_RESTART = 1,
  SC_ACTION_REBOOT = 2,
  SC_ACTION_RUN_COMMAND = 3,
  SC_ACTION_OWN_RESTART = 4,
};

struct SC_ACTION {
  SC_ACTION_TYPE Type;
  DWORD Delay;  // milliseconds
};

struct SERVICE_FAILURE_ACTIONSW {
  DWORD dwResetPeriod;  // seconds; INFINITE never resets the failure count
  LPWSTR lpRebootMsg;
  LPWSTR lpCommand;
  DWORD cActions;
  SC_ACTION* lpsaActions;
};

struct SERVICE_DESCRIPTIONW {
  LPWSTR lpDescription;
};
struct SERVICE_DELAYED_AUTO_START_INFO {
  BOOL fDelayedAutostart;
};
struct SERVICE_SID_INFO {
  DWORD dwServiceSidType;
};
struct SERVICE_REQUIRED_PRIVILEGES_INFOW {
  LPWSTR pmszRequiredPrivileges;  // double-NUL list
};
struct SERVICE_PRESHUTDOWN_INFO {
  DWORD dwPreshutdownTimeout;
};
struct SERVICE_LAUNCH_PROTECTED_INFO {
  DWORD dwLaunchProtected;
};

struct ENUM_SERVICE_STATUSW {
  LPWSTR lpServiceName;
  LPWSTR lpDisplayName;
  SERVICE_STATUS ServiceStatus;
};

struct QUERY_SERVICE_CONFIGW {
  DWORD dwServiceType;
  DWORD dwStartType;
  DWORD dwErrorControl;
  LPWSTR lpBinaryPathName;
  LPWSTR lpLoadOrderGroup;
  DWORD dwTagId;
  LPWSTR lpDependencies;  // double-NUL list
  LPWSTR lpServiceStartName;
  LPWSTR lpDisplayName;
};

struct SC_LOCK__;
using SC_LOCK = SC_LOCK__*;

// Key of the service database under HKEY_LOCAL_MACHINE.
constexpr const wchar_t* SERVICES_KEY = L"SYSTEM\\CurrentControlSet\\Services";

// How long StartServiceW waits for the service to connect.
constexpr DWORD SERVICE_START_TIMEOUT_MS = 30000;

class IServiceControl {
 public:
  virtual ~IServiceControl() = default;

  // machine null or empty (this one), database null or "ServicesActive".
  // Null with 1065 for another database, 50 for another machine,
  // 5 when access asks to change the database (create, lock, all) and the
  // store is not writable for this user.
  virtual SC_HANDLE OpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD access) = 0;

  // An advisory lock of the database, held until UnlockServiceDatabase or
  // the end of the process. Null with 1055 when another holder has it, 5
  // without SC_MANAGER_LOCK, 6 for a bad handle.
  virtual SC_LOCK LockServiceDatabase(SC_HANDLE manager) = 0;
  // FALSE with 1071 for an unknown lock.
  virtual BOOL UnlockServiceDatabase(SC_LOCK lock) = 0;

  // Creates the service's key with its configuration. Null with 1073 when
  // the name is taken (1072 when that service is marked for deletion), 123
  // for a name that is empty, longer than 256 or holds '/', '\\' or a
  // control character, 87 without a command line, 5 without
  // SC_MANAGER_CREATE_SERVICE. The password is not stored.
  virtual SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName, DWORD access,
                                   DWORD serviceType, DWORD startType, DWORD errorControl, LPCWSTR binaryPathName,
                                   LPCWSTR loadOrderGroup, DWORD* tagId, LPCWSTR dependencies,
                                   LPCWSTR serviceStartName, LPCWSTR password) = 0;

  // Null with 1060 when no such service is installed (names ignore letter
  // case), 123 for a bad name.
  virtual SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD access) = 0;

  // One level of the extended configuration; FALSE with 124 for a level
  // not listed above, 87 for a bad record, 5 without SERVICE_CHANGE_CONFIG.
  virtual BOOL ChangeServiceConfig2W(SC_HANDLE service, DWORD infoLevel, void* info) = 0;

  // The service's status: from its control endpoint while it runs, start
  // pending while it is being started, stopped otherwise.
  virtual BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) = 0;

  // Spawns ImagePath (Windows command-line rules, no shell) detached and
  // under its supervisor, marked as started by the manager; returns once
  // the service has connected. FALSE with 1056 when it runs, 1058 when
  // disabled, 1072 when marked for deletion, 1053 when it has not connected
  // after SERVICE_START_TIMEOUT_MS, or the error of starting the program.
  virtual BOOL StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR* argv) = 0;

  // Delivers a control to the running service's handler. FALSE with 1062
  // when it is not active, 1052 when it does not accept the control, 1061
  // when it is in a pending state; status gets the status after it.
  virtual BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) = 0;

  // Deletes the service now when it is stopped, otherwise marks it and it
  // is removed when it stops. FALSE with 1072 when already marked.
  virtual BOOL DeleteService(SC_HANDLE service) = 0;

  // Services whose Type matches serviceType and whose state matches
  // serviceState, as ENUM_SERVICE_STATUSW records followed by their
  // strings in buffer. FALSE with 234 and *bytesNeeded when the buffer is
  // too small (records that fit are returned, *resumeHandle says where to
  // go on).
  virtual BOOL EnumServicesStatusW(SC_HANDLE manager, DWORD serviceType, DWORD serviceState,
                                   ENUM_SERVICE_STATUSW* services, DWORD bufferSize, DWORD* bytesNeeded,
                                   DWORD* servicesReturned, DWORD* resumeHandle) = 0;

  // The configuration with its strings packed after the record in config.
  // FALSE with 122 and *bytesNeeded when bufferSize is too small.
  virtual BOOL QueryServiceConfigW(SC_HANDLE service, QUERY_SERVICE_CONFIGW* config, DWORD bufferSize,
                                   DWORD* bytesNeeded) = 0;

  // FALSE with 6 for an unknown handle.
  virtual BOOL CloseServiceHandle(SC_HANDLE handle) = 0;
};

IServiceControl& ServiceControl();
void SetServiceControl(IServiceControl* backend);

// Full path of the running executable as GetModuleFileNameW gives it (size
// in WCHARs, NUL included); built on the kernel family's GetModuleFileNameA.
DWORD GetModuleFileNameW(LPWSTR buffer, DWORD size);

}  // namespace platform
