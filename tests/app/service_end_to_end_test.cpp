// The real quorvane executable, installed with its quorvane.ini beside it and
// started by the manager of a temporary state directory, at its real pace:
// inside a network namespace whose interface carries a public address, with
// the echo host on port 80 and aiosmtpd on its loopback. It mails the first
// cycle, goes on mailing an address change while paused, reports stop
// pending and stopped, and leaves one firewall rule however often it starts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/firewall_exception.h"
#include "platform/com.h"
#include "platform/service_control.h"
#include "tests/monitor/monitor_test_helpers.h"
#include "tests/support/address_namespace.h"
#include "tests/support/child_process.h"
#include "tests/support/echo_server.h"
#include "tests/support/eventually.h"
#include "tests/support/firewall_objects.h"
#include "tests/support/service_state.h"
#include "tests/support/smtp_capture.h"
#include "tests/support/temp_state_dir.h"

using namespace platform;
using testsupport::CapturedRun;
using testsupport::Eventually;
using testsupport::ServiceStateOf;

namespace {

constexpr const wchar_t* kService = L"Quorvane";
const std::string kUsage =
    "Usage: quorvane [ -install | -uninstall | -remove | -start | -pause | -continue | -stop | -help | -? ]\n";

// The event ids of events.log, in order.
std::vector<std::string> EventIds(const std::string& log) {
  std::vector<std::string> ids;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream cells(line);
    std::string cell;
    for (int field = 0; field < 4 && std::getline(cells, cell, '\t'); ++field) {
    }
    ids.push_back(cell);
  }
  return ids;
}

// The mail's body decoded from GB2312.
std::string DecodedBody(const testsupport::CapturedMail& mail) {
  std::string text;
  for (const std::string& line : monitortest::BodyLines(mail.data)) text += monitortest::FromGb2312(line) + "\n";
  return text;
}

std::string SettingsFile(int smtpPort) {
  return "[quorvane]\nsmtpservername = 127.0.0.1\nsmtpserverport = " + std::to_string(smtpPort) +
         "\nsleeptime = 30\nsecuritytype = None\naccount = watcher\npassword = correct horse\n"
         "sendermail = watcher@quorvane.test\nrecipient = owner@quorvane.test\nmailtitle = Address change\n"
         "useipify4 = 1\nuseipify6 = 0\nipify4host = 127.0.0.1\n";
}

// The rules of the firewall store and whether one carries the service's name.
struct FirewallRules {
  LONG count = -1;
  bool named = false;
};

FirewallRules ReadFirewallRules() {
  FirewallRules found;
  if (FAILED(Com().CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) return found;
  {
    ComPtr<INetFwProfile> profile;
    ComPtr<INetFwRules> rules;
    if (SUCCEEDED(testsupport::OpenFirewall(profile, rules))) {
      rules->get_Count(&found.count);
      ComPtr<INetFwRule> rule;
      const BStr name(FIREWALL_EXCEPTION_NAME);
      found.named = SUCCEEDED(rules->Item(name.Get(), rule.Receive()));
    }
  }
  Com().CoUninitialize();
  return found;
}

// The executable copied into a directory of its own, with its settings beside it.
class InstalledCopy {
 public:
  explicit InstalledCopy(const std::string& settings) : m_path(m_dir.path() + "/quorvane") {
    std::filesystem::copy_file(QUORVANE_EXECUTABLE, m_path);
    ::chmod(m_path.c_str(), 0755);
    m_dir.WriteFile("quorvane.ini", settings);
  }
  CapturedRun Run(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{m_path};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::RunCapturingOutput(m_path, argv);
  }

 private:
  testsupport::TempDir m_dir;
  std::string m_path;
};

// Sends the stop verb and watches the states the service passes through.
std::vector<DWORD> StopWatchingStates(const InstalledCopy& copy, int& exitCode) {
  auto stop = std::async(std::launch::async, [&] { return copy.Run({"-stop"}).exitCode; });
  std::vector<DWORD> seen;
  DWORD state = 0;
  while (Eventually([&] { return (state = ServiceStateOf(kService)) != (seen.empty() ? 0 : seen.back()); })) {
    seen.push_back(state);
    if (state == SERVICE_STOPPED) break;
  }
  exitCode = stop.get();
  return seen;
}

}  // namespace

