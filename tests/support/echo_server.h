// A tiny HTTP echo server on loopback for the public address lookup: each
// connection reads the request, records it and plays the current script
// (answer in pieces, close at once, or stay silent).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class EchoServer {
 public:
  struct Script {
    std::vector<std::string> pieces;  // sent one after another, then the connection closes
    int pauseMs = 0;                  // between pieces
    bool silent = false;              // accept, read, never answer, keep the connection open
  };

  // Listens on port (0: an ephemeral one) of address ("127.0.0.1", "::1", ...).
  explicit EchoServer(const std::string& address = "127.0.0.1", int port = 0);
  ~EchoServer();
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;

  void SetScript(const Script& script);
  // Convenience: one piece, "HTTP/1.0 200 OK" with headers and body.
  static Script Answer(const std::string& body, const std::string& status = "HTTP/1.0 200 OK");

  std::string Port() const { return std::to_string(m_port); }
  int PortNumber() const { return m_port; }
  std::vector<std::string> Requests() const;

 private:
  void Serve();
  void Handle(int connection);
  std::string ReadRequest(int connection);
  bool WaitOrStop(int fd, int timeoutMs);

  int m_listener = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_mutex;
  Script m_script;
  std::vector<std::string> m_requests;
  std::thread m_thread;
};

}  // namespace testsupport
