// CSmtp: the system's own SMTP client. One object holds everything one mail
// needs, the open connection and the two fixed buffers through which every
// command and reply passes. Every failure raises ECSmtp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/socket_types.h"
#include "smtp/smtp_commands.h"
#include "smtp/smtp_errors.h"

// OpenSSL's types stay opaque here; only the TLS source sees their headers.
struct ssl_ctx_st;
struct ssl_st;

constexpr std::size_t SMTP_BUFFER_BYTES = 10240;

enum SmtpSecurity {
  SecurityNone = 0,
  SecurityStartTls = 1,
  SecurityImplicitTls = 2,
  SecurityKeep = 3,  // only as an argument of the connect step
};

enum SmtpPriority {
  PriorityHigh = 2,
  PriorityNormal = 3,
  PriorityLow = 4,
};

struct SmtpRecipient {
  std::string name;  // display name, may be empty
  std::string address;
};

class CSmtp {
 public:
  // Raises ErrHostNameFailed (107) when the host name can't be had and
  // ErrOutOfMemory (408) when a buffer can't be allocated.
  CSmtp();
  // Ends an open session with QUIT (any error swallowed), closes the socket,
  // releases the buffers and then the TLS objects. Never raises.
  virtual ~CSmtp();

  CSmtp(const CSmtp&) = delete;
  CSmtp& operator=(const CSmtp&) = delete;

  // Delivers the mail: connects and logs in first when no socket is open
  // (ConnectServer's codes, without clean-up here), then checks the
  // attachments (404 missing, 405 above 25 MiB), MAIL FROM (201, 300), RCPT
  // TO for To, Cc and Bcc (203 without a To recipient, 309), DATA (307),
  // the message data and its end (310). 412 when a line would not fit
  // m_sendBuffer, 408 without memory, and the transport's codes. On success
  // the session stays open; any ECSmtp after connecting ends it (Disconnect,
  // without QUIT while the server is taking the message data, where QUIT
  // would be read as data) and is raised again, or Disconnect's own error.
  void Send();

  // Setting operations: each replaces one member or appends to one list;
  // none checks its argument or touches the connection.
  void SetServerName(const std::string& name) { m_serverName = name; }
  void SetServerPort(std::uint16_t port) { m_serverPort = port; }
  void SetAuthentication(bool useAuth) { m_useAuth = useAuth; }
  void SetSecurity(SmtpSecurity security) { m_security = security; }
  void SetAccount(const std::string& account) { m_account = account; }
  void SetPassword(const std::string& password) { m_password = password; }
  void SetSenderAddress(const std::string& address) { m_senderAddress = address; }
  void SetSenderName(const std::string& name) { m_senderName = name; }
  void SetSubject(const std::string& subject) { m_subject = subject; }
  void SetCharset(const std::string& charset) { m_charset = charset; }
  void SetMailer(const std::string& mailer) { m_mailer = mailer; }
  void SetReplyTo(const std::string& address) { m_replyTo = address; }
  void SetReceiptRequest(bool request) { m_requestReceipt = request; }
  void SetPriority(int priority) { m_priority = priority; }
  void SetHtmlBody(bool html) { m_htmlBody = html; }
  void AddRecipient(const std::string& address, const std::string& name = "") { Append(m_toList, address, name); }
  void AddCcRecipient(const std::string& address, const std::string& name = "") { Append(m_ccList, address, name); }
  void AddBccRecipient(const std::string& address, const std::string& name = "") { Append(m_bccList, address, name); }
  void AddAttachment(const std::string& path) { m_attachments.push_back(path); }
  void AddBodyLine(const char* line) { m_bodyLines.emplace_back(line); }

  // QUIT when a session is open, then closes the socket (m_socket -1). The
  // socket is closed even when QUIT fails (308 or a transport code), and
  // that error is raised afterwards. A second call sends nothing.
  void Disconnect();

 protected:
  // The mail header (and the opening of the first part of a multipart mail)
  // into m_sendBuffer, from the clock read once. Raises 203 without a To
  // recipient, 201 without a sender, 409 when the clock can't be broken
  // down, 412 when the header would not fit.
  void FormatHeader();
  // Copies text whole into m_sendBuffer, zero-terminated. 412 when it would
  // not fit or holds a zero byte of its own: a text is never cut.
  void StoreSendText(std::string_view text);

