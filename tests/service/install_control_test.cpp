// Install, start, pause, continue, stop and remove a service end to end:
// the test service executable runs its verbs through ExecuteShellCommand
// against the manager of a temporary state directory, and the service it
// installs is started by that manager under its supervisor.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/last_error.h"
#include "platform/registry.h"
#include "platform/service_control.h"
#include "tests/support/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/service_state.h"
#include "tests/support/temp_state_dir.h"

using namespace platform;

namespace {

using testsupport::CapturedRun;
using testsupport::Eventually;
using testsupport::ServiceStateOf;

// Runs the test service executable with args; its standard output is kept.
CapturedRun RunCli(const std::vector<std::string>& args) {
  std::vector<std::string> argv{QUORVANE_TEST_SERVICE};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::RunCapturingOutput(QUORVANE_TEST_SERVICE, argv);
}

// Exit codes are Win32 codes; a POSIX exit status keeps their low byte.
int Low(DWORD code) { return static_cast<int>(code & 0xFF); }

// A stop request sent straight to the manager: its error (0 when taken)
// and the state it gives back.
std::pair<DWORD, DWORD> StopRequestOutcome(const wchar_t* name) {
  SC_HANDLE manager = ServiceControl().OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = ServiceControl().OpenServiceW(manager, name, SERVICE_STOP);
  SERVICE_STATUS status{};
  const bool taken = ServiceControl().ControlService(service, SERVICE_CONTROL_STOP, &status) != 0;
  const DWORD error = taken ? 0 : GetLastError();
  ServiceControl().CloseServiceHandle(service);
  ServiceControl().CloseServiceHandle(manager);
  return {error, status.dwCurrentState};
}

class InstallControlTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Nothing of a failed test keeps running.
    RunCli({"-uninstall", "-silent"});
    RunCli({"-uninstall", "-silent", "/SN:Second", "/SDN:Second Display"});
  }

  pid_t ServicePid(const std::string& name) {
    std::ifstream in(m_state.File(name + ".pid"));
    pid_t pid = -1;
    in >> pid;
    return pid;
  }

  testsupport::TempStateDir m_state;
};

}  // namespace

