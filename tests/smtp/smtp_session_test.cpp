// The connect step against the scripted server: the TCP connection and its
// failures, the port and address choice, the security type, EHLO, STARTTLS
// refusals and the failure handler's QUIT rules.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "tests/smtp/forwarding_sockets.h"
#include "tests/smtp/session_test_access.h"

namespace {

using namespace std::chrono_literals;

// QUIT is the line a client must send to end a session and BYE the 221 reply that accepts it; the
// scripts pair them wherever a session should close cleanly.
constexpr const char* QUIT = "QUIT\r\n";
constexpr const char* BYE = "221 bye\r\n";

using SessionTest = ScriptedSessionTest;

TEST_F(SessionTest, PlainSessionOpensWithoutAuthWhenNoneIsAnnouncedAndDisconnectsOnce) {
  // The text given to Greeted is the EHLO reply, as ReceivedText shows below; it announces no
  // AUTH, so no login is attempted even though authentication is wanted.
  Greeted("250-mail.example.test\r\n250 SIZE 1000\r\n").Expect(QUIT).Send(BYE);
  EXPECT_EQ(Connect(SecurityNone, true), 0);
  EXPECT_TRUE(smtp->m_connected);
  EXPECT_GE(smtp->m_socket, 0);
  EXPECT_EQ(smtp->ReceivedText(), "250-mail.example.test\r\n250 SIZE 1000\r\n");

  // ErrorCodeOf gives 0 when no ECSmtp is raised. Disconnect must clear the flag and the socket,
  // and a second call on the closed object must raise nothing.
  EXPECT_EQ(ErrorCodeOf([&] { smtp->Disconnect(); }), 0);
  EXPECT_FALSE(smtp->m_connected);
  EXPECT_EQ(smtp->m_socket, platform::INVALID_SOCKET);
  EXPECT_EQ(ErrorCodeOf([&] { smtp->Disconnect(); }), 0);  // nothing left to end
  // The transcript holds a single QUIT, so the second Disconnect sent nothing.
  EXPECT_EQ(FinalTranscript(), std::string(EHLO) + QUIT);
}

TEST_F(SessionTest, NoAuthCommandWhenAuthenticationIsNotWanted) {
  // AUTH LOGIN PLAIN is announced, but with false as Connect's second argument no AUTH command
  // follows EHLO.
  Greeted("250-mail.example.test\r\n250 AUTH LOGIN PLAIN\r\n").Expect(QUIT).Send(BYE);
  EXPECT_EQ(Connect(SecurityNone, false), 0);
  EXPECT_EQ(FinalTranscript(), std::string(EHLO) + QUIT);  // the destructor's goodbye
}

TEST_F(SessionTest, MissingAccountMattersOnlyWhenAuthIsAnnounced) {
  // Without an AUTH announcement the connect succeeds whatever the account is; the NoAccount
  // failure case below shows an empty account failing once AUTH LOGIN is announced.
  Greeted("250 mail.example.test\r\n").Expect(QUIT).Send(BYE);
  EXPECT_EQ(Connect(SecurityNone, true), 0);
  EXPECT_EQ(FinalTranscript(), std::string(EHLO) + QUIT);
}

TEST_F(SessionTest, QuitNonTwoTwentyOneRaises308ButClosesTheSocket) {
  // The server answers QUIT with 500. Disconnect raises ErrQuitRejected, yet the checks below show
  // that the socket is closed and the flag is cleared anyway.
  Greeted("250 mail.example.test\r\n").Expect(QUIT).Send("500 what\r\n");
  ASSERT_EQ(Connect(), 0);
  EXPECT_EQ(ErrorCodeOf([&] { smtp->Disconnect(); }), ECSmtp::ErrQuitRejected);
  EXPECT_EQ(smtp->m_socket, platform::INVALID_SOCKET);
  EXPECT_FALSE(smtp->m_connected);
}

// The failure handler: which failures still say goodbye, and that every one
// leaves the object without a socket.
struct Exchange {
  std::string line;   // what the client must send
  std::string reply;  // the server's answer
};

// One scripted failure has these parts: the security type and account to connect with, and a
// greeting that replaces the default when non-empty. It also lists the client lines with the
// server's answers in order, the code Connect must give, and whether QUIT is expected before the
// close.
struct FailureCase {
  const char* name;
  int security;
  std::string account;
  std::string greeting;
  std::vector<Exchange> exchanges;
  int expected;
  bool quit;  // QUIT follows before the socket is closed
};

// An EHLO reply that announces only AUTH LOGIN, used by the cases that reach the login.
const std::string LOGIN_EHLO = "250-mail.example.test\r\n250 AUTH LOGIN\r\n";
// The AUTH LOGIN exchange up to the server's request for the password. The encoded lines are
// passed to Expect exactly as written.
const std::vector<Exchange> LOGIN_UNTIL_PASSWORD = {
    {"EHLO client.test\r\n", LOGIN_EHLO},
    {"AUTH LOGIN\r\n", "334 VXNlcm5hbWU6\r\n"},
    {"d2F0Y2hlcg==\r\n", "334 UGFzc3dvcmQ6\r\n"},
};

// Appends the encoded password line with the given reply, so these cases differ only in how the
// server answers the password.
std::vector<Exchange> LoginWithPasswordReply(const std::string& reply) {
  std::vector<Exchange> exchanges = LOGIN_UNTIL_PASSWORD;
  exchanges.push_back({"c2VjcmV0\r\n", reply});
  return exchanges;
}

// The quit column records which failures still say goodbye. A refused greeting, a refused EHLO and
// every 530 reply close without QUIT. The STARTTLS failures, the missing account and the 535
// refusal send QUIT first. Both refused greetings map to ErrNoResponse.
const FailureCase FAILURE_CASES[] = {
    {"Greeting554", SecurityNone, "watcher", "554 no service\r\n", {}, ECSmtp::ErrNoResponse, false},
    {"Greeting530", SecurityNone, "watcher", "530 go away\r\n", {}, ECSmtp::ErrNoResponse, false},
    {"EhloRejected", SecurityNone, "watcher", "", {{"EHLO client.test\r\n", "501 who\r\n"}},
     ECSmtp::ErrEhloRejected, false},
    {"StartTlsNotAnnounced", SecurityStartTls, "watcher", "", {{"EHLO client.test\r\n", "250 mail\r\n"}},
     ECSmtp::ErrStartTlsUnsupported, true},
    {"StartTlsRefused", SecurityStartTls, "watcher", "",
     {{"EHLO client.test\r\n", "250-mail\r\n250 STARTTLS\r\n"}, {"STARTTLS\r\n", "454 not now\r\n"}},
     ECSmtp::ErrStartTlsRejected, true},
    {"NoAccount", SecurityNone, "", "", {{"EHLO client.test\r\n", LOGIN_EHLO}}, ECSmtp::ErrNoLogin, true},
    {"PasswordRefused535", SecurityNone, "watcher", "", LoginWithPasswordReply("535 5.7.8 no\r\n"),
     ECSmtp::ErrBadCredentials, true},
    {"PasswordRefused530", SecurityNone, "watcher", "", LoginWithPasswordReply("530 5.7.0 go away\r\n"),
     ECSmtp::ErrBadCredentials, false},
    {"AuthLogin530", SecurityNone, "watcher", "",
     {{"EHLO client.test\r\n", LOGIN_EHLO}, {"AUTH LOGIN\r\n", "530 must use TLS\r\n"}},
     ECSmtp::ErrAuthLoginRejected, false},
};

// Runs every entry of FAILURE_CASES as its own test on its own fixture instance, named by the
// case's name field.
class FailureHandlerTest : public ScriptedSessionTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureHandlerTest, DisconnectsAndRaisesTheSameError) {
  const FailureCase& c = GetParam();
  // The password is the same for every case; only the account varies, and it is empty for
  // NoAccount.
  smtp->Credentials(c.account, "secret");
  // An empty greeting in the case means the fixture's default GREETING is sent instead.
  server.Send(c.greeting.empty() ? GREETING : c.greeting);
  std::string expectedTranscript;
  // The client lines are expected in order. Only these lines, plus QUIT when the case asks for it,
  // may appear in the final transcript.
  for (const Exchange& exchange : c.exchanges) {
    server.Expect(exchange.line).Send(exchange.reply);
    expectedTranscript += exchange.line;
  }
  if (c.quit) {
    server.Expect(QUIT).Send(BYE);
    expectedTranscript += QUIT;
  }
  // Connect gives the raised ECSmtp code as a number. The checks after it require that any failure
  // leaves no socket and no connected flag, and that the requested security type stays stored.
  EXPECT_EQ(Connect(c.security), c.expected);
  EXPECT_EQ(smtp->m_socket, platform::INVALID_SOCKET);
  EXPECT_FALSE(smtp->m_connected);
  EXPECT_EQ(smtp->m_security, c.security);
  EXPECT_EQ(FinalTranscript(), expectedTranscript);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailureHandlerTest, ::testing::ValuesIn(FAILURE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, SecurityKeepUsesTheStoredTypeAndAnyOtherArgumentIsStored) {
  // Stored STARTTLS is kept: the missing STARTTLS announcement proves it was used.
  smtp->m_security = SecurityStartTls;
  Greeted("250 mail\r\n").Expect(QUIT).Send(BYE);
  // SecurityKeep does not overwrite m_security; the stored STARTTLS type is still there
  // afterwards.
  EXPECT_EQ(Connect(SecurityKeep), ECSmtp::ErrStartTlsUnsupported);
  EXPECT_EQ(smtp->m_security, SecurityStartTls);
}

TEST_F(SessionTest, AnOutOfRangeSecurityIsStoredAndMeansPlain) {
  // The stored implicit TLS is replaced by 7. The STARTTLS announcement is then ignored, no TLS
  // context is made and the session runs as plain text.
  smtp->m_security = SecurityImplicitTls;
  Greeted("250-mail\r\n250 STARTTLS\r\n").Expect(QUIT).Send(BYE);
  EXPECT_EQ(Connect(7), 0);
  EXPECT_EQ(smtp->m_security, 7);
  EXPECT_EQ(smtp->m_tlsContext, nullptr);
  EXPECT_EQ(FinalTranscript(), std::string(EHLO) + QUIT);
}

// Nothing listens on the port, so the connect fails. The failure is reported as ErrSelectFailed
// rather than as a timeout, and no socket is left behind.
TEST(ConnectFailureTest, RefusedConnectionGives109) {
  SessionSmtp smtp;
  const int port = UnusedLoopbackPort();
  EXPECT_EQ(ErrorCodeOf([&] { smtp.ConnectServer("127.0.0.1", std::uint16_t(port), SecurityNone, true); }),
            ECSmtp::ErrSelectFailed);
  EXPECT_EQ(smtp.m_socket, platform::INVALID_SOCKET);
}

// A listener whose accept queue is full: the kernel drops further SYNs, so a
// connect to it neither succeeds nor fails.
class SilentListener {
 public:
  // The listener never calls accept. Two non-blocking fillers take up its queue, so a later
  // connect is left hanging instead of being refused.
  SilentListener() {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(m_listener, 0);
    // bind was given port 0 from the zeroed address, so getsockname reads back the port the kernel
    // picked.
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Non-blocking: the filler that finds the queue full must not stall us.
    for (int i = 0; i < 2; ++i) {
      int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
      m_fillers.push_back(filler);
    }
  }
  // The fillers and then the listener are closed, so nothing of the silent port outlives the test.
  ~SilentListener() {
    for (int filler : m_fillers) ::close(filler);
    ::close(m_listener);
  }
  int port() const { return m_port; }

