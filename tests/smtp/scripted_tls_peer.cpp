/*
 * Runs a one-connection TLS server on a loopback port on its own thread, and gives tests the
 * matching client end. The server's SSL object only reads and writes memory BIOs: Flush copies
 * pending ciphertext from the write BIO to the socket, and Feed waits for socket bytes and writes
 * them into the read BIO. Handshake, ReadPlain and CloseNotify therefore loop on
 * SSL_ERROR_WANT_READ through Feed, while SendPlain pulls the encrypted record out of the BIO
 * itself so it can cut it. The constructor binds the port, Start accepts and runs the script, and
 * the destructor joins before closing the listening socket and freeing the context.
 */
#include "tests/smtp/scripted_tls_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "smtp/smtp_tls.h"
#include "tests/smtp/smtp_test_access.h"

namespace {

constexpr int PEER_WAIT_MS = 10000;

// True only when the events arrive within PEER_WAIT_MS; a timeout or a poll error both give false.
bool WaitFor(int fd, short events) {
  pollfd entry{fd, events, 0};
  return ::poll(&entry, 1, PEER_WAIT_MS) > 0;
}

}  // namespace

void ScriptedTlsPeer::Session::Flush() {
  BIO* out = SSL_get_wbio(m_ssl);
  char chunk[4096];
  int count;
  // Drains every pending byte of ciphertext; the results of send are not checked.
  while ((count = BIO_read(out, chunk, sizeof chunk)) > 0) {
    ::send(m_socket, chunk, std::size_t(count), MSG_NOSIGNAL);
  }
}

bool ScriptedTlsPeer::Session::Feed() {
  // Flushing first makes sure whatever the SSL object has queued, such as a handshake message,
  // reaches the client before the peer waits for its answer; otherwise both sides would wait on
  // each other.
  Flush();
  if (!WaitFor(m_socket, POLLIN)) return false;
  char chunk[4096];
  ssize_t count = ::recv(m_socket, chunk, sizeof chunk, 0);
  // Zero means the client closed the connection and a negative count is an error; both end the
  // feeding.
  if (count <= 0) return false;
  BIO_write(SSL_get_rbio(m_ssl), chunk, int(count));
  return true;
}

bool ScriptedTlsPeer::Session::Handshake() {
  for (;;) {
    int result = SSL_do_handshake(m_ssl);
    if (result == 1) {
      Flush();
      return true;
    }
    // Only WANT_READ is retried, after feeding more bytes; any other error, or a client that went
    // away, fails the handshake.
    if (SSL_get_error(m_ssl, result) != SSL_ERROR_WANT_READ || !Feed()) return false;
  }
}

void ScriptedTlsPeer::Session::SendPlain(const std::string& text, int pieces, std::chrono::milliseconds pause) {
  SSL_write(m_ssl, text.data(), int(text.size()));
  BIO* out = SSL_get_wbio(m_ssl);
  // Everything SSL_write produced is read out in one piece, so the whole record is in hand before
  // it is cut.
  std::vector<char> record(std::size_t(BIO_ctrl_pending(out)));
  BIO_read(out, record.data(), int(record.size()));
  // The piece size rounds up. For example, a 100-byte record in 3 pieces goes out as 34, 34 and 32
  // bytes.
  std::size_t pieceSize = (record.size() + std::size_t(pieces) - 1) / std::size_t(pieces);
  for (std::size_t offset = 0; offset < record.size(); offset += pieceSize) {
    // The pause falls only between pieces, never before the first.
    if (offset > 0) std::this_thread::sleep_for(pause);
    std::size_t length = std::min(pieceSize, record.size() - offset);
    ::send(m_socket, record.data() + offset, length, MSG_NOSIGNAL);
  }
}

