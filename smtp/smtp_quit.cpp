// Ending an SMTP session with QUIT (RFC 5321 section 4.1.1.10).
#include "smtp/smtp_client.h"

void CSmtp::SendQuit() {
  StoreSendText("QUIT\r\n");
  // Cleared first: whatever happens next, this session is over.
  m_connected = false;
  const SmtpCommandEntry& entry = *CommandEntryFor(CmdQuit);
  SendCommandText(entry);
  ReadReply(entry);
}
