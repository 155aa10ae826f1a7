// Test access to the connect step and the authentication stage, on top of
// the transport access.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "smtp/smtp_connect.h"
#include "tests/smtp/smtp_test_access.h"

class SessionSmtp : public TestableSmtp {
 public:
  using CSmtp::Authenticate;
  using CSmtp::ConnectServer;
  using CSmtp::m_account;
  using CSmtp::m_password;

  // A fixed EHLO name, so transcripts don't depend on the machine.
  SessionSmtp() { m_localHost = "client.test"; }

  void Credentials(const std::string& account, const std::string& password) {
    m_account = account;
    m_password = password;
  }
};

// A loopback port on which nothing listens (bound, then released).
inline int UnusedLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

#include <memory>

#include "tests/support/scripted_smtp_server.h"

// A client and the scripted server it connects to. Waits are shortened so a
// script that goes wrong fails the test instead of stalling it.
class ScriptedSessionTest : public ::testing::Test {
 protected:
  static constexpr const char* GREETING = "220 mail.example.test ready\r\n";
  static constexpr const char* EHLO = "EHLO client.test\r\n";

  void SetUp() override {
    for (int command : {CmdGreeting, CmdEhlo, CmdAuthPlain, CmdAuthLogin, CmdAuthCramMd5, CmdAuthDigestMd5,
                        CmdMd5Digest, CmdLoginUser, CmdLoginPassword, CmdQuit, CmdStartTls})
      smtp_testing::SetCommandTimeouts(command, 10, 10);
  }
  void TearDown() override {
    smtp_testing::RestoreCommandTable();
    smtp_testing::RestoreConnectWait();
  }

  // Runs the script and connects to it; the ECSmtp code, 0 on success.
  int Connect(int security = SecurityNone, bool useAuth = true) {
    server.Start();
    return ErrorCodeOf([&] { smtp->ConnectServer("127.0.0.1", std::uint16_t(server.port()), security, useAuth); });
  }

  // Greeting and first EHLO answered with ehloReply.
  testsupport::ScriptedSmtpServer& Greeted(const std::string& ehloReply) {
    return server.Send(GREETING).Expect(EHLO).Send(ehloReply);
  }

  // Destroys the client and gives what the server got.
  std::string FinalTranscript() {
    smtp.reset();
    EXPECT_TRUE(server.WaitUntilDone());
    EXPECT_TRUE(server.Mismatches().empty()) << server.Mismatches().front();
    return server.Transcript();
  }

  testsupport::ScriptedSmtpServer server;
  std::unique_ptr<SessionSmtp> smtp = std::make_unique<SessionSmtp>();
};
