// The client context and handshake, the transport over an OpenSSL session,
// and the release of the TLS objects.
// The only source of the SMTP client that sees OpenSSL's headers.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <cstring>

#include "platform/sockets.h"
#include "smtp/smtp_client.h"
#include "smtp/smtp_connect.h"
#include "smtp/smtp_tls.h"
#include "smtp/smtp_trace.h"
#include "smtp/smtp_wait.h"

namespace {

// Bytes asked of SSL_read per call; reading repeats while OpenSSL still holds decrypted data.
constexpr int TLS_READ_UNIT = 1024;

// The socket number is kept in the BIO's data pointer, cast through intptr_t both ways, so no
// separate object has to be owned or freed.
platform::SOCKET SocketOf(BIO* bio) {
  return static_cast<platform::SOCKET>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
}

// A failed call that only has to wait becomes OpenSSL's want-read/want-write.
int FinishSocketCall(BIO* bio, int result, int retryFlag) {
  // Cleared on every call, so a retry flag left by an earlier would-block can't outlive a later
  // successful or failed call.
  BIO_clear_retry_flags(bio);
  // Only would-block becomes a retry. Any other socket error is returned with no flag, which
  // OpenSSL reports as a hard failure and the callers here turn into ErrTlsProblem.
  if (result == platform::SOCKET_ERROR && platform::Sockets().WSAGetLastError() == platform::WSAEWOULDBLOCK) {
    BIO_set_flags(bio, retryFlag | BIO_FLAGS_SHOULD_RETRY);
  }
  return result;
}

int SocketBioWrite(BIO* bio, const char* data, int length) {
  return FinishSocketCall(bio, platform::Sockets().send(SocketOf(bio), data, length, 0), BIO_FLAGS_WRITE);
}

int SocketBioRead(BIO* bio, char* data, int length) {
  return FinishSocketCall(bio, platform::Sockets().recv(SocketOf(bio), data, length, 0), BIO_FLAGS_READ);
}

long SocketBioControl(BIO* bio, int command, long, void* argument) {
  switch (command) {
    // Reports success because send hands the data straight to the socket and nothing is buffered
    // here.
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_C_GET_FD:
      if (argument != nullptr) *static_cast<int*>(argument) = SocketOf(bio);
      return SocketOf(bio);
    default:
      return 0;
  }
}

const BIO_METHOD* SocketBioMethod() {
  // Built once on first use through static initialisation, which the language makes thread-safe;
  // if BIO_meth_new fails, the null result is kept and every later bind fails.
  static BIO_METHOD* const method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "quorvane platform socket");
    if (made != nullptr) {
      BIO_meth_set_write(made, SocketBioWrite);
      BIO_meth_set_read(made, SocketBioRead);
      BIO_meth_set_ctrl(made, SocketBioControl);
    }
    return made;
  }();
  return method;
}

}  // namespace

bool BindTlsSessionToSocket(ssl_st* session, platform::SOCKET socket) {
  const BIO_METHOD* method = SocketBioMethod();
  BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
  if (bio == nullptr) return false;
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(socket)));
  BIO_set_init(bio, 1);
  // One BIO serves both directions; the session now owns it and SSL_free releases it.
  SSL_set_bio(session, bio, bio);
  return true;
}

ssl_ctx_st* NewVerifyingTlsContext(const std::string& peerName) {
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) return nullptr;
  // A server we can't authenticate could read the password: the handshake
  // fails unless its certificate chains to a trusted root and names it.
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(context);
  bool ready = SSL_CTX_set_default_verify_paths(context) == 1;
  // set1_ip_asc succeeds only for an IP literal, which the certificate must then carry as an
  // address. Any other text is checked as a host name, with a wildcard accepted only as a whole
  // label, and an empty name leaves no context.
  if (ready && X509_VERIFY_PARAM_set1_ip_asc(param, peerName.c_str()) != 1) {
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    ready = !peerName.empty() && X509_VERIFY_PARAM_set1_host(param, peerName.c_str(), peerName.size()) == 1;
  }
  if (!ready) {
    SSL_CTX_free(context);
    return nullptr;
  }
  return context;
}

// Needs the context built beforehand and the STARTTLS reply read. The first SSL_connect runs at
// once; after each want-read or want-write the loop waits on the socket, up to ConnectWaitSeconds,
// before it tries again.
void CSmtp::NegotiateTls() {
  if (m_tlsContext == nullptr) throw ECSmtp(ECSmtp::ErrTlsProblem);
  m_tlsSession = SSL_new(m_tlsContext);
  if (m_tlsSession == nullptr) throw ECSmtp(ECSmtp::ErrTlsProblem);
  if (!BindTlsSessionToSocket(m_tlsSession, m_socket)) throw ECSmtp(ECSmtp::ErrTlsProblem);
  SSL_set_mode(m_tlsSession, SSL_MODE_AUTO_RETRY);
  // SNI for a host name only; an address is never sent as a server name.
  const char* hostName = X509_VERIFY_PARAM_get0_host(SSL_get0_param(m_tlsSession), 0);
  if (hostName != nullptr && SSL_set_tlsext_host_name(m_tlsSession, hostName) != 1)
    throw ECSmtp(ECSmtp::ErrTlsProblem);
  bool waitRead = false;
  bool waitWrite = false;
  while (true) {
    if (waitRead || waitWrite) WaitForSocket(m_socket, waitRead, waitWrite, ConnectWaitSeconds());
    waitRead = false;
    waitWrite = false;
    // SSL_get_error also reads the thread's error queue, so an old entry left there could
    // misclassify this call.
    ERR_clear_error();
    switch (SSL_get_error(m_tlsSession, SSL_connect(m_tlsSession))) {
      case SSL_ERROR_NONE:
        return;
      case SSL_ERROR_WANT_READ:
        waitRead = true;
        break;
      case SSL_ERROR_WANT_WRITE:
        waitWrite = true;
        break;
      default:
        // A certificate that fails verification ends up here too.
        throw ECSmtp(ECSmtp::ErrTlsProblem);
    }
  }
}

