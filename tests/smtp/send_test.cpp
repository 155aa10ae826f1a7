// The mail transaction against the scripted server: exact transcripts of a
// complete mail, the body and attachment layout, every refusal and where it
// stops, lines that would not fit, and the end of the session.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "smtp/base64.h"
#include "smtp/smtp_attachments.h"
#include "smtp/smtp_trace.h"
#include "tests/smtp/mail_test_access.h"
#include "tests/smtp/session_test_access.h"
#include "tests/support/test_paths.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* EHLO_PLAIN = "250-mail.example.test\r\n250 SIZE 40000000\r\n";
constexpr const char* OK = "250 ok\r\n";
constexpr const char* GO_AHEAD = "354 go ahead\r\n";
constexpr const char* QUIT = "QUIT\r\n";
constexpr const char* BYE = "221 bye\r\n";
constexpr const char* MAIL_FROM = "MAIL FROM:<from@example.test>\r\n";
constexpr const char* RCPT_TO = "RCPT TO:<to@example.test>\r\n";
constexpr const char* END_OF_DATA = "\r\n.\r\n";
constexpr const char* BOUNDARY = "__MESSAGE__ID__54yg6f6h6y456345";

// The header of the plain mail from from@example.test to to@example.test at
// the fixed clock's instant.
const std::string PLAIN_HEADER =
    "Date: Wed, 31 Jan 2024 20:00:00 +0000\r\n"
    "From:  <from@example.test>\r\n"
    "X-Priority: 3 (Normal)\r\n"
    "To: <to@example.test>\r\n"
    "Subject: Test\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-type: text/plain; charset=\"US-ASCII\"\r\n"
    "Content-Transfer-Encoding: 7bit\r\n"
    "\r\n";

std::string Bytes(std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = char(i % 251);
  return bytes;
}

std::string Encoded(const std::string& bytes) {
  return Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), std::uint32_t(bytes.size()));
}

// The lines of an attachment part: 54 bytes per line, and one line more
// (empty when the length is a multiple of 54).
std::string Base64Lines(const std::string& bytes) {
  std::string lines;
  for (std::size_t at = 0; at <= bytes.size(); at += 54) lines += Encoded(bytes.substr(at, 54)) + "\r\n";
  return lines;
}

std::string PartHeader(const std::string& name) {
  const std::string encoded = "=?UTF-8?B?" + Encoded(name) + "?=";
  return std::string("--") + BOUNDARY + "\r\nContent-Type: application/x-msdownload; name=\"" + encoded +
         "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" + encoded +
         "\"\r\n\r\n";
}

// Points client at port with the plain mail from from@example.test to
// to@example.test.
void AddressPlainMail(SessionSmtp& client, int port) {
  client.SetServerName("127.0.0.1");
  client.SetServerPort(std::uint16_t(port));
  client.SetSecurity(SecurityNone);
  client.SetSenderAddress("from@example.test");
  client.AddRecipient("to@example.test");
  client.SetSubject("Test");
}

class SendTest : public ScriptedSessionTest {
 protected:
  void SetUp() override {
    ScriptedSessionTest::SetUp();
    for (int command : {CmdMailFrom, CmdRcptTo, CmdData, CmdDataBlock, CmdDataEnd})
      smtp_testing::SetCommandTimeouts(command, 10, 10);
    smtp_testing::SetTraceSink([this](const std::string& text) { traced.push_back(text); });
    AddressPlainMail(*smtp, server.port());
  }
  void TearDown() override {
    smtp_testing::SetTraceSink({});
    ScriptedSessionTest::TearDown();
  }

  // Greeting, EHLO, MAIL FROM and RCPT TO of the plain mail, accepted.
  testsupport::ScriptedSmtpServer& EnvelopeAccepted() {
    return Greeted(EHLO_PLAIN).Expect(MAIL_FROM).Send(OK).Expect(RCPT_TO).Send(OK);
  }
  // DATA accepted, then exactly data read and answered with reply.
  testsupport::ScriptedSmtpServer& DataAnswered(const std::string& data, const std::string& reply) {
    return server.Expect("DATA\r\n").Send(GO_AHEAD).ExpectBytes(data.size()).Send(reply);
  }

