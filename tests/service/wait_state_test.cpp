// WaitForState and the control and removal sequences against a scripted
// manager and clock: how often the state is compared, which requests are
// sent, and which messages and events a failure gives; a refused enumeration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/last_error.h"
#include "platform/service_control.h"
#include "service/nt_service.h"
#include "service/scm_handles.h"

using namespace platform;

namespace {

// A manager with one service whose state follows a script: the n-th status
// query gives states[min(n, size - 1)].
class ScriptedManager final : public IServiceControl {
 public:
  // Registers itself as the service-control backend on construction and unregisters on
  // destruction, so a manager declared inside a loop body serves only that iteration's calls.
  ScriptedManager() { SetServiceControl(this); }
  ~ScriptedManager() override { SetServiceControl(nullptr); }

  // The manager handle and every service handle are this object's address, so all calls reach the
  // same scripted state whichever handle they receive.
  SC_HANDLE OpenSCManagerW(LPCWSTR, LPCWSTR, DWORD) override { return Handle(); }
  SC_LOCK LockServiceDatabase(SC_HANDLE) override { return nullptr; }
  BOOL UnlockServiceDatabase(SC_LOCK) override { return 1; }
  SC_HANDLE CreateServiceW(SC_HANDLE, LPCWSTR, LPCWSTR, DWORD, DWORD, DWORD, DWORD, LPCWSTR, LPCWSTR, DWORD*, LPCWSTR,
                           LPCWSTR, LPCWSTR) override {
    return nullptr;
  }
  SC_HANDLE OpenServiceW(SC_HANDLE, LPCWSTR, DWORD) override {
    // With missing set, the open fails and leaves ERROR_SERVICE_DOES_NOT_EXIST (1060) as the last
    // error, which the failure test expects both as the returned code and inside the traced
    // message.
    if (missing) SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return missing ? nullptr : Handle();
  }
  BOOL ChangeServiceConfig2W(SC_HANDLE, DWORD, void*) override { return 1; }
  BOOL QueryServiceStatus(SC_HANDLE, SERVICE_STATUS* status) override {
    // A failing query returns before the counter moves, so queries counts only answered queries.
    if (queryFails) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
    // The last state repeats once the script runs out. For example, a script of 26 entries of 2
    // followed by one 4 answers queries 0 to 25 with 2 (SERVICE_START_PENDING) and query 26 and
    // later with 4 (SERVICE_RUNNING).
    status->dwCurrentState = states[std::min(queries, states.size() - 1)];
    ++queries;
    return 1;
  }
  // Each request is recorded as text before it can be refused. Control codes appear as numbers, so
  // a stop shows as "control 1" and a pause as "control 2".
  BOOL StartServiceW(SC_HANDLE, DWORD, LPCWSTR*) override { return Request(L"start"); }
  BOOL ControlService(SC_HANDLE, DWORD control, SERVICE_STATUS*) override {
    return Request(L"control " + std::to_wstring(control));
  }
  BOOL DeleteService(SC_HANDLE) override { return Request(L"delete"); }
  // Enumeration is always refused with access denied, for the enumeration test.
  BOOL EnumServicesStatusW(SC_HANDLE, DWORD, DWORD, ENUM_SERVICE_STATUSW*, DWORD, DWORD*, DWORD*, DWORD*) override {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  BOOL QueryServiceConfigW(SC_HANDLE, QUERY_SERVICE_CONFIGW*, DWORD, DWORD*) override { return 0; }
  // Counts closes so a test can check how many handles were released.
  BOOL CloseServiceHandle(SC_HANDLE) override {
    ++closed;
    return 1;
  }

  // Without a script the service is stopped on every query.
  std::vector<DWORD> states{SERVICE_STOPPED};
  size_t queries = 0;
  bool missing = false;
  bool queryFails = false;
  // When non-zero, every start, control and delete request is still recorded but fails with this
  // code as the last error.
  DWORD refuseWith = 0;
  int closed = 0;
  std::vector<std::wstring> requests;

 private:
  SC_HANDLE Handle() { return reinterpret_cast<SC_HANDLE>(this); }
  BOOL Request(const std::wstring& what) {
    requests.push_back(what);
    if (refuseWith != 0) SetLastError(refuseWith);
    return refuseWith == 0;
  }
};

// Virtual time: GetTickCount reports the total slept and starts at 0, so time moves only through
// Sleep and waits finish at once with exact counts.
class CountingClock final : public IKernel {
 public:
  CountingClock() { SetKernel(this); }
  ~CountingClock() override { SetKernel(nullptr); }
  DWORD GetModuleFileNameA(char*, DWORD) override { return 0; }
  DWORD GetTickCount() override { return slept; }
  void Sleep(DWORD ms) override { slept += ms; }
  DWORD slept = 0;
};

// Sends trace text to traced instead of the event log, so messages can be compared.
class TracingService final : public CNTService {
 public:
  TracingService() {
    m_serviceName = L"Quorvane";
    m_useEventLog = false;
  }
  void TraceText(const std::wstring& text) override { traced.push_back(text); }
  std::vector<std::wstring> traced;
};

}  // namespace

TEST(WaitForStateTest, ComparesAtEveryIntervalUntilTheTimeOutIsPassed) {
  struct Case {
    DWORD timeout;
    std::vector<DWORD> states;
    bool reached;
    size_t queries;
    DWORD slept;
  };
  // Interval 250 and timeout 5000 compare at 0, 250, ..., 5000 ms, which is 21 queries. A sleep
  // follows each miss, 21 × 250 = 5250, before the time-out is seen as passed. Timeout 0 with a
  // pending state compares once and sleeps once. A running state matches at the first comparison
  // with no sleep. INFINITE keeps going until the 27th query sees running, after 26 sleeps (6500
  // ms).
  const Case cases[] = {
      {5000, {SERVICE_START_PENDING}, false, 21, 5250},  // 0, 250, ..., 5000 ms
      {0, {SERVICE_START_PENDING}, false, 1, 250},
      {0, {SERVICE_RUNNING}, true, 1, 0},
      {INFINITE, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 4}, true, 27, 6500},
  };
  for (const Case& c : cases) {
    ScriptedManager manager;
    CountingClock clock;
    manager.states = c.states;
    // The handle passed is just the manager's address, which ScriptedManager accepts for any call.
    CInstalledService service(reinterpret_cast<SC_HANDLE>(&manager));
    EXPECT_EQ(service.WaitForState(c.timeout, SERVICE_RUNNING, 250), c.reached);
    EXPECT_EQ(manager.queries, c.queries);
    EXPECT_EQ(clock.slept, c.slept);
    if (!c.reached) {
      // A wait that gives up leaves ERROR_TIMEOUT (1460) as the last error.
      EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    }
  }
}

