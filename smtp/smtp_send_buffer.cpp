// Putting composed text into the send buffer: whole or not at all.
#include <cstring>

#include "smtp/smtp_client.h"

void CSmtp::StoreSendText(std::string_view text) {
  if (!m_sendBuffer) throw ECSmtp(ECSmtp::ErrNoSendBuffer);
  // The buffer is sent up to its terminating zero: a text that does not fit
  // with it, or holds a zero of its own, would go out cut.
  if (text.size() >= SMTP_BUFFER_BYTES || text.find('\0') != std::string_view::npos)
    throw ECSmtp(ECSmtp::ErrLineOutOfRange);
  std::memcpy(m_sendBuffer.get(), text.data(), text.size());
  m_sendBuffer[text.size()] = '\0';
}