std::string ScriptedTlsPeer::Session::ReadPlain(std::size_t count) {
  std::string plain;
  char chunk[4096];
  while (plain.size() < count) {
    int got = SSL_read(m_ssl, chunk, sizeof chunk);
    if (got > 0) {
      plain.append(chunk, std::size_t(got));
    } else if (SSL_get_error(m_ssl, got) != SSL_ERROR_WANT_READ || !Feed()) {
      break;
    }
  }
  return plain;
}

void ScriptedTlsPeer::Session::CloseNotify() {
  SSL_shutdown(m_ssl);
  Flush();
}

void ScriptedTlsPeer::Session::SendRaw(const std::string& bytes) {
  ::send(m_socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void ScriptedTlsPeer::Session::ResetOnClose() {
  // Linger switched on with a zero timeout makes the later close send a reset instead of an
  // orderly FIN.
  linger abort{1, 0};
  ::setsockopt(m_socket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

void ScriptedTlsPeer::ShrinkReceiveBuffer(int bytes) {
  // Set on the listening socket so the accepted one starts with it.
  ::setsockopt(m_listenSocket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

ScriptedTlsPeer::ScriptedTlsPeer(const testsupport::ServerCertificate& certificate) {
  m_context = SSL_CTX_new(TLS_server_method());
  // Any failure to create the context or to load the chain or key throws, so a peer is never built
  // without a certificate.
  if (m_context == nullptr ||
      SSL_CTX_use_certificate_chain_file(m_context, certificate.certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(m_context, certificate.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("TLS peer: cannot load the server certificate");
  }
  m_listenSocket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The zeroed address has port 0, so the kernel picks a free port; getsockname reads it back into
  // address.
  if (::bind(m_listenSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(m_listenSocket, 1) != 0 ||
      ::getsockname(m_listenSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("TLS peer: cannot listen on loopback");
  }
  m_port = ntohs(address.sin_port);
}

ScriptedTlsPeer::~ScriptedTlsPeer() {
  Join();
  ::close(m_listenSocket);
  SSL_CTX_free(m_context);
}

void ScriptedTlsPeer::Start(std::function<void(Session&)> script) {
  // The lambda captures this, so the object must outlive the thread; the destructor's Join ensures
  // that.
  m_thread = std::thread([this, script] {
    // If no client connects within PEER_WAIT_MS, the thread ends without running the script.
    if (!WaitFor(m_listenSocket, POLLIN)) return;
    int connection = ::accept(m_listenSocket, nullptr, nullptr);
    if (connection < 0) return;
    SSL* ssl = SSL_new(m_context);
    SSL_set_bio(ssl, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    SSL_set_accept_state(ssl);
    Session session(ssl, connection);
    // The script runs only after a completed handshake. SSL_free also frees the two memory BIOs
    // handed over by SSL_set_bio.
    if (session.Handshake()) script(session);
    SSL_free(ssl);
    ::close(connection);
  });
}

void ScriptedTlsPeer::Join() {
  if (m_thread.joinable()) m_thread.join();
}

bool ConnectTlsClient(int port, const std::string& caFile, int& socket, SSL_CTX*& context, SSL*& session) {
  socket = ConnectLoopback(port);
  if (socket < 0) return false;
  context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr || SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr) != 1) return false;
  // The peer's certificate is checked against caFile, and SSL_set1_host below requires it to name
  // localhost; otherwise SSL_connect fails.
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  session = SSL_new(context);
  if (!BindTlsSessionToSocket(session, socket)) return false;
  SSL_set1_host(session, "localhost");
  // On the non-blocking socket, each WANT_READ or WANT_WRITE waits up to PEER_WAIT_MS for
  // readiness and then retries; any other error gives false.
  for (;;) {
    int result = SSL_connect(session);
    if (result == 1) return true;
    int error = SSL_get_error(session, result);
    if (error == SSL_ERROR_WANT_READ) {
      if (!WaitFor(socket, POLLIN)) return false;
    } else if (error == SSL_ERROR_WANT_WRITE) {
      if (!WaitFor(socket, POLLOUT)) return false;
    } else {
      return false;
    }
  }
}