  int RunSend() {
    if (!started) server.Start();
    started = true;
    return ErrorCodeOf([&] { smtp->Send(); });
  }

  // Texts that went out as data blocks, in order: what the trace saw after
  // the DATA reply and before the end of data.
  std::vector<std::string> DataSends() const {
    std::vector<std::string> sends;
    bool inData = false;
    for (const std::string& text : traced) {
      if (text == END_OF_DATA) break;
      if (inData) sends.push_back(text);
      if (text == GO_AHEAD) inData = true;
    }
    return sends;
  }

  void ExpectClosed() {
    EXPECT_EQ(smtp->m_socket, platform::INVALID_SOCKET);
    EXPECT_FALSE(smtp->m_connected);
  }

  FixedClock clock{UtcInstant(2024, 1, 31, 20, 0), 0};
  ScopedMailClock installedClock{clock};
  testsupport::TempDir files;
  std::vector<std::string> traced;
  bool started = false;
};

TEST_F(SendTest, CompleteMailWithCopiesBodyAndAttachments) {
  smtp->AddRecipient("two@example.test", "Two");
  smtp->AddCcRecipient("cc@example.test");
  smtp->AddBccRecipient("bcc@example.test", "Hidden");
  smtp->AddBodyLine(".");
  smtp->AddBodyLine(".leading period");
  smtp->AddBodyLine("plain line");
  smtp->AddBodyLine("");
  // The file name is what follows the last backslash.
  smtp->AddAttachment(files.WriteFile("dir\\a.bin", Bytes(54)));
  smtp->AddAttachment(files.WriteFile("b.bin", Bytes(55)));
  const std::string secondPath = files.path() + "/b.bin";
  const std::string data =
      "Date: Wed, 31 Jan 2024 20:00:00 +0000\r\n"
      "From:  <from@example.test>\r\n"
      "X-Priority: 3 (Normal)\r\n"
      "To: <to@example.test>,Two<two@example.test>\r\n"
      "Cc: <cc@example.test>\r\n"
      "Bcc: \r\n"
      "Subject: Test\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"__MESSAGE__ID__54yg6f6h6y456345\"\r\n"
      "\r\n"
      "--__MESSAGE__ID__54yg6f6h6y456345\r\n"
      "Content-type: text/plain; charset=US-ASCII\r\n"
      "Content-Transfer-Encoding: 7bit\r\n"
      "\r\n"
      "..\r\n"
      "..leading period\r\n"
      "plain line\r\n"
      "\r\n" +
      PartHeader("a.bin") +
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1\r\n"
      "\r\n" +
      PartHeader(secondPath) +
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1\r\n"
      "Ng==\r\n"
      "\r\n--__MESSAGE__ID__54yg6f6h6y456345--\r\n";
  const std::vector<std::string> envelope = {MAIL_FROM, RCPT_TO, "RCPT TO:<two@example.test>\r\n",
                                             "RCPT TO:<cc@example.test>\r\n", "RCPT TO:<bcc@example.test>\r\n"};
  Greeted(EHLO_PLAIN);
  for (const std::string& line : envelope) server.Expect(line).Send(OK);
  DataAnswered(data + END_OF_DATA, OK).Expect(QUIT).Send(BYE);

  ASSERT_EQ(RunSend(), 0);
  EXPECT_TRUE(smtp->m_connected);  // the session stays open after a mail
  EXPECT_GE(smtp->m_socket, 0);
  // Each body line is a send of its own; attachments come as blocks.
  const std::vector<std::string> sends = DataSends();
  ASSERT_EQ(sends.size(), 10u);
  EXPECT_EQ(sends[1], "..\r\n");
  EXPECT_EQ(sends[2], "..leading period\r\n");
  EXPECT_EQ(sends[4], "\r\n");
  EXPECT_EQ(sends[6], "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1\r\n\r\n");
  std::string expected = "EHLO client.test\r\n";
  for (const std::string& line : envelope) expected += line;
  EXPECT_EQ(FinalTranscript(), expected + "DATA\r\n" + data + END_OF_DATA + QUIT);
}

