// A scripted SMTP peer speaking TLS from the first byte, for the transport's
// TLS forms. It runs the server side of OpenSSL over memory BIOs and moves
// the bytes to and from the socket itself, so a script can split one TLS
// record over several TCP writes or stop reading for a while.
//
//   ScriptedTlsPeer peer(certificate);
//   peer.Start([](ScriptedTlsPeer::Session& s) {
//     s.SendPlain("250-one\r\n250 two\r\n", /*pieces=*/2);
//     EXPECT_EQ(s.ReadPlainLine(), "QUIT\r\n");
//   });
//   ConnectTlsClient(...) gives the client end, handshake done.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <openssl/ssl.h>

#include "tests/support/test_certs.h"

class ScriptedTlsPeer {
 public:
  class Session {
   public:
    Session(SSL* ssl, int socket) : m_ssl(ssl), m_socket(socket) {}
    // The server side of the handshake (run by the peer before the script).
    bool Handshake();
    // Encrypts text as one record and writes its bytes in `pieces` TCP
    // writes with a pause between them.
    void SendPlain(const std::string& text, int pieces = 1,
                   std::chrono::milliseconds pause = std::chrono::milliseconds(150));
    // Decrypts until count plaintext bytes have arrived (fewer if the client
    // went away).
    std::string ReadPlain(std::size_t count);
    // Sends close_notify.
    void CloseNotify();
    // Writes raw bytes that are not TLS at all.
    void SendRaw(const std::string& bytes);
    // Makes the close at the end of the script a reset.
    void ResetOnClose();

   private:
    bool Feed();   // socket -> read BIO; false when the client closed
    void Flush();  // write BIO -> socket
    SSL* m_ssl;
    int m_socket;
  };

  explicit ScriptedTlsPeer(const testsupport::ServerCertificate& certificate);
  ~ScriptedTlsPeer();
  ScriptedTlsPeer(const ScriptedTlsPeer&) = delete;
  ScriptedTlsPeer& operator=(const ScriptedTlsPeer&) = delete;

  int port() const { return m_port; }
  // Makes the connection's receive buffer small (before Start), so a client
  // writing a lot meets a full socket.
  void ShrinkReceiveBuffer(int bytes);
  // Accepts one connection, completes the handshake and runs script on the
  // peer's thread.
  void Start(std::function<void(Session&)> script);
  // Waits for the script to end.
  void Join();

 private:
  SSL_CTX* m_context = nullptr;
  int m_listenSocket = -1;
  int m_port = 0;
  std::thread m_thread;
};

// The client end: a non-blocking loopback socket bound to the session the
// way the product binds it, with a completed handshake that verified the
// peer against caFile. Returns false on any failure.
bool ConnectTlsClient(int port, const std::string& caFile, int& socket, SSL_CTX*& context, SSL*& session);
