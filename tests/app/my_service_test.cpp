// The service body in process: the status it reports and the events it
// writes for start, pause, continue and stop, the recovery actions it asks
// the manager for, and the error event when the monitor's settings are
// unusable. The pauses of the body are instant; the manager's side is a
// recording backend.
#include "app/my_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/last_error.h"
#include "platform/kernel.h"
#include "platform/service_control.h"
#include "platform/service_manager.h"
#include "service/event_ids.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_state_dir.h"

using namespace platform;

namespace {

using testsupport::Eventually;

// Instant pauses, each of which may run an action of the test; the
// executable seems to live in a directory of the test.
class InstantKernel final : public IKernel {
 public:
  // Pretends the executable lives at modulePath, so the body looks beside it, inside a test
  // directory, for its settings file.
  explicit InstantKernel(std::string modulePath) : m_modulePath(std::move(modulePath)) {}
  DWORD GetModuleFileNameA(char* buffer, DWORD size) override {
    // Returns 0 when the path plus its NUL doesn't fit: a 10-character path in a 10-byte buffer
    // gives 0, while an 11-byte buffer receives it terminated.
    if (m_modulePath.size() >= size) return 0;
    m_modulePath.copy(buffer, m_modulePath.size());
    buffer[m_modulePath.size()] = '\0';
    return static_cast<DWORD>(m_modulePath.size());
  }
  DWORD GetTickCount() override { return m_real.GetTickCount(); }
  // Records each pause and returns at once. Only the first pause takes onFirstSleep, copied under
  // the lock and run after it, so the action can call into the service, and a further Sleep on
  // another thread won't block on m_mutex.
  void Sleep(DWORD milliseconds) override {
    std::function<void()> action;
    {
      const std::lock_guard<std::mutex> held(m_mutex);
      m_sleeps.push_back(milliseconds);
      if (m_sleeps.size() == 1) action = onFirstSleep;
    }
    if (action) action();
  }
  std::vector<DWORD> Sleeps() {
    const std::lock_guard<std::mutex> held(m_mutex);
    return m_sleeps;
  }
  // Set before StartBody; Sleep reads it under the lock.
  std::function<void()> onFirstSleep;

 private:
  std::string m_modulePath;
  IKernel& m_real = Kernel();
  std::mutex m_mutex;
  std::vector<DWORD> m_sleeps;
};

// Records every status the service reports.
class RecordingRuntime final : public IServiceRuntime {
 public:
  // Never dispatches, since the tests call Run themselves.
  BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW*) override { return 0; }
  SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR, LPHANDLER_FUNCTION_EX, void*) override {
    // Always the same fake handle, which SetUp also puts into m_statusHandle.
    return Handle();
  }
  BOOL SetServiceStatus(SERVICE_STATUS_HANDLE, const SERVICE_STATUS* status) override {
    const std::lock_guard<std::mutex> held(m_mutex);
    // Copies each status, so later reports can't change what was recorded.
    m_sent.push_back(*status);
    return 1;
  }
  static SERVICE_STATUS_HANDLE Handle() { return reinterpret_cast<SERVICE_STATUS_HANDLE>(0x5151); }
  std::vector<SERVICE_STATUS> Sent() {
    const std::lock_guard<std::mutex> held(m_mutex);
    return m_sent;
  }
  // Only the state of each report, in sequence.
  std::vector<DWORD> States() {
    std::vector<DWORD> states;
    for (const SERVICE_STATUS& status : Sent()) states.push_back(status.dwCurrentState);
    return states;
  }

 private:
  std::mutex m_mutex;
  std::vector<SERVICE_STATUS> m_sent;
};

// A manager that opens as the test says and keeps the failure actions it is given.
class ScriptedServiceControl final : public IServiceControl {
 public:
  DWORD managerError = 0;  // OpenSCManagerW fails with it when not 0
  DWORD serviceError = 0;  // OpenServiceW likewise

