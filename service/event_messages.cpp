// The message table of the event source: %1 is the display name or the
// event text of a failure; %2 of MSG_WAIT_STATE_FAILED is the wanted state.
#include <iterator>

#include "platform/eventlog.h"
#include "service/event_ids.h"

namespace {

// Each event id is paired with its text; %1 and %2 are filled from the insertion strings passed to
// Report, in that order.
constexpr platform::EventMessage kEventMessages[] = {
    {MSG_SERVICE_STARTED, L"%1 has started."},
    {MSG_SERVICE_INSTALLED, L"%1 has been installed."},
    {MSG_SERVICE_STOPPED, L"%1 has stopped."},
    {MSG_SERVICE_PAUSED, L"%1 has been paused."},
    {MSG_SERVICE_CONTINUED, L"%1 has been continued."},
    {MSG_OPEN_SCM_FAILED, L"The service control manager could not be opened: %1"},
    {MSG_OPEN_SERVICE_FAILED, L"The service could not be opened: %1"},
    {MSG_DELETE_SERVICE_FAILED, L"The service could not be deleted: %1"},
    {MSG_SERVICE_SHUTDOWN, L"%1 was told that the system is shutting down."},
    {MSG_START_SERVICE_FAILED, L"The service could not be started: %1"},
    {MSG_STOP_SERVICE_FAILED, L"The service could not be stopped: %1"},
    {MSG_CONTINUE_SERVICE_FAILED, L"The service could not be continued: %1"},
    {MSG_PAUSE_SERVICE_FAILED, L"The service could not be paused: %1"},
    {MSG_WAIT_STATE_FAILED, L"The service did not reach state %2: %1"},
    {MSG_QUERY_STATUS_FAILED, L"The status of the service could not be queried: %1"},
    {MSG_MONITOR_SETTINGS_UNUSABLE, L"%1 monitors nothing: its settings are unusable (%2)."},
};

}  // namespace

// The table is handed over with its element count, so adding a row needs no other change here.
void InstallEventMessageTable() { platform::SetEventMessageTable(kEventMessages, std::size(kEventMessages)); }
