// The texts of the SMTP client's error codes. Their spelling is what users
// and scripts have always seen, so it stays as it is.
#include "smtp/smtp_errors.h"

namespace {

// Pairs one error code with its fixed text; the lookup scans by code, so the order of the rows
// below does not matter to it.
struct ErrorTextEntry {
  // Compared with the exception's stored int, so any value, listed in the enum or not, can be
  // looked up.
  int code;
  // Points at a string literal, which lives for the whole program; ErrorText copies it into the
  // string it returns.
  const char* text;
};

// 109 and 403 have never had a text of their own.
constexpr ErrorTextEntry ERROR_TEXTS[] = {
    {ECSmtp::ErrNone, ""},
    {ECSmtp::ErrWinsockInit, "Unable to initialise winsock2"},
    {ECSmtp::ErrWinsockVersion, "Wrong version of the winsock2"},
    {ECSmtp::ErrSendFailed, "Function send() failed"},
    {ECSmtp::ErrRecvFailed, "Function recv() failed"},
    {ECSmtp::ErrConnectFailed, "Function connect failed"},
    {ECSmtp::ErrServerUnresolved, "Unable to determine remote server"},
    {ECSmtp::ErrBadSocket, "Invalid winsock2 socket"},
    {ECSmtp::ErrHostNameFailed, "Function hostname() failed"},
    {ECSmtp::ErrIoctlFailed, "Function ioctlsocket() failed"},
    {ECSmtp::ErrBadIpv4Address, "Improper IPv4 address"},
    {ECSmtp::ErrNoHeader, "Undefined message header"},
    {ECSmtp::ErrNoSender, "Undefined mail sender"},
    {ECSmtp::ErrNoSubject, "Undefined message subject"},
    {ECSmtp::ErrNoRecipient, "Undefined at least one reciepent"},
    {ECSmtp::ErrNoLogin, "Undefined user login"},
    {ECSmtp::ErrNoPassword, "Undefined user password"},
    {ECSmtp::ErrLoginRejected, "Invalid user login or password"},
    {ECSmtp::ErrBadDigestReply, "Server returned a bad digest MD5 response"},
    {ECSmtp::ErrDigestNoServerName, "Unable to determine server name for digest MD5 response"},
    {ECSmtp::ErrNoRecipientAddress, "Undefined recipent mail"},
    {ECSmtp::ErrMailFromRejected, "Server returned error after sending MAIL FROM"},
    {ECSmtp::ErrEhloRejected, "Server returned error after sending EHLO"},
    {ECSmtp::ErrAuthPlainRejected, "Server returned error after sending AUTH PLAIN"},
    {ECSmtp::ErrAuthLoginRejected, "Server returned error after sending AUTH LOGIN"},
    {ECSmtp::ErrAuthCramMd5Rejected, "Server returned error after sending AUTH CRAM-MD5"},
    {ECSmtp::ErrAuthDigestMd5Rejected, "Server returned error after sending AUTH DIGEST-MD5"},
    {ECSmtp::ErrMd5DigestRejected, "Server returned error after sending MD5 DIGEST"},
    {ECSmtp::ErrDataRejected, "Server returned error after sending DATA"},
    {ECSmtp::ErrQuitRejected, "Server returned error after sending QUIT"},
    {ECSmtp::ErrRcptToRejected, "Server returned error after sending RCPT TO"},
    {ECSmtp::ErrBodyRejected, "Error in message body"},
    {ECSmtp::ErrConnectionClosed, "Server has closed the connection"},
    {ECSmtp::ErrServerNotReady, "Server is not ready"},
    {ECSmtp::ErrNoResponse, "Server not responding"},
    {ECSmtp::ErrAttachmentMissing, "Attachment file does not exist"},
    {ECSmtp::ErrMessageTooBig, "Message is too big"},
    {ECSmtp::ErrBadCredentials, "Bad login or password"},
    {ECSmtp::ErrUnexpectedReply, "Undefined xyz SMTP response"},
    {ECSmtp::ErrOutOfMemory, "Lack of memory"},
    {ECSmtp::ErrTimeFailed, "time() error"},
    {ECSmtp::ErrNoRecvBuffer, "RecvBuf is empty"},
    {ECSmtp::ErrNoSendBuffer, "SendBuf is empty"},
    {ECSmtp::ErrLineOutOfRange, "Specified line number is out of message size"},
    {ECSmtp::ErrStartTlsRejected, "Server returned error after sending STARTTLS"},
    {ECSmtp::ErrTlsProblem, "SSL problem"},
    {ECSmtp::ErrDataBlockFailed, "Failed to send data block"},
    {ECSmtp::ErrStartTlsUnsupported, "The STARTTLS command is not supported by the server"},
    {ECSmtp::ErrAuthLoginUnsupported, "AUTH LOGIN is not supported by the server"},
};

}  // namespace

// Walks the table front to back and returns a copy of the first entry whose code equals m_code, so
// with a repeated code the earlier text would win. For example ECSmtp(105) gives "Unable to
// determine remote server", ECSmtp(0) the empty text of ErrNone, and ECSmtp(109) or ECSmtp(999)
// fall through to the fallback text.
std::string ECSmtp::ErrorText() const {
  // A linear scan over the 49 rows on every call; nothing relies on an index or on sorting.
  for (const ErrorTextEntry& entry : ERROR_TEXTS) {
    // Equality only: a code that falls between two listed ones, such as 150, matches nothing.
    if (entry.code == m_code) return entry.text;
  }
  // Reached for every code without a row, including the enum's own 109 and 403, and for any
  // negative or unknown number given to the constructor.
  return "Undefined error id";
}