void CSmtp::SendCommandTextTls(ssl_st* session, const SmtpCommandEntry& entry) {
  if (!m_sendBuffer) throw ECSmtp(ECSmtp::ErrNoSendBuffer);
  const char* text = m_sendBuffer.get();
  std::size_t remaining = std::strlen(text);
  std::size_t offset = 0;
  bool wantRead = false;
  while (remaining > 0) {
    // After a want-read the wait also watches for readability; a wait that reports neither useful
    // state just loops back to wait again.
    SocketReadiness ready = WaitForSocket(m_socket, wantRead, true, entry.sendTimeout);
    if (!ready.writable && !(wantRead && ready.readable)) continue;
    wantRead = false;
    ERR_clear_error();
    // After a want-write the same pointer and length are passed again, as OpenSSL expects for a
    // retried write.
    int written = SSL_write(session, text + offset, int(remaining));
    switch (SSL_get_error(session, written)) {
      case SSL_ERROR_NONE:
        offset += std::size_t(written);
        remaining -= std::size_t(written);
        break;
      case SSL_ERROR_WANT_READ:
        wantRead = true;
        break;
      case SSL_ERROR_WANT_WRITE:
        break;
      default:
        throw ECSmtp(ECSmtp::ErrTlsProblem);
    }
  }
  if (!IsCredentialCommand(entry.command)) SmtpTrace(text);
}

// Fills m_recvBuffer with what arrives in one burst. After the first successful read it keeps
// reading only while SSL_pending reports buffered data, so a reply split across later records
// needs another call.
void CSmtp::ReceiveReplyChunkTls(ssl_st* session, const SmtpCommandEntry& entry) {
  if (!m_recvBuffer) throw ECSmtp(ECSmtp::ErrNoRecvBuffer);
  std::size_t total = 0;
  bool wantWrite = false;
  bool done = false;
  while (!done) {
    SocketReadiness ready = WaitForSocket(m_socket, true, wantWrite, entry.receiveTimeout);
    if (!ready.readable && !(wantWrite && ready.writable)) continue;
    wantWrite = false;
    bool readAgain = true;
    while (readAgain) {
      char unit[TLS_READ_UNIT];
      ERR_clear_error();
      int count = SSL_read(session, unit, TLS_READ_UNIT);
      readAgain = false;
      switch (SSL_get_error(session, count)) {
        case SSL_ERROR_NONE:
          // One byte is always left for the terminating zero written below.
          if (total + std::size_t(count) > SMTP_BUFFER_BYTES - 1) throw ECSmtp(ECSmtp::ErrOutOfMemory);
          std::memcpy(m_recvBuffer.get() + total, unit, std::size_t(count));
          total += std::size_t(count);
          readAgain = SSL_pending(session) > 0;
          done = !readAgain;
          break;
        // The server sent close_notify: what was read so far is kept, and if nothing was read the
        // call ends in ErrConnectionClosed.
        case SSL_ERROR_ZERO_RETURN:
          done = true;
          break;
        // OpenSSL needs more bytes before it can return data; the outer loop waits for them.
        case SSL_ERROR_WANT_READ:
          break;
        case SSL_ERROR_WANT_WRITE:
          wantWrite = true;
          break;
        default:
          throw ECSmtp(ECSmtp::ErrTlsProblem);
      }
    }
  }
  m_recvBuffer[total] = '\0';
  if (total == 0) throw ECSmtp(ECSmtp::ErrConnectionClosed);
}

void CSmtp::ReleaseTls() {
  if (m_tlsSession != nullptr) {
    // The socket is closed by now and its number may already belong to
    // someone else: the close_notify must not be written anywhere.
    SSL_set_quiet_shutdown(m_tlsSession, 1);
    // Under quiet shutdown this call only sets the session's shutdown state, so SSL_free next
    // finds it closed.
    SSL_shutdown(m_tlsSession);
    SSL_free(m_tlsSession);
    m_tlsSession = nullptr;
  }
  if (m_tlsContext != nullptr) {
    SSL_CTX_free(m_tlsContext);
    m_tlsContext = nullptr;
  }
  // OpenSSL 3 releases its library-wide state at process exit by itself, so
  // nothing here can pull it from under another TLS user.
}
