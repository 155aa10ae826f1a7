// Moving text between the CSmtp buffers and the server (RFC 5321 replies,
// possibly multi-line and arriving in any number of pieces).
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/sockets.h"
#include "smtp/smtp_client.h"
#include "smtp/smtp_reply.h"
#include "smtp/smtp_trace.h"
#include "smtp/smtp_wait.h"

namespace {

// A reply that has not ended after this much text is not SMTP; stop before
// the peer exhausts memory.
constexpr std::size_t MAX_REPLY_BYTES = 1024 * 1024;

}  // namespace

void CSmtp::SendCommandText(const SmtpCommandEntry& entry) {
  if (m_tlsSession != nullptr) {
    SendCommandTextTls(m_tlsSession, entry);
    return;
  }
  if (!m_sendBuffer) throw ECSmtp(ECSmtp::ErrNoSendBuffer);
  const char* text = m_sendBuffer.get();
  std::size_t remaining = std::strlen(text);
  std::size_t offset = 0;
  while (remaining > 0) {
    WaitForSocket(m_socket, false, true, entry.sendTimeout);
    int sent = platform::Sockets().send(m_socket, text + offset, int(remaining), 0);
    if (sent == platform::SOCKET_ERROR || sent == 0) throw ECSmtp(ECSmtp::ErrSendFailed);
    offset += std::size_t(sent);
    remaining -= std::size_t(sent);
  }
  if (!IsCredentialCommand(entry.command)) SmtpTrace(text);
}

void CSmtp::ReceiveReplyChunk(const SmtpCommandEntry& entry) {
  if (m_tlsSession != nullptr) {
    ReceiveReplyChunkTls(m_tlsSession, entry);
    return;
  }
  if (!m_recvBuffer) throw ECSmtp(ECSmtp::ErrNoRecvBuffer);
  WaitForSocket(m_socket, true, false, entry.receiveTimeout);
  int received = platform::Sockets().recv(m_socket, m_recvBuffer.get(), int(SMTP_BUFFER_BYTES - 1), 0);
  if (received == platform::SOCKET_ERROR) throw ECSmtp(ECSmtp::ErrRecvFailed);
  m_recvBuffer[received] = '\0';
  if (received == 0) throw ECSmtp(ECSmtp::ErrConnectionClosed);
}

void CSmtp::ReadReply(const SmtpCommandEntry& entry) {
  std::string reply;
  int code = -1;
  while (code < 0) {
    // The complete lines so far were no final line; only what follows them
    // needs scanning again.
    std::size_t lastLineEnd = reply.rfind("\r\n");
    std::size_t scanFrom = lastLineEnd == std::string::npos ? 0 : lastLineEnd + 2;
    ReceiveReplyChunk(entry);
    reply += m_recvBuffer.get();  // as text: a NUL from the server ends what counts of the chunk
    if (reply.size() > MAX_REPLY_BYTES) throw ECSmtp(ECSmtp::ErrOutOfMemory);
    code = FindFinalReplyCode(reply.data() + scanFrom, reply.size() - scanFrom);
  }
  std::size_t kept = std::min(reply.size(), SMTP_BUFFER_BYTES - 1);
  std::memcpy(m_recvBuffer.get(), reply.data(), kept);
  m_recvBuffer[kept] = '\0';
  SmtpTrace(m_recvBuffer.get());
  if (code != entry.expectedCode) throw ECSmtp(entry.failureCode);
}
