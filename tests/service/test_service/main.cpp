// A small service for the tests: it behaves like the real service body
// (start pending, running, paused on request, stop pending, stopped), is
// started the way the manager starts a service, and takes its verbs from the
// command line as the real program does. While running it keeps its process
// id in <state dir>/<service name>.pid. QUORVANE_TEST_LINGER_MS keeps the
// process alive that long after its endpoint has closed, as a slow exit;
// QUORVANE_TEST_STOPPED_LINGER_MS keeps its endpoint open that long after it
// has reported stopped.
// With --instances it lists the services it finds installed from its own
// executable (EnumerateInstances), one a line, or "error <code>".
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/sync.h"
#include "service/nt_service.h"

using namespace platform;

namespace {

class TestService final : public CNTService {
 public:
  explicit TestService(bool terminate) : m_terminate(terminate) {
    m_serviceName = L"QuorvaneTest";
    m_displayName = L"Quorvane Test Service";
    m_eventLog.m_sourceName = m_displayName;
    m_allowServiceNameOverride = true;
    m_allowDisplayNameOverride = true;
    m_allowDescriptionOverride = true;
    m_allowExtraArguments = true;
  }

  void Run(DWORD, wchar_t**) override {
    ReportStatus(SERVICE_START_PENDING, 1, 1100);
    WritePidFile();
    m_event = Sync().CreateEventW(nullptr, 0, 0, nullptr);
    ReportStatus(SERVICE_RUNNING);
    bool paused = false;
    while (!m_stop.load()) {
      Sync().WaitForSingleObject(m_event, INFINITE);
      const bool nowPaused = m_pause.load();
      if (nowPaused != paused) ReportStatus(nowPaused ? SERVICE_PAUSED : SERVICE_RUNNING);
      paused = nowPaused;
    }
    Sync().CloseHandle(m_event);
    ReportStatus(SERVICE_STOP_PENDING, 1, 1100);
    if (m_terminate) throw CNTServiceTerminateException(1066, 42);
    if (const char* linger = std::getenv("QUORVANE_TEST_STOPPED_LINGER_MS")) {
      ReportStatus(SERVICE_STOPPED);
      ::usleep(std::atoi(linger) * 1000);
    }
  }

  void OnStop() override { Signal(m_stop, true); }
  void OnPause() override { Signal(m_pause, true); }
  void OnContinue() override { Signal(m_pause, false); }

 private:
  void WritePidFile() {
    const char* dir = std::getenv("QUORVANE_STATE_DIR");
    if (dir == nullptr) return;
    std::string name;
    for (wchar_t c : m_serviceName) name += static_cast<char>(c);
    std::ofstream(std::string(dir) + "/" + name + ".pid") << ::getpid();
  }

  void Signal(std::atomic<bool>& flag, bool value) {
    flag.exchange(value);
    Sync().SetEvent(m_event);
  }

  bool m_terminate;
  HANDLE m_event = nullptr;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_pause{false};
};

int ListInstances(CNTService& service) {
  std::vector<std::wstring> names;
  DWORD error = 0;
  if (!service.EnumerateInstances(names, error)) {
    std::cout << "error " << error << std::endl;
    return 1;
  }
  for (const std::wstring& name : names) std::cout << std::string(name.begin(), name.end()) << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool terminate = argc > 1 && std::strcmp(argv[1], "--terminate") == 0;
  TestService service(terminate);
  if (argc > 1 && std::strcmp(argv[1], "--instances") == 0) return ListInstances(service);
  CNTServiceCommandLineInfo info;
  service.ParseArguments(info);
  const int result = static_cast<int>(service.ExecuteShellCommand(info));
  if (const char* linger = std::getenv("QUORVANE_TEST_LINGER_MS")) ::usleep(std::atoi(linger) * 1000);
  return result;
}
