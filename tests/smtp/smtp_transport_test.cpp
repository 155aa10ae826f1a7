// The transport against the scripted server: replies in pieces, late line
// ends, refusals, a peer that hangs up or goes silent, partial sends, and
// what the trace may see.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "smtp/smtp_commands.h"
#include "smtp/smtp_trace.h"
#include "tests/smtp/forwarding_sockets.h"
#include "tests/smtp/smtp_test_access.h"
#include "tests/support/scripted_smtp_server.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ScriptedSmtpServer;

class TransportTest : public ::testing::Test {
 protected:
  // Restores the command table after tests that changed an entry's timeouts.
  void TearDown() override { smtp_testing::RestoreCommandTable(); }

  // Runs the script and hands the client a connection to it.
  void Connect() {
    // The server is started before the client connects. ConnectLoopback returns the socket already
    // non-blocking, or -1, which the assertion rejects.
    server.Start();
    smtp->m_socket = ConnectLoopback(server.port());
    ASSERT_GE(smtp->m_socket, 0);
  }

  // Sends text under command and reads its reply.
  void Exchange(int command, const std::string& text) {
    smtp->SetSendText(text);
    smtp->SendCommandText(Entry(command));
    smtp->ReadReply(Entry(command));
  }

  // Destroys the client (closing its socket) and gives what the server got.
  std::string FinalTranscript() {
    // Destroying the client closes its socket, which lets the server finish its script. gtest
    // builds the failure message only when the check fails, so front() is called only on a
    // non-empty list.
    smtp.reset();
    EXPECT_TRUE(server.WaitUntilDone());
    EXPECT_TRUE(server.Mismatches().empty()) << server.Mismatches().front();
    return server.Transcript();
  }

  // Members are destroyed in reverse order, so sockets outlives smtp and still intercepts and
  // counts its close.
  ForwardingSockets sockets;
  ScriptedSmtpServer server;
  std::unique_ptr<TestableSmtp> smtp = std::make_unique<TestableSmtp>();
};

TEST_F(TransportTest, ThreeLineEhloReplyInThreeReadsIsKeptWhole) {
  // The three lines come 150 ms apart, so exactly three recv calls are needed before the final
  // line is complete.
  server.Expect("EHLO client\r\n")
      .SendPieces({"250-mail.example.org\r\n", "250-AUTH LOGIN PLAIN\r\n", "250 STARTTLS\r\n"}, 150ms);
  Connect();
  Exchange(CmdEhlo, "EHLO client\r\n");
  EXPECT_EQ(sockets.recvCalls, 3);
  EXPECT_EQ(smtp->ReceivedText(), "250-mail.example.org\r\n250-AUTH LOGIN PLAIN\r\n250 STARTTLS\r\n");
  EXPECT_EQ(FinalTranscript(), "EHLO client\r\n");
}

TEST_F(TransportTest, BareCodeLineIsACompleteReply) {
  server.Send("250\r\n");
  Connect();
  smtp->ReadReply(Entry(CmdEhlo));
  EXPECT_EQ(smtp->ReceivedText(), "250\r\n");
}

TEST_F(TransportTest, FinalLineWaitsForItsLineEnd) {
  // The final line's text and its CR LF arrive separately, and the reply is not taken until the
  // second recv supplies the line end.
  server.SendPieces({"220 ready", "\r\n"}, 200ms);
  Connect();
  smtp->ReadReply(Entry(CmdGreeting));
  EXPECT_EQ(sockets.recvCalls, 2);
  EXPECT_EQ(smtp->ReceivedText(), "220 ready\r\n");
}

TEST_F(TransportTest, TextAfterTheFinalLineIsKeptButNotCarriedOver) {
  server.Send("220 ready\r\n250 early\r\n");
  Connect();
  smtp->ReadReply(Entry(CmdGreeting));
  // Text after the final line stays in the buffer with the reply.
  EXPECT_EQ(smtp->ReceivedText(), "220 ready\r\n250 early\r\n");
}

TEST_F(TransportTest, DataReplyCodeDecides) {
  // 354 is the expected answer to DATA and gives no error; 554 raises code 307.
  const std::pair<const char*, int> cases[] = {{"354 go ahead\r\n", 0}, {"554 no valid recipients\r\n", 307}};
  for (const auto& [reply, code] : cases) {
    // Each case gets its own server and client, so the second case starts on a new connection.
    ScriptedSmtpServer peer;
    peer.Expect("DATA\r\n").Send(reply);
    peer.Start();
    TestableSmtp client;
    client.m_socket = ConnectLoopback(peer.port());
    client.SetSendText("DATA\r\n");
    client.SendCommandText(Entry(CmdData));
    EXPECT_EQ(ErrorCodeOf([&] { client.ReadReply(Entry(CmdData)); }), code) << reply;
    EXPECT_EQ(client.ReceivedText(), reply);  // the refusal stays for the caller to inspect
  }
}