TEST(ServiceEndToEndTest, HelpWritesTheTwoUsageLines) {
  testsupport::TempStateDir state;
  const InstalledCopy copy("");
  for (const char* verb : {"-help", "-?"}) {
    const CapturedRun run = copy.Run({verb});
    EXPECT_EQ(run.exitCode, 0) << verb;
    const std::size_t firstEnd = run.output.find('\n');
    ASSERT_NE(firstEnd, std::string::npos) << verb << ": " << run.output;
    EXPECT_EQ(run.output.rfind("Quorvane Service", 0), 0u) << run.output;
    EXPECT_EQ(run.output.substr(firstEnd + 1), kUsage) << verb;
  }
}

TEST(ServiceEndToEndTest, InstallStartMailPauseMailContinueStopAndRemove) {
  testsupport::AddressNamespace addresses("quorvane-app");
  if (!addresses.ready()) {
    GTEST_SKIP() << "cannot make a network namespace with a veth pair here (needs root and iproute2)";
  }
  testsupport::TempStateDir state;
  std::string log;  // events.log once the service is removed
  // Everything runs inside the namespace: servers, the service and its manager.
  std::thread inside([&] {
    ASSERT_TRUE(addresses.Enter());
    testsupport::EchoServer echo("127.0.0.1", 80);
    echo.SetScript(testsupport::EchoServer::Answer("198.51.100.20"));
    testsupport::SmtpCaptureServer smtp{testsupport::SmtpCaptureServer::Options{}};
    const InstalledCopy copy(SettingsFile(smtp.port()));
    // Nothing of a failed run keeps running.
    const std::unique_ptr<const InstalledCopy, std::function<void(const InstalledCopy*)>> removeAtEnd(
        &copy, [](const InstalledCopy* installed) { installed->Run({"-uninstall", "-silent"}); });

    ASSERT_EQ(copy.Run({"-install"}).exitCode, 0);
    EXPECT_EQ(ServiceStateOf(kService), SERVICE_STOPPED);
    ASSERT_EQ(copy.Run({"-start"}).exitCode, 0);
    EXPECT_EQ(ServiceStateOf(kService), SERVICE_RUNNING);

    auto mails = smtp.WaitForMails(1, std::chrono::seconds(30));
    ASSERT_EQ(mails.size(), 1u) << "the first cycle mails the addresses it found";
    EXPECT_NE(DecodedBody(mails[0]).find("203.0.113.7\n"), std::string::npos) << DecodedBody(mails[0]);
    EXPECT_NE(DecodedBody(mails[0]).find("198.51.100.20\n"), std::string::npos) << DecodedBody(mails[0]);
    EXPECT_EQ(mails[0].login, "watcher");

    ASSERT_EQ(copy.Run({"-pause"}).exitCode, 0);
    EXPECT_EQ(ServiceStateOf(kService), SERVICE_PAUSED);
    // Paused is only what the service reports: the monitor mails the change.
    ASSERT_TRUE(addresses.ReplaceIPv4("203.0.113.7/24", "203.0.113.8/24"));
    mails = smtp.WaitForMails(2, std::chrono::seconds(90));
    ASSERT_EQ(mails.size(), 2u) << "the change made while paused was not mailed";
    EXPECT_NE(DecodedBody(mails[1]).find("203.0.113.8\n"), std::string::npos) << DecodedBody(mails[1]);
    EXPECT_EQ(ServiceStateOf(kService), SERVICE_PAUSED);

    ASSERT_EQ(copy.Run({"-continue"}).exitCode, 0);
    EXPECT_EQ(ServiceStateOf(kService), SERVICE_RUNNING);
    int stopCode = -1;
    const std::vector<DWORD> states = StopWatchingStates(copy, stopCode);
    EXPECT_EQ(stopCode, 0);
    EXPECT_EQ(states, (std::vector<DWORD>{SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED}));

    // A second start adds no second rule. Its monitor starts after the
    // firewall step and mails its first cycle: then the step is over.
    ASSERT_EQ(copy.Run({"-start"}).exitCode, 0);
    ASSERT_EQ(smtp.WaitForMails(3, std::chrono::seconds(30)).size(), 3u);
    const FirewallRules rules = ReadFirewallRules();
    EXPECT_EQ(rules.count, 1);
    EXPECT_TRUE(rules.named);

    const CapturedRun removed = copy.Run({"-remove"});
    EXPECT_EQ(removed.exitCode, 0) << removed.output;
    EXPECT_EQ(ServiceStateOf(kService), 0u);
    log = state.ReadFile("events.log");
  });
  inside.join();
  EXPECT_EQ(EventIds(log),
            (std::vector<std::string>{"0x40000002", "0x40000001", "0x40000004", "0x40000005", "0x40000003",
                                      "0x40000001", "0x40000003"}))
      << log;
}