 private:
  int m_listener = -1;
  int m_port = 0;
  std::vector<int> m_fillers;
};

// The connect wait is cut to one second and the greeting entry's timeouts are set to 0 and 2, so
// the hang ends quickly. Both settings are restored right after the connect attempt, before any
// check runs.
TEST(ConnectFailureTest, NoConnectionWithinTheWaitGives403) {
  smtp_testing::SetConnectWaitSeconds(1);
  smtp_testing::SetCommandTimeouts(CmdGreeting, 0, 2);
  SilentListener listener;
  SessionSmtp smtp;
  const int code =
      ErrorCodeOf([&] { smtp.ConnectServer("127.0.0.1", std::uint16_t(listener.port()), SecurityNone, true); });
  smtp_testing::RestoreConnectWait();
  smtp_testing::RestoreCommandTable();
  // The hang must end as ErrConnectTimeout with the socket closed.
  EXPECT_EQ(code, ECSmtp::ErrConnectTimeout);
  EXPECT_EQ(smtp.m_socket, platform::INVALID_SOCKET);
}

// Redirects every connect to the scripted server, noting where the client
// meant to go, and counts the name lookups.
class RedirectingSockets : public ForwardingSockets {
 public:
  // m_target is the scripted server's port. Every connect is sent there, and the port and address
  // the client asked for are recorded.
  explicit RedirectingSockets(int target) : m_target(target) {}