TEST_F(TransportTest, PercentSignsInRepliesAreKept) {
  // The reply holds printf-style directives, and they must come back byte for byte.
  server.Send("250-100% sure %s %n\r\n250 ok %d%%\r\n");
  Connect();
  smtp->ReadReply(Entry(CmdMailFrom));
  EXPECT_EQ(smtp->ReceivedText(), "250-100% sure %s %n\r\n250 ok %d%%\r\n");
}

TEST_F(TransportTest, PeerClosingMidReplyGives400) {
  // The server sends only a continuation line and then hangs up, so no final line ever arrives.
  server.Send("250-first line\r\n").Close();
  Connect();
  EXPECT_EQ(ErrorCodeOf([&] { smtp->ReadReply(Entry(CmdEhlo)); }), ECSmtp::ErrConnectionClosed);
}

TEST_F(TransportTest, SilentServerGives402AfterTheEntrysReceiveTimeout) {
  // The greeting and DATA entries each time out by their own table entry, which is set to 1 and 1
  // here.
  for (int command : {CmdGreeting, CmdData}) {
    smtp_testing::SetCommandTimeouts(command, 1, 1);
    ScriptedSmtpServer peer;  // says nothing at all
    peer.Start();
    TestableSmtp client;
    client.m_socket = ConnectLoopback(peer.port());
    EXPECT_EQ(ErrorCodeOf([&] { client.ReadReply(Entry(command)); }), ECSmtp::ErrNoResponse);
  }
}

TEST_F(TransportTest, PartialSendsContinueUntilEverythingIsSent) {
  std::string block;
  // About 300 lines of body text, checked to fit in the send buffer with its terminator.
  for (int i = 0; i < 300; ++i) block += "line " + std::to_string(i) + " of the message body\r\n";
  ASSERT_LT(block.size(), SMTP_BUFFER_BYTES);
  // Each send moves at most 7 bytes, so at least size/7 calls are needed to deliver the whole
  // block.
  sockets.maxSendBytes = 7;
  server.ExpectBytes(block.size());
  Connect();
  smtp->SetSendText(block);
  smtp->SendCommandText(Entry(CmdDataBlock));
  EXPECT_GE(sockets.sendCalls, int(block.size() / 7));
  EXPECT_EQ(FinalTranscript(), block);
}

