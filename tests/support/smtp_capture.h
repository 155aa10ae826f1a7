// A real SMTP server for tests: aiosmtpd on loopback (smtp_capture_server.py),
// plain, STARTTLS or TLS from the first byte, with AUTH LOGIN and PLAIN from
// aiosmtpd and CRAM-MD5 / DIGEST-MD5 verified by GNU SASL. Every mail it
// accepts is kept in a capture directory for the test to read back.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/test_paths.h"

namespace testsupport {

struct CapturedMail {
  std::string data;          // the DATA bytes as received (dot-stuffing removed)
  std::string mailFrom;
  std::vector<std::string> recipients;
  std::string login;         // authenticated account, empty without AUTH
  bool tls = false;          // the session was encrypted
};

class SmtpCaptureServer {
 public:
  enum class Mode { Plain, StartTls, ImplicitTls };

  struct Options {
    Mode mode = Mode::Plain;
    std::string user = "watcher";
    std::string password = "correct horse";
    std::string mechanisms = "LOGIN,PLAIN";  // any of LOGIN, PLAIN, CRAM-MD5, DIGEST-MD5
    std::string certFile;                    // server certificate chain (TLS modes)
    std::string keyFile;
    std::string realm = "quorvane.test";
  };

  // Starts the server and waits until it listens; throws on failure.
  explicit SmtpCaptureServer(const Options& options);
  ~SmtpCaptureServer();
  SmtpCaptureServer(const SmtpCaptureServer&) = delete;
  SmtpCaptureServer& operator=(const SmtpCaptureServer&) = delete;

  int port() const { return m_port; }
  const std::string& captureDir() const { return m_captureDir; }

  // The mails accepted so far, oldest first.
  std::vector<CapturedMail> Mails() const;
  // Waits until at least count mails have arrived or the wait runs out.
  std::vector<CapturedMail> WaitForMails(size_t count, std::chrono::milliseconds wait = std::chrono::seconds(20)) const;

  // Path of the server script, for tests and tools that start it themselves.
  static std::string ScriptPath();

 private:
  TempDir m_dir;
  std::string m_captureDir;
  int m_pid = -1;
  int m_port = 0;
};

}  // namespace testsupport