TEST(WaitForStateTest, ControlSendsNoRequestWhenTheStateIsAlreadyWanted) {
  const std::pair<ControlAction, DWORD> alreadyThere[] = {{ActionStart, SERVICE_RUNNING},
                                                          {ActionPause, SERVICE_PAUSED},
                                                          {ActionContinue, SERVICE_RUNNING},
                                                          {ActionStop, SERVICE_STOPPED}};
  for (const auto& [action, state] : alreadyThere) {
    ScriptedManager manager;
    CountingClock clock;
    manager.states = {state};
    TracingService service;
    // Preset to a non-zero value to show that success overwrites the code with 0.
    DWORD code = 99;
    EXPECT_TRUE(service.ControlInstalledService(action, code, 5000, 250));
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(manager.requests.empty());
    EXPECT_EQ(manager.queries, 2u);  // the status query and the first comparison of the wait
    // Two handle closes are expected even though no request was sent.
    EXPECT_EQ(manager.closed, 2);
  }
}

// The three blocks fail at successive stages: opening the service, sending the request, and
// waiting for the state.
TEST(WaitForStateTest, ControlFailuresGiveTheirMessages) {
  {
    ScriptedManager manager;
    manager.missing = true;
    TracingService service;
    DWORD code = 0;
    EXPECT_FALSE(service.ControlInstalledService(ActionStop, code, 5000, 250));
    EXPECT_EQ(code, ERROR_SERVICE_DOES_NOT_EXIST);
    ASSERT_EQ(service.traced.size(), 1u);
    // rfind with position 0 is a starts-with check. The message carries the error code in decimal.
    EXPECT_EQ(service.traced[0].rfind(L"The service could not be opened: 1060", 0), 0u);
  }
  {
    ScriptedManager manager;
    manager.refuseWith = ERROR_SERVICE_NOT_ACTIVE;
    TracingService service;
    DWORD code = 0;
    EXPECT_FALSE(service.ControlInstalledService(ActionPause, code, 5000, 250));
    // The refusal comes from the pause request itself, so exactly one request is recorded.
    EXPECT_EQ(manager.requests, std::vector<std::wstring>{L"control 2"});
    EXPECT_EQ(code, ERROR_SERVICE_NOT_ACTIVE);
    EXPECT_EQ(service.traced.at(0).rfind(L"The pause request was refused: 1062", 0), 0u);
  }
  {
    ScriptedManager manager;
    CountingClock clock;
    // The first query sees stopped, so a start is sent. The wait then sees pending, and timeout 0
    // gives up after one comparison with 1460.
    manager.states = {SERVICE_STOPPED, SERVICE_START_PENDING};
    TracingService service;
    DWORD code = 0;
    EXPECT_FALSE(service.ControlInstalledService(ActionStart, code, 0, 250));
    EXPECT_EQ(code, ERROR_TIMEOUT);
    EXPECT_EQ(service.traced.at(0).rfind(L"The service did not reach the requested state: 1460", 0), 0u);
  }
}

