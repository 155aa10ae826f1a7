// Composing the mail header: the Date line's zone offset across day, month
// and year ends, every optional line, single-part and multipart layouts, and
// the header that would not fit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "smtp/smtp_header.h"
#include "tests/smtp/mail_test_access.h"

namespace {

// 2024-01-31 20:00 UTC: the last day of a month, late enough that zones far
// east are already in the next month.
const std::time_t MONTH_END_EVENING = UtcInstant(2024, 1, 31, 20, 0);

class HeaderTest : public ::testing::Test {
 protected:
  // The header composed at when, in a zone offsetSeconds east of UTC.
  std::string HeaderAt(std::time_t when, long offsetSeconds) {
    // The fixed clock is installed only for this one formatting call.
    FixedClock clock(when, offsetSeconds);
    ScopedMailClock installed(clock);
    smtp.FormatHeader();
    return smtp.SendBufferText();
  }
  // At the month-end instant in UTC.
  std::string Header() { return HeaderAt(MONTH_END_EVENING, 0); }

  MailTestSmtp smtp;
};

struct ZoneCase {
  const char* name;
  std::time_t when;
  long offsetSeconds;
  const char* dateLine;
};

TEST_F(HeaderTest, DateLineShowsWholeHoursOfTheZone) {
  // 20:00 UTC plus eight hours is 04:00 the next day. At five and a half hours east, the local
  // time is 01:30 but the offset prints as +0500. At three and a half hours west, 01:00 UTC
  // becomes 21:30 the day before with -0300. The local time keeps its minutes, and the offset
  // shows only whole hours.
  const ZoneCase cases[] = {
      {"UTC+8, local date already next month", MONTH_END_EVENING, 8 * 3600,
       "Date: Thu, 01 Feb 2024 04:00:00 +0800\r\n"},
      {"UTC+8 on New Year's Eve", UtcInstant(2023, 12, 31, 20, 0), 8 * 3600,
       "Date: Mon, 01 Jan 2024 04:00:00 +0800\r\n"},
      {"UTC-5, local date still last year", UtcInstant(2024, 1, 1, 2, 0), -5 * 3600,
       "Date: Sun, 31 Dec 2023 21:00:00 -0500\r\n"},
      {"UTC-5 midday", UtcInstant(2024, 3, 1, 12, 0), -5 * 3600, "Date: Fri, 01 Mar 2024 07:00:00 -0500\r\n"},
      {"UTC+5:30 drops the minutes", MONTH_END_EVENING, 5 * 3600 + 1800,
       "Date: Thu, 01 Feb 2024 01:30:00 +0500\r\n"},
      {"UTC-3:30 drops the minutes", UtcInstant(2024, 2, 29, 1, 0), -(3 * 3600 + 1800),
       "Date: Wed, 28 Feb 2024 21:30:00 -0300\r\n"},
      {"UTC", MONTH_END_EVENING, 0, "Date: Wed, 31 Jan 2024 20:00:00 +0000\r\n"},
      {"UTC+14 a day ahead", UtcInstant(2024, 12, 31, 11, 5), 14 * 3600,
       "Date: Wed, 01 Jan 2025 01:05:00 +1400\r\n"},
  };
  // The header is refused without a To recipient and a sender, so both are set first.
  smtp.AddRecipient("to@example.org");
  smtp.SetSenderAddress("from@example.org");
  for (const ZoneCase& zone : cases) {
    std::string header = HeaderAt(zone.when, zone.offsetSeconds);
    // Compares only the first line, up to and including its CR LF.
    EXPECT_EQ(header.substr(0, header.find("\r\n") + 2), zone.dateLine) << zone.name;
  }
}

// The C runtime's own local-time conversion, driven by TZ, gives the same
// offsets as the table above.
TEST(HeaderZone, SystemLocalTimeConversion) {
  struct SystemZone {
    const char* tz;
    std::time_t when;
    long long hours;
  };
  // POSIX TZ strings give the offset with the opposite sign, so "<+08>-8" is eight hours east. The
  // five-and-a-half-hour zone still yields 5 whole hours.
  const SystemZone zones[] = {
      {"<+08>-8", MONTH_END_EVENING, 8},
      {"<-05>5", UtcInstant(2024, 1, 1, 2, 0), -5},
      {"<+0530>-5:30", MONTH_END_EVENING, 5},
      {"UTC0", MONTH_END_EVENING, 0},
  };
  // The value is copied first because setenv may invalidate the pointer getenv returned.
  const char* saved = std::getenv("TZ");
  std::string previous = saved != nullptr ? saved : "";
  for (const SystemZone& zone : zones) {
    setenv("TZ", zone.tz, 1);
    // Makes the runtime reread TZ before the conversions.
    tzset();
    std::tm utc{}, local{};
    ASSERT_TRUE(MailClock().ToUtc(zone.when, utc));
    ASSERT_TRUE(MailClock().ToLocal(zone.when, local));
    EXPECT_EQ(ZoneOffsetHours(utc, local), zone.hours) << zone.tz;
  }
  // Puts TZ back as it was, or removes it if it was unset, and rereads it, so later tests see the
  // original zone.
  if (saved != nullptr)
    setenv("TZ", previous.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

// The address monitor's notification: one unnamed To recipient, the mailer,
// a GB2312 subject and plain GB2312 text.
TEST_F(HeaderTest, MonitorNotificationHeader) {
  smtp.SetSenderAddress("watcher@example.org");
  smtp.AddRecipient("admin@example.org");
  smtp.SetPriority(PriorityNormal);
  smtp.SetMailer("Kelvaris Email System");
  smtp.SetCharset("GB2312");
  smtp.SetSubject("\xB5\xD8\xD6\xB7 10.0.0.1");
  // Single-part text quotes the charset, and the empty sender name leaves two spaces after
  // "From:".
  EXPECT_EQ(HeaderAt(MONTH_END_EVENING, 8 * 3600),
            "Date: Thu, 01 Feb 2024 04:00:00 +0800\r\n"
            "From:  <watcher@example.org>\r\n"
            "X-Mailer: Kelvaris Email System\r\n"
            "X-Priority: 3 (Normal)\r\n"
            "To: <admin@example.org>\r\n"
            "Subject: \xB5\xD8\xD6\xB7 10.0.0.1\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-type: text/plain; charset=\"GB2312\"\r\n"
            "Content-Transfer-Encoding: 7bit\r\n"
            "\r\n");
}

TEST_F(HeaderTest, EveryOptionalLineAndTheMultipartOpening) {
  smtp.SetSenderAddress("from@example.org");
  smtp.SetSenderName("Sender Name");
  smtp.SetMailer("Mailer 1");
  smtp.SetReplyTo("reply@example.org");
  smtp.SetReceiptRequest(true);
  smtp.SetPriority(PriorityHigh);
  smtp.AddRecipient("one@example.org", "One");
  smtp.AddRecipient("two@example.org");
  smtp.AddCcRecipient("cc1@example.org", "Copy");
  smtp.AddCcRecipient("cc2@example.org");
  smtp.AddBccRecipient("hidden@example.org", "Hidden");
  smtp.SetHtmlBody(true);
  smtp.SetCharset("UTF-8");
  smtp.AddAttachment("C:\\files\\report.bin");
  // The receipt line uses Reply-To when one is set. The Bcc line is present but empty, and an
  // unset subject gives "Subject:  ". In the multipart opening the charset is unquoted, unlike the
  // single-part header.
  EXPECT_EQ(Header(),
            "Date: Wed, 31 Jan 2024 20:00:00 +0000\r\n"
            "From: Sender Name <from@example.org>\r\n"
            "X-Mailer: Mailer 1\r\n"
            "Reply-To: reply@example.org\r\n"
            "Disposition-Notification-To: reply@example.org\r\n"
            "X-Priority: 2 (High)\r\n"
            "To: One<one@example.org>,<two@example.org>\r\n"
            "Cc: Copy<cc1@example.org>,<cc2@example.org>\r\n"
            "Bcc: \r\n"
            "Subject:  \r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"__MESSAGE__ID__54yg6f6h6y456345\"\r\n"
            "\r\n"
            "--__MESSAGE__ID__54yg6f6h6y456345\r\n"
            "Content-type: text/html; charset=UTF-8\r\n"
            "Content-Transfer-Encoding: 7bit\r\n"
            "\r\n");
}

TEST_F(HeaderTest, SinglePartHtmlAndPlainMultipart) {
  smtp.SetSenderAddress("from@example.org");
  smtp.AddRecipient("to@example.org");
  smtp.SetHtmlBody(true);
  // With no charset set, US-ASCII is used, and without attachments the HTML body stays
  // single-part.
  EXPECT_NE(Header().find("MIME-Version: 1.0\r\nContent-Type: text/html; charset=\"US-ASCII\"\r\n"
                          "Content-Transfer-Encoding: 7bit\r\n\r\n"),
            std::string::npos);
  smtp.SetHtmlBody(false);
  // An attachment alone switches the layout to multipart, with the plain text as its first part.
  smtp.AddAttachment("plain-name.txt");
  EXPECT_NE(Header().find("\r\n\r\n--__MESSAGE__ID__54yg6f6h6y456345\r\n"
                          "Content-type: text/plain; charset=US-ASCII\r\n"),
            std::string::npos);
}

TEST_F(HeaderTest, ReceiptWithoutReplyToGoesToTheSender) {
  smtp.SetSenderAddress("from@example.org");
  smtp.AddRecipient("to@example.org");
  smtp.SetReceiptRequest(true);
  std::string header = Header();
  EXPECT_NE(header.find("\r\nDisposition-Notification-To: from@example.org\r\n"), std::string::npos);
  EXPECT_EQ(header.find("Reply-To"), std::string::npos);
}

TEST_F(HeaderTest, PriorityLines) {
  // 2 prints High and 4 prints Low. Every other value tried, including 1 and 5, prints Normal.
  const std::pair<int, const char*> priorities[] = {
      {1, "X-Priority: 3 (Normal)\r\n"}, {2, "X-Priority: 2 (High)\r\n"}, {3, "X-Priority: 3 (Normal)\r\n"},
      {4, "X-Priority: 4 (Low)\r\n"},    {5, "X-Priority: 3 (Normal)\r\n"},
  };
  smtp.SetSenderAddress("from@example.org");
  smtp.AddRecipient("to@example.org");
  for (const auto& [priority, line] : priorities) {
    smtp.SetPriority(priority);
    EXPECT_NE(Header().find(std::string("\r\n") + line), std::string::npos) << priority;
  }
}

TEST_F(HeaderTest, BccAddressesNeverAppear) {
  smtp.SetSenderAddress("from@example.org");
  smtp.AddRecipient("to@example.org");
  smtp.AddBccRecipient("secret@example.org", "Secret");
  std::string header = Header();
  // The Bcc line appears with neither address nor name. With no Cc recipients, no Cc line appears
  // either.
  EXPECT_NE(header.find("\r\nBcc: \r\n"), std::string::npos);
  EXPECT_EQ(header.find("secret"), std::string::npos);
  EXPECT_EQ(header.find("Secret"), std::string::npos);
  EXPECT_EQ(header.find("Cc: "), std::string::npos);
}

TEST_F(HeaderTest, MissingRecipientOrSender) {
  smtp.SetSenderAddress("from@example.org");
  // The recipient is checked before the sender, and a Cc recipient alone still counts as no
  // recipient; only a To recipient satisfies the check.
  EXPECT_EQ(ErrorCodeOf([&] { Header(); }), ECSmtp::ErrNoRecipient);
  smtp.SetSenderAddress("");
  smtp.AddCcRecipient("cc@example.org");
  EXPECT_EQ(ErrorCodeOf([&] { Header(); }), ECSmtp::ErrNoRecipient);
  smtp.AddRecipient("to@example.org");
  EXPECT_EQ(ErrorCodeOf([&] { Header(); }), ECSmtp::ErrNoSender);
}

TEST_F(HeaderTest, HeaderThatWouldNotFitIsRefusedWhole) {
  smtp.SetSenderAddress("from@example.org");
  smtp.AddRecipient("to@example.org");
  smtp.SetSubject("s");
  // The longest subject that fits the buffer with its terminating zero.
  std::size_t room = SMTP_BUFFER_BYTES - Header().size();
  smtp.SetSubject(std::string(room, 's'));
  EXPECT_EQ(Header().size(), SMTP_BUFFER_BYTES - 1);
  // Primes the buffer so the refusal can be shown to leave earlier content untouched.
  smtp.SetSendText("previous");
  smtp.SetSubject(std::string(room + 1, 's'));
  EXPECT_EQ(ErrorCodeOf([&] { Header(); }), ECSmtp::ErrLineOutOfRange);
  EXPECT_EQ(smtp.SendBufferText(), "previous");
}

TEST(RecipientText, NamedAndUnnamedEntries) {
  // Entries are joined by commas without spaces, and a name sits directly before its '<'.
  EXPECT_EQ(RecipientListText({}), "");
  EXPECT_EQ(RecipientListText({{"", "a@x"}}), "<a@x>");
  EXPECT_EQ(RecipientListText({{"A B", "a@x"}, {"", "b@x"}, {"C", "c@x"}}), "A B<a@x>,<b@x>,C<c@x>");
}

}  // namespace
