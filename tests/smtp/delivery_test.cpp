// Mails delivered to a real SMTP server (aiosmtpd) over plain SMTP, STARTTLS
// and TLS from the first byte, then parsed by Python's email package: the
// header as composed, the GB2312 text intact and every attachment decoding
// to the bytes of its file.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/smtp/mail_test_access.h"
#include "tests/support/smtp_capture.h"
#include "tests/support/test_certs.h"
#include "tests/support/test_paths.h"

namespace {

using testsupport::SmtpCaptureServer;

// "地址" and "变化" in GB2312.
const std::string GB_ADDRESS = "\xB5\xD8\xD6\xB7";
const std::string GB_CHANGE = "\xB1\xE4\xBB\xAF";

// One leaf part as reported by the parse script: content type, file name and decoded payload.
struct ParsedPart {
  std::string type;
  std::string fileName;
  std::string payload;
};

struct ParsedMail {
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<ParsedPart> parts;
  // Stays -1 when no DEFECTS line arrives, for example when the script could not run, so
  // expectations of 0 defects fail.
  int defects = -1;
};

// "-" stands for an empty value. Otherwise each pair of hex digits becomes one byte, so "4142"
// gives "AB", and an odd trailing digit is ignored. Hex lets values containing spaces, line ends
// or any byte travel in one space-separated field.
std::string FromHex(const std::string& hex) {
  if (hex == "-") return {};
  std::string bytes;
  for (std::size_t at = 0; at + 1 < hex.size(); at += 2) bytes += char(std::stoi(hex.substr(at, 2), nullptr, 16));
  return bytes;
}

// Runs parse_mail.py on the delivered bytes and reads its report back.
ParsedMail ParseWithPython(const std::string& data) {
  testsupport::TempDir dir;
  const std::string file = dir.WriteFile("mail.eml", data);
  // The command goes through popen's shell, and both paths are single-quoted so spaces in them
  // survive.
  const std::string command =
      "/usr/bin/python3 '" + testsupport::SourcePath("tests/support/parse_mail.py") + "' '" + file + "'";
  ParsedMail mail;
  FILE* pipe = ::popen(command.c_str(), "r");
  // If the pipe cannot be opened, the empty result makes the later assertions fail.
  if (pipe == nullptr) return mail;
  std::string output;
  char chunk[65536];
  // Reads the whole report until end of file in 64 KiB chunks. The 1 MiB attachment arrives
  // hex-encoded, so at twice its size.
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
  ::pclose(pipe);
  std::size_t start = 0;
  // Splits the output at each newline; a final line without a newline is not read.
  for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    std::vector<std::string> fields;
    std::size_t at = start;
    // Splits one line at single spaces into fields.
    for (std::size_t space; (space = output.find(' ', at)) < end; at = space + 1)
      fields.push_back(output.substr(at, space - at));
    fields.push_back(output.substr(at, end - at));
    // A record is kept only with its exact field count: HEADER name value, PART type name payload,
    // DEFECTS count. Every other line is skipped.
    if (fields[0] == "HEADER" && fields.size() == 3) mail.headers.emplace_back(fields[1], FromHex(fields[2]));
    if (fields[0] == "PART" && fields.size() == 4) mail.parts.push_back({fields[1], FromHex(fields[2]), FromHex(fields[3])});
    if (fields[0] == "DEFECTS" && fields.size() == 2) mail.defects = std::stoi(fields[1]);
  }
  return mail;
}

std::string RandomBytes(std::size_t count) {
  // A fixed seed gives the same bytes on every run, and a shorter request is a prefix of a longer
  // one. So the 54-byte attachment is the first 54 bytes of the 55-byte one. Each byte is the low
  // 8 bits of one generator output.
  std::mt19937 generator(20240131);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = char(generator() & 0xFF);
  return bytes;
}

class DeliveryTest : public ::testing::TestWithParam<SmtpCaptureServer::Mode> {
 protected:
  // Issued once for the whole suite, with both a DNS name and an IP entry. The client connects by
  // IP address, so verification needs the IP entry.
  static void SetUpTestSuite() {
    s_certificates = std::make_unique<testsupport::TestCertificates>();
    s_serverCertificate = s_certificates->Issue("localhost", {"DNS:localhost", "IP:127.0.0.1"});
  }
  static void TearDownTestSuite() { s_certificates.reset(); }

