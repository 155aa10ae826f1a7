/*
 * Drives RunMonitorCycle one cycle at a time, using a manual clock, a fake resolver for the
 * machine's own addresses, loopback echo hosts and an SMTP capture server. Each test then checks
 * the cycle's outcome, the mail body and the kept MonitorState. Each Cycle call sets the
 * addresses, runs one cycle and then pauses the clock by cycleTime, so cycles are 30 s apart and
 * the five-minute echo schedule can be walked tick by tick. The later tests run MonitorLoop and
 * MonitorThread until the manual clock throws StopLoop after a set number of pauses, and one table
 * checks EchoLookupDue on its own.
 */
#include "monitor/worker_loop.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "monitor/notification_body.h"
#include "platform/kernel.h"
#include "platform/sockets.h"
#include "tests/monitor/monitor_test_helpers.h"
#include "tests/support/echo_server.h"
#include "tests/support/echo_server_sockets.h"
#include "tests/support/smtp_capture.h"
#include "tests/support/test_paths.h"

using namespace monitor;
using monitortest::Gb2312;
using testsupport::EchoServer;

namespace {

// The IPv6 test below expects the untouched lookup tick to be kStartTick - 360000, six minutes
// before the start, so a start this high keeps that tick from wrapping and the first cycle always
// finds an echo lookup due.
constexpr std::uint32_t kStartTick = 5000000;

// Cycles driven one by one: a clock that moves only when told, the machine's
// addresses from a fake resolver, echo hosts on loopback, mail to aiosmtpd.
class WorkerLoopTest : public testing::Test {
 protected:
  // The clock is set before InitMonitorState runs, because the kept lookup tick is measured back
  // from the clock's now; the hooks go in first so every platform call a cycle makes reaches the
  // fakes.
  void SetUp() override {
    m_clock.now = kStartTick;
    platform::SetKernel(&m_clock);
    platform::SetSockets(&m_sockets);
    m_sockets.SetAddresses("echo4.quorvane.test", {"127.0.0.1"});
    m_sockets.SetAddresses("echo6.quorvane.test", {"::1"});
    // The options keep only pointers into m_echo4Port and m_echo6Port, which live as long as the
    // fixture.
    m_echoOptions.ipv4Service = m_echo4Port.c_str();
    m_echoOptions.ipv6Service = m_echo6Port.c_str();
    m_settings = monitortest::TestSettings(m_smtp.port());
    // These host names resolve through the fake resolver to loopback, where the echo servers
    // listen; the same names appear in the mail headings.
    monitortest::CopyText(m_settings.ipify4host, "echo4.quorvane.test");
    monitortest::CopyText(m_settings.ipify6host, "echo6.quorvane.test");
    InitMonitorState(m_state);
  }
  // The hooks are cleared before the fixture's fakes are destroyed, so no later code reaches them.
  void TearDown() override {
    platform::SetSockets(nullptr);
    platform::SetKernel(nullptr);
  }

  // One cycle on these addresses, then the pause the loop would make.
  CycleOutcome Cycle(const std::vector<std::string>& addresses) {
    m_sockets.SetOwnAddresses(addresses);
    const CycleOutcome outcome = RunMonitorCycle(m_settings, m_state, m_echoOptions);
    // The manual clock's pause moves now on by cycleTime, 30 s under TestSettings; tests add
    // ECHO_LOOKUP_INTERVAL_MS on top when they want the next cycle's lookup due.
    m_clock.Sleep(m_settings.cycleTime);
    return outcome;
  }

  size_t MailCount() const { return m_smtp.Mails().size(); }
  // Body lines of the newest mail, or an empty vector when none arrived, so a missing mail shows
  // up as a failed comparison.
  std::vector<std::string> LastMailBody() const {
    const auto mails = m_smtp.Mails();
    return mails.empty() ? std::vector<std::string>{} : monitortest::BodyLines(mails.back().data);
  }

