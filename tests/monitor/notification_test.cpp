/*
 * Checks that notification bodies are composed in a fixed order and that SendNotification delivers
 * them over SMTP in each security mode. The body tests fill a MonitorState with address lists and
 * echo answers, run ComposeNotificationBody into a sink that collects the lines, and compare them
 * with headings that iconv converts to GB2312 at run time. The send tests create one certificate
 * authority per suite, issue a loopback server certificate from it and trust that authority for
 * the length of each test. They read settings from a real file and check the single mail that the
 * capturing server stored.
 */
#include "monitor/notification.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "monitor/notification_body.h"
#include "smtp/smtp_errors.h"
#include "tests/monitor/monitor_test_helpers.h"
#include "tests/support/smtp_capture.h"
#include "tests/support/test_certs.h"
#include "tests/support/test_paths.h"

using namespace monitor;
using monitortest::FillList;
using monitortest::Gb2312;

namespace {

// Copies each line into its own std::string when it is handed over, so the whole body can be
// compared as one vector after composing ends.
class CollectedLines : public BodyLineSink {
 public:
  void AddBodyLine(const char* line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// Uses a fresh sink on every call, so a test may call it twice with changed settings and get two
// independent results in the order they were emitted.
std::vector<std::string> Body(const MonitorSettings& settings, const MonitorState& state) {
  CollectedLines sink;
  ComposeNotificationBody(settings, state, sink);
  return sink.lines;
}

// Stored as UTF-8 text and converted with Gb2312 where needed, so the expected bytes come from
// iconv and not from how this file is encoded.
const std::string kAllHeading = "从网卡获取到的所有ip地址如下:";
const std::string kPublicHeading = "从网卡获取到的可能的公网ip地址如下:";

// A host made only of ASCII bytes keeps the same bytes in GB2312, so converting the whole heading
// gives lead bytes, host and tail bytes in that order.
std::string Ipv4Heading(const std::string& host) { return Gb2312("访问" + host + "得到的本机公网ipv4地址是:"); }
std::string Ipv6Heading(const std::string& host) { return Gb2312("访问" + host + "得到的本机公网ipv6地址是:"); }

// TestSettings value-initialises the settings, so appendallnetcardip starts at 0 and no echo
// answers are set until a test adds them.
class NotificationBodyTest : public testing::Test {
 protected:
  void SetUp() override {
    m_settings = monitortest::TestSettings();
    InitMonitorState(m_state);
  }
  MonitorSettings m_settings;
  MonitorState m_state;
};

}  // namespace

// Length example for the IPv4 tail: seven Chinese characters at two bytes each make 14, then
// "ipv4" adds 4, three more characters add 6 and the colon adds 1, for 25 in all.
TEST(NotificationHeadingTest, HeadingBytesAreTheGb2312FormOfTheChineseText) {
  struct Case {
    const char* bytes;
    std::string text;
    std::size_t length;
  };
  const Case cases[] = {
      {ALL_ADDRESSES_HEADING, kAllHeading, 29},
      {PUBLIC_ADDRESSES_HEADING, kPublicHeading, 35},
      {ANSWER_HEADING_LEAD, "访问", 4},
      {IPV4_ANSWER_HEADING_TAIL, "得到的本机公网ipv4地址是:", 25},
      {IPV6_ANSWER_HEADING_TAIL, "得到的本机公网ipv6地址是:", 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(std::string(c.bytes), Gb2312(c.text));
    EXPECT_EQ(std::string(c.bytes).size(), c.length);
  }
}

// The private address is in allAddresses but is not listed, because appendallnetcardip is 0. The
// public block is its heading, each address and then an empty separator line, and the credit line
// comes last.
TEST_F(NotificationBodyTest, OnePublicAddressWithoutEchoAnswers) {
  FillList(m_state.allAddresses, m_state.allCount, {"192.168.1.5", "203.0.113.7"});
  FillList(m_state.publicAddresses, m_state.publicCount, {"203.0.113.7"});
  EXPECT_EQ(Body(m_settings, m_state),
            (std::vector<std::string>{Gb2312(kPublicHeading), "203.0.113.7", "", NOTIFICATION_CREDIT_LINE}));
}

// Full order traced: the all-addresses block, the public block and the IPv4 answer block, each
// closed by an empty line. The IPv4 heading names the default echo host from the settings.
TEST_F(NotificationBodyTest, AllAddressesPublicAddressAndIpv4Answer) {
  m_settings.appendallnetcardip = 1;
  FillList(m_state.allAddresses, m_state.allCount, {"192.168.1.5", "203.0.113.7"});
  FillList(m_state.publicAddresses, m_state.publicCount, {"203.0.113.7"});
  monitortest::CopyText(m_state.ipv4Answer, "198.51.100.20");
  EXPECT_EQ(Body(m_settings, m_state), (std::vector<std::string>{
                                           Gb2312(kAllHeading),
                                           "192.168.1.5",
                                           "203.0.113.7",
                                           "",
                                           Gb2312(kPublicHeading),
                                           "203.0.113.7",
                                           "",
                                           Ipv4Heading(DEFAULT_IPIFY4_HOST),
                                           "198.51.100.20",
                                           "",
                                           NOTIFICATION_CREDIT_LINE,
                                       }));
}

// With empty lists and no answers every block is skipped, but the empty line before the credit
// stays. The second half shows that an address only in allAddresses produces nothing while
// appendallnetcardip is 0.
TEST_F(NotificationBodyTest, NothingToListLeavesTheCreditLineOnly) {
  m_settings.appendallnetcardip = 1;  // but no address at all
  EXPECT_EQ(Body(m_settings, m_state), (std::vector<std::string>{"", NOTIFICATION_CREDIT_LINE}));
  FillList(m_state.allAddresses, m_state.allCount, {"127.0.0.1"});
  m_settings.appendallnetcardip = 0;
  EXPECT_EQ(Body(m_settings, m_state), (std::vector<std::string>{"", NOTIFICATION_CREDIT_LINE}))
      << "private addresses are listed only with appendallnetcardip";
}

// Each heading names the host set in the settings, not the default one, and the IPv4 block comes
// before the IPv6 block.
TEST_F(NotificationBodyTest, EchoAnswersAloneNameTheirHostsAndIpv6ComesLast) {
  monitortest::CopyText(m_settings.ipify4host, "echo4.quorvane.test");
  monitortest::CopyText(m_settings.ipify6host, "echo6.quorvane.test");
  monitortest::CopyText(m_state.ipv4Answer, "198.51.100.20");
  monitortest::CopyText(m_state.ipv6Answer, "2001:db8::20");
  EXPECT_EQ(Body(m_settings, m_state), (std::vector<std::string>{
                                           Ipv4Heading("echo4.quorvane.test"),
                                           "198.51.100.20",
                                           "",
                                           Ipv6Heading("echo6.quorvane.test"),
                                           "2001:db8::20",
                                           "",
                                           NOTIFICATION_CREDIT_LINE,
                                       }));
}

// The host fills ipify6host up to the byte before its terminator. The heading must hold it whole:
// 4 lead bytes plus 25 tail bytes give 29 plus the host length. The body is then the heading, the
// address, an empty line and the credit.
TEST_F(NotificationBodyTest, LongestEchoHostNameFitsItsHeading) {
  const std::string host(sizeof m_settings.ipify6host - 1, 'h');
  monitortest::CopyText(m_settings.ipify6host, host);
  monitortest::CopyText(m_state.ipv6Answer, "2001:db8::20");
  const std::vector<std::string> body = Body(m_settings, m_state);
  ASSERT_EQ(body.size(), 4u);
  EXPECT_EQ(body[0], Ipv6Heading(host));
  EXPECT_EQ(body[0].size(), 29 + host.size());
}

namespace {

// Notifications delivered to aiosmtpd in each of its three security modes.
class SendNotificationTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_certificates = std::make_unique<testsupport::TestCertificates>();
    s_serverCertificate = s_certificates->Issue("localhost", {"DNS:localhost", "IP:127.0.0.1"});
  }
  static void TearDownTestSuite() { s_certificates.reset(); }

  // Every mode gets the suite's certificate and key files; only mode differs between the options
  // built here.
  static testsupport::SmtpCaptureServer::Options ServerOptions(testsupport::SmtpCaptureServer::Mode mode) {
    testsupport::SmtpCaptureServer::Options options;
    options.mode = mode;
    options.certFile = s_serverCertificate.certFile;
    options.keyFile = s_serverCertificate.keyFile;
    return options;
  }

  static inline std::unique_ptr<testsupport::TestCertificates> s_certificates;
  static inline testsupport::ServerCertificate s_serverCertificate;
  // GoogleTest runs SetUpTestSuite before it constructs any fixture, so s_certificates is already
  // set when this member is initialised, and each test trusts the suite's authority only while it
  // lives.
  testsupport::TrustStoreOverride m_trust{s_certificates->caFile()};
};

// Matches a whole header line, either between two CR LF pairs or at position 0 followed by CR LF;
// rfind with a start of 0 can only match at the very beginning of data.
bool HasLine(const std::string& data, const std::string& line) {
  return data.find("\r\n" + line + "\r\n") != std::string::npos || data.rfind(line + "\r\n", 0) == 0;
}

}  // namespace

TEST_F(SendNotificationTest, OneMailWithTheMonitorsHeaderValuesInEverySecurityMode) {
  using Mode = testsupport::SmtpCaptureServer::Mode;
  struct Case {
    const char* word;
    Mode mode;
    bool tls;
  };
  // The word is written as securitytype in the file. The capture server reports TLS for StartTls
  // and ImplicitTls, and not for Plain.
  const Case cases[] = {{"None", Mode::Plain, false}, {"TLS", Mode::StartTls, true}, {"SSL", Mode::ImplicitTls, true}};
  // The subject is taken as the settings file's bytes: GB2312 here.
  const std::string subject = Gb2312("地址变更") + " 7";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    testsupport::SmtpCaptureServer server(ServerOptions(c.mode));
    testsupport::TempDir dir;
    // The port comes from each case's own server, so the three cases never share a connection or
    // stored mails.
    const std::string path = dir.WriteFile(
        "quorvane.ini", "[quorvane]\nsmtpservername = localhost\nsmtpserverport = " + std::to_string(server.port()) +
                            "\nsecuritytype = " + c.word +
                            "\naccount = watcher\npassword = correct horse\nsendermail = watcher@quorvane.test\n"
                            "recipient = owner@quorvane.test\nmailtitle = " + subject + "\n");
    const std::optional<MonitorSettings> settings = LoadMonitorSettingsFrom(path.c_str());
    ASSERT_TRUE(settings.has_value());
    MonitorState state;
    InitMonitorState(state);
    FillList(state.publicAddresses, state.publicCount, {"203.0.113.7"});

    SendNotification(*settings, state);

    const std::vector<testsupport::CapturedMail> mails = server.Mails();
    ASSERT_EQ(mails.size(), 1u);
    const testsupport::CapturedMail& mail = mails[0];
    EXPECT_EQ(mail.tls, c.tls);
    EXPECT_EQ(mail.login, "watcher") << "authentication is always asked for";
    EXPECT_EQ(mail.mailFrom, "watcher@quorvane.test");
    EXPECT_EQ(mail.recipients, std::vector<std::string>{"owner@quorvane.test"});
    // Header lines are compared exactly as written, including the double space after "From:".
    for (const std::string& line : std::vector<std::string>{"From:  <watcher@quorvane.test>", "X-Mailer: Kelvaris Email System",
                                   "X-Priority: 3 (Normal)", "To: <owner@quorvane.test>",
                                   "Content-type: text/plain; charset=\"GB2312\"", "Subject: " + subject}) {
      EXPECT_TRUE(HasLine(mail.data, line)) << line << "\n" << mail.data;
    }
    // The body matches the public-only body test, so the mail carries the composed body unchanged
    // after the header's empty line.
    EXPECT_EQ(monitortest::BodyLines(mail.data),
              (std::vector<std::string>{Gb2312(kPublicHeading), "203.0.113.7", "", NOTIFICATION_CREDIT_LINE}));
  }
}

// One plain server serves all three cases. The same settings are reused and only account and
// password are replaced; the state stays empty because the body plays no part here.
TEST_F(SendNotificationTest, SmtpFailuresPassToTheCaller) {
  testsupport::SmtpCaptureServer server(ServerOptions(testsupport::SmtpCaptureServer::Mode::Plain));
  MonitorSettings settings = monitortest::TestSettings(server.port());
  MonitorState state;
  InitMonitorState(state);
  struct Case {
    const char* name;
    const char* account;
    const char* password;
  };
  // The server offers AUTH, so an empty account or password fails too.
  const Case cases[] = {{"wrong password", "watcher", "wrong horse"}, {"no account", "", "correct horse"},
                        {"no password", "watcher", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    monitortest::CopyText(settings.account, c.account);
    monitortest::CopyText(settings.password, c.password);
    EXPECT_THROW(SendNotification(settings, state), ECSmtp);
  }
  // Checked after every case has run, so it shows that none of the failed logins left a mail
  // behind.
  EXPECT_TRUE(server.Mails().empty());
}