  // Starts aiosmtpd in mode and points the client at it.
  void StartServer(SmtpCaptureServer::Mode mode) {
    SmtpCaptureServer::Options options;
    options.mode = mode;
    options.certFile = s_serverCertificate.certFile;
    options.keyFile = s_serverCertificate.keyFile;
    server = std::make_unique<SmtpCaptureServer>(options);
    // Connects by IP, matching the certificate's IP entry.
    smtp.SetServerName("127.0.0.1");
    smtp.SetServerPort(std::uint16_t(server->port()));
    // Plain falls through to SecurityNone.
    smtp.SetSecurity(mode == SmtpCaptureServer::Mode::StartTls      ? SecurityStartTls
                     : mode == SmtpCaptureServer::Mode::ImplicitTls ? SecurityImplicitTls
                                                                    : SecurityNone);
    smtp.SetAccount("watcher");
    smtp.SetPassword("correct horse");
  }

  // Sends the mail, ends the session and gives the one mail delivered.
  testsupport::CapturedMail Deliver() {
    // ErrorCodeOf gives 0 when the call raised no mail error.
    EXPECT_EQ(ErrorCodeOf([&] { smtp.Send(); }), 0);
    EXPECT_EQ(ErrorCodeOf([&] { smtp.Disconnect(); }), 0);
    // Collected only after Disconnect, so the session has ended before the mail is read.
    std::vector<testsupport::CapturedMail> mails = server->WaitForMails(1);
    EXPECT_EQ(mails.size(), 1u);
    // An empty mail replaces a missing one, so later expectations fail instead of reading past the
    // end.
    return mails.empty() ? testsupport::CapturedMail{} : mails.front();
  }

  static inline std::unique_ptr<testsupport::TestCertificates> s_certificates;
  static inline testsupport::ServerCertificate s_serverCertificate;

  // Members are initialised in declaration order: the trust override needs the suite's
  // certificates from SetUpTestSuite, and installedClock needs clock declared above it.
  testsupport::TrustStoreOverride trust{s_certificates->caFile()};
  // 20:00 UTC with an offset of eight hours east gives 04:00 local on the next day, which is what
  // the expected Date lines show.
  FixedClock clock{UtcInstant(2024, 1, 31, 20, 0), 8 * 3600};
  ScopedMailClock installedClock{clock};
  testsupport::TempDir files;
  std::unique_ptr<SmtpCaptureServer> server;
  // Declared last, so it is destroyed before the server it talks to.
  MailTestSmtp smtp;
};

TEST_P(DeliveryTest, MultipartMailWithAttachmentsReadsBackAsComposed) {
  StartServer(GetParam());
  smtp.SetSenderAddress("watcher@quorvane.test");
  smtp.SetSenderName("Watcher");
  smtp.AddRecipient("admin@quorvane.test", "Admin");
  smtp.AddCcRecipient("copy@quorvane.test");
  smtp.AddBccRecipient("hidden@quorvane.test");
  smtp.SetMailer("Kelvaris Email System");
  smtp.SetCharset("GB2312");
  smtp.SetSubject(GB_ADDRESS + GB_CHANGE);
  // The "." and "..two" lines would be read as, or altered by, end-of-data handling unless their
  // leading dots are doubled in transit. The parsed text expects them back unchanged.
  const std::vector<std::string> body = {GB_ADDRESS + ": 203.0.113.7", ".", "..two", ""};
  for (const std::string& line : body) smtp.AddBodyLine(line.c_str());
  // The 54-byte file encodes to exactly one unpadded 72-character line. The 55-byte file leaves
  // one byte over, which needs padding. The empty file, the large file and the UTF-8 and GB2312
  // names cover the other edges.
  const std::vector<std::pair<std::string, std::string>> attachments = {
      {"empty.bin", ""},
      {"fifty-four.bin", RandomBytes(54)},
      {"fifty-five.bin", RandomBytes(55)},
      {"random-1MiB.bin", RandomBytes(1 << 20)},
      {"r\xC3\xA9sum\xC3\xA9-\xE5\x9C\xB0\xE5\x9D\x80.txt", "UTF-8 name\r\n"},
      {GB_ADDRESS + ".txt", "GB2312 name"},
  };
  // WriteFile returns the full path, which becomes the attachment.
  for (const auto& [name, content] : attachments) smtp.AddAttachment(files.WriteFile(name, content));

  testsupport::CapturedMail mail = Deliver();
  // Both StartTls and ImplicitTls must end on an encrypted session.
  EXPECT_EQ(mail.tls, GetParam() != SmtpCaptureServer::Mode::Plain);
  EXPECT_EQ(mail.login, "watcher");
  EXPECT_EQ(mail.mailFrom, "watcher@quorvane.test");
  // The envelope carries the Bcc address even though the header's Bcc line is empty.
  EXPECT_EQ(mail.recipients,
            (std::vector<std::string>{"admin@quorvane.test", "copy@quorvane.test", "hidden@quorvane.test"}));

  ParsedMail parsed = ParseWithPython(mail.data);
  EXPECT_EQ(parsed.defects, 0);
  // A named recipient has no space before '<', and an unnamed one is just the bracketed address.
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Date", "Thu, 01 Feb 2024 04:00:00 +0800"},
      {"From", "Watcher <watcher@quorvane.test>"},
      {"X-Mailer", "Kelvaris Email System"},
      {"X-Priority", "3 (Normal)"},
      {"To", "Admin<admin@quorvane.test>"},
      {"Cc", "<copy@quorvane.test>"},
      {"Bcc", ""},
      {"Subject", GB_ADDRESS + GB_CHANGE},
      {"MIME-Version", "1.0"},
      {"Content-Type", "multipart/mixed; boundary=\"__MESSAGE__ID__54yg6f6h6y456345\""},
  };
  EXPECT_EQ(parsed.headers, headers);
  // One text part first, then one part per attachment, in the order they were added.
  ASSERT_EQ(parsed.parts.size(), 1 + attachments.size());
  EXPECT_EQ(parsed.parts[0].type, "text/plain");
  // The parser gives the CR LF line ends back as '\n'.
  EXPECT_EQ(parsed.parts[0].payload, GB_ADDRESS + ": 203.0.113.7\n.\n..two\n");
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    const ParsedPart& part = parsed.parts[i + 1];
    // Every attachment gets the same type, whatever its extension.
    EXPECT_EQ(part.type, "application/x-msdownload") << i;
    // A path without a backslash is its own file name.
    EXPECT_EQ(part.fileName, files.path() + "/" + attachments[i].first) << i;
    // A plain comparison instead of EXPECT_EQ, so a mismatch in the 1 MiB payload prints only the
    // file name and the decoded size, not the bytes.
    EXPECT_TRUE(part.payload == attachments[i].second) << attachments[i].first << ": " << part.payload.size()
                                                       << " bytes decoded";
  }
}