TEST_F(SendTest, EmptyBodyIsOneSpaceAndTheSessionIsReused) {
  const std::string data = PLAIN_HEADER + " \r\n" + END_OF_DATA;
  EnvelopeAccepted();
  DataAnswered(data, OK).Expect(MAIL_FROM).Send(OK).Expect(RCPT_TO).Send(OK);
  DataAnswered(data, OK).Expect(QUIT).Send(BYE);
  ASSERT_EQ(RunSend(), 0);
  // A second mail on the same object goes over the open session: no EHLO.
  ASSERT_EQ(RunSend(), 0);
  EXPECT_EQ(ErrorCodeOf([&] { smtp->Disconnect(); }), 0);
  ExpectClosed();
  EXPECT_EQ(ErrorCodeOf([&] { smtp->Disconnect(); }), 0);  // nothing left to end
  const std::string mail = std::string(MAIL_FROM) + RCPT_TO + "DATA\r\n" + data;
  EXPECT_EQ(FinalTranscript(), "EHLO client.test\r\n" + mail + mail + QUIT);
}

TEST_F(SendTest, QuitAnsweredWithout221Raises308AndClosesTheSocket) {
  EnvelopeAccepted();
  DataAnswered(PLAIN_HEADER + " \r\n" + END_OF_DATA, OK).Expect(QUIT).Send("500 what\r\n");
  ASSERT_EQ(RunSend(), 0);
  EXPECT_EQ(ErrorCodeOf([&] { smtp->Disconnect(); }), ECSmtp::ErrQuitRejected);
  ExpectClosed();
}

// Refusals and missing values: the error, and the exact transcript up to
// the QUIT that ends the session.
TEST_F(SendTest, SecondOfThreeRecipientsRefusedEndsBeforeData) {
  smtp->AddRecipient("two@example.test");
  smtp->AddRecipient("three@example.test");
  EnvelopeAccepted().Expect("RCPT TO:<two@example.test>\r\n").Send("550 no such user\r\n").Expect(QUIT).Send(BYE);
  EXPECT_EQ(RunSend(), ECSmtp::ErrRcptToRejected);
  ExpectClosed();
  EXPECT_EQ(FinalTranscript(),
            std::string("EHLO client.test\r\n") + MAIL_FROM + RCPT_TO + "RCPT TO:<two@example.test>\r\n" + QUIT);
}

TEST_F(SendTest, EmptySenderIsRefusedAfterTheLogin) {
  smtp->SetSenderAddress("");
  smtp->Credentials("watcher", "secret");
  Greeted("250-mail.example.test\r\n250 AUTH LOGIN\r\n")
      .Expect("AUTH LOGIN\r\n")
      .Send("334 VXNlcm5hbWU6\r\n")
      .Expect("d2F0Y2hlcg==\r\n")
      .Send("334 UGFzc3dvcmQ6\r\n")
      .Expect("c2VjcmV0\r\n")
      .Send("235 welcome\r\n")
      .Expect(QUIT)
      .Send(BYE);
  EXPECT_EQ(RunSend(), ECSmtp::ErrNoSender);
  ExpectClosed();
  EXPECT_EQ(FinalTranscript(), "EHLO client.test\r\nAUTH LOGIN\r\nd2F0Y2hlcg==\r\nc2VjcmV0\r\nQUIT\r\n");
}

TEST_F(SendTest, CcWithoutToIsRefusedAfterMailFrom) {
  smtp->m_toList.clear();
  smtp->AddCcRecipient("cc@example.test");
  Greeted(EHLO_PLAIN).Expect(MAIL_FROM).Send(OK).Expect(QUIT).Send(BYE);
  EXPECT_EQ(RunSend(), ECSmtp::ErrNoRecipient);
  EXPECT_EQ(FinalTranscript(), std::string("EHLO client.test\r\n") + MAIL_FROM + QUIT);
}

