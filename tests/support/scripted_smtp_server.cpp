/*
 * Plays a fixed script against one loopback client: the builder methods append steps, and Start
 * runs them on a thread that accepts a single connection, then sends, pauses, reads and compares
 * in order. Received bytes go both to a transcript and to an unconsumed buffer that Expect and
 * ExpectBytes take from, all under m_lock, so the test thread can read Transcript and Mismatches
 * meanwhile. Run walks m_script without the lock, so steps must be added before Start. After the
 * last step the server signals done and keeps reading until the client closes or the destructor
 * stops it.
 */
#include "tests/support/scripted_smtp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {

namespace {

constexpr int POLL_SLICE_MS = 20;

// Waits for fd to become readable in short slices so a stopping server is
// noticed; false when stopping.
bool WaitReadable(int fd, const std::atomic<bool>& stopping) {
  // A poll error other than EINTR ends the wait as if stopping; EINTR and timeouts simply poll
  // again.
  while (!stopping) {
    pollfd entry{fd, POLLIN, 0};
    int ready = ::poll(&entry, 1, POLL_SLICE_MS);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
  return false;
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    ssize_t written = ::send(fd, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
    // A zero or failed send, including to a peer that has closed, ends the write with false;
    // MSG_NOSIGNAL avoids SIGPIPE.
    if (written <= 0) return false;
    offset += std::size_t(written);
  }
  return true;
}

}  // namespace

ScriptedSmtpServer::ScriptedSmtpServer() {
  m_listenSocket = ::socket(AF_INET, SOCK_STREAM, 0);
  if (m_listenSocket < 0) throw std::runtime_error("scripted server: socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, read back by getsockname below.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(m_listenSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(m_listenSocket, 1) != 0 ||
      ::getsockname(m_listenSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(m_listenSocket);
    throw std::runtime_error("scripted server: cannot listen on loopback");
  }
  m_port = ntohs(address.sin_port);
}

ScriptedSmtpServer::~ScriptedSmtpServer() {
  m_stopping = true;
  // Joinable only if Start was called; m_stopping ends any wait inside Run within one 20 ms slice,
  // but a Pause step in progress sleeps its full length first.
  if (m_thread.joinable()) m_thread.join();
  if (m_connection >= 0) ::close(m_connection);
  ::close(m_listenSocket);
}

ScriptedSmtpServer& ScriptedSmtpServer::Send(const std::string& bytes) {
  m_script.push_back(Step{Step::Kind::Send, bytes});
  return *this;
}

ScriptedSmtpServer& ScriptedSmtpServer::SendPieces(const std::vector<std::string>& pieces,
                                                   std::chrono::milliseconds pause) {
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // Three pieces with 50 ms give Send, Pause, Send, Pause, Send, with no pause before the first
    // piece or after the last.
    if (i > 0) Pause(pause);
    Send(pieces[i]);
  }
  return *this;
}

ScriptedSmtpServer& ScriptedSmtpServer::Expect(const std::string& line) {
  m_script.push_back(Step{Step::Kind::Expect, line});
  return *this;
}

ScriptedSmtpServer& ScriptedSmtpServer::ExpectBytes(std::size_t count) {
  Step step{Step::Kind::ExpectBytes, {}};
  step.count = count;
  m_script.push_back(step);
  return *this;
}

ScriptedSmtpServer& ScriptedSmtpServer::Pause(std::chrono::milliseconds pause) {
  Step step{Step::Kind::Pause, {}};
  step.pause = pause;
  m_script.push_back(step);
  return *this;
}

ScriptedSmtpServer& ScriptedSmtpServer::ShrinkReceiveBuffer(int bytes) {
  Step step{Step::Kind::ShrinkReceiveBuffer, {}};
  step.count = std::size_t(bytes);
  m_script.push_back(step);
  return *this;
}

ScriptedSmtpServer& ScriptedSmtpServer::Close() {
  m_script.push_back(Step{Step::Kind::Close, {}});
  return *this;
}

void ScriptedSmtpServer::Start() { m_thread = std::thread([this] { Run(); }); }

bool ScriptedSmtpServer::WaitUntilDone(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> hold(m_lock);
  return m_doneSignal.wait_for(hold, wait, [this] { return m_done; });
}

std::string ScriptedSmtpServer::Transcript() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_transcript;
}