TEST_F(TransportTest, LargeSendIntoASlowReaderIsNotCutShort) {
  std::string block(SMTP_BUFFER_BYTES - 1, 'x');
  // The server shrinks its receive buffer, pauses 300 ms and then expects every byte. Together
  // with the small send buffer this fills the client's socket.
  server.ShrinkReceiveBuffer(1024).Pause(300ms).ExpectBytes(block.size());
  Connect();
  int small = 1024;
  ::setsockopt(smtp->m_socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  smtp->SetSendText(block);
  smtp->SendCommandText(Entry(CmdDataBlock));
  EXPECT_EQ(FinalTranscript(), block);
}

TEST_F(TransportTest, EmptyTextSendsNothingAndDoesNotWait) {
  Connect();
  smtp->SetSendText("");
  smtp->SendCommandText(Entry(CmdMailFrom));
  // Empty text must not wait for writability or call send at all.
  EXPECT_EQ(sockets.selectCalls, 0);
  EXPECT_EQ(sockets.sendCalls, 0);
}

TEST_F(TransportTest, LongReplyIsCutAtTheBufferSize) {
  std::string reply;
  while (reply.size() < 3 * SMTP_BUFFER_BYTES) reply += "250-" + std::string(70, 'c') + "\r\n";
  reply += "250 done\r\n";
  server.Send(reply);
  Connect();
  smtp->ReadReply(Entry(CmdEhlo));
  EXPECT_EQ(smtp->ReceivedText(), reply.substr(0, SMTP_BUFFER_BYTES - 1));
}

TEST_F(TransportTest, ReplyThatNeverEndsIsRefusedBeforeMemoryRunsOut) {
  std::string endless;
  while (endless.size() < 1100 * 1024) endless += "250-" + std::string(250, 'e') + "\r\n";
  server.Send(endless);
  Connect();
  EXPECT_EQ(ErrorCodeOf([&] { smtp->ReadReply(Entry(CmdEhlo)); }), ECSmtp::ErrOutOfMemory);
}

TEST_F(TransportTest, SocketCallFailuresGiveTheirCodes) {
  server.Send("220 ready\r\n");
  Connect();
  // Each failure flag is switched on alone and off again before the next check, so each code
  // belongs to one failing call.
  sockets.failSelect = true;
  EXPECT_EQ(ErrorCodeOf([&] { smtp->ReadReply(Entry(CmdGreeting)); }), ECSmtp::ErrSelectFailed);
  sockets.failSelect = false;
  sockets.failRecv = true;
  EXPECT_EQ(ErrorCodeOf([&] { smtp->ReadReply(Entry(CmdGreeting)); }), ECSmtp::ErrRecvFailed);
  sockets.failRecv = false;
  // A send that returns 0 counts as a failure, not as progress.
  sockets.sendReturnsZero = true;
  smtp->SetSendText("NOOP\r\n");
  EXPECT_EQ(ErrorCodeOf([&] { smtp->SendCommandText(Entry(CmdMailFrom)); }), ECSmtp::ErrSendFailed);
}

TEST_F(TransportTest, MissingBuffersGiveTheirCodes) {
  Connect();
  // With the send buffer gone, sending raises ErrNoSendBuffer; with the receive buffer gone,
  // receiving raises ErrNoRecvBuffer.
  smtp->m_sendBuffer.reset();
  EXPECT_EQ(ErrorCodeOf([&] { smtp->SendCommandText(Entry(CmdMailFrom)); }), ECSmtp::ErrNoSendBuffer);
  smtp->m_recvBuffer.reset();
  EXPECT_EQ(ErrorCodeOf([&] { smtp->ReceiveReplyChunk(Entry(CmdMailFrom)); }), ECSmtp::ErrNoRecvBuffer);
}

TEST_F(TransportTest, TraceNeverSeesTextSentUnderTheCredentialEntries) {
  std::string trace;
  smtp_testing::SetTraceSink([&](const std::string& text) { trace += text; });
  std::string sent;
  // Every entry from CmdGreeting to CmdStartTls sends its own distinct line, so the trace can be
  // checked entry by entry.
  for (int command = CmdGreeting; command <= CmdStartTls; ++command) {
    sent += "text of entry " + std::to_string(command) + "\r\n";
    server.Expect("text of entry " + std::to_string(command) + "\r\n");
  }
  Connect();
  for (int command = CmdGreeting; command <= CmdStartTls; ++command) {
    smtp->SetSendText("text of entry " + std::to_string(command) + "\r\n");
    smtp->SendCommandText(Entry(command));
  }
  EXPECT_EQ(FinalTranscript(), sent);
  smtp_testing::SetTraceSink(nullptr);
  for (int command = CmdGreeting; command <= CmdStartTls; ++command) {
    bool traced = trace.find("text of entry " + std::to_string(command) + "\r\n") != std::string::npos;
    // Only the entries from CmdAuthPlain through CmdLoginPassword are kept out of the trace; every
    // other entry is traced.
    EXPECT_EQ(traced, command < CmdAuthPlain || command > CmdLoginPassword) << "entry " << command;
  }
}

TEST_F(TransportTest, TraceShowsRepliesAndOrdinaryCommands) {
  std::string trace;
  smtp_testing::SetTraceSink([&](const std::string& text) { trace += text; });
  server.Expect("MAIL FROM:<a@example.org>\r\n").Send("250 ok\r\n");
  Connect();
  Exchange(CmdMailFrom, "MAIL FROM:<a@example.org>\r\n");
  smtp_testing::SetTraceSink(nullptr);
  // The trace holds the command and then its reply, in that order.
  EXPECT_EQ(trace, "MAIL FROM:<a@example.org>\r\n250 ok\r\n");
}

TEST_F(TransportTest, DestructorSaysGoodbyeOnAnOpenSession) {
  server.Expect("QUIT\r\n").Send("221 bye\r\n");
  Connect();
  // With the flag set, destruction sends QUIT and closes the socket exactly once.
  smtp->m_connected = true;
  EXPECT_EQ(FinalTranscript(), "QUIT\r\n");
  EXPECT_EQ(sockets.closeCalls, 1);
}

TEST_F(TransportTest, DestructorSwallowsAFailedGoodbye) {
  // The server hangs up at once, and WaitUntilDone ensures it is gone before the destructor tries
  // QUIT. The failed goodbye must not escape the destructor, and the socket is still closed once.
  server.Close();
  Connect();
  ASSERT_TRUE(server.WaitUntilDone());
  smtp->m_connected = true;
  EXPECT_NO_THROW(smtp.reset());
  EXPECT_EQ(sockets.closeCalls, 1);
}

TEST_F(TransportTest, RefusedQuitGives308AndEndsTheSession) {
  server.Expect("QUIT\r\n").Send("500 what\r\n");
  Connect();
  smtp->m_connected = true;
  // SendQuit clears m_connected even when QUIT is refused.
  EXPECT_EQ(ErrorCodeOf([&] { smtp->SendQuit(); }), ECSmtp::ErrQuitRejected);
  EXPECT_FALSE(smtp->m_connected);
  EXPECT_EQ(FinalTranscript(), "QUIT\r\n");
}

TEST(CSmtpLifetime, NeverConnectedObjectSendsAndClosesNothing) {
  ForwardingSockets sockets;
  { TestableSmtp smtp; }
  EXPECT_EQ(sockets.sendCalls, 0);
  EXPECT_EQ(sockets.closeCalls, 0);
}

TEST(CSmtpLifetime, HostNameFailureGives107) {
  ForwardingSockets sockets;
  // With gethostname made to fail, constructing the client itself raises ErrHostNameFailed.
  sockets.failGethostname = true;
  EXPECT_EQ(ErrorCodeOf([] { TestableSmtp smtp; }), ECSmtp::ErrHostNameFailed);
}

}  // namespace
