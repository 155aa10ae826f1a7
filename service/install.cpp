// CNTService: installation, the event source, the extended configuration,
// removal and the logon right.
#include <algorithm>

#include "platform/eventlog.h"
#include "platform/last_error.h"
#include "platform/security.h"
#include "platform/service_control.h"
#include "service/blank_text.h"
#include "service/event_ids.h"
#include "service/nt_service.h"
#include "service/scm_handles.h"

using namespace platform;

namespace {

// Capacities of the split and rebuilt path: each part must be shorter than its limit, leaving room
// for a NUL.
constexpr DWORD kMaxPath = 260;
constexpr size_t kDriveChars = 3;
constexpr size_t kDirectoryChars = 256;
constexpr size_t kFileNameChars = 256;


// An empty setting becomes a null argument, so the service is created without that value instead
// of with an empty string.
const wchar_t* OrNull(const std::wstring& text) { return text.empty() ? nullptr : text.c_str(); }

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The executable's path with its extension replaced by ".DLL" (the
// _wsplitpath_s/_wmakepath_s road, with their capacities); false when a
// part or the result would not fit.
bool MessageFileBeside(const std::wstring& path, std::wstring& out) {
  // A drive is taken only as a letter and colon at the start; a path such as \\server\share has
  // none.
  const size_t driveLength = path.size() >= 2 && path[1] == L':' ? 2 : 0;
  size_t lastSeparator = std::wstring::npos;
  for (size_t i = driveLength; i < path.size(); ++i) {
    if (IsSeparator(path[i])) lastSeparator = i;
  }
  const size_t nameStart = lastSeparator == std::wstring::npos ? driveLength : lastSeparator + 1;
  const std::wstring drive = path.substr(0, driveLength);
  const std::wstring directory = path.substr(driveLength, nameStart - driveLength);
  std::wstring name = path.substr(nameStart);
  // Only the last dot of the file name counts, so dots in directory names are kept and a name
  // without a dot is used whole.
  const size_t dot = name.rfind(L'.');
  if (dot != std::wstring::npos) name.resize(dot);
  if (drive.size() >= kDriveChars || directory.size() >= kDirectoryChars || name.size() >= kFileNameChars) {
    return false;
  }
  out = drive + directory + name + L".DLL";
  // The rebuilt path must also leave room for its NUL within kMaxPath.
  return out.size() < kMaxPath;
}

}  // namespace

// Converts the dependency names to the double-NUL list that CreateServiceW takes, and reports
// success in every case.
bool CNTService::BuildDependencies(std::vector<wchar_t>& buffer) {
  buffer = DoubleNulList(m_dependencies);
  return true;
}

bool CNTService::Install(std::wstring& errorText, DWORD& errorCode) {
  // The account and password are blank after every attempt, also one that fails early.
  CBlankOnExit credentials(m_accountName, m_accountPassword);
  // Cleared first so that a success leaves no stale code.
  errorCode = 0;
  CServiceDatabase database;
  // The create right is for the new service and the lock right for the database lock taken next.
  if (!database.Open(SC_MANAGER_CREATE_SERVICE | SC_MANAGER_LOCK)) {
    return ReportFailure(IDS_INSTALL_OPEN_SCM, GetLastError(), errorCode, errorText);
  }
  if (!database.Lock()) return ReportFailure(IDS_INSTALL_LOCK_DATABASE, GetLastError(), errorCode, errorText);
  std::vector<wchar_t> dependencies;
  if (!BuildDependencies(dependencies)) {
    return ReportFailure(IDS_INSTALL_DEPENDENCIES, GetLastError(), errorCode, errorText);
  }
  // Opened with SERVICE_CHANGE_CONFIG only, which is what ApplyExtendedConfiguration needs; an
  // empty load order group, account or password is passed as null.
  CInstalledService service(ServiceControl().CreateServiceW(
      database.Handle(), m_serviceName.c_str(), m_displayName.c_str(), SERVICE_CHANGE_CONFIG, m_serviceType,
      m_startType, m_errorControl, m_serviceCommandLine.c_str(), OrNull(m_loadOrderGroup), nullptr,
      dependencies.data(), OrNull(m_accountName), OrNull(m_accountPassword)));
  // Read before the credentials are blanked, so the reported code is the one CreateServiceW left.
  const DWORD createError = GetLastError();
  // The credentials are cleared as soon as the manager has them, not only on exit.
  BlankText(m_accountName);
  BlankText(m_accountPassword);
  if (service.Handle() == nullptr) return ReportFailure(IDS_INSTALL_CREATE_SERVICE, createError, errorCode, errorText);
  // The event source is registered before the extended configuration, and the installed event is
  // written only after both succeeded.
  if (m_useEventLog && !InstallEventLogSource(errorText, errorCode)) return false;
  if (!ApplyExtendedConfiguration(service.Handle(), errorText, errorCode)) return false;
  if (m_useEventLog) {
    m_eventLog.Report(EVENTLOG_INFORMATION_TYPE, GetEventMessageId(MSG_SERVICE_INSTALLED), m_displayName.c_str());
  }
  return true;
}