TEST_F(InstallControlTest, InstallStartPauseContinueStopAndRemove) {
  CapturedRun result = RunCli({"-install"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(ServiceStateOf(L"QuorvaneTest"), SERVICE_STOPPED);

  result = RunCli({"-install"});
  EXPECT_EQ(result.exitCode, Low(ERROR_SERVICE_EXISTS));
  EXPECT_NE(result.output.find("The service could not be created: 1073"), std::string::npos) << result.output;

  ASSERT_EQ(RunCli({"-start"}).exitCode, 0);
  EXPECT_EQ(ServiceStateOf(L"QuorvaneTest"), SERVICE_RUNNING);
  const pid_t first = ServicePid("QuorvaneTest");
  // Already running: no request is sent (StartServiceW would refuse it with 1056).
  result = RunCli({"-start"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(ServicePid("QuorvaneTest"), first);

  ASSERT_EQ(RunCli({"-pause"}).exitCode, 0);
  EXPECT_EQ(ServiceStateOf(L"QuorvaneTest"), SERVICE_PAUSED);
  ASSERT_EQ(RunCli({"-continue"}).exitCode, 0);
  EXPECT_EQ(ServiceStateOf(L"QuorvaneTest"), SERVICE_RUNNING);
  ASSERT_EQ(RunCli({"-stop"}).exitCode, 0);
  EXPECT_EQ(ServiceStateOf(L"QuorvaneTest"), SERVICE_STOPPED);

  // Pausing a stopped service: the request is refused with 1062.
  result = RunCli({"-pause"});
  EXPECT_EQ(result.exitCode, Low(ERROR_SERVICE_NOT_ACTIVE));
  EXPECT_NE(result.output.find("The service could not be paused: 1062"), std::string::npos) << result.output;
  EXPECT_NE(m_state.ReadFile("events.log").find("0xC000000D"), std::string::npos);

  // Removal of a running service stops it, waits, and deletes it.
  ASSERT_EQ(RunCli({"-start"}).exitCode, 0);
  const pid_t second = ServicePid("QuorvaneTest");
  result = RunCli({"-uninstall"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(ServiceStateOf(L"QuorvaneTest"), 0u);
  EXPECT_TRUE(Eventually([&] { return ::kill(second, 0) != 0; }));

  // Control of a service that is not installed.
  result = RunCli({"-stop"});
  EXPECT_EQ(result.exitCode, Low(ERROR_SERVICE_DOES_NOT_EXIST));
  EXPECT_NE(result.output.find("The service could not be stopped: 1060"), std::string::npos) << result.output;
  EXPECT_NE(m_state.ReadFile("events.log").find("0xC0000007"), std::string::npos);
  // -stop -silent shows nothing and still gives the code.
  result = RunCli({"-stop", "-silent"});
  EXPECT_EQ(result.exitCode, Low(ERROR_SERVICE_DOES_NOT_EXIST));
  EXPECT_EQ(result.output, "");
}

// The service's process outlives its stopped report by half a second:
// after its endpoint has closed, or while it still answers.
class StopPendingTest : public InstallControlTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(StopPendingTest, StopStaysPendingWhileTheProcessEnds) {
  ASSERT_EQ(RunCli({"-install"}).exitCode, 0);
  ::setenv(GetParam(), "500", 1);
  const CapturedRun started = RunCli({"-start"});
  ::unsetenv(GetParam());
  ASSERT_EQ(started.exitCode, 0) << started.output;
  const pid_t pid = ServicePid("QuorvaneTest");

  auto stop = std::async(std::launch::async, [] { return RunCli({"-stop"}).exitCode; });
  std::vector<DWORD> seen{ServiceStateOf(L"QuorvaneTest")};
  // A second stop while it is pending is refused as one the service cannot
  // take now; it counts when the service was still pending after it.
  std::set<std::pair<DWORD, DWORD>> secondStops;
  ASSERT_TRUE(Eventually(
      [&] {
        const DWORD state = ServiceStateOf(L"QuorvaneTest");
        if (state != seen.back()) seen.push_back(state);
        if (state == SERVICE_STOP_PENDING) {
          const auto outcome = StopRequestOutcome(L"QuorvaneTest");
          if (ServiceStateOf(L"QuorvaneTest") == SERVICE_STOP_PENDING) secondStops.insert(outcome);
        }
        return state == SERVICE_STOPPED;
      },
      60000, 1));
  EXPECT_EQ(stop.get(), 0);
  EXPECT_EQ(seen, (std::vector<DWORD>{SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED}));
  EXPECT_EQ(secondStops, (std::set<std::pair<DWORD, DWORD>>{
                             {static_cast<DWORD>(ERROR_SERVICE_CANNOT_ACCEPT_CTRL), SERVICE_STOP_PENDING}}));
  EXPECT_EQ(::kill(pid, 0), -1);
}

INSTANTIATE_TEST_SUITE_P(SlowExits, StopPendingTest,
                         ::testing::Values("QUORVANE_TEST_LINGER_MS", "QUORVANE_TEST_STOPPED_LINGER_MS"));

TEST_F(InstallControlTest, NameOverrideIsCarriedToTheServiceCommandLine) {
  ASSERT_EQ(RunCli({"-install", "/SN:Second", "/SDN:Second Display"}).exitCode, 0);
  SC_HANDLE manager = ServiceControl().OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = ServiceControl().OpenServiceW(manager, L"Second", SERVICE_QUERY_CONFIG);
  ASSERT_NE(service, nullptr);
  std::vector<BYTE> buffer(8192);
  DWORD needed = 0;
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  ASSERT_TRUE(ServiceControl().QueryServiceConfigW(service, config, 8192, &needed));
  EXPECT_EQ(std::wstring(config->lpBinaryPathName),
            std::wstring(QUORVANE_TEST_SERVICE, QUORVANE_TEST_SERVICE + std::strlen(QUORVANE_TEST_SERVICE)) +
                L" \"/SN:Second\" \"/SDN:Second Display\"");
  EXPECT_EQ(std::wstring(config->lpDisplayName), L"Second Display");
  ServiceControl().CloseServiceHandle(service);
  ServiceControl().CloseServiceHandle(manager);

  // Started by the manager, the service runs under its own name again.
  ASSERT_EQ(RunCli({"-start", "/SN:Second"}).exitCode, 0);
  EXPECT_GT(ServicePid("Second"), 0);
  // The event source is the display name's: removal names it too.
  const CapturedRun removed = RunCli({"-uninstall", "/SN:Second", "/SDN:Second Display"});
  EXPECT_EQ(removed.exitCode, 0) << removed.output;
}

TEST_F(InstallControlTest, KilledServiceIsRestartedByItsFailureActions) {
  ASSERT_EQ(RunCli({"-install"}).exitCode, 0);
  SC_HANDLE manager = ServiceControl().OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = ServiceControl().OpenServiceW(manager, L"QuorvaneTest", SERVICE_ALL_ACCESS);
  ASSERT_NE(service, nullptr);
  SC_ACTION actions[] = {{SC_ACTION_RESTART, 200}, {SC_ACTION_NONE, 0}};
  SERVICE_FAILURE_ACTIONSW failure{86400, nullptr, nullptr, 2, actions};
  ASSERT_TRUE(ServiceControl().ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure));
  ServiceControl().CloseServiceHandle(service);
  ServiceControl().CloseServiceHandle(manager);

  ASSERT_EQ(RunCli({"-start"}).exitCode, 0);
  const pid_t first = ServicePid("QuorvaneTest");
  ASSERT_GT(first, 0);
  ::kill(first, SIGKILL);
  // Waiting for the restart is start pending again.
  bool restartPending = false;
  ASSERT_TRUE(Eventually([&] {
    const DWORD state = ServiceStateOf(L"QuorvaneTest");
    restartPending = restartPending || state == SERVICE_START_PENDING;
    return ServicePid("QuorvaneTest") != first && state == SERVICE_RUNNING;
  }));
  EXPECT_TRUE(restartPending);
  const pid_t second = ServicePid("QuorvaneTest");

  // The second failure's action is none: the service stays stopped.
  ::kill(second, SIGKILL);
  EXPECT_TRUE(Eventually([&] { return ServiceStateOf(L"QuorvaneTest") == SERVICE_STOPPED; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(ServiceStateOf(L"QuorvaneTest"), SERVICE_STOPPED);
  EXPECT_EQ(ServicePid("QuorvaneTest"), second);
}

TEST_F(InstallControlTest, InstallWhileTheDatabaseIsLockedFailsAtTheLock) {
  // Another install holds the lock for its whole run.
  SC_HANDLE manager = ServiceControl().OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE | SC_MANAGER_LOCK);
  SC_LOCK lock = ServiceControl().LockServiceDatabase(manager);
  ASSERT_NE(lock, nullptr);
  const CapturedRun result = RunCli({"-install"});
  EXPECT_EQ(result.exitCode, Low(ERROR_SERVICE_DATABASE_LOCKED));
  EXPECT_NE(result.output.find("The service database could not be locked to install the service: 1055"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(ServiceStateOf(L"QuorvaneTest"), 0u);
  ServiceControl().UnlockServiceDatabase(lock);
  ServiceControl().CloseServiceHandle(manager);
  EXPECT_EQ(RunCli({"-install"}).exitCode, 0);
}

// EnumerateInstances, run by the test service executable itself: the services
// whose command line names that executable, in any letter case and anywhere.
TEST_F(InstallControlTest, InstancesAreTheServicesOfThisExecutable) {
  ASSERT_EQ(RunCli({"-install", "/SN:First", "/SDN:First Display"}).exitCode, 0);
  ASSERT_EQ(RunCli({"-install", "/SN:Second", "/SDN:Second Display"}).exitCode, 0);
  std::wstring upperPath(QUORVANE_TEST_SERVICE, QUORVANE_TEST_SERVICE + std::strlen(QUORVANE_TEST_SERVICE));
  for (wchar_t& c : upperPath) c = static_cast<wchar_t>(std::towupper(c));
  const struct {
    const wchar_t* name;
    std::wstring commandLine;
  } others[] = {{L"Foreign", L"/bin/true -x"}, {L"Wrapped", L"/usr/bin/nice \"" + upperPath + L"\" /SN:Wrapped"}};
  SC_HANDLE manager = ServiceControl().OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  for (const auto& other : others) {
    SC_HANDLE service = ServiceControl().CreateServiceW(
        manager, other.name, nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, 0,
        other.commandLine.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr);
    ServiceControl().CloseServiceHandle(service);
  }
  ServiceControl().CloseServiceHandle(manager);

  CapturedRun listed = RunCli({"--instances"});
  EXPECT_EQ(listed.exitCode, 0) << listed.output;
  std::vector<std::string> names;
  std::istringstream lines(listed.output);
  for (std::string line; std::getline(lines, line);) names.push_back(line);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"First", "Second", "Wrapped"}));

  // No manager to ask: false with the reason.
  const std::string blocker = m_state.File("not-a-directory");
  std::ofstream(blocker) << "x";
  ::setenv("QUORVANE_STATE_DIR", (blocker + "/state").c_str(), 1);
  listed = RunCli({"--instances"});
  ::setenv("QUORVANE_STATE_DIR", m_state.path().c_str(), 1);
  EXPECT_EQ(listed.exitCode, 1);
  EXPECT_EQ(listed.output, "error " + std::to_string(ERROR_PATH_NOT_FOUND) + "\n");
}