  // Transport. Each raises ECSmtp: 411/410 without a buffer, 109 when select
  // fails, 402 when a wait runs out, 102 send failed, 103 recv failed, 400
  // peer closed, 408 a TLS read beyond the buffer, 414 a TLS error.
  // Sends the zero-terminated text in m_sendBuffer; through TLS when a
  // session is set. Text sent under the credential entries is never traced.
  void SendCommandText(const SmtpCommandEntry& entry);
  // One wait and one read into m_recvBuffer, zero-terminated.
  void ReceiveReplyChunk(const SmtpCommandEntry& entry);
  void SendCommandTextTls(ssl_st* session, const SmtpCommandEntry& entry);
  void ReceiveReplyChunkTls(ssl_st* session, const SmtpCommandEntry& entry);
  // Reads until a final reply line has arrived, leaves the whole reply (cut
  // at SMTP_BUFFER_BYTES - 1) in m_recvBuffer, and raises the entry's
  // failureCode unless the code is its expectedCode.
  void ReadReply(const SmtpCommandEntry& entry);

  // The QUIT exchange: clears m_connected first; 308 unless the reply is 221.
  void SendQuit();

  // Opens the session: TCP connection (port 0: service "mail", else 25),
  // TLS (security 2 at once, 1 after the first EHLO; SecurityKeep keeps
  // m_security), greeting, EHLO, and Authenticate when useAuth and the last
  // EHLO reply announces AUTH. Raises 106, 105, 108, 104, 109 (select
  // failed or connection refused), 403 (no connection in time), 414, 402,
  // 301, 416, 413, the transport's and Authenticate's codes; before raising
  // it disconnects (no QUIT after a reply beginning "530"). Returns true.
  bool ConnectServer(const char* server, std::uint16_t port, int security, bool useAuth);
  // EHLO with m_localHost; 301 unless 250. Sets m_connected.
  void SendEhlo();
  // STARTTLS (416 when the last EHLO reply does not announce it, 413 unless
  // 220), then NegotiateTls.
  void UpgradeToTls();
  // The TLS handshake on m_socket, verifying the server's certificate as the
  // context requires: 414 without a context or session, on a handshake or
  // verification error; 109 when select fails; 402 when a wait runs out.
  void NegotiateTls();

  // Logs in with the first of LOGIN, PLAIN, CRAM-MD5, DIGEST-MD5 that the
  // EHLO reply in m_recvBuffer announces. Raises 204 (no account), 205 (no
  // password), 417 (no known mechanism), the mechanism's reply codes, 207
  // (unusable DIGEST-MD5 challenge), 208 (no peer address), 412 (a line
  // that would not fit m_sendBuffer) and the transport's codes.
  void Authenticate();
  void AuthLogin();
  void AuthPlain();
  void AuthCramMd5();
  void AuthDigestMd5();

  // Copies line into m_sendBuffer (412 when it would not fit: never cut),
  // sends it and reads the reply under command's entry.
  void ExchangeLine(const std::string& line, int command);

  std::string m_localHost;
  std::string m_senderAddress;
  std::string m_senderName;
  std::string m_subject;
  std::string m_charset;
  std::string m_mailer;
  std::string m_replyTo;
  bool m_requestReceipt = false;
  std::string m_account;
  std::string m_password;
  std::string m_serverName;
  std::uint16_t m_serverPort = 0;
  bool m_useAuth = true;
  int m_priority = PriorityNormal;
  std::unique_ptr<char[]> m_sendBuffer;
  std::unique_ptr<char[]> m_recvBuffer;
  platform::SOCKET m_socket = platform::INVALID_SOCKET;
  bool m_connected = false;
  std::vector<SmtpRecipient> m_toList;
  std::vector<SmtpRecipient> m_ccList;
  std::vector<SmtpRecipient> m_bccList;
  std::vector<std::string> m_attachments;
  std::vector<std::string> m_bodyLines;
  bool m_htmlBody = false;
  int m_security = SecurityNone;
  ssl_ctx_st* m_tlsContext = nullptr;
  ssl_st* m_tlsSession = nullptr;

 private:
  static void Append(std::vector<SmtpRecipient>& list, const std::string& address, const std::string& name) {
    list.push_back(SmtpRecipient{name, address});
  }
  // Frees the TLS session, then the context (destructor, and a new connection).
  void ReleaseTls();
  void CloseSocket();
  // Connect steps up to the TCP connection; each failure closes the socket
  // before raising. Returns the name the server's certificate must carry.
  std::string OpenTcpConnection(const char* server, std::uint16_t port);
  [[noreturn]] void FailConnecting(int code);

  // Steps of Send. insideData is true while the server takes message data.
  void RunTransaction(bool& insideData);
  void SendEnvelope();
  void SendBodyLines();
  void SendAttachment(const std::string& path, unsigned char* chunk);
  void EndData(bool& insideData);
  void SendDataBlock(std::string_view text);
};