TEST_F(SendTest, AttachmentProblemsStopBeforeMailFrom) {
  const struct {
    const char* name;
    std::vector<std::string> paths;
    int expected;
  } cases[] = {
      {"missing", {files.WriteFile("there.bin", "x"), files.path() + "/not-there.bin"}, ECSmtp::ErrAttachmentMissing},
      {"a directory", {files.path()}, ECSmtp::ErrAttachmentMissing},
  };
  for (const auto& c : cases) {
    testsupport::ScriptedSmtpServer quitting;
    quitting.Send(GREETING).Expect(EHLO).Send(EHLO_PLAIN).Expect(QUIT).Send(BYE);
    quitting.Start();
    SessionSmtp client;
    AddressPlainMail(client, quitting.port());
    for (const std::string& path : c.paths) client.AddAttachment(path);
    EXPECT_EQ(ErrorCodeOf([&] { client.Send(); }), c.expected) << c.name;
    EXPECT_TRUE(quitting.WaitUntilDone()) << c.name;
    EXPECT_EQ(quitting.Transcript(), std::string(EHLO) + QUIT) << c.name;
  }
}

TEST_F(SendTest, TwentySixMebibytesOfAttachmentsAreTooBig) {
  for (const char* name : {"first.bin", "second.bin"}) {
    const std::string path = files.WriteFile(name, "");
    ASSERT_EQ(::truncate(path.c_str(), 13 << 20), 0);  // sparse: no 13 MiB written
    smtp->AddAttachment(path);
  }
  Greeted(EHLO_PLAIN).Expect(QUIT).Send(BYE);
  EXPECT_EQ(RunSend(), ECSmtp::ErrMessageTooBig);
  EXPECT_EQ(FinalTranscript(), std::string(EHLO) + QUIT);
}

