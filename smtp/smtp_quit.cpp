// Ending an SMTP session with QUIT (RFC 5321 section 4.1.1.10).
#include <cstdio>

#include "smtp/smtp_client.h"

void CSmtp::SendQuit() {
  if (!m_sendBuffer) throw ECSmtp(ECSmtp::ErrNoSendBuffer);
  std::snprintf(m_sendBuffer.get(), SMTP_BUFFER_BYTES, "QUIT\r\n");
  // Cleared first: whatever happens next, this session is over.
  m_connected = false;
  const SmtpCommandEntry& entry = *CommandEntryFor(CmdQuit);
  SendCommandText(entry);
  ReadReply(entry);
}