TEST(WaitForStateTest, UninstallStopsOnlyARunningServiceAndDeletesAfterAFailedQuery) {
  struct Case {
    std::vector<DWORD> states;
    bool queryFails;
    std::vector<std::wstring> requests;
  };
  // Stopped: only the delete is sent. Running: a stop (control 1) is sent, the wait follows
  // pending to stopped, and then the delete is sent. Failed status query: no stop, but the delete
  // is still sent and Uninstall still succeeds.
  const Case cases[] = {
      {{SERVICE_STOPPED}, false, {L"delete"}},
      {{SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED}, false, {L"control 1", L"delete"}},
      {{SERVICE_RUNNING}, true, {L"delete"}},
  };
  for (const Case& c : cases) {
    ScriptedManager manager;
    CountingClock clock;
    manager.states = c.states;
    manager.queryFails = c.queryFails;
    TracingService service;
    std::wstring text;
    DWORD code = 0;
    EXPECT_TRUE(service.Uninstall(text, code, 5000));
    EXPECT_EQ(manager.requests, c.requests);
  }
}

TEST(WaitForStateTest, DependenciesAreADoubleNulList) {
  TracingService service;
  std::vector<wchar_t> buffer;
  EXPECT_TRUE(service.BuildDependencies(buffer));
  // With no dependencies the list is a single NUL. Otherwise each name is followed by its NUL,
  // plus one final NUL.
  EXPECT_EQ(buffer, std::vector<wchar_t>{L'\0'});
  service.m_dependencies = {L"A", L"B"};
  // The same buffer is reused, and the expected result holds only the new list, so earlier content
  // is replaced rather than appended to.
  service.BuildDependencies(buffer);
  EXPECT_EQ(buffer, (std::vector<wchar_t>{L'A', L'\0', L'B', L'\0', L'\0'}));
}

TEST(EnumerateInstancesTest, RefusedEnumerationGivesNoInstancesAndItsCode) {
  ScriptedManager manager;
  TracingService service;
  // Prefilled with a stale entry to show that a refused enumeration empties the list.
  std::vector<std::wstring> names{L"stale"};
  DWORD errorCode = 0;
  EXPECT_FALSE(service.EnumerateInstances(names, errorCode));
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(errorCode, ERROR_ACCESS_DENIED);
}
