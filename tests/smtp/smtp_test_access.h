// Test access to CSmtp's transport and members, and a non-blocking loopback
// connection to hand it, standing in for the connect step.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "smtp/smtp_client.h"

inline const SmtpCommandEntry& Entry(int command) { return *CommandEntryFor(command); }

// The code of the ECSmtp that action raises, 0 when it raises none.
template <class Action>
int ErrorCodeOf(Action action) {
  try {
    action();
  } catch (const ECSmtp& error) {
    return error.ErrorCode();
  }
  return 0;
}

class TestableSmtp : public CSmtp {
 public:
  using CSmtp::ReadReply;
  using CSmtp::ReceiveReplyChunk;
  using CSmtp::SendCommandText;
  using CSmtp::SendQuit;

  using CSmtp::m_charset;
  using CSmtp::m_connected;
  using CSmtp::m_localHost;
  using CSmtp::m_priority;
  using CSmtp::m_recvBuffer;
  using CSmtp::m_security;
  using CSmtp::m_sendBuffer;
  using CSmtp::m_serverPort;
  using CSmtp::m_socket;
  using CSmtp::m_tlsContext;
  using CSmtp::m_tlsSession;
  using CSmtp::m_toList;
  using CSmtp::m_useAuth;

  void SetSendText(const std::string& text) {
    ASSERT_LT(text.size(), SMTP_BUFFER_BYTES);
    text.copy(m_sendBuffer.get(), text.size());
    m_sendBuffer[text.size()] = '\0';
  }
  std::string ReceivedText() const { return m_recvBuffer.get(); }
};

// A connected, non-blocking socket to 127.0.0.1:port, or -1.
inline int ConnectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}
