// The monitor's worker loop: once the settings are read, timed cycles for
// the life of the process. Each cycle collects the addresses, asks the echo
// service on its schedule, and mails a notification when the public
// addresses or an echo answer changed. Clock and pause come from Kernel(),
// the network from Sockets() and the settings, so a test drives the cycles.
#pragma once

#include <cstdint>

#include "monitor/echo_lookup.h"
#include "monitor/monitor_settings.h"

namespace monitor {

// A scheduled echo lookup runs at most this often (milliseconds).
constexpr std::int32_t ECHO_LOOKUP_INTERVAL_MS = 300000;

// Where the echo hosts listen and how long asking them may take; the
// defaults are those of the real service.
struct EchoOptions {
  const char* ipv4Service = ECHO_SERVICE;  // service name or port of the IPv4 echo host
  const char* ipv6Service = ECHO_SERVICE;
  int connectTimeoutMs = ECHO_CONNECT_TIMEOUT_MS;
  int transferTimeoutMs = ECHO_TRANSFER_TIMEOUT_MS;
};

enum class CycleOutcome {
  Unresolved,          // the host name did not resolve; nothing compared
  Unchanged,           // nothing differs from what was seen before
  Notified,            // a change, and its mail was sent
  NotificationFailed,  // a change; its mail failed and "Error: %s.\n" was written
};

// One cycle without its pause. A failed notification is not tried again:
// the state already holds what it reported.
CycleOutcome RunMonitorCycle(const MonitorSettings& settings, MonitorState& state, const EchoOptions& echo = {});

// True when the scheduled echo lookup is due at now (GetTickCount).
bool EchoLookupDue(const MonitorState& state, std::uint32_t now);

// Cycles, each followed by a pause of settings.cycleTime, for the life of
// the process. The state is made here and lives as long as the loop.
[[noreturn]] void MonitorLoop(const MonitorSettings& settings, const EchoOptions& echo = {});

// The thread routine: reads the settings beside the executable and runs the
// loop. Returns 0, and only when the settings are unusable. The service
// passes no parameter; a test may pass a const EchoOptions* to reach its own
// echo servers.
std::uint32_t MonitorThread(void* parameter);

// Told by MonitorThread, on its thread, that the monitor ends at once because
// its settings are unusable; reason is the last message written about them.
using SettingsUnusableHandler = void (*)(const char* reason);

// Installs handler (nullptr: none). Returns once no call to the handler it
// replaces is under way, so its owner may go away afterwards.
void SetSettingsUnusableHandler(SettingsUnusableHandler handler);

// Starts MonitorThread on a thread that is never waited for. False when no
// thread could be made.
bool StartMonitorThread();

}  // namespace monitor