  monitortest::ManualClock m_clock;
  testsupport::FakeResolverSockets m_sockets;
  testsupport::SmtpCaptureServer m_smtp{testsupport::SmtpCaptureServer::Options{}};
  EchoServer m_echo4{"127.0.0.1"};
  EchoServer m_echo6{"::1"};
  // Declared after the servers they read: members initialize in declaration order, so Port() runs
  // on a server that is already constructed.
  std::string m_echo4Port = m_echo4.Port();
  std::string m_echo6Port = m_echo6.Port();
  EchoOptions m_echoOptions;
  MonitorSettings m_settings;
  MonitorState m_state;
};

// Headings are compared as GB2312 bytes, as the raw mail lines carry them; the echo headings name
// the configured host, not the loopback address it resolves to.
const std::string kPublicHeading = Gb2312("从网卡获取到的可能的公网ip地址如下:");

std::string Ipv4Heading() { return Gb2312("访问echo4.quorvane.test得到的本机公网ipv4地址是:"); }
std::string Ipv6Heading() { return Gb2312("访问echo6.quorvane.test得到的本机公网ipv6地址是:"); }

}  // namespace

// Kept addresses compare as an ordered list: the same two in swapped order count as a change, and
// the mail lists them in the new order.
TEST_F(WorkerLoopTest, SameAddressesGiveNoMailAndAnotherOrderGivesOne) {
  EXPECT_EQ(Cycle({"203.0.113.7", "198.51.100.9"}), CycleOutcome::Notified) << "everything kept starts empty";
  EXPECT_EQ(Cycle({"203.0.113.7", "198.51.100.9"}), CycleOutcome::Unchanged);
  EXPECT_EQ(Cycle({"198.51.100.9", "203.0.113.7"}), CycleOutcome::Notified);
  ASSERT_EQ(MailCount(), 2u);
  EXPECT_EQ(LastMailBody(), (std::vector<std::string>{kPublicHeading, "198.51.100.9", "203.0.113.7", "",
                                                      NOTIFICATION_CREDIT_LINE}));
}

TEST_F(WorkerLoopTest, PrivateAddressesComingAndGoingGiveNoMail) {
  EXPECT_EQ(Cycle({"203.0.113.7"}), CycleOutcome::Notified);
  EXPECT_EQ(Cycle({"10.0.0.5", "203.0.113.7", "fe80::1"}), CycleOutcome::Unchanged);
  EXPECT_EQ(Cycle({"203.0.113.7", "192.168.1.5"}), CycleOutcome::Unchanged);
  EXPECT_EQ(Cycle({"203.0.113.7"}), CycleOutcome::Unchanged);
  EXPECT_EQ(MailCount(), 1u);
}

// When the public list becomes empty, the mail still goes, with an empty section ahead of the
// credit line; a further empty cycle then matches and stays quiet.
TEST_F(WorkerLoopTest, TheOnlyPublicAddressGoingGivesAMailWithTheCreditLineOnly) {
  EXPECT_EQ(Cycle({"10.0.0.5", "203.0.113.7"}), CycleOutcome::Notified);
  EXPECT_EQ(Cycle({"10.0.0.5"}), CycleOutcome::Notified);
  ASSERT_EQ(MailCount(), 2u);
  EXPECT_EQ(LastMailBody(), (std::vector<std::string>{"", NOTIFICATION_CREDIT_LINE}));
  EXPECT_EQ(Cycle({"10.0.0.5"}), CycleOutcome::Unchanged);
}

// gethostname on the fake sockets gives the name the cycle resolves; once it is unresolvable the
// cycle gives up before comparing, so publicCount keeps the 1 from the first cycle.
TEST_F(WorkerLoopTest, UnresolvedHostNameComparesNothing) {
  EXPECT_EQ(Cycle({"203.0.113.7"}), CycleOutcome::Notified);
  char hostName[256] = {};
  ASSERT_EQ(platform::Sockets().gethostname(hostName, sizeof hostName), 0);
  m_sockets.SetUnresolvable(hostName);
  EXPECT_EQ(RunMonitorCycle(m_settings, m_state, m_echoOptions), CycleOutcome::Unresolved);
  EXPECT_EQ(m_state.publicCount, 1) << "state untouched";
  EXPECT_EQ(MailCount(), 1u);
}

