// CNTService: construction, status reports and the control dispatch.
#include "service/nt_service.h"

#include <algorithm>
#include <iterator>

#include "platform/eventlog.h"
#include "platform/last_error.h"
#include "service/event_ids.h"

using namespace platform;

// The object the static service entry points use: set by the constructor, cleared by that object's
// destructor.
CNTService* CNTService::s_instance = nullptr;

namespace {

// Builds a failing HRESULT of the Win32 facility from the low 16 bits: 5 gives 0x80070005, and 0
// stays 0.
constexpr HRESULT HresultFromWin32(DWORD code) {
  return code == 0 ? 0 : static_cast<HRESULT>((code & 0x0000FFFFu) | (7u << 16) | 0x80000000u);
}

// States that carry no check point or wait hint.
bool IsFinalState(DWORD state) {
  return state == SERVICE_STOPPED || state == SERVICE_RUNNING || state == SERVICE_PAUSED;
}

// States in which the status advertises no accepted controls.
bool IsPendingState(DWORD state) {
  return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING || state == SERVICE_CONTINUE_PENDING ||
         state == SERVICE_PAUSE_PENDING;
}

void InitializeLock(CRITICAL_SECTION& lock) {
  // A failure is thrown as CNTServiceInitializationError carrying the HRESULT of the last error.
  if (!Sync().InitializeCriticalSectionAndSpinCount(&lock, 0)) {
    throw CNTServiceInitializationError(HresultFromWin32(GetLastError()));
  }
}

// One row of the control dispatch: the operation, and whether its result
// is what the handler returns (otherwise NO_ERROR).
struct ControlRoute {
  DWORD control;
  DWORD (*invoke)(CNTService& service, DWORD eventType, void* eventData);
  bool returnsResult;
};

// Adapters giving every handler the one signature of ControlRoute::invoke; operations without a
// result give ERROR_SUCCESS.
template <void (CNTService::*Operation)()>
DWORD Call(CNTService& service, DWORD, void*) {
  (service.*Operation)();
  return ERROR_SUCCESS;
}

template <DWORD (CNTService::*Operation)(DWORD, void*)>
DWORD CallWithResult(CNTService& service, DWORD eventType, void* eventData) {
  return (service.*Operation)(eventType, eventData);
}

DWORD CallSessionChange(CNTService& service, DWORD eventType, void* eventData) {
  service.OnSessionChange(eventType, eventData);
  return ERROR_SUCCESS;
}

DWORD CallTimeChange(CNTService& service, DWORD, void* eventData) {
  service.OnTimeChange(eventData);
  return ERROR_SUCCESS;
}

// Searched linearly by control code; a code not listed goes to OnUserDefinedRequest.
constexpr ControlRoute kControlRoutes[] = {
    {SERVICE_CONTROL_STOP, Call<&CNTService::OnStop>, false},
    {SERVICE_CONTROL_PAUSE, Call<&CNTService::OnPause>, false},
    {SERVICE_CONTROL_CONTINUE, Call<&CNTService::OnContinue>, false},
    {SERVICE_CONTROL_INTERROGATE, Call<&CNTService::OnInterrogate>, false},
    {SERVICE_CONTROL_SHUTDOWN, Call<&CNTService::OnShutdown>, false},
    {SERVICE_CONTROL_PARAMCHANGE, Call<&CNTService::OnParamChange>, false},
    {SERVICE_CONTROL_NETBINDADD, Call<&CNTService::OnNetBindAdd>, false},
    {SERVICE_CONTROL_NETBINDREMOVE, Call<&CNTService::OnNetBindRemove>, false},
    {SERVICE_CONTROL_NETBINDENABLE, Call<&CNTService::OnNetBindEnable>, false},
    {SERVICE_CONTROL_NETBINDDISABLE, Call<&CNTService::OnNetBindDisable>, false},
    {SERVICE_CONTROL_DEVICEEVENT, CallWithResult<&CNTService::OnDeviceEvent>, true},
    {SERVICE_CONTROL_HARDWAREPROFILECHANGE, CallWithResult<&CNTService::OnHardwareProfileChange>, true},
    {SERVICE_CONTROL_POWEREVENT, CallWithResult<&CNTService::OnPowerEvent>, true},
    {SERVICE_CONTROL_SESSIONCHANGE, CallSessionChange, false},
    {SERVICE_CONTROL_PRESHUTDOWN, Call<&CNTService::OnPreShutdown>, false},
    {SERVICE_CONTROL_TIMECHANGE, CallTimeChange, false},
    {SERVICE_CONTROL_TRIGGEREVENT, Call<&CNTService::OnTriggerEvent>, false},
    {SERVICE_CONTROL_LOWRESOURCES, Call<&CNTService::OnLowResources>, false},
    {SERVICE_CONTROL_SYSTEMLOWRESOURCES, Call<&CNTService::OnSystemLowResources>, false},
};

}  // namespace

