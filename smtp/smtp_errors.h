// ECSmtp: the one exception of the SMTP client, carrying a numeric code.
// Codes are grouped by hundreds: 1xx sockets, 2xx missing settings and
// authentication, 3xx a command refused by the server, 4xx connection,
// buffers, files and TLS.
#pragma once

#include <string>

class ECSmtp {
 public:
  enum CSmtpError {
    ErrNone = 0,
    ErrWinsockInit = 100,
    ErrWinsockVersion = 101,
    ErrSendFailed = 102,
    ErrRecvFailed = 103,
    ErrConnectFailed = 104,
    ErrServerUnresolved = 105,
    ErrBadSocket = 106,
    ErrHostNameFailed = 107,
    ErrIoctlFailed = 108,
    ErrSelectFailed = 109,
    ErrBadIpv4Address = 110,
    ErrNoHeader = 200,
    ErrNoSender = 201,
    ErrNoSubject = 202,
    ErrNoRecipient = 203,
    ErrNoLogin = 204,
    ErrNoPassword = 205,
    ErrLoginRejected = 206,
    ErrBadDigestReply = 207,
    ErrDigestNoServerName = 208,
    ErrNoRecipientAddress = 209,
    ErrMailFromRejected = 300,
    ErrEhloRejected = 301,
    ErrAuthPlainRejected = 302,
    ErrAuthLoginRejected = 303,
    ErrAuthCramMd5Rejected = 304,
    ErrAuthDigestMd5Rejected = 305,
    ErrMd5DigestRejected = 306,
    ErrDataRejected = 307,
    ErrQuitRejected = 308,
    ErrRcptToRejected = 309,
    ErrBodyRejected = 310,
    ErrConnectionClosed = 400,
    ErrServerNotReady = 401,
    ErrNoResponse = 402,
    ErrConnectTimeout = 403,
    ErrAttachmentMissing = 404,
    ErrMessageTooBig = 405,
    ErrBadCredentials = 406,
    ErrUnexpectedReply = 407,
    ErrOutOfMemory = 408,
    ErrTimeFailed = 409,
    ErrNoRecvBuffer = 410,
    ErrNoSendBuffer = 411,
    ErrLineOutOfRange = 412,
    ErrStartTlsRejected = 413,
    ErrTlsProblem = 414,
    ErrDataBlockFailed = 415,
    ErrStartTlsUnsupported = 416,
    ErrAuthLoginUnsupported = 417,
  };

  explicit ECSmtp(int code) : m_code(code) {}

  int ErrorCode() const { return m_code; }
  // English text of the code; "Undefined error id" for a code without one
  // (109 and 403 included), empty for ErrNone.
  std::string ErrorText() const;

 private:
  int m_code;
};
