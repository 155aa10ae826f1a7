// The authentication driver (RFC 4954): picks one SASL mechanism from the
// EHLO reply and runs its exchanges; the mechanisms' texts come from the
// pure functions of the sasl_* sources.
#include <string>

#include "platform/sockets.h"
#include "smtp/sasl_common.h"
#include "smtp/sasl_cram_md5.h"
#include "smtp/sasl_digest_md5.h"
#include "smtp/sasl_login.h"
#include "smtp/sasl_plain.h"
#include "smtp/smtp_client.h"
#include "smtp/smtp_connect.h"
#include "smtp/smtp_reply.h"

namespace {

// The server's IPv4 address in dotted decimal, as the digest-uri carries it.
// 208 when the peer can't be asked.
std::string PeerAddressText(platform::SOCKET socket) {
  sockaddr_in peer{};
  int length = sizeof peer;
  if (platform::Sockets().getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == platform::SOCKET_ERROR ||
      peer.sin_family != AF_INET)
    throw ECSmtp(ECSmtp::ErrDigestNoServerName);
  return Ipv4AddressText(peer.sin_addr);
}

}  // namespace

void CSmtp::Authenticate() {
  if (m_account.empty()) throw ECSmtp(ECSmtp::ErrNoLogin);
  if (m_password.empty()) throw ECSmtp(ECSmtp::ErrNoPassword);
  const char* reply = m_recvBuffer.get();
  // Only the first announced mechanism in this order is tried.
  if (HasKeyword(reply, "LOGIN")) {
    AuthLogin();
  } else if (HasKeyword(reply, "PLAIN")) {
    AuthPlain();
  } else if (HasKeyword(reply, "CRAM-MD5")) {
    AuthCramMd5();
  } else if (HasKeyword(reply, "DIGEST-MD5")) {
    AuthDigestMd5();
  } else {
    throw ECSmtp(ECSmtp::ErrAuthLoginUnsupported);
  }
}

void CSmtp::AuthLogin() {
  ExchangeLine("AUTH LOGIN\r\n", CmdAuthLogin);
  ExchangeLine(LoginCredentialLine(m_account), CmdLoginUser);
  ExchangeLine(LoginCredentialLine(m_password), CmdLoginPassword);
}

void CSmtp::AuthPlain() { ExchangeLine(PlainCommandLine(m_account, m_password), CmdAuthPlain); }

void CSmtp::AuthCramMd5() {
  ExchangeLine("AUTH CRAM-MD5\r\n", CmdAuthCramMd5);
  const std::string challenge = SaslChallengeFromReply(m_recvBuffer.get());
  ExchangeLine(CramMd5ResponseLine(m_account, m_password, challenge), CmdLoginPassword);
}

void CSmtp::AuthDigestMd5() {
  ExchangeLine("AUTH DIGEST-MD5\r\n", CmdAuthDigestMd5);
  const DigestMd5Challenge challenge = ParseDigestMd5Challenge(SaslChallengeFromReply(m_recvBuffer.get()));
  DigestMd5Values values;
  values.account = m_account;
  values.password = m_password;
  values.realm = challenge.realm;
  values.nonce = challenge.nonce;
  values.cnonce = DigestMd5CnonceNow();
  values.digestUri = DigestMd5Uri(PeerAddressText(m_socket));
  ExchangeLine(DigestMd5ResponseLine(values), CmdMd5Digest);
  ExchangeLine(DigestMd5FinalLine(), CmdLoginPassword);
}
