// Certificates for TLS tests, made with the openssl command in a temporary
// directory: a test CA that the test trusts (through SSL_CERT_FILE), server
// certificates it signs, and a second CA nobody trusts.
#pragma once

#include <string>
#include <vector>

#include "tests/support/test_paths.h"

namespace testsupport {

struct ServerCertificate {
  std::string certFile;  // PEM, the server certificate
  std::string keyFile;   // PEM, its private key
};

class TestCertificates {
 public:
  TestCertificates();

  // The trusted CA's certificate, to be named in SSL_CERT_FILE.
  const std::string& caFile() const { return m_caFile; }

  // A server certificate for the given subject alternative names
  // ("DNS:localhost", "IP:127.0.0.1"), signed by the trusted CA, or by a CA
  // the test does not trust.
  ServerCertificate Issue(const std::string& name, const std::vector<std::string>& altNames, bool trusted = true);

 private:
  void MakeCa(const std::string& stem);

  TempDir m_dir;
  std::string m_caFile;
};

// Sets SSL_CERT_FILE for the lifetime of the object (and restores it after).
class TrustStoreOverride {
 public:
  explicit TrustStoreOverride(const std::string& caFile);
  ~TrustStoreOverride();
  TrustStoreOverride(const TrustStoreOverride&) = delete;
  TrustStoreOverride& operator=(const TrustStoreOverride&) = delete;

 private:
  bool m_had = false;
  std::string m_previous;
};

}  // namespace testsupport
