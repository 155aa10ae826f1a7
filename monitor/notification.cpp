#include "monitor/notification.h"

#include <cstdint>

#include "monitor/notification_body.h"
#include "smtp/smtp_client.h"

namespace monitor {

namespace {

class SmtpBody final : public BodyLineSink {
 public:
  explicit SmtpBody(CSmtp& smtp) : m_smtp(smtp) {}
  void AddBodyLine(const char* line) override { m_smtp.AddBodyLine(line); }

 private:
  CSmtp& m_smtp;
};

}  // namespace

void SendNotification(const MonitorSettings& settings, const MonitorState& state) {
  CSmtp smtp;
  // The settings reader has already kept the port within 1..65535.
  smtp.SetServerPort(static_cast<std::uint16_t>(settings.smtpserverport));
  smtp.SetServerName(settings.smtpservername);
  // Always asked for: a server that offers AUTH gets the account, even an empty one.
  smtp.SetAuthentication(true);
  smtp.SetSecurity(static_cast<SmtpSecurity>(settings.securityValue));
  smtp.SetAccount(settings.account);
  smtp.SetPassword(settings.password);
  smtp.SetSenderAddress(settings.sendermail);
  smtp.AddRecipient(settings.recipient, "");
  smtp.SetPriority(PriorityNormal);
  smtp.SetMailer(NOTIFICATION_MAILER);
  smtp.SetCharset(NOTIFICATION_CHARSET);
  // The settings file's bytes as they stand.
  smtp.SetSubject(settings.mailtitle);
  SmtpBody body(smtp);
  ComposeNotificationBody(settings, state, body);
  smtp.Send();
}

}  // namespace monitor