  SC_HANDLE OpenSCManagerW(LPCWSTR, LPCWSTR, DWORD access) override {
    // Kept so the recovery test can check the access that was asked for.
    managerAccess = access;
    return Open(managerError, kManager);
  }
  SC_HANDLE OpenServiceW(SC_HANDLE, LPCWSTR name, DWORD access) override {
    serviceName = name;
    serviceAccess = access;
    return Open(serviceError, kService);
  }
  BOOL ChangeServiceConfig2W(SC_HANDLE service, DWORD level, void* info) override {
    ++changes;
    EXPECT_EQ(service, kService);
    EXPECT_EQ(level, SERVICE_CONFIG_FAILURE_ACTIONS);
    // Keeps the failure-actions record's fields. The two string pointers are kept as given, so
    // only whether they are null is checked.
    const auto* record = static_cast<const SERVICE_FAILURE_ACTIONSW*>(info);
    resetPeriod = record->dwResetPeriod;
    rebootMessage = record->lpRebootMsg;
    command = record->lpCommand;
    // Copies the cActions entries, so the checks don't rely on the body's array after the call.
    actions.assign(record->lpsaActions, record->lpsaActions + record->cActions);
    return 1;
  }
  BOOL CloseServiceHandle(SC_HANDLE) override {
    // Counts down on each close; since Open counts up, 0 at the end means every handle opened was
    // closed.
    --open;
    return 1;
  }

  // Any call the body isn't expected to make fails the test and reports ERROR_CALL_NOT_IMPLEMENTED
  // as the last error.
  SC_LOCK LockServiceDatabase(SC_HANDLE) override { return Refuse<SC_LOCK>(); }
  BOOL UnlockServiceDatabase(SC_LOCK) override { return Refuse<BOOL>(); }
  SC_HANDLE CreateServiceW(SC_HANDLE, LPCWSTR, LPCWSTR, DWORD, DWORD, DWORD, DWORD, LPCWSTR, LPCWSTR, DWORD*,
                           LPCWSTR, LPCWSTR, LPCWSTR) override {
    return Refuse<SC_HANDLE>();
  }
  BOOL QueryServiceStatus(SC_HANDLE, SERVICE_STATUS*) override { return Refuse<BOOL>(); }
  BOOL StartServiceW(SC_HANDLE, DWORD, LPCWSTR*) override { return Refuse<BOOL>(); }
  BOOL ControlService(SC_HANDLE, DWORD, SERVICE_STATUS*) override { return Refuse<BOOL>(); }
  BOOL DeleteService(SC_HANDLE) override { return Refuse<BOOL>(); }
  BOOL EnumServicesStatusW(SC_HANDLE, DWORD, DWORD, ENUM_SERVICE_STATUSW*, DWORD, DWORD*, DWORD*, DWORD*) override {
    return Refuse<BOOL>();
  }
  BOOL QueryServiceConfigW(SC_HANDLE, QUERY_SERVICE_CONFIGW*, DWORD, DWORD*) override { return Refuse<BOOL>(); }

  DWORD managerAccess = 0;
  DWORD serviceAccess = 0;
  std::wstring serviceName;
  int changes = 0;
  int open = 0;  // handles opened and not closed
  DWORD resetPeriod = 0;
  LPWSTR rebootMessage = nullptr;
  LPWSTR command = nullptr;
  std::vector<SC_ACTION> actions;

 private:
  inline static const SC_HANDLE kManager = reinterpret_cast<SC_HANDLE>(0x71);
  inline static const SC_HANDLE kService = reinterpret_cast<SC_HANDLE>(0x72);

  SC_HANDLE Open(DWORD error, SC_HANDLE handle) {
    // A nonzero error is set as the last error and yields a null handle; only successful opens are
    // counted in open.
    if (error != 0) {
      SetLastError(error);
      return nullptr;
    }
    ++open;
    return handle;
  }
  template <class Result>
  Result Refuse() {
    ADD_FAILURE() << "the body makes no other call to the manager";
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return Result{};
  }
};

