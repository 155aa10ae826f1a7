/*
 * Implements CMyService on the CNTService framework. The constructor fixes the identity and
 * install settings. Run reports start pending and running, lets StartWorking set recovery actions,
 * open the firewall, start Winsock and the monitor thread, then blocks in WaitForStop. Stop, pause
 * and continue requests only set an atomic flag and signal s_controlEvent through Request;
 * WaitForStop wakes and reports the new state. The static ReportMonitorSettingsUnusable is the
 * monitor's callback and finds the service through s_instance.
 */
#include "app/my_service.h"

#include <string>

#include "app/firewall_setup.h"
#include "app/service_recovery.h"
#include "app/utf8_text.h"
#include "monitor/worker_loop.h"
#include "platform/console.h"
#include "platform/eventlog.h"
#include "platform/kernel.h"
#include "platform/service_control.h"
#include "platform/sockets.h"
#include "platform/sync.h"
#include "service/event_ids.h"

using namespace platform;

namespace {

constexpr const wchar_t* SERVICE_NAME = L"Quorvane";
constexpr const wchar_t* DISPLAY_NAME = L"Kelvaris Quorvane Service";
constexpr DWORD MODULE_PATH_CHARS = 512;
constexpr WORD WINSOCK_VERSION_2_2 = 0x0202;

}  // namespace

std::atomic<HANDLE> CMyService::s_controlEvent{nullptr};

CMyService::CMyService() {
  m_serviceName = SERVICE_NAME;
  m_displayName = DISPLAY_NAME;
  m_description = DISPLAY_NAME;
  m_eventLog.m_sourceName = DISPLAY_NAME;
  m_controlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE;
  m_serviceType = SERVICE_WIN32_OWN_PROCESS;
  m_startType = SERVICE_AUTO_START;
  m_errorControl = SERVICE_ERROR_IGNORE;
  m_allowExtraArguments = true;
  m_allowServiceNameOverride = true;
  m_allowDescriptionOverride = true;
  m_allowDisplayNameOverride = true;
}

CMyService::~CMyService() {
  // The monitor thread outlives the body; it must not report to a service that is gone.
  monitor::SetSettingsUnusableHandler(nullptr);
}

void CMyService::Run(DWORD, wchar_t**) {
  ReportStatus(SERVICE_START_PENDING, 1, PENDING_WAIT_HINT_MS);
  Kernel().Sleep(PENDING_PAUSE_MS);
  ReportStatus(SERVICE_RUNNING);
  ReportServiceEvent(MSG_SERVICE_STARTED);
  StartWorking();
  // Auto-reset and unsignalled (both flags 0), so each SetEvent releases exactly one wait and is
  // then consumed.
  s_controlEvent.store(Sync().CreateEventW(nullptr, 0, 0, nullptr));
  WaitForStop();
  // exchange clears the shared handle before it is closed, so a Request that loads it afterwards
  // sees null and skips SetEvent.
  Sync().CloseHandle(s_controlEvent.exchange(nullptr));
  ReportStatus(SERVICE_STOP_PENDING, 1, PENDING_WAIT_HINT_MS);
  Kernel().Sleep(PENDING_PAUSE_MS);
  ReportServiceEvent(MSG_SERVICE_STOPPED);
  // Balances the WSAStartup made in StartWorking.
  Sockets().WSACleanup();
}

void CMyService::StartWorking() {
  SetRecoveryActions(m_serviceName.c_str());
  wchar_t modulePath[MODULE_PATH_CHARS] = {};
  GetModuleFileNameW(modulePath, MODULE_PATH_CHARS);
  AllowThroughFirewall(modulePath);
  Sockets().WSAStartup(WINSOCK_VERSION_2_2);
  // The handler is set before the thread starts, so a report made as soon as the thread runs finds
  // it.
  monitor::SetSettingsUnusableHandler(&CMyService::ReportMonitorSettingsUnusable);
  monitor::StartMonitorThread();
}

void CMyService::WaitForStop() {
  for (;;) {
    // The pause flag is sampled before the wait, so a change made while waiting shows on wake; a
    // pause and continue both landing before one wake compare equal and report nothing.
    const bool wasPaused = m_pauseRequested.load();
    if (m_stopRequested.load()) return;
    Sync().WaitForSingleObject(s_controlEvent.load(), INFINITE);
    const bool paused = m_pauseRequested.load();
    // Wakes with no pause change, such as a stop, loop back to the stop check.
    if (paused == wasPaused) continue;
    ReportStatus(paused ? SERVICE_PAUSED : SERVICE_RUNNING);
    ReportServiceEvent(paused ? MSG_SERVICE_PAUSED : MSG_SERVICE_CONTINUED);
  }
}

void CMyService::OnStop() { Request(m_stopRequested, true); }
void CMyService::OnPause() { Request(m_pauseRequested, true); }
void CMyService::OnContinue() { Request(m_pauseRequested, false); }

void CMyService::ShowHelp() { Console().WriteStandardOutput(USAGE_TEXT); }

void CMyService::Request(std::atomic<bool>& flag, bool value) {
  flag.exchange(value);
  // Before the wait loop there is no event yet: the loop reads the flag when it begins.
  const HANDLE event = s_controlEvent.load();
  if (event != nullptr) Sync().SetEvent(event);
}

void CMyService::ReportServiceEvent(DWORD eventId) {
  m_eventLog.Report(EVENTLOG_INFORMATION_TYPE, GetEventMessageId(eventId), m_displayName.c_str());
}

void CMyService::ReportMonitorSettingsUnusable(const char* reason) {
  // The cast gives null when s_instance holds no CMyService, and then the report is dropped.
  auto* service = dynamic_cast<CMyService*>(s_instance);
  if (service == nullptr) return;
  const std::wstring text = WideFromUtf8(reason);
  // Two insertion strings for the event: the display name, then the reason converted from UTF-8.
  const wchar_t* strings[] = {service->m_displayName.c_str(), text.c_str()};
  service->m_eventLog.Report(EVENTLOG_ERROR_TYPE, service->GetEventMessageId(MSG_MONITOR_SETTINGS_UNUSABLE), 2,
                             strings);
}
