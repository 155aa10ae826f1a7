// Opening the SMTP session (RFC 5321 section 3.1, STARTTLS per RFC 3207,
// TLS from the first byte per RFC 8314): TCP connection with a bounded wait,
// TLS, greeting, EHLO and authentication.
#include "smtp/smtp_connect.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/sockets.h"
#include "smtp/smtp_client.h"
#include "smtp/smtp_reply.h"
#include "smtp/smtp_tls.h"

namespace {

constexpr int CONNECT_WAIT_SECONDS = 180;
constexpr unsigned short SMTP_DEFAULT_PORT = 25;
int g_connectWaitSeconds = CONNECT_WAIT_SECONDS;

// The server's address and how to check its certificate.
struct PeerAddress {
  sockaddr_in address{};
  bool isAddressText = false;  // given as a dotted IPv4 address, not a name
};

unsigned short PortInNetworkOrder(std::uint16_t port) {
  if (port != 0) return htons(port);
  const servent* service = platform::Sockets().getservbyname("mail", nullptr);
  // The services database keeps the port in network order already.
  return service != nullptr ? static_cast<unsigned short>(service->s_port) : htons(SMTP_DEFAULT_PORT);
}

// False when the name can't be resolved to an IPv4 address.
bool ResolveServer(const char* server, PeerAddress& peer) {
  const unsigned long dotted = platform::Sockets().inet_addr(server);
  if (dotted != INADDR_NONE) {
    peer.address.sin_addr.s_addr = static_cast<in_addr_t>(dotted);
    peer.isAddressText = true;
    return true;
  }
  const hostent* host = platform::Sockets().gethostbyname(server);
  if (host == nullptr || host->h_addrtype != AF_INET || host->h_addr_list == nullptr ||
      host->h_addr_list[0] == nullptr || host->h_length != int(sizeof peer.address.sin_addr))
    return false;
  std::memcpy(&peer.address.sin_addr, host->h_addr_list[0], sizeof peer.address.sin_addr);
  return true;
}

bool IsTlsSecurity(int security) { return security == SecurityStartTls || security == SecurityImplicitTls; }

// The name the server's certificate must carry: the dotted text of the
// address it was reached at, or the host name as given.
std::string CertificateName(const char* server, const PeerAddress& peer) {
  return peer.isAddressText ? Ipv4AddressText(peer.address.sin_addr) : std::string(server);
}

}  // namespace

std::string Ipv4AddressText(const in_addr& address) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&address);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
  return text;
}

int ConnectWaitSeconds() { return g_connectWaitSeconds; }

namespace smtp_testing {

int SetConnectWaitSeconds(int seconds) {
  const int previous = g_connectWaitSeconds;
  g_connectWaitSeconds = seconds;
  return previous;
}

void RestoreConnectWait() { g_connectWaitSeconds = CONNECT_WAIT_SECONDS; }

}  // namespace smtp_testing

namespace {

// Waits for a non-blocking connect to finish; raises (the caller closes).
void WaitForConnection(platform::SOCKET socket) {
  while (true) {
    if (socket < 0 || socket >= FD_SETSIZE) throw ECSmtp(ECSmtp::ErrSelectFailed);
    fd_set writeSet;
    fd_set exceptSet;
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptSet);
    FD_SET(socket, &writeSet);
    FD_SET(socket, &exceptSet);
    timeval timeout{};
    timeout.tv_sec = ConnectWaitSeconds();
    const int ready = platform::Sockets().select(socket + 1, nullptr, &writeSet, &exceptSet, &timeout);
    if (ready == platform::SOCKET_ERROR) throw ECSmtp(ECSmtp::ErrSelectFailed);
    if (ready == 0) throw ECSmtp(ECSmtp::ErrConnectTimeout);
    if (FD_ISSET(socket, &writeSet)) return;
    // Refused, unreachable: the attempt failed while waited for.
    if (FD_ISSET(socket, &exceptSet)) throw ECSmtp(ECSmtp::ErrSelectFailed);
  }
}

// Commands and the mail's pieces go out as they are written: holding one
// back to merge it would wait for the server's delayed acknowledgement of
// the last. Only speed depends on it, so a refusal is not a failure.
void SendWithoutDelay(platform::SOCKET socket) {
  const int on = 1;
  platform::Sockets().setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

}  // namespace

bool CSmtp::ConnectServer(const char* server, std::uint16_t port, int security, bool useAuth) {
  // A session left from an earlier connection must not carry over to this
  // socket: the transport would talk TLS through it.
  ReleaseTls();
  m_socket = platform::INVALID_SOCKET;
  try {
    const std::string certificateName = OpenTcpConnection(server, port);
    if (security != SecurityKeep) m_security = security;
    const int effective = m_security;
    if (IsTlsSecurity(effective)) {
      m_tlsContext = NewVerifyingTlsContext(certificateName);
      if (m_tlsContext == nullptr) throw ECSmtp(ECSmtp::ErrTlsProblem);
      if (effective == SecurityImplicitTls) NegotiateTls();
    }
    ReadReply(*CommandEntryFor(CmdGreeting));
    SendEhlo();
    if (effective == SecurityStartTls) {
      UpgradeToTls();
      SendEhlo();
    }
    if (useAuth && HasKeyword(m_recvBuffer.get(), "AUTH")) Authenticate();
  } catch (const ECSmtp&) {
    // A server that has just refused us with 530 gets no QUIT.
    if (m_recvBuffer && std::strncmp(m_recvBuffer.get(), "530", 3) == 0) m_connected = false;
    Disconnect();
    throw;
  }
  return true;
}

std::string CSmtp::OpenTcpConnection(const char* server, std::uint16_t port) {
  m_socket = platform::Sockets().socket(AF_INET, SOCK_STREAM, 0);
  if (m_socket == platform::INVALID_SOCKET) throw ECSmtp(ECSmtp::ErrBadSocket);
  SendWithoutDelay(m_socket);
  PeerAddress peer;
  peer.address.sin_family = AF_INET;
  peer.address.sin_port = PortInNetworkOrder(port);
  if (server == nullptr || !ResolveServer(server, peer)) FailConnecting(ECSmtp::ErrServerUnresolved);
  std::string certificateName = CertificateName(server, peer);
  unsigned long nonBlocking = 1;
  if (platform::Sockets().ioctlsocket(m_socket, platform::FIONBIO_REQUEST, &nonBlocking) == platform::SOCKET_ERROR)
    FailConnecting(ECSmtp::ErrIoctlFailed);
  if (platform::Sockets().connect(m_socket, reinterpret_cast<const sockaddr*>(&peer.address), sizeof peer.address) !=
      platform::SOCKET_ERROR)
    return certificateName;
  if (platform::Sockets().WSAGetLastError() != platform::WSAEWOULDBLOCK) FailConnecting(ECSmtp::ErrConnectFailed);
  try {
    WaitForConnection(m_socket);
  } catch (const ECSmtp& error) {
    FailConnecting(error.ErrorCode());
  }
  return certificateName;
}

void CSmtp::FailConnecting(int code) {
  CloseSocket();
  throw ECSmtp(code);
}