class MyServiceTest : public ::testing::Test {
 protected:
  // Installs the recording backends before the body starts, and hands the service the status
  // handle the runtime would give, since the dispatcher never runs.
  void SetUp() override {
    SetKernel(&m_kernel);
    SetServiceRuntime(&m_runtime);
    SetServiceControl(&m_manager);
    m_service.m_statusHandle = RecordingRuntime::Handle();
  }
  void TearDown() override {
    // A test that failed before stopping the body would leave it running; stopping it and waiting
    // keeps the backends below from being removed under it.
    if (m_body.valid() && m_body.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      m_service.OnStop();
      m_body.wait();
    }
    // The monitor thread reads the kernel backend until it has reported.
    EXPECT_TRUE(Eventually([&] { return Contains(MSG_MONITOR_SETTINGS_UNUSABLE); }));
    // The backends are removed in the reverse of the sequence SetUp installed them in.
    SetServiceControl(nullptr);
    SetServiceRuntime(nullptr);
    SetKernel(nullptr);
  }

  void StartBody() {
    // Run blocks until stopped, so it runs on its own thread; the future is what BodyEnds and
    // TearDown wait on.
    m_body = std::async(std::launch::async, [this] { m_service.Run(0, nullptr); });
  }
  // The body waits in its loop: running reported and the control event made.
  bool InLoop() {
    return Eventually([&] {
      return CMyService::s_controlEvent.load() != nullptr && !m_runtime.States().empty() &&
             m_runtime.States().back() == SERVICE_RUNNING;
    });
  }
  // Twenty seconds bound a hung body, so the test fails instead of hanging.
  bool BodyEnds() { return m_body.wait_for(std::chrono::seconds(20)) == std::future_status::ready; }

  // The ids of the events written so far, as events.log shows them.
  std::vector<std::string> EventIds() const {
    // Each log line is split at tabs and its fourth field is the id: in "…\terror\t0xC0000010\t…"
    // that field is 0xC0000010. Lines with fewer fields are skipped.
    std::vector<std::string> ids;
    std::istringstream lines(m_state.ReadFile("events.log"));
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> fields;
      std::istringstream cells(line);
      for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
      if (fields.size() > 3) ids.push_back(fields[3]);
    }
    return ids;
  }
  // The service's own events in order, without the monitor's error event
  // (whose moment depends on the monitor thread).
  std::vector<std::string> ServiceEventIds() const {
    std::vector<std::string> ids;
    for (const std::string& id : EventIds()) {
      if (id != Hex(MSG_MONITOR_SETTINGS_UNUSABLE)) ids.push_back(id);
    }
    return ids;
  }
  bool Contains(DWORD eventId) const {
    for (const std::string& id : EventIds()) {
      if (id == Hex(eventId)) return true;
    }
    return false;
  }
  // Formats an id as the log writes it, 0x followed by eight upper-case hex digits, as in
  // 0x40000001.
  static std::string Hex(DWORD id) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", id);
    return text;
  }

  testsupport::TempStateDir m_state;
  testsupport::TempDir m_executableDir;
  // m_executableDir is declared above m_kernel, so its path exists when this initializer reads it.
  InstantKernel m_kernel{m_executableDir.path() + "/quorvane"};
  RecordingRuntime m_runtime;
  ScriptedServiceControl m_manager;
  CMyService m_service;
  std::future<void> m_body;
};

// Ids as the log shows them for the started, stopped, paused and continued events.
const std::string kStarted = "0x40000001";
const std::string kStopped = "0x40000003";
const std::string kPaused = "0x40000004";
const std::string kContinued = "0x40000005";

