// The Quorvane service: the service framework given this service's identity,
// and a body that sets the recovery actions, lets the executable through the
// firewall, starts the address monitor and then follows stop, pause and
// continue requests until it is told to stop.
#pragma once

#include <atomic>

#include "platform/types.h"
#include "service/nt_service.h"

// The usage text ShowHelp writes, two lines.
constexpr const wchar_t* USAGE_TEXT =
    L"Quorvane Service, written by the Quorvane maintainers\n"
    L"Usage: quorvane [ -install | -uninstall | -remove | -start | -pause | -continue | -stop | -help | -? ]\n";

// How long the body reports start pending and stop pending before it moves on.
constexpr platform::DWORD PENDING_WAIT_HINT_MS = 1100;
constexpr platform::DWORD PENDING_PAUSE_MS = 1000;

class CMyService : public CNTService {
 public:
  CMyService();
  ~CMyService() override;

  void Run(platform::DWORD argc, wchar_t** argv) override;
  void OnStop() override;
  void OnPause() override;
  void OnContinue() override;
  void ShowHelp() override;

  // Wakes Run for every request; exists only while Run waits for them.
  static std::atomic<platform::HANDLE> s_controlEvent;

 private:
  // An information event of this service with the display name.
  void ReportServiceEvent(platform::DWORD eventId);
  // Steps 4 to 9 of the body: everything between running and the wait loop.
  void StartWorking();
  // Follows pause and continue requests until a stop request comes.
  void WaitForStop();
  // Sets flag and wakes Run.
  static void Request(std::atomic<bool>& flag, bool value);
  // The monitor's report that it ended at start: an error event naming why.
  static void ReportMonitorSettingsUnusable(const char* reason);

  std::atomic<bool> m_stopRequested{false};
  std::atomic<bool> m_pauseRequested{false};
};