CNTService::CNTService() {
  // The event log lock is made first; if the status lock fails, the first is deleted before the
  // exception leaves, since no destructor runs for an object whose constructor threw.
  m_eventLog.m_logName = L"Application";
  InitializeLock(m_eventLog.Lock());
  try {
    InitializeLock(m_statusLock);
  } catch (...) {
    Sync().DeleteCriticalSection(&m_eventLog.Lock());
    throw;
  }
  InstallFrameworkStringTable();
  // Only an already loaded module is consulted; nothing is loaded for this.
  if (HMODULE advapi = Resources().GetModuleHandleW(L"ADVAPI32.DLL")) {
    // QueryServiceDynamicInformation is resolved by name at run time, and only when ADVAPI32 is
    // already loaded.
    m_queryDynamicInformation = reinterpret_cast<QueryServiceDynamicInformationFunction>(
        Resources().GetProcAddress(advapi, "QueryServiceDynamicInformation"));
  }
  // Registered last, only once every step above has succeeded.
  s_instance = this;
}

CNTService::~CNTService() {
  // The static entry points must not reach a destroyed object.
  if (s_instance == this) s_instance = nullptr;
  // A source handle still open is closed before the event log's lock is deleted.
  if (m_eventLog.m_hEventSource != nullptr) {
    EventLog().DeregisterEventSource(m_eventLog.m_hEventSource);
    m_eventLog.m_hEventSource = nullptr;
  }
  Sync().DeleteCriticalSection(&m_eventLog.Lock());
  Sync().DeleteCriticalSection(&m_statusLock);
}

// State, check point, wait hint and accepted controls are stored and copied under m_statusLock; an
// omitted optional value keeps the stored one.
bool CNTService::SetStatus(DWORD state, OptionalDword checkPoint, OptionalDword waitHint,
                           OptionalDword controlsAccepted, DWORD win32ExitCode, DWORD serviceSpecificExitCode) {
  SERVICE_STATUS status{};
  Sync().EnterCriticalSection(&m_statusLock);
  m_currentState = state;
  // Final states clear check point and wait hint: after a pending start with check point 3,
  // reporting SERVICE_RUNNING sends 0 and 0.
  if (IsFinalState(state)) {
    m_checkPoint = 0;
    m_waitHint = 0;
  } else {
    if (checkPoint) m_checkPoint = *checkPoint;
    if (waitHint) m_waitHint = *waitHint;
  }
  if (controlsAccepted) m_controlsAccepted = *controlsAccepted;
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  // Pending states advertise no controls, while m_controlsAccepted keeps its value for the next
  // state that is not pending.
  status.dwControlsAccepted = IsPendingState(state) ? 0 : m_controlsAccepted;
  // Exit codes are sent only with SERVICE_STOPPED; any other state sends 0 for both.
  status.dwWin32ExitCode = state == SERVICE_STOPPED ? win32ExitCode : 0;
  status.dwServiceSpecificExitCode = state == SERVICE_STOPPED ? serviceSpecificExitCode : 0;
  status.dwCheckPoint = m_checkPoint;
  status.dwWaitHint = m_waitHint;
  const SERVICE_STATUS_HANDLE handle = m_statusHandle;
  Sync().LeaveCriticalSection(&m_statusLock);
  // Sent outside the lock so a slow manager never blocks another reporter.
  if (handle == nullptr) return false;
  // Before a status handle exists nothing is sent, and the result is false.
  return ServiceRuntime().SetServiceStatus(handle, &status) != 0;
}

