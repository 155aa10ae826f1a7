#include "smtp/smtp_client.h"

#include <new>

#include "platform/sockets.h"

namespace {

std::unique_ptr<char[]> AllocateBuffer() {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[SMTP_BUFFER_BYTES]);
  if (!buffer) throw ECSmtp(ECSmtp::ErrOutOfMemory);
  buffer[0] = '\0';
  return buffer;
}

}  // namespace

CSmtp::CSmtp() {
  char hostName[256] = {};
  if (platform::Sockets().gethostname(hostName, 255) == platform::SOCKET_ERROR) {
    throw ECSmtp(ECSmtp::ErrHostNameFailed);
  }
  m_localHost = hostName;
  m_recvBuffer = AllocateBuffer();
  m_sendBuffer = AllocateBuffer();
  m_charset = "US-ASCII";
}

CSmtp::~CSmtp() {
  // QUIT needs both buffers, so it comes before they are released.
  try {
    Disconnect();
  } catch (const ECSmtp&) {
    // The mail is already delivered or failed; a lost goodbye changes nothing.
  }
  m_sendBuffer.reset();
  m_recvBuffer.reset();
  ReleaseTls();
}

void CSmtp::CloseSocket() {
  if (m_socket == platform::INVALID_SOCKET) return;
  platform::Sockets().closesocket(m_socket);
  m_socket = platform::INVALID_SOCKET;
}