bool CNTService::InstallEventLogSource(std::wstring& errorText, DWORD& errorCode) {
  errorCode = 0;
  // Without a configured message file, the one beside the executable is used, e.g. C:\svc\app.DLL
  // for C:\svc\app.exe, and it is kept in m_eventMessageFile.
  if (m_eventMessageFile.empty()) {
    wchar_t path[kMaxPath] = {};
    if (GetModuleFileNameW(path, kMaxPath) == 0) {
      return ReportFailure(IDS_INSTALL_EVENT_SOURCE, GetLastError(), errorCode, errorText);
    }
    if (!MessageFileBeside(path, m_eventMessageFile)) {
      // A path that does not fit is reported as ERROR_FILENAME_EXCED_RANGE rather than with the
      // last error.
      return ReportFailure(IDS_INSTALL_EVENT_SOURCE, ERROR_FILENAME_EXCED_RANGE, errorCode, errorText);
    }
  }
  if (!CEventLogWriter::InstallSource(m_eventLog.m_logName, m_eventLog.m_sourceName, m_eventMessageFile,
                                      m_categoryMessageFile, m_parameterMessageFile, m_typesSupported,
                                      m_categoryCount)) {
    return ReportFailure(IDS_INSTALL_EVENT_SOURCE, GetLastError(), errorCode, errorText);
  }
  return true;
}

bool CNTService::ApplyExtendedConfiguration(SC_HANDLE service, std::wstring& errorText, DWORD& errorCode) {
  errorCode = 0;
  // Applies one ChangeServiceConfig2W level and, on failure, reports it under the given message id
  // with that call's last error.
  const auto change = [&](DWORD level, void* record, UINT messageId) {
    if (ServiceControl().ChangeServiceConfig2W(service, level, record)) return true;
    return ReportFailure(messageId, GetLastError(), errorCode, errorText);
  };
  // Settings are applied in a fixed order, each only when it differs from its default, and the
  // first failure stops the rest.
  if (!m_description.empty()) {
    SERVICE_DESCRIPTIONW description{m_description.data()};
    if (!change(SERVICE_CONFIG_DESCRIPTION, &description, IDS_CONFIG_DESCRIPTION)) return false;
  }
  if (m_serviceSidType != 0) {
    SERVICE_SID_INFO sid{m_serviceSidType};
    if (!change(SERVICE_CONFIG_SERVICE_SID_INFO, &sid, IDS_CONFIG_SID_TYPE)) return false;
  }
  if (m_delayedAutoStart) {
    SERVICE_DELAYED_AUTO_START_INFO delayed{1};
    if (!change(SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed, IDS_CONFIG_DELAYED_AUTO_START)) return false;
  }
  if (!m_requiredPrivileges.empty()) {
    // The handle stays the caller's: the wrapper only lends its operation.
    CInstalledService installed(service);
    const bool set = installed.SetRequiredPrivileges(m_requiredPrivileges);
    // Read before Detach, so the reported code is the one the privilege call left.
    const DWORD error = GetLastError();
    installed.Detach();
    if (!set) return ReportFailure(IDS_CONFIG_REQUIRED_PRIVILEGES, error, errorCode, errorText);
  }
  if (m_preShutdownTimeout != 0) {
    SERVICE_PRESHUTDOWN_INFO preshutdown{m_preShutdownTimeout};
    if (!change(SERVICE_CONFIG_PRESHUTDOWN_INFO, &preshutdown, IDS_CONFIG_PRESHUTDOWN_TIMEOUT)) return false;
  }
  if (m_launchProtected != 0) {
    SERVICE_LAUNCH_PROTECTED_INFO protection{m_launchProtected};
    if (!change(SERVICE_CONFIG_LAUNCH_PROTECTED, &protection, IDS_CONFIG_LAUNCH_PROTECTED)) return false;
  }
  return true;
}
