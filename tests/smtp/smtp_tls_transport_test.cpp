// The transport's TLS forms against a real TLS peer with a certificate from
// the test CA: records split over several reads, a full socket while
// writing, close_notify, oversized and garbled input, silence.
#include <gtest/gtest.h>
#include <openssl/bio.h>

#include <memory>
#include <string>

#include "smtp/smtp_commands.h"
#include "smtp/smtp_trace.h"
#include "tests/smtp/scripted_tls_peer.h"
#include "tests/smtp/smtp_test_access.h"

namespace {

using namespace std::chrono_literals;
using Session = ScriptedTlsPeer::Session;

// Socket reads and writes that OpenSSL had to retry later (its want-read
// and want-write results).
struct RetryCounts {
  int reads = 0;
  int writes = 0;
};

// Runs after BIO operations. Only a failed return with the retry flag set is counted, as a read or
// a write. The result is handed back unchanged, so the BIO behaves as it would without the
// callback.
long CountRetries(BIO* bio, int operation, const char*, size_t, int, long, int result, size_t*) {
  auto* counts = reinterpret_cast<RetryCounts*>(BIO_get_callback_arg(bio));
  if (result <= 0 && BIO_should_retry(bio)) {
    if (operation == (BIO_CB_READ | BIO_CB_RETURN)) ++counts->reads;
    if (operation == (BIO_CB_WRITE | BIO_CB_RETURN)) ++counts->writes;
  }
  return result;
}

class TlsTransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_certificates = std::make_unique<testsupport::TestCertificates>();
    // One certificate serves every test and covers both localhost and 127.0.0.1.
    s_serverCertificate = s_certificates->Issue("localhost", {"DNS:localhost", "IP:127.0.0.1"});
  }
  static void TearDownTestSuite() { s_certificates.reset(); }

  // The client is destroyed before the peer is joined, since a peer script may wait for the client
  // to go away. SilentPeerGives402's script does exactly that.
  void TearDown() override {
    smtp.reset();
    peer->Join();
    smtp_testing::RestoreCommandTable();
  }

  // Starts the peer with script and gives the client a session to it.
  void Open(std::function<void(Session&)> script, int peerReceiveBuffer = 0) {
    peer = std::make_unique<ScriptedTlsPeer>(s_serverCertificate);
    // A positive peerReceiveBuffer shrinks the peer's receive buffer before its script starts.
    if (peerReceiveBuffer > 0) peer->ShrinkReceiveBuffer(peerReceiveBuffer);
    peer->Start(std::move(script));
    int socket = -1;
    SSL_CTX* context = nullptr;
    SSL* session = nullptr;
    bool connected = ConnectTlsClient(peer->port(), s_certificates->caFile(), socket, context, session);
    // Whatever was made belongs to the object now, which frees it.
    smtp->m_socket = socket;
    smtp->m_tlsContext = context;
    smtp->m_tlsSession = session;
    ASSERT_TRUE(connected);
    // The counting callback sits on the session's read BIO. retries is a fixture member, and
    // TearDown destroys smtp first, so the pointer stays valid for as long as the session exists.
    BIO* bio = SSL_get_rbio(session);
    BIO_set_callback_arg(bio, reinterpret_cast<char*>(&retries));
    BIO_set_callback_ex(bio, CountRetries);
  }

  static inline std::unique_ptr<testsupport::TestCertificates> s_certificates;
  static inline testsupport::ServerCertificate s_serverCertificate;
  RetryCounts retries;
  std::unique_ptr<ScriptedTlsPeer> peer;
  std::unique_ptr<TestableSmtp> smtp = std::make_unique<TestableSmtp>();
};

TEST_F(TlsTransportTest, RecordSplitOverThreeReadsIsWaitedFor) {
  // The peer's 3 makes the record arrive in parts, and ReadReply must keep reading until the final
  // line is whole.
  Open([](Session& s) { s.SendPlain("250-mail.example.org\r\n250-AUTH PLAIN\r\n250 STARTTLS\r\n", 3); });
  smtp->ReadReply(Entry(CmdEhlo));
  EXPECT_EQ(smtp->ReceivedText(), "250-mail.example.org\r\n250-AUTH PLAIN\r\n250 STARTTLS\r\n");
  EXPECT_GE(retries.reads, 2);  // SSL_read said want-read while the record was incomplete
}

TEST_F(TlsTransportTest, ReplyInSeveralRecordsIsAssembled) {
  Open([](Session& s) {
    s.SendPlain("220-first\r\n");
    // The pause makes the two lines arrive as separate records, which the client must join into
    // one reply.
    std::this_thread::sleep_for(100ms);
    s.SendPlain("220 last\r\n");
  });
  smtp->ReadReply(Entry(CmdGreeting));
  EXPECT_EQ(smtp->ReceivedText(), "220-first\r\n220 last\r\n");
}

