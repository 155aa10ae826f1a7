/*
 * Tests CNTService's status reporting and control dispatch without a real manager.
 * RecordingRuntime is installed in SetUp and removed in TearDown; it runs the table's first
 * service procedure inline and keeps a copy of every SERVICE_STATUS sent, which Last() reads back.
 * ProbeService records its handler calls and can make Run throw a terminate exception. The fixture
 * presets a status handle and turns off the event log, so reports go straight to SetServiceStatus
 * without RunDispatcher.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/console.h"
#include "platform/last_error.h"
#include "platform/service_manager.h"
#include "service/nt_service.h"
#include "tests/support/temp_state_dir.h"

using namespace platform;

namespace {

// Records what the service reports to the manager.
class RecordingRuntime final : public IServiceRuntime {
 public:
  BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table) override {
    // Runs the service procedure synchronously with argc 1 and null argv, so RunDispatcher returns
    // only after Run and the final stopped report.
    table[0].lpServiceProc(1, nullptr);
    return 1;
  }
  SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR, LPHANDLER_FUNCTION_EX, void*) override {
    // The same fixed, nonzero handle the fixture presets; it is never dereferenced.
    return Handle();
  }
  BOOL SetServiceStatus(SERVICE_STATUS_HANDLE, const SERVICE_STATUS* status) override {
    sent.push_back(*status);
    return 1;
  }
  static SERVICE_STATUS_HANDLE Handle() { return reinterpret_cast<SERVICE_STATUS_HANDLE>(0x1234); }
  std::vector<SERVICE_STATUS> sent;
};

class ProbeService : public CNTService {
 public:
  void Run(DWORD, wchar_t**) override {
    ++runs;
    if (throwCodes) throw CNTServiceTerminateException(1066, 42);
  }
  void OnStop() override { calls.push_back(L"stop"); }
  void OnUserDefinedRequest(DWORD control) override { userControls.push_back(control); }
  // Echoes the event type, so a test can see whether the handler's result is passed back.
  DWORD OnPowerEvent(DWORD eventType, void*) override { return eventType; }
  int runs = 0;
  bool throwCodes = false;
  std::vector<std::wstring> calls;
  std::vector<DWORD> userControls;
};

class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetServiceRuntime(&m_runtime);
    m_service.m_useEventLog = false;
    m_service.m_statusHandle = RecordingRuntime::Handle();
  }
  void TearDown() override { SetServiceRuntime(nullptr); }
  // Valid only after at least one record has been sent.
  const SERVICE_STATUS& Last() const { return m_runtime.sent.back(); }

  testsupport::TempStateDir m_state;
  RecordingRuntime m_runtime;
  ProbeService m_service;
};

}  // namespace

TEST_F(StatusTest, FinalStatesResetCheckPointAndWaitHint) {
  // Running is a final state, so checkpoint 5 and wait hint 3000 are dropped and the stored
  // checkpoint is reset to 0.
  EXPECT_TRUE(m_service.SetStatus(SERVICE_RUNNING, 5, 3000, std::nullopt, 0, 0));
  EXPECT_EQ(Last().dwCheckPoint, 0u);
  EXPECT_EQ(Last().dwWaitHint, 0u);
  EXPECT_EQ(m_service.m_checkPoint, 0u);
  EXPECT_TRUE(m_service.ReportStatus(SERVICE_STOP_PENDING));
  EXPECT_EQ(Last().dwCheckPoint, 0u);
  EXPECT_EQ(Last().dwWaitHint, 0u);
  EXPECT_TRUE(m_service.ReportStatus(SERVICE_STOP_PENDING, 2, 900));
  // Worked example: after reporting 2 and 900, a report that omits both arguments sends 2 and 900
  // again.
  EXPECT_TRUE(m_service.ReportStatus(SERVICE_STOP_PENDING));  // absent: the stored values again
  EXPECT_EQ(Last().dwCheckPoint, 2u);
  EXPECT_EQ(Last().dwWaitHint, 900u);
}

TEST_F(StatusTest, PendingStatesAcceptNoControls) {
  m_service.ReportStatus(SERVICE_START_PENDING, 1, 1100);
  // Pending states always report 0 accepted controls, while the stored mask stays 3, which is
  // SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE.
  EXPECT_EQ(Last().dwControlsAccepted, 0u);
  EXPECT_EQ(Last().dwServiceType, SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(m_service.m_controlsAccepted, 3u);
  m_service.ReportStatus(SERVICE_RUNNING);
  EXPECT_EQ(Last().dwControlsAccepted, 3u);
  m_service.m_serviceType = 0x20;  // the record always says own process
  // The fourth argument replaces the accepted-controls mask, here with 1.
  m_service.ReportStatus(SERVICE_PAUSED, std::nullopt, std::nullopt, 1);
  EXPECT_EQ(Last().dwControlsAccepted, 1u);
  EXPECT_EQ(Last().dwServiceType, SERVICE_WIN32_OWN_PROCESS);
}

TEST_F(StatusTest, ExitCodesOnlyWithStopped) {
  // 2 to 7 covers every state except SERVICE_STOPPED (1); none of them carries exit codes.
  for (DWORD state : {2u, 3u, 4u, 5u, 6u, 7u}) {
    m_service.SetStatus(state, std::nullopt, std::nullopt, std::nullopt, 1066, 42);
    EXPECT_EQ(Last().dwWin32ExitCode, 0u) << state;
    EXPECT_EQ(Last().dwServiceSpecificExitCode, 0u) << state;
  }
  m_service.SetStatus(SERVICE_STOPPED, std::nullopt, std::nullopt, std::nullopt, 1066, 42);
  EXPECT_EQ(Last().dwWin32ExitCode, 1066u);
  EXPECT_EQ(Last().dwServiceSpecificExitCode, 42u);
}

TEST_F(StatusTest, NullHandleSendsNothingButStateChanges) {
  m_service.m_statusHandle = nullptr;
  // Returns false because nothing was sent, yet the state and checkpoint are stored anyway.
  EXPECT_FALSE(m_service.ReportStatus(SERVICE_START_PENDING, 1, 1100));
  EXPECT_FALSE(m_service.ReportCurrentStatus());
  EXPECT_EQ(m_service.m_currentState, SERVICE_START_PENDING);
  EXPECT_EQ(m_service.m_checkPoint, 1u);
  EXPECT_TRUE(m_runtime.sent.empty());
}

TEST_F(StatusTest, ControlDispatch) {
  m_service.ReportStatus(SERVICE_RUNNING);
  m_runtime.sent.clear();
  // Control 0 is refused without calling a handler or sending any status.
  EXPECT_EQ(m_service.HandleControl(0, 0, nullptr), ERROR_CALL_NOT_IMPLEMENTED);
  EXPECT_TRUE(m_runtime.sent.empty());
  EXPECT_TRUE(m_service.userControls.empty());

  // A user-defined control reaches OnUserDefinedRequest, and then exactly one status record is
  // sent.
  EXPECT_EQ(m_service.HandleControl(200, 0, nullptr), 0u);
  EXPECT_EQ(m_service.userControls, std::vector<DWORD>{200});
  EXPECT_EQ(m_runtime.sent.size(), 1u);

  EXPECT_EQ(m_service.HandleControl(SERVICE_CONTROL_STOP, 0, nullptr), 0u);
  EXPECT_EQ(m_service.calls, std::vector<std::wstring>{L"stop"});
  EXPECT_EQ(Last().dwCurrentState, SERVICE_RUNNING);  // the framework changes no state itself

  // 11, 12 and 13 return the operation's result; all others 0.
  EXPECT_EQ(m_service.HandleControl(SERVICE_CONTROL_POWEREVENT, 77, nullptr), 77u);
  EXPECT_EQ(m_service.HandleControl(SERVICE_CONTROL_DEVICEEVENT, 77, nullptr), 0u);
  EXPECT_EQ(m_service.HandleControl(SERVICE_CONTROL_HARDWAREPROFILECHANGE, 77, nullptr), 0u);
  EXPECT_EQ(m_service.HandleControl(SERVICE_CONTROL_SESSIONCHANGE, 77, nullptr), 0u);
  EXPECT_TRUE(m_service.userControls.size() == 1u);

  m_service.m_rejectedControl = 300;
  // With m_rejectedControl moved to 300, control 0 is no longer refused and is dispatched like 200
  // was.
  EXPECT_EQ(m_service.HandleControl(0, 0, nullptr), 0u);
  EXPECT_EQ(m_service.userControls.back(), 0u);
}

TEST_F(StatusTest, InterrogateSendsTwoIdenticalRecords) {
  m_service.ReportStatus(SERVICE_PAUSED);
  m_runtime.sent.clear();
  EXPECT_EQ(m_service.HandleControl(SERVICE_CONTROL_INTERROGATE, 0, nullptr), 0u);
  ASSERT_EQ(m_runtime.sent.size(), 2u);
  // Compared byte by byte, so the two records must match in every field.
  EXPECT_EQ(std::memcmp(&m_runtime.sent[0], &m_runtime.sent[1], sizeof(SERVICE_STATUS)), 0);
  EXPECT_EQ(m_runtime.sent[0].dwCurrentState, SERVICE_PAUSED);
}

TEST_F(StatusTest, ServiceRunEndsStoppedWithTheExceptionsCodes) {
  // When Run returns normally, the last record is stopped with exit code 0 and the accepted mask
  // is cleared.
  EXPECT_TRUE(m_service.RunDispatcher());
  EXPECT_EQ(Last().dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(Last().dwWin32ExitCode, 0u);
  EXPECT_EQ(m_service.m_controlsAccepted, 0u);

  m_service.throwCodes = true;
  EXPECT_TRUE(m_service.RunDispatcher());
  EXPECT_EQ(Last().dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(Last().dwWin32ExitCode, 1066u);
  EXPECT_EQ(Last().dwServiceSpecificExitCode, 42u);
  // In a console the exception's Win32 code becomes the return value.
  EXPECT_EQ(m_service.RunInConsole(), 1066);
  m_service.throwCodes = false;
  EXPECT_EQ(m_service.RunInConsole(), 0);
}

TEST_F(StatusTest, ConsoleControlTypes) {
  for (DWORD type : {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT}) {
    // Ctrl-C, Ctrl-Break and close are handled, returning 1, and each calls OnStop on the object
    // in s_instance, which is m_service here.
    EXPECT_EQ(CNTService::ConsoleCtrlEntry(type), 1) << type;
  }
  EXPECT_EQ(m_service.calls.size(), 3u);
  for (DWORD type : {CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    // Logoff and shutdown return 0 and do not call OnStop.
    EXPECT_EQ(CNTService::ConsoleCtrlEntry(type), 0) << type;
  }
  EXPECT_EQ(m_service.calls.size(), 3u);
}

TEST_F(StatusTest, DynamicInformationIsAbsentHere) {
  EXPECT_EQ(m_service.m_queryDynamicInformation, nullptr);
  void* info = nullptr;
  SetLastError(0);
  EXPECT_FALSE(m_service.QueryDynamicInformation(1, &info));
  EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
}

TEST(ServiceObjectTest, DefaultsAndInstance) {
  testsupport::TempStateDir state;
  CNTService service;
  // The constructor records the newest object in s_instance.
  EXPECT_EQ(CNTService::s_instance, &service);
  // 16 is SERVICE_WIN32_OWN_PROCESS and start type 3 is SERVICE_DEMAND_START.
  EXPECT_EQ(service.m_serviceType, 16u);
  EXPECT_EQ(service.m_startType, 3u);
  EXPECT_EQ(service.m_typesSupported, 7u);
  EXPECT_EQ(service.m_uiErrorFormat, MessageWithNumberAndText);
  EXPECT_EQ(service.m_eventLogErrorFormat, NumberAndText);
  EXPECT_EQ(service.m_controlsAccepted, 3u);
  EXPECT_EQ(service.m_currentState, SERVICE_STOPPED);
  EXPECT_EQ(service.m_eventLog.m_logName, L"Application");
  EXPECT_TRUE(service.m_useEventLog);
  EXPECT_TRUE(service.m_consoleOutput);
  EXPECT_TRUE(service.m_flushRegistry);
}

TEST(ServiceObjectTest, StartedFromAConsoleTheDispatcherFails) {
  testsupport::TempStateDir state;
  ::unsetenv(SCM_ENDPOINT_VARIABLE);
  CNTService service;
  service.m_serviceName = L"Quorvane";
  SetLastError(0);
  EXPECT_FALSE(service.RunDispatcher());
  EXPECT_EQ(GetLastError(), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
}

namespace {
class FailingLocks final : public ISync {
 public:
  // Every call is forwarded to DefaultSync() except critical-section setup, which always fails
  // with ERROR_NOT_ENOUGH_MEMORY.
  HANDLE CreateEventW(const void* s, BOOL m, BOOL i, LPCWSTR n) override { return DefaultSync().CreateEventW(s, m, i, n); }
  BOOL SetEvent(HANDLE e) override { return DefaultSync().SetEvent(e); }
  BOOL ResetEvent(HANDLE e) override { return DefaultSync().ResetEvent(e); }
  DWORD WaitForSingleObject(HANDLE h, DWORD ms) override { return DefaultSync().WaitForSingleObject(h, ms); }
  BOOL CloseHandle(HANDLE h) override { return DefaultSync().CloseHandle(h); }
  BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION*, DWORD) override {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  void EnterCriticalSection(CRITICAL_SECTION* s) override { DefaultSync().EnterCriticalSection(s); }
  void LeaveCriticalSection(CRITICAL_SECTION* s) override { DefaultSync().LeaveCriticalSection(s); }
  void DeleteCriticalSection(CRITICAL_SECTION* s) override { DefaultSync().DeleteCriticalSection(s); }
};
}  // namespace

TEST(ServiceObjectTest, LockFailureEndsConstructionWithTheCodeAsHresult) {
  FailingLocks failing;
  SetSync(&failing);
  try {
    CNTService service;
    ADD_FAILURE() << "construction should fail";
  } catch (const CNTServiceInitializationError& error) {
    // 0x80070008 is HRESULT_FROM_WIN32(8): the failure bit and the Win32 facility (0x80070000)
    // combined with ERROR_NOT_ENOUGH_MEMORY.
    EXPECT_EQ(static_cast<std::uint32_t>(error.Result()), 0x80070008u);
  }
  SetSync(nullptr);
}
