// CNTService: control of the installed service, its removal, and the
// instances of this executable that are installed.
#include <algorithm>
#include <cwctype>
#include <iterator>
#include <string>

#include "platform/last_error.h"
#include "platform/service_control.h"
#include "service/event_ids.h"
#include "service/nt_service.h"
#include "service/scm_handles.h"

using namespace platform;

namespace {

// Length, in wide characters, of the buffer that receives this executable's path.
constexpr DWORD kMaxPath = 260;
// Poll interval used while Uninstall waits for the service to stop.
constexpr DWORD kUninstallPollMs = 250;

// What each action waits for, the access it needs besides
// SERVICE_QUERY_STATUS, and how a refused request is reported.
struct ActionRoute {
  // The state this action waits for; when the service is already in it, no request is sent.
  DWORD wantedState;
  DWORD access;
  DWORD control;  // 0: StartServiceW
  UINT messageId;
  DWORD eventId;
};

// Row i serves action value i: start, pause, continue, stop. An action past the last row leaves
// route null.
constexpr ActionRoute kActionRoutes[] = {
    {SERVICE_RUNNING, SERVICE_START, 0, IDS_CONTROL_START_SERVICE, MSG_START_SERVICE_FAILED},
    {SERVICE_PAUSED, SERVICE_PAUSE_CONTINUE, SERVICE_CONTROL_PAUSE, IDS_CONTROL_PAUSE, MSG_PAUSE_SERVICE_FAILED},
    {SERVICE_RUNNING, SERVICE_PAUSE_CONTINUE, SERVICE_CONTROL_CONTINUE, IDS_CONTROL_CONTINUE,
     MSG_CONTINUE_SERVICE_FAILED},
    {SERVICE_STOPPED, SERVICE_STOP, SERVICE_CONTROL_STOP, IDS_CONTROL_STOP, MSG_STOP_SERVICE_FAILED},
};

bool SendRequest(const CInstalledService& service, const ActionRoute& route) {
  // Starting uses StartServiceW with no arguments. The other actions use ControlService, whose
  // returned status is discarded.
  if (route.control == 0) return ServiceControl().StartServiceW(service.Handle(), 0, nullptr) != 0;
  SERVICE_STATUS status{};
  return ServiceControl().ControlService(service.Handle(), route.control, &status) != 0;
}

// Uses towupper, so the comparisons ignore case under the current C locale.
std::wstring Upper(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towupper(c); });
  return text;
}

// The configured command line of one enumerated service, or false.
bool CommandLineOf(SC_HANDLE manager, const wchar_t* name, std::wstring& commandLine) {
  // Opens the service with query-config access only.
  CInstalledService service(ServiceControl().OpenServiceW(manager, name, SERVICE_QUERY_CONFIG));
  if (service.Handle() == nullptr) return false;
  DWORD needed = 0;
  // This first call passes no buffer and only learns the size. It must fail with
  // ERROR_INSUFFICIENT_BUFFER and report at least one record's size, or the service is skipped.
  ServiceControl().QueryServiceConfigW(service.Handle(), nullptr, 0, &needed);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed < sizeof(QUERY_SERVICE_CONFIGW)) return false;
  // The size is counted in whole records plus one, which rounds the byte count up and keeps the
  // buffer aligned for the record type. For example, with a 40-byte record, needed 100 gives 3
  // records, or 120 bytes.
  std::vector<QUERY_SERVICE_CONFIGW> buffer(needed / sizeof(QUERY_SERVICE_CONFIGW) + 1);
  if (!ServiceControl().QueryServiceConfigW(service.Handle(), buffer.data(),
                                            static_cast<DWORD>(buffer.size() * sizeof(QUERY_SERVICE_CONFIGW)),
                                            &needed)) {
    return false;
  }
  // A null binary path is stored as empty text, which cannot contain the executable path.
  commandLine = buffer[0].lpBinaryPathName != nullptr ? buffer[0].lpBinaryPathName : L"";
  return true;
}

}  // namespace

// Opens the manager, then opens this service with the route's access plus status query, and reads
// its state. It sends the route's request unless the service is already in the wanted state, then
// waits for that state within timeout, polling at pollInterval. Each failure returns
// ReportFailure's result with an event id. The text it fills is local, so the caller sees only
// errorCode.
bool CNTService::ControlInstalledService(ControlAction action, DWORD& errorCode, DWORD timeout, DWORD pollInterval) {
  errorCode = 0;
  std::wstring text;
  // An out-of-range action still opens the service with status access and queries its state, then
  // returns false at the null check. In that case errorCode stays 0 unless those earlier steps
  // fail.
  const ActionRoute* route = action < std::size(kActionRoutes) ? &kActionRoutes[action] : nullptr;
  CServiceDatabase database;
  if (!database.Open(SC_MANAGER_CONNECT)) {
    return ReportFailure(IDS_CONTROL_OPEN_SCM, GetLastError(), errorCode, text, MSG_OPEN_SCM_FAILED);
  }
  const DWORD access = (route != nullptr ? route->access : 0) | SERVICE_QUERY_STATUS;
  CInstalledService service(ServiceControl().OpenServiceW(database.Handle(), m_serviceName.c_str(), access));
  if (service.Handle() == nullptr) {
    return ReportFailure(IDS_CONTROL_OPEN_SERVICE, GetLastError(), errorCode, text, MSG_OPEN_SERVICE_FAILED);
  }
  DWORD state = 0;
  if (!service.QueryState(state)) {
    return ReportFailure(IDS_CONTROL_QUERY_STATUS, GetLastError(), errorCode, text, MSG_QUERY_STATUS_FAILED);
  }
  if (route == nullptr) return false;
  // When the service is already in the wanted state, no request is sent, and the wait below still
  // checks that state.
  if (state != route->wantedState && !SendRequest(service, *route)) {
    return ReportFailure(route->messageId, GetLastError(), errorCode, text, route->eventId);
  }
  if (!service.WaitForState(timeout, route->wantedState, pollInterval)) {
    // The wanted state appears in the report as its number, for example 4 for SERVICE_RUNNING.
    const std::wstring wanted = std::to_wstring(route->wantedState);
    return ReportFailure(IDS_CONTROL_WAIT_STATE, GetLastError(), errorCode, text, MSG_WAIT_STATE_FAILED,
                         wanted.c_str());
  }
  return true;
}