  // The "mail" service returns m_mail only while knowsMail is set and null otherwise; every other
  // service name goes to the forwarded lookup.
  const servent* getservbyname(const char* name, const char* protocol) override {
    if (name == std::string("mail") && knowsMail) return &m_mail;
    if (name == std::string("mail")) return nullptr;
    return ForwardingSockets::getservbyname(name, protocol);
  }
  const hostent* gethostbyname(const char* name) override {
    ++lookups;
    return ForwardingSockets::gethostbyname(name);
  }
  int connect(platform::SOCKET s, const sockaddr* address, int length) override {
    ++connects;
    // Only the port of the copy is changed, so the requested address reaches connect as it was;
    // the tests keep that address on loopback.
    sockaddr_in redirected = *reinterpret_cast<const sockaddr_in*>(address);
    // Both values are stored in host byte order, so tests compare them with plain numbers such as
    // 0x7f000001 for 127.0.0.1.
    requestedPort = ntohs(redirected.sin_port);
    requestedAddress = ntohl(redirected.sin_addr.s_addr);
    redirected.sin_port = htons(std::uint16_t(m_target));
    return ForwardingSockets::connect(s, reinterpret_cast<const sockaddr*>(&redirected), length);
  }

  bool knowsMail = true;
  std::atomic<int> lookups{0};
  std::atomic<int> connects{0};
  int requestedPort = -1;
  std::uint32_t requestedAddress = 0;

