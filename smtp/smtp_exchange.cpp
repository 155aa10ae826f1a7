// One command exchange with a composed line: stored whole, sent, its reply read.
#include "smtp/smtp_client.h"

void CSmtp::ExchangeLine(const std::string& line, int command) {
  StoreSendText(line);
  const SmtpCommandEntry& entry = *CommandEntryFor(command);
  SendCommandText(entry);
  ReadReply(entry);
}
