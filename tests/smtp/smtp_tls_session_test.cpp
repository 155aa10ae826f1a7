// The session against a real SMTP server (aiosmtpd on loopback): AUTH LOGIN
// and PLAIN checked by aiosmtpd, CRAM-MD5 and DIGEST-MD5 by GNU SASL, and
// STARTTLS and TLS from the first byte with certificates from a test CA.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/smtp/session_test_access.h"
#include "tests/support/smtp_capture.h"
#include "tests/support/test_certs.h"

namespace {

using testsupport::SmtpCaptureServer;
using Mode = SmtpCaptureServer::Mode;

// The password the capture server accepts; the wrong-password cases send "wrong" instead.
constexpr const char* PASSWORD = "correct horse";

// Connects and logs in as the capture server's user; the ECSmtp code, 0 on
// success. A session that opened is ended with QUIT, which must succeed.
int OpenSession(const SmtpCaptureServer& server, const char* host, int security, const std::string& password) {
  // Each call builds its own SessionSmtp, so every case starts from a new object and ends by
  // destroying it.
  SessionSmtp smtp;
  smtp.Credentials("watcher", password);
  const int code =
      ErrorCodeOf([&] { smtp.ConnectServer(host, std::uint16_t(server.port()), security, true); });
  // A failed connect must leave no socket behind; its code goes back to the caller for comparison.
  if (code != 0) {
    EXPECT_EQ(smtp.m_socket, platform::INVALID_SOCKET);
    return code;
  }
  EXPECT_TRUE(smtp.m_connected);
  // A TLS session must exist exactly when a TLS security type was asked for.
  EXPECT_EQ(smtp.m_tlsSession != nullptr, security != SecurityNone);
  // After a successful login, QUIT must be accepted without an error.
  EXPECT_EQ(ErrorCodeOf([&] { smtp.Disconnect(); }), 0);
  return code;
}

struct MechanismCase {
  const char* name;
  const char* mechanisms;  // offered by the server
  const char* password;
  int expected;
};

// The right password must give 0 for every mechanism. A wrong one gives a code that depends on the
// mechanism: LOGIN and CRAM-MD5 give ErrBadCredentials, PLAIN gives ErrAuthPlainRejected and
// DIGEST-MD5 gives ErrMd5DigestRejected.
const MechanismCase MECHANISM_CASES[] = {
    {"Login", "LOGIN", PASSWORD, 0},
    {"LoginWrongPassword", "LOGIN", "wrong", ECSmtp::ErrBadCredentials},
    {"Plain", "PLAIN", PASSWORD, 0},
    {"PlainWrongPassword", "PLAIN", "wrong", ECSmtp::ErrAuthPlainRejected},
    {"CramMd5", "CRAM-MD5", PASSWORD, 0},
    {"CramMd5WrongPassword", "CRAM-MD5", "wrong", ECSmtp::ErrBadCredentials},
    {"DigestMd5", "DIGEST-MD5", PASSWORD, 0},
    {"DigestMd5WrongPassword", "DIGEST-MD5", "wrong", ECSmtp::ErrMd5DigestRejected},
};

class RealServerMechanismTest : public ::testing::TestWithParam<MechanismCase> {};

TEST_P(RealServerMechanismTest, ServerAcceptsTheRightPasswordOnly) {
  SmtpCaptureServer::Options options;
  options.password = PASSWORD;
  // The server offers only this case's mechanism, so the client has to use it.
  options.mechanisms = GetParam().mechanisms;
  SmtpCaptureServer server(options);
  EXPECT_EQ(OpenSession(server, "127.0.0.1", SecurityNone, GetParam().password), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, RealServerMechanismTest, ::testing::ValuesIn(MECHANISM_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

class RealServerTlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_certificates = std::make_unique<testsupport::TestCertificates>();
    s_trusted = s_certificates->Issue("localhost", {"DNS:localhost", "IP:127.0.0.1"});
    s_untrusted = s_certificates->Issue("untrusted", {"DNS:localhost", "IP:127.0.0.1"}, false);
    s_otherName = s_certificates->Issue("other", {"DNS:other.test"});
  }
  static void TearDownTestSuite() { s_certificates.reset(); }

  static int Open(Mode mode, const testsupport::ServerCertificate& certificate, const char* host) {
    // The override lives for the rest of Open, so the test CA file is the trust store for the
    // whole session.
    testsupport::TrustStoreOverride trust(s_certificates->caFile());
    SmtpCaptureServer::Options options;
    options.mode = mode;
    options.password = PASSWORD;
    options.certFile = certificate.certFile;
    options.keyFile = certificate.keyFile;
    SmtpCaptureServer server(options);
    // StartTls mode maps to SecurityStartTls and every other mode to SecurityImplicitTls.
    return OpenSession(server, host, mode == Mode::StartTls ? SecurityStartTls : SecurityImplicitTls, PASSWORD);
  }

  static std::unique_ptr<testsupport::TestCertificates> s_certificates;
  static testsupport::ServerCertificate s_trusted;
  static testsupport::ServerCertificate s_untrusted;
  static testsupport::ServerCertificate s_otherName;
};

std::unique_ptr<testsupport::TestCertificates> RealServerTlsTest::s_certificates;
testsupport::ServerCertificate RealServerTlsTest::s_trusted;
testsupport::ServerCertificate RealServerTlsTest::s_untrusted;
testsupport::ServerCertificate RealServerTlsTest::s_otherName;

TEST_F(RealServerTlsTest, StartTlsWithATrustedCertificateByName) {
  EXPECT_EQ(Open(Mode::StartTls, s_trusted, "localhost"), 0);
}

TEST_F(RealServerTlsTest, ImplicitTlsWithATrustedCertificateByAddress) {
  // The certificate must also match when the client connects by address rather than by name.
  EXPECT_EQ(Open(Mode::ImplicitTls, s_trusted, "127.0.0.1"), 0);
}

TEST_F(RealServerTlsTest, UntrustedCertificateGives414) {
  EXPECT_EQ(Open(Mode::StartTls, s_untrusted, "localhost"), ECSmtp::ErrTlsProblem);
  EXPECT_EQ(Open(Mode::ImplicitTls, s_untrusted, "127.0.0.1"), ECSmtp::ErrTlsProblem);
}

TEST_F(RealServerTlsTest, CertificateForAnotherNameGives414) {
  EXPECT_EQ(Open(Mode::StartTls, s_otherName, "localhost"), ECSmtp::ErrTlsProblem);
  EXPECT_EQ(Open(Mode::ImplicitTls, s_otherName, "127.0.0.1"), ECSmtp::ErrTlsProblem);
  // A certificate for the name does not cover the address, nor the reverse.
  EXPECT_EQ(Open(Mode::ImplicitTls, s_certificates->Issue("name-only", {"DNS:localhost"}), "127.0.0.1"),
            ECSmtp::ErrTlsProblem);
}

}  // namespace