TEST_F(WorkerLoopTest, ADifferentEchoAnswerAloneGivesAMailInThatCycle) {
  m_settings.useipify4 = 1;
  m_echo4.SetScript(EchoServer::Answer("198.51.100.20"));
  EXPECT_EQ(Cycle({"10.0.0.5"}), CycleOutcome::Notified) << "the first answer is a change";
  EXPECT_EQ(LastMailBody(), (std::vector<std::string>{Ipv4Heading(), "198.51.100.20", "", NOTIFICATION_CREDIT_LINE}));
  // Cycles of 30 s: the echo host is asked again once five minutes have passed.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Cycle({"10.0.0.5"}), CycleOutcome::Unchanged) << i;
  // The nine cycles land 30 s to 270 s after the first lookup, all short of the 300 s interval, so
  // the echo host still has one request.
  EXPECT_EQ(m_echo4.Requests().size(), 1u);
  EXPECT_EQ(Cycle({"10.0.0.5"}), CycleOutcome::Unchanged) << "300 s later, the same answer";
  EXPECT_EQ(m_echo4.Requests().size(), 2u);
  m_echo4.SetScript(EchoServer::Answer("198.51.100.21"));
  m_clock.now += ECHO_LOOKUP_INTERVAL_MS;
  // The pause plus ECHO_LOOKUP_INTERVAL_MS puts this cycle past due; the changed answer alone,
  // with the addresses as before, brings the mail.
  EXPECT_EQ(Cycle({"10.0.0.5"}), CycleOutcome::Notified);
  EXPECT_EQ(LastMailBody(), (std::vector<std::string>{Ipv4Heading(), "198.51.100.21", "", NOTIFICATION_CREDIT_LINE}));
  EXPECT_EQ(MailCount(), 2u);
}

TEST_F(WorkerLoopTest, AFailedEchoLookupNeverCausesAMail) {
  m_settings.useipify4 = 1;
  m_echo4.SetScript(EchoServer::Answer("198.51.100.20"));
  EXPECT_EQ(Cycle({"10.0.0.5"}), CycleOutcome::Notified);
  // A 500 status, an IPv6 answer to the IPv4 lookup and a closed connection each count as a
  // request, so requests climb 1, 2, 3, 4 and then 5 with the last answer, yet none replaces the
  // kept answer or mails.
  const std::vector<EchoServer::Script> failures = {
      EchoServer::Answer("oops", "HTTP/1.0 500 Internal Server Error"),
      EchoServer::Answer("2001:db8::20"),  // an address of the other family
      EchoServer::Script{},                // closes at once
  };
  for (const EchoServer::Script& failure : failures) {
    m_echo4.SetScript(failure);
    m_clock.now += ECHO_LOOKUP_INTERVAL_MS;
    EXPECT_EQ(Cycle({"10.0.0.5"}), CycleOutcome::Unchanged);
    EXPECT_STREQ(m_state.previousIPv4Answer, "198.51.100.20") << "the kept answer stays";
  }
  m_echo4.SetScript(EchoServer::Answer("198.51.100.20"));
  m_clock.now += ECHO_LOOKUP_INTERVAL_MS;
  EXPECT_EQ(Cycle({"10.0.0.5"}), CycleOutcome::Unchanged) << "the earlier answer again";
  EXPECT_EQ(m_echo4.Requests().size(), 5u);
  EXPECT_EQ(MailCount(), 1u);
}