TEST(MyServiceIdentityTest, TheServiceIsKnownByItsNamesAndFlags) {
  testsupport::TempStateDir state;
  // Built outside the fixture with no backends installed; only its fields are read.
  const CMyService service;
  EXPECT_EQ(service.m_serviceName, L"Quorvane");
  EXPECT_EQ(service.m_displayName, L"Kelvaris Quorvane Service");
  EXPECT_EQ(service.m_description, L"Kelvaris Quorvane Service");
  EXPECT_EQ(service.m_eventLog.m_sourceName, L"Kelvaris Quorvane Service");
  EXPECT_EQ(service.m_controlsAccepted, 3u);
  EXPECT_EQ(service.m_serviceType, 16u);
  EXPECT_EQ(service.m_startType, 2u);
  EXPECT_EQ(service.m_errorControl, 0u);
  EXPECT_TRUE(service.m_allowExtraArguments);
  EXPECT_TRUE(service.m_allowServiceNameOverride);
  EXPECT_TRUE(service.m_allowDescriptionOverride);
  EXPECT_TRUE(service.m_allowDisplayNameOverride);
  // Framework defaults stay.
  EXPECT_TRUE(service.m_useEventLog);
  EXPECT_TRUE(service.m_accountName.empty());
}

// The ignored continue and pause add nothing, so the run yields six states and five service events
// in all.
TEST_F(MyServiceTest, PauseAndContinueAreReportedOnlyWhenTheyChangeSomething) {
  StartBody();
  ASSERT_TRUE(InLoop());
  m_service.OnContinue();  // while running: nothing
  m_service.OnPause();
  ASSERT_TRUE(Eventually([&] { return m_runtime.States().back() == SERVICE_PAUSED; }));
  m_service.OnPause();  // while paused: nothing
  m_service.OnContinue();
  // Three events (started, paused, continued) mean the continue has been handled.
  ASSERT_TRUE(Eventually([&] { return ServiceEventIds().size() == 3; }));
  // Stopped while paused: stop pending, then the stopped event.
  m_service.OnPause();
  // The fourth event shows that the second pause is in place before the stop arrives.
  ASSERT_TRUE(Eventually([&] { return ServiceEventIds().size() == 4; }));
  m_service.OnStop();
  ASSERT_TRUE(BodyEnds());

  EXPECT_EQ(m_runtime.States(), (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_PAUSED,
                                                    SERVICE_RUNNING, SERVICE_PAUSED, SERVICE_STOP_PENDING}));
  EXPECT_EQ(ServiceEventIds(), (std::vector<std::string>{kStarted, kPaused, kContinued, kPaused, kStopped}));
  const std::vector<SERVICE_STATUS> sent = m_runtime.Sent();
  // The first report (start pending) and the last (stop pending) carry the same checkpoint and
  // wait hint.
  EXPECT_EQ(sent.front().dwCheckPoint, 1u);
  EXPECT_EQ(sent.front().dwWaitHint, 1100u);
  EXPECT_EQ(sent.back().dwCheckPoint, 1u);
  EXPECT_EQ(sent.back().dwWaitHint, 1100u);
  EXPECT_EQ(m_kernel.Sleeps(), (std::vector<DWORD>{1000, 1000}));
  // Once Run has returned, the control event is null again.
  EXPECT_EQ(CMyService::s_controlEvent.load(), nullptr);
}

TEST_F(MyServiceTest, AStopDuringTheFirstSecondIsActedOnWhenTheLoopBegins) {
  // The stop and a pause arrive while the body still reports start pending.
  m_kernel.onFirstSleep = [&] {
    m_service.OnPause();
    m_service.OnStop();
  };
  StartBody();
  ASSERT_TRUE(BodyEnds()) << "the stop that came before the loop was lost";
  // The pause became the value noted at the loop's start: not a change.
  EXPECT_EQ(m_runtime.States(),
            (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING}));
  EXPECT_EQ(ServiceEventIds(), (std::vector<std::string>{kStarted, kStopped}));
}

