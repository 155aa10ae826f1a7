// The monitor thread end to end, with nothing mocked but the source of the
// addresses: a network namespace holding one end of a veth pair, the echo
// hosts and aiosmtpd on its loopback. Only the pause is shortened.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "monitor/notification_body.h"
#include "monitor/worker_loop.h"
#include "platform/kernel.h"
#include "tests/monitor/monitor_test_helpers.h"
#include "tests/support/address_namespace.h"
#include "tests/support/echo_server.h"
#include "tests/support/smtp_capture.h"
#include "tests/support/test_paths.h"

using namespace monitor;
using testsupport::AddressNamespace;
using testsupport::EchoServer;

namespace {

// The real clock, the executable's path in the test's directory, and pauses
// of a tenth of a second; a pause ends the loop once the test asks, and the
// test can hold the loop in a pause while it changes the addresses.
class ShortPauseKernel final : public platform::IKernel {
 public:
  explicit ShortPauseKernel(std::string modulePath) : m_modulePath(std::move(modulePath)) {}
  platform::DWORD GetModuleFileNameA(char* buffer, platform::DWORD size) override {
    monitortest::CopyText(buffer, size, m_modulePath);
    return static_cast<platform::DWORD>(m_modulePath.size());
  }
  platform::DWORD GetTickCount() override { return m_real.GetTickCount(); }
  void Sleep(platform::DWORD) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    m_pausing = true;
    std::lock_guard<std::mutex> held(m_gate);
    m_pausing = false;
    if (stop) throw monitortest::StopLoop{};
  }
  // Runs change while the loop waits in a pause, so no cycle sees half of it.
  template <typename Change>
  bool BetweenCycles(Change change) {
    std::lock_guard<std::mutex> held(m_gate);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!m_pausing) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return change();
  }
  std::atomic<bool> stop{false};

 private:
  std::mutex m_gate;
  std::atomic<bool> m_pausing{false};
  std::string m_modulePath;
  platform::IKernel& m_real = platform::Kernel();
};

std::string SettingsFile(int smtpPort) {
  return "[quorvane]\nsmtpservername = 127.0.0.1\nsmtpserverport = " + std::to_string(smtpPort) +
         "\nsecuritytype = None\naccount = watcher\npassword = correct horse\nsendermail = watcher@quorvane.test\n"
         "recipient = owner@quorvane.test\nmailtitle = Address change\nuseipify4 = 1\nuseipify6 = 1\n"
         "ipify4host = 127.0.0.1\nipify6host = ::1\n";
}

// The body a mail carries, decoded from GB2312.
std::string DecodedBody(const testsupport::CapturedMail& mail) {
  std::string text;
  for (const std::string& line : monitortest::BodyLines(mail.data)) text += monitortest::FromGb2312(line) + "\n";
  return text;
}

std::string ExpectedBody(const std::string& ipv4) {
  return "从网卡获取到的可能的公网ip地址如下:\n" + ipv4 +
         "\n2001:db8::7\n\n访问127.0.0.1得到的本机公网ipv4地址是:\n198.51.100.20\n\n"
         "访问::1得到的本机公网ipv6地址是:\n2001:db8::99\n\n" +
         NOTIFICATION_CREDIT_LINE + "\n";
}

}  // namespace

TEST(WorkerLoopNamespaceTest, TheMonitorThreadMailsTheFirstCycleAndAnAddressChange) {
  AddressNamespace addresses("quorvane-loop");
  if (!addresses.ready()) {
    GTEST_SKIP() << "cannot make a network namespace with a veth pair here (needs root and iproute2)";
  }
  std::string failure;
  std::vector<std::string> bodies;
  // Everything runs inside the namespace: servers, their processes, the monitor.
  std::thread inside([&] {
    if (!addresses.Enter()) {
      failure = "cannot enter the namespace";
      return;
    }
    EchoServer echo4("127.0.0.1");
    EchoServer echo6("::1");
    echo4.SetScript(EchoServer::Answer("198.51.100.20"));
    echo6.SetScript(EchoServer::Answer("2001:db8::99"));
    testsupport::SmtpCaptureServer smtp{testsupport::SmtpCaptureServer::Options{}};
    testsupport::TempDir dir;
    dir.WriteFile("quorvane.ini", SettingsFile(smtp.port()));
    ShortPauseKernel kernel(dir.path() + "/quorvane");
    platform::SetKernel(&kernel);
    const std::string port4 = echo4.Port();
    const std::string port6 = echo6.Port();
    EchoOptions echo;
    echo.ipv4Service = port4.c_str();
    echo.ipv6Service = port6.c_str();
    std::thread monitorThread([&] {
      try {
        MonitorThread(&echo);
      } catch (const monitortest::StopLoop&) {
      }
    });
    auto mails = smtp.WaitForMails(1);
    const auto change = [&] { return addresses.ReplaceIPv4("203.0.113.7/24", "203.0.113.8/24"); };
    if (mails.size() == 1 && kernel.BetweenCycles(change)) mails = smtp.WaitForMails(2);
    kernel.stop = true;
    monitorThread.join();
    platform::SetKernel(nullptr);
    for (const auto& mail : smtp.Mails()) bodies.push_back(DecodedBody(mail));
  });
  inside.join();
  ASSERT_TRUE(failure.empty()) << failure;
  ASSERT_EQ(bodies.size(), 2u) << "one mail for the first cycle, one for the change, none else";
  EXPECT_EQ(bodies[0], ExpectedBody("203.0.113.7"));
  EXPECT_EQ(bodies[1], ExpectedBody("203.0.113.8"));
}
