#include "monitor/worker_loop.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "monitor/addresses.h"
#include "monitor/notification.h"
#include "monitor/settings_problem.h"
#include "platform/kernel.h"
#include "platform/sockets.h"
#include "smtp/smtp_errors.h"

namespace monitor {

namespace {

int Query(platform::SOCKET s, const char* host, char (&answer)[IPV4_ANSWER_BYTES], int timeoutMs) {
  return QueryPublicIPv4(s, host, answer, timeoutMs);
}

int Query(platform::SOCKET s, const char* host, char (&answer)[IPV6_ANSWER_BYTES], int timeoutMs) {
  return QueryPublicIPv6(s, host, answer, timeoutMs);
}

// What a good answer does to the kept one.
enum class Keeping {
  IfDifferent,  // scheduled lookup: a different answer is a change
  Always,       // lookup for the mail: taken as it is, never compared
};

// Asks one echo host. True when the kept answer changed; a failed lookup
// leaves answer empty and the kept answer as it was.
template <std::size_t N>
bool AskEchoHost(const char* host, int family, char (&answer)[N], char (&kept)[N], Keeping keeping,
                 const EchoOptions& echo) {
  answer[0] = '\0';
  const char* service = family == AF_INET ? echo.ipv4Service : echo.ipv6Service;
  const platform::SOCKET s = ConnectToHost(host, family, service, echo.connectTimeoutMs);
  if (s == platform::INVALID_SOCKET) return false;
  const bool answered = Query(s, host, answer, echo.transferTimeoutMs) == ECHO_OK;
  platform::Sockets().closesocket(s);
  if (!answered) {
    answer[0] = '\0';
    return false;
  }
  if (keeping == Keeping::IfDifferent && std::strcmp(answer, kept) == 0) return false;
  std::memcpy(kept, answer, N);
  return keeping == Keeping::IfDifferent;
}

// Asks the echo hosts the settings and this cycle's addresses allow; sets
// changed when a compared answer differs.
void AskEchoHosts(const MonitorSettings& settings, MonitorState& state, Keeping keeping, const EchoOptions& echo) {
  if (settings.useipify4 != 0 &&
      AskEchoHost(settings.ipify4host, AF_INET, state.ipv4Answer, state.previousIPv4Answer, keeping, echo)) {
    state.changed = true;
  }
  if (state.hasIPv6 && settings.useipify6 != 0 &&
      AskEchoHost(settings.ipify6host, AF_INET6, state.ipv6Answer, state.previousIPv6Answer, keeping, echo)) {
    state.changed = true;
  }
}

void RunScheduledLookup(const MonitorSettings& settings, MonitorState& state, const EchoOptions& echo) {
  const std::uint32_t now = platform::Kernel().GetTickCount();
  if (!EchoLookupDue(state, now)) return;
  AskEchoHosts(settings, state, Keeping::IfDifferent, echo);
  state.lastLookupTick = now;
}

std::mutex s_unusableMutex;
SettingsUnusableHandler s_unusableHandler = nullptr;

void TellSettingsUnusable() {
  const std::lock_guard<std::mutex> held(s_unusableMutex);
  if (s_unusableHandler == nullptr) return;
  const std::string& reason = LastSettingsProblem();
  s_unusableHandler(reason.empty() ? "the settings could not be read" : reason.c_str());
}

CycleOutcome Notify(const MonitorSettings& settings, const MonitorState& state) {
  try {
    SendNotification(settings, state);
    return CycleOutcome::Notified;
  } catch (const ECSmtp& error) {
    std::printf("Error: %s.\n", error.ErrorText().c_str());
    std::fflush(stdout);
    return CycleOutcome::NotificationFailed;
  }
}

}  // namespace

bool EchoLookupDue(const MonitorState& state, std::uint32_t now) {
  if (state.hasPublicIPv6) return false;
  // Modulo 2^32, so the counter's wrap-around after 49.7 days is harmless.
  const auto elapsed = static_cast<std::int32_t>(now - state.lastLookupTick);
  // A negative span is a last lookup more than 24.8 days back (its tick was
  // kept while a public IPv6 address held the lookups off): long overdue.
  return elapsed >= ECHO_LOOKUP_INTERVAL_MS || elapsed < 0;
}

CycleOutcome RunMonitorCycle(const MonitorSettings& settings, MonitorState& state, const EchoOptions& echo) {
  if (!CollectAddresses(state)) return CycleOutcome::Unresolved;
  // An echo answer never outlives its cycle.
  state.ipv4Answer[0] = '\0';
  state.ipv6Answer[0] = '\0';
  state.changed = UpdatePublicList(state);
  RunScheduledLookup(settings, state, echo);
  if (!state.changed) return CycleOutcome::Unchanged;
  // With a public IPv6 address the schedule never asks; the mail still
  // carries this cycle's answers.
  if (state.hasPublicIPv6) AskEchoHosts(settings, state, Keeping::Always, echo);
  return Notify(settings, state);
}

void MonitorLoop(const MonitorSettings& settings, const EchoOptions& echo) {
  MonitorState state;
  InitMonitorState(state);
  for (;;) {
    RunMonitorCycle(settings, state, echo);
    platform::Kernel().Sleep(settings.cycleTime);
  }
}

std::uint32_t MonitorThread(void* parameter) {
  const std::optional<MonitorSettings> settings = LoadMonitorSettings();
  if (!settings) {
    TellSettingsUnusable();
    return 0;
  }
  const EchoOptions realService;
  MonitorLoop(*settings, parameter != nullptr ? *static_cast<const EchoOptions*>(parameter) : realService);
}

void SetSettingsUnusableHandler(SettingsUnusableHandler handler) {
  const std::lock_guard<std::mutex> held(s_unusableMutex);
  s_unusableHandler = handler;
}

bool StartMonitorThread() {
  try {
    std::thread(MonitorThread, nullptr).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace monitor
