// One command exchange with a composed line: bounded copy, send, reply.
#include <cstring>

#include "smtp/smtp_client.h"

void CSmtp::ExchangeLine(const std::string& line, int command) {
  if (!m_sendBuffer) throw ECSmtp(ECSmtp::ErrNoSendBuffer);
  if (line.size() >= SMTP_BUFFER_BYTES) throw ECSmtp(ECSmtp::ErrLineOutOfRange);
  std::memcpy(m_sendBuffer.get(), line.data(), line.size());
  m_sendBuffer[line.size()] = '\0';
  const SmtpCommandEntry& entry = *CommandEntryFor(command);
  SendCommandText(entry);
  ReadReply(entry);
}