bool CNTService::ReportStatus(DWORD state, OptionalDword checkPoint, OptionalDword waitHint,
                              OptionalDword controlsAccepted) {
  return SetStatus(state, checkPoint, waitHint, controlsAccepted, 0, 0);
}

// Resends the stored state; with no optional values given, the stored check point, wait hint and
// controls go out unchanged.
bool CNTService::ReportCurrentStatus() {
  Sync().EnterCriticalSection(&m_statusLock);
  const DWORD state = m_currentState;
  Sync().LeaveCriticalSection(&m_statusLock);
  return ReportStatus(state);
}

DWORD CNTService::HandleControl(DWORD control, DWORD eventType, void* eventData) {
  // The rejected control is refused before any dispatch and without a status report.
  if (control == m_rejectedControl) return ERROR_CALL_NOT_IMPLEMENTED;
  const auto route = std::find_if(std::begin(kControlRoutes), std::end(kControlRoutes),
                                  [control](const ControlRoute& r) { return r.control == control; });
  DWORD result = ERROR_SUCCESS;
  if (route == std::end(kControlRoutes)) {
    OnUserDefinedRequest(control);
  } else {
    const DWORD operationResult = route->invoke(*this, eventType, eventData);
    // Only device, hardware-profile and power events pass their handler's result on; every other
    // control answers ERROR_SUCCESS.
    if (route->returnsResult) result = operationResult;
  }
  // After every dispatched control, user-defined ones included, the current status is reported
  // again.
  ReportCurrentStatus();
  return result;
}

// Writes nothing when the event log is not used; the id first passes through GetEventMessageId,
// which here returns it unchanged.
void CNTService::ReportInformationEvent(DWORD eventId) {
  if (!m_useEventLog) return;
  m_eventLog.Report(EVENTLOG_INFORMATION_TYPE, GetEventMessageId(eventId), m_displayName.c_str());
}

void CNTService::Run(DWORD, wchar_t**) {}
// The stop, pause, continue and shutdown handlers here only write an information event and change
// no status.
void CNTService::OnStop() { ReportInformationEvent(MSG_SERVICE_STOPPED); }
void CNTService::OnPause() { ReportInformationEvent(MSG_SERVICE_PAUSED); }
void CNTService::OnContinue() { ReportInformationEvent(MSG_SERVICE_CONTINUED); }
// Resends the status, and HandleControl reports it once more afterwards.
void CNTService::OnInterrogate() { ReportCurrentStatus(); }
void CNTService::OnShutdown() { ReportInformationEvent(MSG_SERVICE_SHUTDOWN); }
void CNTService::OnParamChange() {}
DWORD CNTService::OnHardwareProfileChange(DWORD, void*) { return ERROR_SUCCESS; }
DWORD CNTService::OnPowerEvent(DWORD, void*) { return ERROR_SUCCESS; }
void CNTService::OnNetBindAdd() {}
void CNTService::OnNetBindRemove() {}
void CNTService::OnNetBindEnable() {}
void CNTService::OnNetBindDisable() {}
DWORD CNTService::OnDeviceEvent(DWORD, void*) { return ERROR_SUCCESS; }
void CNTService::OnUserDefinedRequest(DWORD) {}
void CNTService::OnSessionChange(DWORD, void*) {}
void CNTService::OnPreShutdown() {}
void CNTService::OnTimeChange(void*) {}
void CNTService::OnTriggerEvent() {}
void CNTService::OnLowResources() {}
void CNTService::OnSystemLowResources() {}
void CNTService::ShowHelp() {}
// Returns the event id unchanged as the message id.
DWORD CNTService::GetEventMessageId(DWORD eventId) { return eventId; }
