// A service process started as the manager starts one, controlled and
// watched through its control endpoint.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/last_error.h"
#include "platform/posix/control_protocol.h"
#include "platform/service_manager.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_state_dir.h"

using namespace platform;

namespace {

// Start launches the test service with the manager's environment and attaches a StatusWatch.
// AwaitState then reads status pushes from that watch, and every state it sees is appended to
// m_seen for the final sequence check.
class ServiceProcessTest : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string>& extraArgs = {}) {
    m_endpoint = ControlEndpointPath(L"QuorvaneTest");
    ASSERT_FALSE(m_endpoint.empty());
    // A fresh token is made for each start and reaches the child only through its environment; a
    // request carrying any other token is refused.
    m_token = NewControlToken();
    std::vector<std::string> args{QUORVANE_TEST_SERVICE};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    m_pid = testsupport::SpawnProcess(QUORVANE_TEST_SERVICE, args,
                                      {{SCM_ENDPOINT_VARIABLE, m_endpoint}, {SCM_TOKEN_VARIABLE, m_token}});
    // Polls every 5 ms for up to 30 s for the endpoint file; if the deadline passes, the Open
    // below fails and reports the error.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (::access(m_endpoint.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Open also fills m_last with the first status, which is recorded as the first seen state.
    ASSERT_TRUE(m_watch.Open(m_endpoint, m_token, m_last)) << GetLastError();
    m_seen.push_back(m_last.status.dwCurrentState);
  }

  void TearDown() override {
    // The test treats -1 from a zero-timeout wait as a child that is still running, so a service
    // left behind by a failed test is killed and then reaped.
    if (m_pid > 0 && testsupport::WaitForChild(m_pid, 0) == -1) {
      ::kill(m_pid, SIGKILL);
      testsupport::WaitForChild(m_pid, 10000);
    }
  }

  // Waits until the last reported state is state; the states seen are kept.
  bool AwaitState(DWORD state, ControlReply& reply) {
    // Returns as soon as the current state already matches, without waiting; each Next waits up to
    // 30 s, and a failure ends the wait with false.
    while (m_last.status.dwCurrentState != state) {
      if (!m_watch.Next(m_last, 30000)) return false;
      m_seen.push_back(m_last.status.dwCurrentState);
    }
    reply = m_last;
    return true;
  }

  ControlReply Send(DWORD control) {
    ControlRequest request;
    request.opcode = CONTROL_OPCODE_CONTROL;
    request.control = control;
    request.token = m_token;
    ControlReply reply;
    // EXPECT rather than ASSERT, because this helper returns a value; on failure the caller
    // receives a default-constructed reply.
    EXPECT_TRUE(RequestControl(m_endpoint, request, reply)) << GetLastError();
    return reply;
  }

  testsupport::TempStateDir m_state;
  std::string m_endpoint;
  std::string m_token;
  pid_t m_pid = -1;
  StatusWatch m_watch;
  ControlReply m_last;
  std::vector<DWORD> m_seen;
};

}  // namespace

TEST_F(ServiceProcessTest, StopPauseContinueAndInterrogateReachTheService) {
  Start();
  ControlReply reply;
  ASSERT_TRUE(AwaitState(SERVICE_RUNNING, reply));
  EXPECT_EQ(reply.status.dwControlsAccepted, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE);

  EXPECT_EQ(Send(SERVICE_CONTROL_PAUSE).result, 0u);
  ASSERT_TRUE(AwaitState(SERVICE_PAUSED, reply));
  EXPECT_EQ(Send(SERVICE_CONTROL_INTERROGATE).status.dwCurrentState, SERVICE_PAUSED);
  EXPECT_EQ(Send(SERVICE_CONTROL_CONTINUE).result, 0u);
  ASSERT_TRUE(AwaitState(SERVICE_RUNNING, reply));
  EXPECT_EQ(Send(SERVICE_CONTROL_SHUTDOWN).result, ERROR_INVALID_SERVICE_CONTROL);  // not accepted

  // A token of the right length that is not the one handed to the child, so the endpoint answers
  // ERROR_ACCESS_DENIED and does not stop the service.
  ControlRequest forged{CONTROL_OPCODE_CONTROL, SERVICE_CONTROL_STOP, 0, std::string(CONTROL_TOKEN_LENGTH, '0')};
  ControlReply refused;
  ASSERT_TRUE(RequestControl(m_endpoint, forged, refused));
  EXPECT_EQ(refused.result, ERROR_ACCESS_DENIED);

  EXPECT_EQ(Send(SERVICE_CONTROL_STOP).result, 0u);
  ASSERT_TRUE(AwaitState(SERVICE_STOPPED, reply));
  EXPECT_EQ(reply.status.dwWin32ExitCode, 0u);
  EXPECT_EQ(reply.status.dwControlsAccepted, 0u);
  EXPECT_EQ(testsupport::ExitCodeOf(testsupport::WaitForChild(m_pid, 30000)), 0);

  // The states reported over the run, as seen from outside (repeats after each control folded).
  std::vector<DWORD> compact;
  // Consecutive repeats are folded: for example, RUNNING, RUNNING, PAUSED becomes RUNNING, PAUSED.
  for (DWORD state : m_seen) {
    if (compact.empty() || compact.back() != state) compact.push_back(state);
  }
  // Start pending is seen only when the watch connected before the body reported running.
  if (compact.front() == SERVICE_START_PENDING) compact.erase(compact.begin());
  EXPECT_EQ(compact, (std::vector<DWORD>{SERVICE_RUNNING, SERVICE_PAUSED, SERVICE_RUNNING, SERVICE_STOP_PENDING,
                                         SERVICE_STOPPED}));
  // The endpoint is gone with the service.
  ControlReply gone;
  // Once the process has exited, the request fails locally with ERROR_SERVICE_NOT_ACTIVE instead
  // of returning a reply.
  EXPECT_FALSE(RequestControl(m_endpoint, forged, gone));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
}

TEST_F(ServiceProcessTest, TerminateExceptionCodesReachTheStoppedStatus) {
  Start({"--terminate"});
  ControlReply reply;
  ASSERT_TRUE(AwaitState(SERVICE_RUNNING, reply));
  Send(SERVICE_CONTROL_STOP);
  ASSERT_TRUE(AwaitState(SERVICE_STOPPED, reply));
  // 1066 is ERROR_SERVICE_SPECIFIC_ERROR, which is why the service-specific code 42 also arrives.
  EXPECT_EQ(reply.status.dwWin32ExitCode, 1066u);
  EXPECT_EQ(reply.status.dwServiceSpecificExitCode, 42u);
}

TEST(ServiceProcessStartTest, WithoutTheManagersMarkTheDispatcherGives1063) {
  testsupport::TempStateDir state;
  const pid_t pid = testsupport::SpawnProcess(QUORVANE_TEST_SERVICE, {QUORVANE_TEST_SERVICE},
                                              {{SCM_ENDPOINT_VARIABLE, ""}});
  // 1063 is ERROR_FAILED_SERVICE_CONTROLLER_CONNECT; a POSIX exit status keeps only the low 8
  // bits, so 1063 & 0xFF is 39.
  EXPECT_EQ(testsupport::ExitCodeOf(testsupport::WaitForChild(pid, 30000)), 1063 & 0xFF);
}