// The second cycle comes 30 s after the first lookup, so no lookup is due; the mail for the new
// public address carries no IPv4 echo section even though an answer was kept.
TEST_F(WorkerLoopTest, AnInterfaceChangeWithoutALookupMailsNoEchoAnswer) {
  m_settings.useipify4 = 1;
  m_echo4.SetScript(EchoServer::Answer("198.51.100.20"));
  EXPECT_EQ(Cycle({"10.0.0.5"}), CycleOutcome::Notified);
  EXPECT_EQ(Cycle({"203.0.113.7"}), CycleOutcome::Notified);
  EXPECT_EQ(LastMailBody(), (std::vector<std::string>{kPublicHeading, "203.0.113.7", "", NOTIFICATION_CREDIT_LINE}))
      << "an answer never outlives its cycle";
  EXPECT_EQ(m_echo4.Requests().size(), 1u);
}

TEST_F(WorkerLoopTest, WithAPublicIpv6AddressTheEchoHostsAreAskedOnlyForAMail) {
  m_settings.useipify4 = 1;
  m_settings.useipify6 = 1;
  m_echo4.SetScript(EchoServer::Answer("198.51.100.20"));
  m_echo6.SetScript(EchoServer::Answer("2001:db8::20"));
  EXPECT_EQ(Cycle({"10.0.0.5", "2001:db8::7"}), CycleOutcome::Notified);
  EXPECT_EQ(LastMailBody(), (std::vector<std::string>{kPublicHeading, "2001:db8::7", "", Ipv4Heading(),
                                                      "198.51.100.20", "", Ipv6Heading(), "2001:db8::20", "",
                                                      NOTIFICATION_CREDIT_LINE}));
  // With 2001:db8::7 public, the scheduled lookup stays off: three whole intervals pass with
  // echo4's answer changed, and neither host is asked.
  m_echo4.SetScript(EchoServer::Answer("198.51.100.21"));
  for (int i = 0; i < 3; ++i) {
    m_clock.now += ECHO_LOOKUP_INTERVAL_MS;
    EXPECT_EQ(Cycle({"10.0.0.5", "2001:db8::7"}), CycleOutcome::Unchanged) << i;
  }
  EXPECT_EQ(m_echo4.Requests().size(), 1u);
  EXPECT_EQ(m_echo6.Requests().size(), 1u);
  // A change of the public IPv6 address brings a mail, and for it both hosts are asked; the new
  // IPv4 answer goes into the mail and into the kept answer without itself being the change.
  EXPECT_EQ(Cycle({"10.0.0.5", "2001:db8::8"}), CycleOutcome::Notified);
  EXPECT_EQ(m_echo4.Requests().size(), 2u);
  EXPECT_EQ(m_echo6.Requests().size(), 2u);
  EXPECT_EQ(LastMailBody(), (std::vector<std::string>{kPublicHeading, "2001:db8::8", "", Ipv4Heading(),
                                                      "198.51.100.21", "", Ipv6Heading(), "2001:db8::20", "",
                                                      NOTIFICATION_CREDIT_LINE}))
      << "answers for the mail are taken, not compared";
  EXPECT_STREQ(m_state.previousIPv4Answer, "198.51.100.21");
  EXPECT_EQ(m_state.lastLookupTick, kStartTick - 360000u) << "only the scheduled lookup moves the schedule";
}

TEST_F(WorkerLoopTest, TheIpv6EchoHostIsAskedOnlyWhenTheMachineHasIpv6) {
  m_settings.useipify6 = 1;
  m_echo6.SetScript(EchoServer::Answer("2001:db8::20"));
  EXPECT_EQ(Cycle({"203.0.113.7"}), CycleOutcome::Notified);
  EXPECT_TRUE(m_echo6.Requests().empty());
  m_clock.now += ECHO_LOOKUP_INTERVAL_MS;
  EXPECT_EQ(Cycle({"203.0.113.7", "fe80::1"}), CycleOutcome::Notified) << "a link-local address is enough to ask";
  EXPECT_EQ(m_echo6.Requests().size(), 1u);
  EXPECT_EQ(LastMailBody(), (std::vector<std::string>{kPublicHeading, "203.0.113.7", "", Ipv6Heading(), "2001:db8::20",
                                                      "", NOTIFICATION_CREDIT_LINE}));
}

