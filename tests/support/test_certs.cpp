/*
 * Builds TLS material by running openssl through the shell inside a temporary directory. The
 * constructor makes two self-signed CAs, ca and rogue-ca, and Issue signs a new server key with
 * one of them. TrustStoreOverride sets SSL_CERT_FILE and puts back its earlier state when
 * destroyed.
 */
#include "tests/support/test_certs.h"

#include <cstdlib>
#include <stdexcept>

namespace testsupport {

namespace {

void Run(const std::string& command) {
  // Output is discarded; any non-zero status from system() throws with the command text.
  const std::string quiet = command + " >/dev/null 2>&1";
  if (std::system(quiet.c_str()) != 0) throw std::runtime_error("certificate step failed: " + command);
}

std::string Join(const std::vector<std::string>& items) {
  std::string joined;
  for (const auto& item : items) joined += (joined.empty() ? "" : ",") + item;
  return joined;
}

}  // namespace

TestCertificates::TestCertificates() {
  MakeCa("ca");
  MakeCa("rogue-ca");
  m_caFile = m_dir.path() + "/ca.pem";
}

void TestCertificates::MakeCa(const std::string& stem) {
  const std::string base = m_dir.path() + "/" + stem;
  // Valid for 2 days, with an unencrypted key (-nodes) and critical CA and certificate-signing
  // extensions.
  Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Quorvane Test " + stem + "'" +
      " -keyout '" + base + ".key' -out '" + base + ".pem'" +
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
}

ServerCertificate TestCertificates::Issue(const std::string& name, const std::vector<std::string>& altNames,
                                          bool trusted) {
  // trusted picks the ca pair, otherwise rogue-ca; the extension file adds the alternative names
  // and serverAuth usage.
  const std::string ca = m_dir.path() + "/" + (trusted ? "ca" : "rogue-ca");
  const std::string base = m_dir.path() + "/" + name;
  const std::string ext = m_dir.WriteFile(name + ".ext", "subjectAltName=" + Join(altNames) +
                                                             "\nextendedKeyUsage=serverAuth\n");
  Run("openssl req -newkey rsa:2048 -nodes -subj '/CN=" + name + "' -keyout '" + base + ".key' -out '" + base +
      ".csr'");
  // -CAcreateserial makes the CA's serial file on its first signing.
  Run("openssl x509 -req -in '" + base + ".csr' -CA '" + ca + ".pem' -CAkey '" + ca + ".key' -CAcreateserial" +
      " -days 2 -extfile '" + ext + "' -out '" + base + ".pem'");
  return {base + ".pem", base + ".key"};
}

TrustStoreOverride::TrustStoreOverride(const std::string& caFile) {
  if (const char* previous = std::getenv("SSL_CERT_FILE")) {
    m_had = true;
    m_previous = previous;
  }
  ::setenv("SSL_CERT_FILE", caFile.c_str(), 1);
}

TrustStoreOverride::~TrustStoreOverride() {
  if (m_had)
    ::setenv("SSL_CERT_FILE", m_previous.c_str(), 1);
  else
    ::unsetenv("SSL_CERT_FILE");
}

}  // namespace testsupport
