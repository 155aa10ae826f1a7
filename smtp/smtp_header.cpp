// Composing the mail header (RFC 5322) and the opening of a multipart/mixed
// body (RFC 2046) into the send buffer.
#include "smtp/smtp_header.h"

#include <cstdio>
#include <cstdlib>

#include "smtp/smtp_clock.h"

namespace {

// DateLine reduces tm_wday modulo 7 and tm_mon modulo 12 before indexing, so an out-of-range field
// can't read past these arrays.
constexpr const char* WEEKDAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Only PriorityHigh and PriorityLow get their own line; every other value, unset or unknown, gives
// the normal level 3.
std::string PriorityLine(int priority) {
  switch (priority) {
    case PriorityHigh:
      return "X-Priority: 2 (High)\r\n";
    case PriorityLow:
      return "X-Priority: 4 (Low)\r\n";
    default:
      return "X-Priority: 3 (Normal)\r\n";
  }
}

struct LocalTime {
  std::tm local;
  long long offsetHours;
};

// The clock is read once, so both breakdowns describe the same instant.
LocalTime CurrentLocalTime() {
  const SmtpClock& clock = MailClock();
  std::time_t now = clock.Now();
  std::tm utc{};
  LocalTime result{};
  if (!clock.ToUtc(now, utc) || !clock.ToLocal(now, result.local)) throw ECSmtp(ECSmtp::ErrTimeFailed);
  result.offsetHours = ZoneOffsetHours(utc, result.local);
  return result;
}

}  // namespace

std::string RecipientListText(const std::vector<SmtpRecipient>& list) {
  std::string text;
  for (const SmtpRecipient& recipient : list) {
    // The comma goes before every entry after the first: a named and an unnamed recipient give
    // "Team<t@x>,<b@y>".
    if (!text.empty()) text += ",";
    text += recipient.name + "<" + recipient.address + ">";
  }
  return text;
}

std::string DateLine(const std::tm& local, long long offsetHours) {
  char line[128];
  // The zone is the sign, then the absolute hour count in two digits, then a fixed "00" for
  // minutes: an offset of -5 gives "-0500" and 0 gives "+0000".
  std::snprintf(line, sizeof line, "Date: %s, %02d %s %04d %02d:%02d:%02d %c%02lld00\r\n",
                WEEKDAYS[static_cast<unsigned>(local.tm_wday) % 7], local.tm_mday,
                MONTHS[static_cast<unsigned>(local.tm_mon) % 12], local.tm_year + 1900, local.tm_hour, local.tm_min,
                local.tm_sec, offsetHours < 0 ? '-' : '+', std::llabs(offsetHours));
  return line;
}

void CSmtp::FormatHeader() {
  // The clock is read before any setting is checked, so a clock failure is reported ahead of a
  // missing recipient or sender.
  LocalTime now = CurrentLocalTime();
  if (m_toList.empty()) throw ECSmtp(ECSmtp::ErrNoRecipient);
  std::string header = DateLine(now.local, now.offsetHours);
  if (m_senderAddress.empty()) throw ECSmtp(ECSmtp::ErrNoSender);
  header += "From: " + m_senderName + " <" + m_senderAddress + ">\r\n";
  if (!m_mailer.empty()) header += "X-Mailer: " + m_mailer + "\r\n";
  if (!m_replyTo.empty()) header += "Reply-To: " + m_replyTo + "\r\n";
  if (m_requestReceipt)
    header += "Disposition-Notification-To: " + (m_replyTo.empty() ? m_senderAddress : m_replyTo) + "\r\n";
  header += PriorityLine(m_priority);
  header += "To: " + RecipientListText(m_toList) + "\r\n";
  if (!m_ccList.empty()) header += "Cc: " + RecipientListText(m_ccList) + "\r\n";
  // Blind-copy addresses never appear in the header; the line stays empty.
  if (!m_bccList.empty()) header += "Bcc: \r\n";
  // An empty subject still yields a Subject line, with two blanks after the colon.
  header += (m_subject.empty() ? std::string("Subject:  ") : "Subject: " + m_subject) + "\r\n";
  header += "MIME-Version: 1.0\r\n";
  const char* textType = m_htmlBody ? "text/html" : "text/plain";
  // Without attachments the header ends with a single text content type. With them it opens
  // multipart/mixed, writes the first boundary and the text part's own header, so the body lines
  // sent next become the first part.
  if (m_attachments.empty()) {
    header += std::string(m_htmlBody ? "Content-Type: " : "Content-type: ") + textType + "; charset=\"" + m_charset +
              "\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\n";
  } else {
    header += std::string("Content-Type: multipart/mixed; boundary=\"") + MESSAGE_BOUNDARY + "\"\r\n\r\n";
    header += std::string("--") + MESSAGE_BOUNDARY + "\r\n";
    header += std::string("Content-type: ") + textType + "; charset=" + m_charset +
              "\r\nContent-Transfer-Encoding: 7bit\r\n\r\n";
  }
  // Replaces whatever the send buffer held; a header too long for it throws ErrLineOutOfRange and
  // nothing is stored.
  StoreSendText(header);
}