 private:
  int m_target;
  // servent's name field is a non-const char pointer, hence the writable array.
  char m_mailName[5] = "mail";
  // servent holds its port in network byte order, hence htons. This is the port a client must use
  // when it takes the "mail" service.
  servent m_mail{m_mailName, nullptr, htons(2587), nullptr};
};

// port is what ConnectServer receives, knowsMail decides whether the "mail" service exists, and
// connectedPort is the port the client must ask for.
struct PortCase {
  const char* name;
  std::uint16_t port;
  bool knowsMail;
  int connectedPort;
};

class PortChoiceTest : public ScriptedSessionTest, public ::testing::WithParamInterface<PortCase> {};

// A non-zero port is used as given. Port 0 takes the "mail" service's port when one is known and
// 25 otherwise; the three instances check each branch.
TEST_P(PortChoiceTest, PortZeroTakesTheMailServiceOrTwentyFive) {
  const PortCase& c = GetParam();
  RedirectingSockets sockets(server.port());
  sockets.knowsMail = c.knowsMail;
  Greeted("250 mail\r\n").Expect(QUIT).Send(BYE);
  // ConnectServer is called directly to pass the raw port, so the server is started here first.
  server.Start();
  EXPECT_EQ(ErrorCodeOf([&] { smtp->ConnectServer("127.0.0.1", c.port, SecurityNone, true); }), 0);
  EXPECT_EQ(sockets.requestedPort, c.connectedPort);
  EXPECT_EQ(sockets.requestedAddress, 0x7f000001u);
  EXPECT_EQ(sockets.lookups, 0);  // a dotted address needs no lookup
  // Destroying smtp here sends its QUIT while the RedirectingSockets in this scope still
  // intercepts the calls.
  smtp.reset();
}

INSTANTIATE_TEST_SUITE_P(Cases, PortChoiceTest,
                         ::testing::Values(PortCase{"Given", 4650, true, 4650}, PortCase{"MailService", 0, true, 2587},
                                           PortCase{"NoMailService", 0, false, 25}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, HostNameIsResolvedAndAnUnresolvableOneNeverConnects) {
  RedirectingSockets sockets(server.port());
  Greeted("250 mail\r\n").Expect(QUIT).Send(BYE);
  server.Start();
  // A host name, unlike a dotted address, takes exactly one lookup and resolves to loopback.
  EXPECT_EQ(ErrorCodeOf([&] { smtp->ConnectServer("localhost", 0, SecurityNone, true); }), 0);
  EXPECT_EQ(sockets.lookups, 1);
  EXPECT_EQ(sockets.requestedAddress, 0x7f000001u);
  smtp.reset();

  // A second object is needed because smtp was destroyed. connects is reset, so the check below
  // counts only this attempt.
  SessionSmtp other;
  sockets.connects = 0;
  // The name fails to resolve, so ErrServerUnresolved is raised before any connect call is made.
  EXPECT_EQ(ErrorCodeOf([&] { other.ConnectServer("no-such-host.invalid", 25, SecurityNone, true); }),
            ECSmtp::ErrServerUnresolved);
  EXPECT_EQ(sockets.connects, 0);
  EXPECT_EQ(other.m_socket, platform::INVALID_SOCKET);
}

}  // namespace
