// ECSmtp texts, the command table and a fresh CSmtp.
#include <gtest/gtest.h>

#include "smtp/smtp_client.h"
#include "smtp/smtp_commands.h"
#include "smtp/smtp_errors.h"
#include "tests/smtp/smtp_test_access.h"

namespace {

// Codes 109 and 403 have "Undefined error id" as their own text. Codes outside the table (999, -1,
// 111) fall back to that same text, and 0 gives an empty one.
TEST(ECSmtpText, EveryCodeOfTheTable) {
  const std::pair<int, const char*> texts[] = {
      {0, ""},
      {100, "Unable to initialise winsock2"},
      {101, "Wrong version of the winsock2"},
      {102, "Function send() failed"},
      {103, "Function recv() failed"},
      {104, "Function connect failed"},
      {105, "Unable to determine remote server"},
      {106, "Invalid winsock2 socket"},
      {107, "Function hostname() failed"},
      {108, "Function ioctlsocket() failed"},
      {109, "Undefined error id"},
      {110, "Improper IPv4 address"},
      {200, "Undefined message header"},
      {201, "Undefined mail sender"},
      {202, "Undefined message subject"},
      {203, "Undefined at least one reciepent"},
      {204, "Undefined user login"},
      {205, "Undefined user password"},
      {206, "Invalid user login or password"},
      {207, "Server returned a bad digest MD5 response"},
      {208, "Unable to determine server name for digest MD5 response"},
      {209, "Undefined recipent mail"},
      {300, "Server returned error after sending MAIL FROM"},
      {301, "Server returned error after sending EHLO"},
      {302, "Server returned error after sending AUTH PLAIN"},
      {303, "Server returned error after sending AUTH LOGIN"},
      {304, "Server returned error after sending AUTH CRAM-MD5"},
      {305, "Server returned error after sending AUTH DIGEST-MD5"},
      {306, "Server returned error after sending MD5 DIGEST"},
      {307, "Server returned error after sending DATA"},
      {308, "Server returned error after sending QUIT"},
      {309, "Server returned error after sending RCPT TO"},
      {310, "Error in message body"},
      {400, "Server has closed the connection"},
      {401, "Server is not ready"},
      {402, "Server not responding"},
      {403, "Undefined error id"},
      {404, "Attachment file does not exist"},
      {405, "Message is too big"},
      {406, "Bad login or password"},
      {407, "Undefined xyz SMTP response"},
      {408, "Lack of memory"},
      {409, "time() error"},
      {410, "RecvBuf is empty"},
      {411, "SendBuf is empty"},
      {412, "Specified line number is out of message size"},
      {413, "Server returned error after sending STARTTLS"},
      {414, "SSL problem"},
      {415, "Failed to send data block"},
      {416, "The STARTTLS command is not supported by the server"},
      {417, "AUTH LOGIN is not supported by the server"},
      {999, "Undefined error id"},
      {-1, "Undefined error id"},
      {111, "Undefined error id"},
  };
  // ErrorCode gives back the constructor's value even for codes that have no text.
  for (const auto& [code, text] : texts) {
    ECSmtp error(code);
    EXPECT_EQ(error.ErrorCode(), code);
    EXPECT_EQ(error.ErrorText(), text) << code;
  }
}

TEST(CommandTable, SixteenEntriesInOrder) {
  // The fields are command number, send wait, receive wait, expected reply code and ECSmtp code on
  // failure. Entry 0 sends nothing and waits for 220. Entry 12 waits for no reply and expects no
  // code.
  const SmtpCommandEntry expected[] = {
      {0, 0, 300, 220, 402},    {1, 300, 300, 250, 301},  {2, 300, 300, 235, 302},   {3, 300, 300, 334, 303},
      {4, 300, 300, 334, 304},  {5, 300, 300, 334, 305},  {6, 300, 300, 334, 306},   {7, 300, 300, 334, 407},
      {8, 300, 300, 235, 406},  {9, 300, 300, 250, 300},  {10, 300, 300, 250, 309},  {11, 300, 120, 354, 307},
      {12, 180, 0, 0, 415},     {13, 180, 600, 250, 310}, {14, 300, 300, 221, 308},  {15, 300, 300, 220, 413},
  };
  // Each entry is fetched by its command number through CommandEntryFor, and must be present.
  for (const SmtpCommandEntry& want : expected) {
    const SmtpCommandEntry* entry = CommandEntryFor(want.command);
    ASSERT_NE(entry, nullptr) << want.command;
    EXPECT_EQ(entry->sendTimeout, want.sendTimeout) << want.command;
    EXPECT_EQ(entry->receiveTimeout, want.receiveTimeout) << want.command;
    EXPECT_EQ(entry->expectedCode, want.expectedCode) << want.command;
    EXPECT_EQ(entry->failureCode, want.failureCode) << want.command;
  }
  // Numbers just past either end of the table return null rather than an entry.
  EXPECT_EQ(CommandEntryFor(16), nullptr);
  EXPECT_EQ(CommandEntryFor(-1), nullptr);
}

// SetCommandTimeouts changes the table shared by all tests. RestoreCommandTable must bring back
// entry 11's 300 and 120, or later tests would inherit the shortened waits.
TEST(CommandTable, TestSeamRestoresTheShippedValues) {
  smtp_testing::SetCommandTimeouts(CmdData, 1, 2);
  EXPECT_EQ(CommandEntryFor(CmdData)->receiveTimeout, 2);
  smtp_testing::RestoreCommandTable();
  EXPECT_EQ(CommandEntryFor(CmdData)->sendTimeout, 300);
  EXPECT_EQ(CommandEntryFor(CmdData)->receiveTimeout, 120);
}

TEST(CSmtpObject, FreshObjectDefaults) {
  TestableSmtp smtp;
  EXPECT_EQ(smtp.m_charset, "US-ASCII");
  EXPECT_EQ(smtp.m_priority, 3);
  EXPECT_EQ(smtp.m_security, 0);
  EXPECT_TRUE(smtp.m_useAuth);
  // Minus one means no socket is open yet, and m_connected stays false until ConnectServer
  // succeeds.
  EXPECT_EQ(smtp.m_socket, -1);
  EXPECT_FALSE(smtp.m_connected);
  EXPECT_EQ(smtp.m_serverPort, 0);
  EXPECT_NE(smtp.m_sendBuffer, nullptr);
  EXPECT_NE(smtp.m_recvBuffer, nullptr);
  EXPECT_EQ(smtp.m_tlsContext, nullptr);
  EXPECT_EQ(smtp.m_tlsSession, nullptr);
  // The buffer is zeroed and gethostname may write only 255 bytes, so the name always ends in a
  // NUL; the default EHLO name is this host name.
  char hostName[256] = {};
  ASSERT_EQ(::gethostname(hostName, 255), 0);
  EXPECT_EQ(smtp.m_localHost, hostName);
}

// SetSecurity(SecurityImplicitTls) stores 2. AddRecipient appends in call order and keeps the
// optional display name beside the address.
TEST(CSmtpObject, SettersStoreWhatTheyAreGiven) {
  TestableSmtp smtp;
  smtp.SetPriority(5);
  smtp.SetSecurity(SecurityImplicitTls);
  smtp.SetServerPort(2525);
  smtp.AddRecipient("a@example.org");
  smtp.AddRecipient("b@example.org", "Bee");
  EXPECT_EQ(smtp.m_priority, 5);
  EXPECT_EQ(smtp.m_security, 2);
  EXPECT_EQ(smtp.m_serverPort, 2525);
  ASSERT_EQ(smtp.m_toList.size(), 2u);
  EXPECT_EQ(smtp.m_toList[1].name, "Bee");
  EXPECT_EQ(smtp.m_toList[1].address, "b@example.org");
}

}  // namespace
