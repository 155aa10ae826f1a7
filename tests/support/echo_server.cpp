/*
 * Runs a loopback TCP server on its own thread that accepts connections one at a time. For each
 * connection it reads the request up to the blank line ending its headers, records it, and answers
 * with the script in force when handling began. The script and the recorded requests are shared
 * with the test thread under m_mutex. Every wait polls m_stop in 20 ms slices, so the destructor
 * can join the thread without closing sockets under it.
 */
#include "tests/support/echo_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace testsupport {

namespace {

constexpr int POLL_SLICE_MS = 20;

// Tries the text as IPv4 first, then IPv6, and sets length to the matching sockaddr size; anything
// else, host names included, throws.
sockaddr_storage LoopbackAddress(const std::string& text, int port, socklen_t* length) {
  sockaddr_storage storage{};
  auto* ipv4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (::inet_pton(AF_INET, text.c_str(), &ipv4->sin_addr) == 1) {
    ipv4->sin_family = AF_INET;
    ipv4->sin_port = htons(static_cast<uint16_t>(port));
    *length = sizeof *ipv4;
  } else if (::inet_pton(AF_INET6, text.c_str(), &ipv6->sin6_addr) == 1) {
    ipv6->sin6_family = AF_INET6;
    ipv6->sin6_port = htons(static_cast<uint16_t>(port));
    *length = sizeof *ipv6;
  } else {
    throw std::runtime_error("echo server: not an address: " + text);
  }
  return storage;
}

int PortOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
}

}  // namespace

EchoServer::EchoServer(const std::string& address, int port) {
  socklen_t length = 0;
  sockaddr_storage bound = LoopbackAddress(address, port, &length);
  m_listener = ::socket(bound.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // getsockname reads back the bound address, so port 0 yields the port the kernel picked.
  if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&bound), length) != 0 ||
      ::listen(m_listener, 8) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    const std::string reason = std::strerror(errno);
    if (m_listener >= 0) ::close(m_listener);
    throw std::runtime_error("echo server: cannot listen on " + address + ": " + reason);
  }
  m_port = PortOf(bound);
  m_thread = std::thread([this] { Serve(); });
}

EchoServer::~EchoServer() {
  // Setting m_stop ends every WaitOrStop loop within one poll slice, so join returns even while a
  // silent script is holding a connection.
  m_stop = true;
  m_thread.join();
  ::close(m_listener);
}

void EchoServer::SetScript(const Script& script) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_script = script;
}

EchoServer::Script EchoServer::Answer(const std::string& body, const std::string& status) {
  Script script;
  script.pieces.push_back(status + "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body);
  return script;
}

std::vector<std::string> EchoServer::Requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

// True when fd is readable; false when the server is stopping.
bool EchoServer::WaitOrStop(int fd, int timeoutMs) {
  // A negative timeout waits until stop; otherwise waited counts slices, so 5000 ms allows 250
  // polls of 20 ms.
  for (int waited = 0; !m_stop && (timeoutMs < 0 || waited < timeoutMs); waited += POLL_SLICE_MS) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, POLL_SLICE_MS) > 0) return true;
  }
  return false;
}

void EchoServer::Serve() {
  while (WaitOrStop(m_listener, -1)) {
    const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    // The next accept waits until this connection has been handled and closed.
    Handle(connection);
    ::close(connection);
  }
}

std::string EchoServer::ReadRequest(int connection) {
  std::string request;
  char buffer[1024];
  // Stops at the end of the headers, at end of stream or error, or after 5 s without data;
  // whatever has arrived is recorded even if incomplete.
  while (request.find("\r\n\r\n") == std::string::npos && WaitOrStop(connection, 5000)) {
    const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    request.append(buffer, static_cast<size_t>(got));
  }
  return request;
}

void EchoServer::Handle(int connection) {
  Script script;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The copy under the lock keeps a SetScript made during the reply from changing this
    // connection.
    script = m_script;
  }
  const std::string request = ReadRequest(connection);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(request);
  }
  if (script.silent) {
    // Until the client gives up or the server stops.
    char byte;
    while (WaitOrStop(connection, -1) && ::recv(connection, &byte, 1, 0) > 0) {
    }
    return;
  }
  for (size_t i = 0; i < script.pieces.size(); ++i) {
    // With three pieces and pauseMs 100, the loop sleeps twice, 200 ms in all, and never before
    // the first piece.
    if (i > 0 && script.pauseMs > 0) ::usleep(static_cast<useconds_t>(script.pauseMs) * 1000);
    const std::string& piece = script.pieces[i];
    // MSG_NOSIGNAL keeps a client that closed early from raising SIGPIPE; the remaining pieces are
    // then dropped.
    if (::send(connection, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) return;
  }
}

}  // namespace testsupport