// The limit counts whole KiB of the running total and stops at the first
// file that takes it over.
TEST_F(SendTest, AttachmentSizeLimit) {
  auto sized = [&](const std::string& name, off_t size) {
    const std::string path = files.WriteFile(name, "");
    EXPECT_EQ(::truncate(path.c_str(), size), 0);
    return path;
  };
  const off_t limit = 25 << 20;
  const std::string half = sized("half", limit / 2);
  const struct {
    const char* name;
    std::vector<std::string> paths;
    int expected;
  } cases[] = {
      {"limit plus 1023", {sized("a", limit + 1023)}, 0},
      {"limit plus 1024", {sized("b", limit + 1024)}, ECSmtp::ErrMessageTooBig},
      {"two halves plus 1023", {half, sized("c", limit / 2 + 1023)}, 0},
      {"two halves plus 1024", {half, sized("d", limit / 2 + 1024)}, ECSmtp::ErrMessageTooBig},
      {"over before a missing file", {sized("e", limit + 2048), files.path() + "/none"}, ECSmtp::ErrMessageTooBig},
      {"empty files", {sized("f", 0), sized("g", 0)}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorCodeOf([&] { CheckAttachmentSizes(c.paths); }), c.expected) << c.name;
}

TEST_F(SendTest, RefusedDataAndRefusedEndOfDataSayGoodbye) {
  EnvelopeAccepted().Expect("DATA\r\n").Send("554 no data today\r\n").Expect(QUIT).Send(BYE);
  EXPECT_EQ(RunSend(), ECSmtp::ErrDataRejected);
  ExpectClosed();
  EXPECT_EQ(FinalTranscript(), std::string("EHLO client.test\r\n") + MAIL_FROM + RCPT_TO + "DATA\r\n" + QUIT);

  // A refusal of the whole message is a complete reply: QUIT is understood.
  testsupport::ScriptedSmtpServer refusing;
  refusing.Send(GREETING).Expect(EHLO).Send(EHLO_PLAIN).Expect(MAIL_FROM).Send(OK).Expect(RCPT_TO).Send(OK);
  refusing.Expect("DATA\r\n").Send(GO_AHEAD).ExpectBytes(PLAIN_HEADER.size() + 3 + 5).Send("554 spam\r\n");
  refusing.Expect(QUIT).Send(BYE).Start();
  SessionSmtp client;
  AddressPlainMail(client, refusing.port());
  EXPECT_EQ(ErrorCodeOf([&] { client.Send(); }), ECSmtp::ErrBodyRejected);
  EXPECT_EQ(client.m_socket, platform::INVALID_SOCKET);
  EXPECT_TRUE(refusing.WaitUntilDone());
  EXPECT_TRUE(refusing.Transcript().ends_with(std::string(END_OF_DATA) + QUIT));
}

// A server silent after the end of data: 402 after the wait. QUIT would be
// taken as message data and never answered, so the connection is closed
// without it.
TEST_F(SendTest, NoReplyToTheEndOfDataGives402) {
  smtp_testing::SetCommandTimeouts(CmdDataEnd, 10, 1);
  EnvelopeAccepted().Expect("DATA\r\n").Send(GO_AHEAD).ExpectBytes(PLAIN_HEADER.size() + 3 + 5);
  EXPECT_EQ(RunSend(), ECSmtp::ErrNoResponse);
  ExpectClosed();
  EXPECT_EQ(FinalTranscript(), std::string("EHLO client.test\r\n") + MAIL_FROM + RCPT_TO + "DATA\r\n" + PLAIN_HEADER +
                                   " \r\n" + END_OF_DATA);
}

// Lines that would not fit the send buffer are refused whole: nothing of
// them goes out.
TEST_F(SendTest, BodyLineThatWouldNotFitIsNeverSentInPart) {
  const std::string longest(SMTP_BUFFER_BYTES - 3, 'x');  // with CR LF and the zero
  smtp->AddBodyLine(longest.c_str());
  smtp->AddBodyLine(("." + longest).c_str());  // fits only without its stuffed period
  EnvelopeAccepted().Expect("DATA\r\n").Send(GO_AHEAD).ExpectBytes(PLAIN_HEADER.size() + longest.size() + 2);
  EXPECT_EQ(RunSend(), ECSmtp::ErrLineOutOfRange);
  ExpectClosed();
  EXPECT_EQ(FinalTranscript(), std::string("EHLO client.test\r\n") + MAIL_FROM + RCPT_TO + "DATA\r\n" + PLAIN_HEADER +
                                   longest + "\r\n");
}

TEST_F(SendTest, RecipientThatWouldNotFitIsRefusedBeforeItIsSent) {
  smtp->AddBccRecipient(std::string(SMTP_BUFFER_BYTES, 'r') + "@example.test");
  EnvelopeAccepted().Expect(QUIT).Send(BYE);
  EXPECT_EQ(RunSend(), ECSmtp::ErrLineOutOfRange);
  EXPECT_EQ(FinalTranscript(), std::string("EHLO client.test\r\n") + MAIL_FROM + RCPT_TO + QUIT);
}

// Attachment data goes out in blocks of 92 lines (6808 characters), the
// rest in one last block.
TEST_F(SendTest, AttachmentBlocks) {
  const std::string content = Bytes(2 * 92 * 54 + 10);
  const std::string path = files.WriteFile("dir\\blocks.bin", content);
  smtp->AddAttachment(path);
  const std::string header = PLAIN_HEADER.substr(0, PLAIN_HEADER.find("Content-type")) +
                             "Content-Type: multipart/mixed; boundary=\"" + BOUNDARY + "\"\r\n\r\n--" + BOUNDARY +
                             "\r\nContent-type: text/plain; charset=US-ASCII\r\nContent-Transfer-Encoding: 7bit\r\n\r\n";
  const std::string data = header + " \r\n" + PartHeader("blocks.bin") + Base64Lines(content) + "\r\n--" + BOUNDARY +
                           "--\r\n" + END_OF_DATA;
  EnvelopeAccepted();
  DataAnswered(data, OK).Expect(QUIT).Send(BYE);
  ASSERT_EQ(RunSend(), 0);
  std::vector<std::size_t> sizes;
  for (const std::string& text : DataSends()) sizes.push_back(text.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{header.size(), 3, PartHeader("blocks.bin").size(), 6808, 6808, 18,
                                             std::string("\r\n--").size() + 31 + 4}));
  EXPECT_EQ(FinalTranscript(), std::string("EHLO client.test\r\n") + MAIL_FROM + RCPT_TO + "DATA\r\n" + data + QUIT);
}

}  // namespace