TEST_F(TlsTransportTest, LargeSendIntoAStalledPeerWaitsForWritability) {
  // SMTP_BUFFER_BYTES - 1 bytes is the longest text SetSendText accepts, because it also writes a
  // terminator.
  const std::string block(SMTP_BUFFER_BYTES - 1, 'y');
  std::string arrived;
  Open(
      [&](Session& s) {
        // The peer waits 300 ms before reading. With 2048-byte buffers on both sides the client's
        // socket fills, so SSL_write has to wait until the socket is writable again.
        std::this_thread::sleep_for(300ms);
        arrived = s.ReadPlain(block.size());
      },
      2048);
  int small = 2048;
  ::setsockopt(smtp->m_socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  smtp->SetSendText(block);
  smtp->SendCommandText(Entry(CmdDataBlock));
  // Joining first ensures arrived holds everything the peer read.
  peer->Join();
  EXPECT_EQ(arrived, block);
  EXPECT_GE(retries.writes, 1);  // SSL_write said want-write on the full socket
}

TEST_F(TlsTransportTest, CloseNotifyGives400) {
  Open([](Session& s) { s.CloseNotify(); });
  // A close_notify from the peer ends the read with ErrConnectionClosed.
  EXPECT_EQ(ErrorCodeOf([&] { smtp->ReadReply(Entry(CmdEhlo)); }), ECSmtp::ErrConnectionClosed);
}

TEST_F(TlsTransportTest, OneReceiveBeyondTheBufferGives408) {
  // 12000 bytes sent at once exceed what one receive may hold, so ReceiveReplyChunk raises
  // ErrOutOfMemory.
  Open([](Session& s) { s.SendPlain(std::string(12000, '2')); });
  EXPECT_EQ(ErrorCodeOf([&] { smtp->ReceiveReplyChunk(Entry(CmdEhlo)); }), ECSmtp::ErrOutOfMemory);
}

TEST_F(TlsTransportTest, BytesThatAreNotTlsGive414) {
  // Plain bytes where a TLS record belongs make the TLS layer fail, and this is reported as
  // ErrTlsProblem.
  Open([](Session& s) { s.SendRaw("220 plain text where a record belongs\r\n"); });
  EXPECT_EQ(ErrorCodeOf([&] { smtp->ReadReply(Entry(CmdGreeting)); }), ECSmtp::ErrTlsProblem);
}

TEST_F(TlsTransportTest, SilentPeerGives402) {
  // The EHLO entry's timeouts are set to 1 and 1 so that the silent wait ends quickly; TearDown
  // restores the table.
  smtp_testing::SetCommandTimeouts(CmdEhlo, 1, 1);
  Open([](Session& s) { s.ReadPlain(1); });  // waits for the client to go away
  EXPECT_EQ(ErrorCodeOf([&] { smtp->ReadReply(Entry(CmdEhlo)); }), ECSmtp::ErrNoResponse);
}

TEST_F(TlsTransportTest, CredentialsSentThroughTlsStayOutOfTheTrace) {
  std::string trace;
  smtp_testing::SetTraceSink([&](const std::string& text) { trace += text; });
  std::string arrived;
  Open([&](Session& s) { arrived = s.ReadPlain(30); });
  smtp->SetSendText("c2VjcmV0\r\n");
  // Text sent under CmdLoginPassword goes out through TLS but is left out of the trace. The MAIL
  // FROM text sent next is traced.
  smtp->SendCommandText(Entry(CmdLoginPassword));
  smtp->SetSendText("MAIL FROM:<a@example.org>\r\n");
  smtp->SendCommandText(Entry(CmdMailFrom));
  peer->Join();
  smtp_testing::SetTraceSink(nullptr);
  EXPECT_EQ(arrived, "c2VjcmV0\r\nMAIL FROM:<a@example.org>\r\n");
  EXPECT_EQ(trace, "MAIL FROM:<a@example.org>\r\n");
}

TEST_F(TlsTransportTest, DestructorSaysGoodbyeThroughTlsAndFreesTheSession) {
  std::string arrived;
  Open([&](Session& s) {
    arrived = s.ReadPlain(6);
    s.SendPlain("221 bye\r\n");
  });
  // m_connected is set by hand because no connect step ran; it is what makes the destructor send
  // QUIT through the TLS session.
  smtp->m_connected = true;
  EXPECT_NO_THROW(smtp.reset());
  peer->Join();
  EXPECT_EQ(arrived, "QUIT\r\n");
}

TEST_F(TlsTransportTest, PeerResettingTheConnectionGives414WithoutASignal) {
  // The peer has reset and been joined, yet the first sends may still succeed locally, so up to
  // five are tried until one fails.
  Open([](Session& s) { s.ResetOnClose(); });
  peer->Join();
  int code = 0;
  for (int attempt = 0; attempt < 5 && code == 0; ++attempt) {
    smtp->SetSendText("NOOP\r\n");
    code = ErrorCodeOf([&] { smtp->SendCommandText(Entry(CmdMailFrom)); });
  }
  EXPECT_EQ(code, ECSmtp::ErrTlsProblem);  // and the process is still here: no SIGPIPE
}

}  // namespace