// The name generator gives each mode's instance a readable test name.
INSTANTIATE_TEST_SUITE_P(Modes, DeliveryTest,
                         ::testing::Values(SmtpCaptureServer::Mode::Plain, SmtpCaptureServer::Mode::StartTls,
                                           SmtpCaptureServer::Mode::ImplicitTls),
                         [](const auto& info) {
                           switch (info.param) {
                             case SmtpCaptureServer::Mode::StartTls: return "StartTls";
                             case SmtpCaptureServer::Mode::ImplicitTls: return "ImplicitTls";
                             default: return "Plain";
                           }
                         });

// The address monitor's kind of mail: one unnamed recipient, a GB2312
// subject and plain GB2312 lines, no attachments.
TEST_F(DeliveryTest, NotificationMailKeepsItsGb2312Text) {
  StartServer(SmtpCaptureServer::Mode::StartTls);
  smtp.SetSenderAddress("watcher@quorvane.test");
  smtp.AddRecipient("admin@quorvane.test");
  smtp.SetPriority(PriorityNormal);
  smtp.SetMailer("Kelvaris Email System");
  smtp.SetCharset("GB2312");
  smtp.SetSubject(GB_ADDRESS + GB_CHANGE);
  const std::vector<std::string> body = {GB_ADDRESS + GB_CHANGE, "203.0.113.7", "2001:db8::7", ""};
  for (const std::string& line : body) smtp.AddBodyLine(line.c_str());

  testsupport::CapturedMail mail = Deliver();
  // The empty sender name leaves two spaces after "From:". With no Cc or Bcc recipients, neither
  // line appears.
  EXPECT_EQ(mail.data,
            "Date: Thu, 01 Feb 2024 04:00:00 +0800\r\n"
            "From:  <watcher@quorvane.test>\r\n"
            "X-Mailer: Kelvaris Email System\r\n"
            "X-Priority: 3 (Normal)\r\n"
            "To: <admin@quorvane.test>\r\n"
            "Subject: " + GB_ADDRESS + GB_CHANGE + "\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-type: text/plain; charset=\"GB2312\"\r\n"
            "Content-Transfer-Encoding: 7bit\r\n"
            "\r\n" + GB_ADDRESS + GB_CHANGE + "\r\n203.0.113.7\r\n2001:db8::7\r\n\r\n"
            // The end of data begins with its own CR LF: one more empty line.
            "\r\n");
  ParsedMail parsed = ParseWithPython(mail.data);
  EXPECT_EQ(parsed.defects, 0);
  ASSERT_EQ(parsed.parts.size(), 1u);
  EXPECT_EQ(parsed.parts[0].type, "text/plain");
  // The parser keeps the empty line added by the end of data as part of the payload.
  EXPECT_EQ(parsed.parts[0].payload, GB_ADDRESS + GB_CHANGE + "\n203.0.113.7\n2001:db8::7\n\n\n");
}

}  // namespace
