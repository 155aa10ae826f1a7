// The executable's string table: the framework's error texts.
#include <iterator>

#include "platform/resources.h"
#include "service/error_format.h"

namespace {

// Each entry pairs a message ID with its text. Every text has a %1 insertion for the failure, and
// IDS_ERROR_NUMBER_AND_TEXT takes %1 and %2 to join two parts. The texts are grouped by operation:
// install, uninstall, verb failures, control requests, configuration settings and the logon-right
// grant. A new ID needs its text added here, since the table is the only source of these strings
// shown. ExecuteControl and ExecuteInstall look the IDs up through GetMessageResourceId.
constexpr platform::StringResource kStrings[] = {
    {IDS_INSTALL_OPEN_SCM, L"The service control manager could not be opened to install the service: %1"},
    {IDS_INSTALL_LOCK_DATABASE, L"The service database could not be locked to install the service: %1"},
    {IDS_INSTALL_CREATE_SERVICE, L"The service could not be created: %1"},
    {IDS_INSTALL_EVENT_SOURCE, L"The event log source could not be registered: %1"},
    {IDS_UNINSTALL_OPEN_SCM, L"The service control manager could not be opened to remove the service: %1"},
    {IDS_UNINSTALL_OPEN_SERVICE, L"The service could not be opened to remove it: %1"},
    {IDS_UNINSTALL_NOT_STOPPED, L"The service did not stop before its removal: %1"},
    {IDS_UNINSTALL_DELETE_SERVICE, L"The service could not be deleted: %1"},
    {IDS_UNINSTALL_EVENT_SOURCE, L"The event log source could not be removed: %1"},
    {IDS_START_VERB, L"The service could not be started: %1"},
    {IDS_STOP_VERB, L"The service could not be stopped: %1"},
    {IDS_CONTINUE_VERB, L"The service could not be continued: %1"},
    {IDS_PAUSE_VERB, L"The service could not be paused: %1"},
    {IDS_ERROR_NUMBER_AND_TEXT, L"%1: %2"},
    {IDS_UNINSTALL_STOP_REQUEST, L"The stop request to the running service failed: %1"},
    {IDS_CONTROL_OPEN_SCM, L"The service control manager could not be opened: %1"},
    {IDS_CONTROL_OPEN_SERVICE, L"The service could not be opened: %1"},
    {IDS_CONTROL_START_SERVICE, L"The start request was refused: %1"},
    {IDS_CONTROL_CONTINUE, L"The continue request was refused: %1"},
    {IDS_CONTROL_PAUSE, L"The pause request was refused: %1"},
    {IDS_CONTROL_STOP, L"The stop request was refused: %1"},
    {IDS_CONTROL_WAIT_STATE, L"The service did not reach the requested state: %1"},
    {IDS_CONTROL_QUERY_STATUS, L"The status of the service could not be queried: %1"},
    {IDS_INSTALL_DEPENDENCIES, L"The list of service dependencies could not be built: %1"},
    {IDS_CONFIG_DESCRIPTION, L"The service description could not be set: %1"},
    {IDS_CONFIG_SID_TYPE, L"The service SID type could not be set: %1"},
    {IDS_CONFIG_DELAYED_AUTO_START, L"Delayed automatic start could not be set: %1"},
    {IDS_CONFIG_REQUIRED_PRIVILEGES, L"The required privileges of the service could not be set: %1"},
    {IDS_CONFIG_PRESHUTDOWN_TIMEOUT, L"The pre-shutdown time-out could not be set: %1"},
    {IDS_INSTALL_MODULE_PATH, L"The path of the executable could not be determined: %1"},
    {IDS_CONFIG_LAUNCH_PROTECTED, L"The launch protection of the service could not be set: %1"},
    {IDS_LOGON_RIGHT_ADD, L"The right to log on as a service could not be granted: %1"},
    {IDS_LOGON_RIGHT_LOOKUP_ACCOUNT, L"The service account could not be found: %1"},
    {IDS_LOGON_RIGHT_OPEN_POLICY, L"The local security policy could not be opened: %1"},
};

}  // namespace

// std::size counts the entries at compile time, so adding or removing one needs no count kept by
// hand. This must run before any of these IDs is looked up.
void InstallFrameworkStringTable() { platform::SetStringTable(kStrings, std::size(kStrings)); }
