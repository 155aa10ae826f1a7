// The session's EHLO and the STARTTLS upgrade (RFC 5321 section 4.1.1.1,
// RFC 3207).
#include "smtp/smtp_client.h"
#include "smtp/smtp_reply.h"

void CSmtp::SendEhlo() {
  ExchangeLine("EHLO " + m_localHost + "\r\n", CmdEhlo);
  m_connected = true;
}

void CSmtp::UpgradeToTls() {
  if (!HasKeyword(m_recvBuffer.get(), "STARTTLS")) throw ECSmtp(ECSmtp::ErrStartTlsUnsupported);
  ExchangeLine("STARTTLS\r\n", CmdStartTls);
  NegotiateTls();
}