std::vector<std::string> ScriptedSmtpServer::Mismatches() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_mismatches;
}

void ScriptedSmtpServer::Run() {
  // Returns without accepting when stopped before any client connects, and records no mismatch
  // then.
  if (!WaitReadable(m_listenSocket, m_stopping)) return MarkDone();
  m_connection = ::accept(m_listenSocket, nullptr, nullptr);
  if (m_connection < 0) {
    NoteMismatch("accept failed");
    return MarkDone();
  }
  for (const Step& step : m_script) {
    if (!RunStep(step)) return MarkDone();
  }
  // Done is signalled before draining, so WaitUntilDone can return while later client bytes are
  // still reaching the transcript.
  MarkDone();
  Drain();
}

bool ScriptedSmtpServer::RunStep(const Step& step) {
  switch (step.kind) {
    case Step::Kind::Send:
      if (WriteAll(m_connection, step.bytes)) return true;
      NoteMismatch("could not send: " + step.bytes);
      return false;
    case Step::Kind::Pause:
      std::this_thread::sleep_for(step.pause);
      return true;
    case Step::Kind::ShrinkReceiveBuffer: {
      int bytes = int(step.count);
      ::setsockopt(m_connection, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
      return true;
    }
    // Returning false skips the remaining steps, so Run marks done without draining.
    case Step::Kind::Close:
      ::close(m_connection);
      m_connection = -1;
      return false;
    // Removes exactly count bytes from the front of the buffer without comparing them; any excess
    // stays for the next step.
    case Step::Kind::ExpectBytes: {
      if (!ReadUntil(step.count)) return false;
      std::lock_guard<std::mutex> hold(m_lock);
      m_unconsumed.erase(0, step.count);
      return true;
    }
    case Step::Kind::Expect:
      break;
  }
  std::size_t lineEnd;
  // Reads until the buffer holds a CRLF; the line taken keeps its CRLF, so Expect text must end
  // with \r\n to match.
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      lineEnd = m_unconsumed.find("\r\n");
    }
    if (lineEnd != std::string::npos) break;
    if (!ReadMore()) {
      NoteMismatch("connection ended while expecting: " + step.bytes);
      return false;
    }
  }
  std::lock_guard<std::mutex> hold(m_lock);
  std::string line = m_unconsumed.substr(0, lineEnd + 2);
  m_unconsumed.erase(0, lineEnd + 2);
  // A differing line is only recorded, and the script goes on.
  if (line != step.bytes) m_mismatches.push_back("expected " + step.bytes + " got " + line);
  return true;
}

bool ScriptedSmtpServer::ReadUntil(std::size_t pendingBytes) {
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      if (m_unconsumed.size() >= pendingBytes) return true;
    }
    if (!ReadMore()) {
      NoteMismatch("connection ended before " + std::to_string(pendingBytes) + " bytes arrived");
      return false;
    }
  }
}

bool ScriptedSmtpServer::ReadMore() {
  if (!WaitReadable(m_connection, m_stopping)) return false;
  char chunk[4096];
  ssize_t received = ::recv(m_connection, chunk, sizeof chunk, 0);
  // Zero means the client closed; either that or a negative result ends reading.
  if (received <= 0) return false;
  std::lock_guard<std::mutex> hold(m_lock);
  m_transcript.append(chunk, std::size_t(received));
  m_unconsumed.append(chunk, std::size_t(received));
  return true;
}

void ScriptedSmtpServer::Drain() {
  while (ReadMore()) {
  }
}

void ScriptedSmtpServer::NoteMismatch(const std::string& text) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_mismatches.push_back(text);
}

void ScriptedSmtpServer::MarkDone() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_done = true;
  m_doneSignal.notify_all();
}

}  // namespace testsupport