// Stops the service if it is not stopped and waits up to timeout for SERVICE_STOPPED. It then
// deletes the service and, when event logging is in use, removes the event source. The first
// failure that returns ends the call, with errorText and errorCode filled.
bool CNTService::Uninstall(std::wstring& errorText, DWORD& errorCode, DWORD timeout) {
  errorCode = 0;
  CServiceDatabase database;
  if (!database.Open(SC_MANAGER_CONNECT)) {
    return ReportFailure(IDS_UNINSTALL_OPEN_SCM, GetLastError(), errorCode, errorText, MSG_OPEN_SCM_FAILED);
  }
  CInstalledService service(ServiceControl().OpenServiceW(database.Handle(), m_serviceName.c_str(),
                                                          SERVICE_DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS));
  if (service.Handle() == nullptr) {
    return ReportFailure(IDS_UNINSTALL_OPEN_SERVICE, GetLastError(), errorCode, errorText, MSG_OPEN_SERVICE_FAILED);
  }
  DWORD state = 0;
  // If the state query fails, the stop is skipped and the code goes straight to deletion.
  if (service.QueryState(state) && state != SERVICE_STOPPED) {
    // A refused stop request is noted and the wait decides.
    if (!service.RequestStop()) ReportFailure(IDS_UNINSTALL_STOP_REQUEST, GetLastError(), errorCode, errorText);
    if (!service.WaitForState(timeout, SERVICE_STOPPED, kUninstallPollMs)) {
      return ReportFailure(IDS_UNINSTALL_NOT_STOPPED, GetLastError(), errorCode, errorText);
    }
  }
  if (!ServiceControl().DeleteService(service.Handle())) {
    return ReportFailure(IDS_UNINSTALL_DELETE_SERVICE, GetLastError(), errorCode, errorText,
                         MSG_DELETE_SERVICE_FAILED);
  }
  // The event source is removed only after the service is deleted. A failure here therefore leaves
  // the service gone but its source still registered.
  if (m_useEventLog && !CEventLogWriter::UninstallSource(m_eventLog.m_logName, m_eventLog.m_sourceName)) {
    return ReportFailure(IDS_UNINSTALL_EVENT_SOURCE, GetLastError(), errorCode, errorText);
  }
  return true;
}

// Lists installed Win32 services, in any state, whose configured command line contains this
// executable's path, ignoring case. errorCode is 0 on success.
bool CNTService::EnumerateInstances(std::vector<std::wstring>& serviceNames, DWORD& errorCode) {
  serviceNames.clear();
  errorCode = 0;
  CServiceDatabase database;
  wchar_t path[kMaxPath] = {};
  // Either failure leaves serviceNames empty, with errorCode taken from the last error.
  if (!database.Open(SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE) || GetModuleFileNameW(path, kMaxPath) == 0) {
    errorCode = GetLastError();
    return false;
  }
  const std::wstring executable = Upper(path);
  DWORD needed = 0;
  DWORD count = 0;
  // This call is only a size probe. Its result is ignored and needed is used as returned.
  ServiceControl().EnumServicesStatusW(database.Handle(), SERVICE_WIN32, SERVICE_STATE_ALL, nullptr, 0, &needed, &count,
                                       nullptr);
  // The extra record keeps the buffer non-empty when needed is 0, and rounds a partial record up.
  std::vector<ENUM_SERVICE_STATUSW> buffer(needed / sizeof(ENUM_SERVICE_STATUSW) + 1);
  if (!ServiceControl().EnumServicesStatusW(database.Handle(), SERVICE_WIN32, SERVICE_STATE_ALL, buffer.data(),
                                            static_cast<DWORD>(buffer.size() * sizeof(ENUM_SERVICE_STATUSW)),
                                            &needed, &count, nullptr)) {
    // A false result always carries its reason.
    errorCode = GetLastError();
    return false;
  }
  // count comes from the second call, so only records that call filled are read.
  for (DWORD i = 0; i < count; ++i) {
    std::wstring commandLine;
    if (CommandLineOf(database.Handle(), buffer[i].lpServiceName, commandLine) &&
        Upper(commandLine).find(executable) != std::wstring::npos) {
      serviceNames.emplace_back(buffer[i].lpServiceName);
    }
  }
  return true;
}