// The SMTP login fails, so the cycle prints one line and returns NotificationFailed; the addresses
// are still kept, so the next two identical cycles are Unchanged and send nothing again.
TEST_F(WorkerLoopTest, AFailedNotificationIsReportedOnceAndNotRepeated) {
  monitortest::CopyText(m_settings.password, "wrong horse");
  testing::internal::CaptureStdout();
  EXPECT_EQ(Cycle({"203.0.113.7"}), CycleOutcome::NotificationFailed);
  EXPECT_EQ(Cycle({"203.0.113.7"}), CycleOutcome::Unchanged);
  EXPECT_EQ(Cycle({"203.0.113.7"}), CycleOutcome::Unchanged);
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(output, "Error: Bad login or password.\n") << "aiosmtpd refuses the login";
  EXPECT_EQ(MailCount(), 0u);
  EXPECT_EQ(m_state.previousCount, 1) << "the new addresses are kept, so the next mail needs the next change";
}

TEST_F(WorkerLoopTest, TickWrapAroundKeepsTheFiveMinuteSchedule) {
  m_settings.useipify4 = 1;
  m_echo4.SetScript(EchoServer::Answer("198.51.100.20"));
  m_clock.now = 0xFFFFFFFFu - 100000u;  // the counter wraps 100 s from now
  // Run again so the kept lookup tick is measured from this new now rather than from kStartTick.
  InitMonitorState(m_state);
  // The lookup lands at 0xFFFFFFFF - 100000; the pause adds 30000 and the jump 200000, so the next
  // cycle runs at tick 129999 past the wrap, 230000 ticks on.
  EXPECT_EQ(Cycle({"10.0.0.5"}), CycleOutcome::Notified);
  EXPECT_EQ(m_echo4.Requests().size(), 1u);
  m_clock.now += 200000;  // past the wrap, 230 s after the lookup
  EXPECT_EQ(Cycle({"10.0.0.5"}), CycleOutcome::Unchanged);
  EXPECT_EQ(m_echo4.Requests().size(), 1u) << "not due yet";
  m_clock.now += 40000;  // 300 s after the lookup
  EXPECT_EQ(Cycle({"10.0.0.5"}), CycleOutcome::Unchanged);
  EXPECT_EQ(m_echo4.Requests().size(), 2u);
}

TEST(EchoLookupDueTest, FiveMinutesInThirtyTwoBitTicks) {
  struct Case {
    const char* name;
    std::uint32_t last;
    std::uint32_t now;
    bool publicIPv6;
    bool due;
  };
  // The expected values read as now - last in unsigned 32-bit ticks against 300000, unless a
  // public IPv6 address holds lookups off. For example, 301000 - 1000 is exactly due; from
  // 0xFFFFFF00 to 299000 is 299256, short, and to 300000 is 300256, due. At 25 days the gap,
  // 2160000000, is past 2^31, and at 49 days 4233600000 is still under 2^32, so both must read as
  // overdue.
  const Case cases[] = {
      {"just looked", 1000, 1000, false, false},
      {"one tick short", 1000, 300999, false, false},
      {"five minutes", 1000, 301000, false, true},
      {"across the wrap, short", 0xFFFFFF00u, 299000, false, false},
      {"across the wrap, due", 0xFFFFFF00u, 300000, false, true},
      {"initial state, six minutes back across the wrap", 0u - 360000u + 100u, 100, false, true},
      {"a public IPv6 address holds it off", 1000, 900000, true, false},
      // The tick was kept while a public IPv6 address held lookups off for
      // more than 24.8 days: overdue, not in the future.
      {"last lookup 25 days back", 1000, 1000 + 25u * 86400000u, false, true},
      {"last lookup 49 days back", 1000, 1000 + 49u * 86400000u, false, true},
  };
  // Each case starts from a fresh InitMonitorState and overwrites only the lookup tick and the
  // IPv6 flag, so nothing carries over between cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MonitorState state;
    InitMonitorState(state);
    state.lastLookupTick = c.last;
    state.hasPublicIPv6 = c.publicIPv6;
    EXPECT_EQ(EchoLookupDue(state, c.now), c.due);
  }
}