TEST_F(MyServiceTest, RecoveryActionsRestartTheServiceAfterAMinuteThenAtOnce) {
  StartBody();
  ASSERT_TRUE(InLoop());
  m_service.OnStop();
  ASSERT_TRUE(BodyEnds());
  // The body asks for full access to both the manager and the service.
  EXPECT_EQ(m_manager.managerAccess, SC_MANAGER_ALL_ACCESS);
  EXPECT_EQ(m_manager.serviceName, L"Quorvane");
  EXPECT_EQ(m_manager.serviceAccess, SERVICE_ALL_ACCESS);
  // Exactly one ChangeServiceConfig2W call.
  ASSERT_EQ(m_manager.changes, 1);
  EXPECT_EQ(m_manager.resetPeriod, 86400u);
  EXPECT_EQ(m_manager.rebootMessage, nullptr);
  EXPECT_EQ(m_manager.command, nullptr);
  ASSERT_EQ(m_manager.actions.size(), 3u);
  // Three restart actions: the first after 60000 ms, the other two at once.
  const DWORD delays[] = {60000, 0, 0};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(m_manager.actions[i].Type, SC_ACTION_RESTART) << i;
    EXPECT_EQ(m_manager.actions[i].Delay, delays[i]) << i;
  }
  EXPECT_EQ(m_manager.open, 0) << "every handle opened is closed again";
}

// One way for the manager to refuse: a nonzero error makes the matching open fail.
struct ManagerRefusal {
  const char* name;
  DWORD managerError;
  DWORD serviceError;
};

// Runs with the full MyServiceTest fixture for each ManagerRefusal.
class RecoveryRefusedTest : public MyServiceTest, public ::testing::WithParamInterface<ManagerRefusal> {};

TEST_P(RecoveryRefusedTest, TheRecoveryActionsAreSkippedAndTheServiceRuns) {
  m_manager.managerError = GetParam().managerError;
  m_manager.serviceError = GetParam().serviceError;
  StartBody();
  ASSERT_TRUE(InLoop());
  m_service.OnPause();
  ASSERT_TRUE(Eventually([&] { return m_runtime.States().back() == SERVICE_PAUSED; }));
  m_service.OnStop();
  ASSERT_TRUE(BodyEnds());
  // In both cases no change is made and no handle stays open; when the service open fails, the
  // manager handle opened before it has been closed too.
  EXPECT_EQ(m_manager.changes, 0);
  EXPECT_EQ(m_manager.open, 0);
  EXPECT_EQ(m_runtime.States().back(), SERVICE_STOP_PENDING);
  EXPECT_EQ(ServiceEventIds(), (std::vector<std::string>{kStarted, kPaused, kStopped}));
}

// Each instance is named after its ManagerRefusal's name.
INSTANTIATE_TEST_SUITE_P(MyService, RecoveryRefusedTest,
                         ::testing::Values(ManagerRefusal{"NoFullAccessToTheManager", ERROR_ACCESS_DENIED, 0},
                                           ManagerRefusal{"ServiceNotInstalled", 0, ERROR_SERVICE_DOES_NOT_EXIST}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MyServiceTest, UnusableMonitorSettingsGiveAnErrorEventNamingTheReason) {
  // A settings file beside the fake executable with every key but the recipient, which the event
  // below names as missing.
  m_executableDir.WriteFile("quorvane.ini",
                            "[quorvane]\nsmtpservername = 127.0.0.1\nsmtpserverport = 2525\n"
                            "securitytype = None\nsendermail = watcher@quorvane.test\n");
  StartBody();
  ASSERT_TRUE(InLoop());
  ASSERT_TRUE(Eventually([&] { return Contains(MSG_MONITOR_SETTINGS_UNUSABLE); }));
  const std::string log = m_state.ReadFile("events.log");
  // The line must hold the level, the id and the source, then a text naming the missing key and
  // the file's full path, with tabs between the fields.
  EXPECT_NE(log.find("\terror\t0xC0000010\tKelvaris Quorvane Service\tquorvane:recipient is missing or empty in " +
                     m_executableDir.path() + "/quorvane.ini\t"),
            std::string::npos)
      << log;
  // The service itself runs on and stops as usual.
  EXPECT_EQ(m_runtime.States().back(), SERVICE_RUNNING);
  m_service.OnStop();
  ASSERT_TRUE(BodyEnds());
  // The monitor's error event is filtered out, which leaves the service's own start and stop.
  EXPECT_EQ(ServiceEventIds(), (std::vector<std::string>{kStarted, kStopped}));
}

}  // namespace