// MonitorLoop never returns on its own; the manual clock throws StopLoop on the fourth pause. Each
// pause is cycleTime, and the same address in every cycle means only the first cycle mails.
TEST_F(WorkerLoopTest, TheLoopPausesCycleTimeAfterEveryCycle) {
  m_settings.cycleTime = 45000;
  m_sockets.SetOwnAddresses({"203.0.113.7"});
  m_clock.stopAfterPauses = 4;
  EXPECT_THROW(MonitorLoop(m_settings, m_echoOptions), monitortest::StopLoop);
  EXPECT_EQ(m_clock.pauses, (std::vector<platform::DWORD>(4, 45000)));
  EXPECT_EQ(MailCount(), 1u);
}

// An unresolvable host name still costs a full pause per cycle, so the loop keeps waiting instead
// of spinning.
TEST_F(WorkerLoopTest, TheLoopGoesOnPausingWhileTheHostNameDoesNotResolve) {
  char hostName[256] = {};
  ASSERT_EQ(platform::Sockets().gethostname(hostName, sizeof hostName), 0);
  m_sockets.SetUnresolvable(hostName);
  m_clock.stopAfterPauses = 3;
  EXPECT_THROW(MonitorLoop(m_settings, m_echoOptions), monitortest::StopLoop);
  EXPECT_EQ(m_clock.pauses, (std::vector<platform::DWORD>(3, m_settings.cycleTime)));
  EXPECT_EQ(MailCount(), 0u);
}

// MonitorThread reads quorvane.ini beside the module path the manual clock reports; for a missing
// file, and for one it turns away, it returns 0 before any pause. Stderr is captured only to keep
// the log quiet.
TEST_F(WorkerLoopTest, TheThreadEndsAtOnceOnUnusableSettings) {
  testsupport::TempDir dir;
  m_clock.modulePath = dir.path() + "/quorvane";
  const std::vector<std::string> files = {
      "",  // no settings file at all
      "[quorvane]\nsmtpservername = 127.0.0.1\nsmtpserverport = 25\nsecuritytype = STARTTLS\n"
      "sendermail = a@quorvane.test\nrecipient = b@quorvane.test\n",
  };
  for (const std::string& file : files) {
    if (!file.empty()) dir.WriteFile("quorvane.ini", file);
    testing::internal::CaptureStderr();
    EXPECT_EQ(MonitorThread(nullptr), 0u);
    testing::internal::GetCapturedStderr();
  }
  EXPECT_TRUE(m_clock.pauses.empty());
}

// sleeptime = 31 in the file becomes pauses of 31000 ticks; two cycles run before the second pause
// throws, and only the first mails, for its new echo answer.
TEST_F(WorkerLoopTest, TheThreadReadsTheSettingsBesideTheExecutableAndCycles) {
  testsupport::TempDir dir;
  m_clock.modulePath = dir.path() + "/quorvane";
  dir.WriteFile("quorvane.ini", "[quorvane]\nsmtpservername = 127.0.0.1\nsmtpserverport = " +
                                    std::to_string(m_smtp.port()) +
                                    "\nsleeptime = 31\nsecuritytype = none\naccount = watcher\n"
                                    "password = correct horse\nsendermail = watcher@quorvane.test\n"
                                    "recipient = owner@quorvane.test\nuseipify4 = 1\nipify4host = echo4.quorvane.test\n");
  m_echo4.SetScript(EchoServer::Answer("198.51.100.20"));
  m_sockets.SetOwnAddresses({"10.0.0.5"});
  m_clock.stopAfterPauses = 2;
  EXPECT_THROW(MonitorThread(&m_echoOptions), monitortest::StopLoop);
  EXPECT_EQ(m_clock.pauses, (std::vector<platform::DWORD>(2, 31000)));
  EXPECT_EQ(LastMailBody(), (std::vector<std::string>{Ipv4Heading(), "198.51.100.20", "", NOTIFICATION_CREDIT_LINE}));
  EXPECT_EQ(MailCount(), 1u);
}
