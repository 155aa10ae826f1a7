// A scripted SMTP peer for the cases a real server can't be made to show: a
// reply split over several reads, a final line whose CR LF comes late, a
// server that goes silent or hangs up mid-reply.
//
// Listens on 127.0.0.1 at an ephemeral port and serves one connection on a
// thread of its own, running the script step by step. It records every byte
// the client sent, so a test compares the exact transcript:
//
//   ScriptedSmtpServer server;
//   server.Send("220 ready\r\n")
//         .Expect("EHLO host\r\n")
//         .SendPieces({"250-one\r\n", "250-two\r\n", "250 three\r\n"})
//         .Close();
//   server.Start();
//   ... connect to server.port(), talk ...
//   server.WaitUntilDone();
//   EXPECT_EQ(server.Transcript(), "EHLO host\r\n");
//   EXPECT_TRUE(server.Mismatches().empty());
//
// Steps are added before Start() and not after. Once the script has run out
// (without Close) the server keeps reading and recording until the client
// closes or the server is destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class ScriptedSmtpServer {
 public:
  ScriptedSmtpServer();  // binds and listens at once, so port() is known
  ~ScriptedSmtpServer();
  ScriptedSmtpServer(const ScriptedSmtpServer&) = delete;
  ScriptedSmtpServer& operator=(const ScriptedSmtpServer&) = delete;

  int port() const { return m_port; }

  // Writes bytes in one write.
  ScriptedSmtpServer& Send(const std::string& bytes);
  // Writes each piece in a write of its own, pausing between them so the
  // client sees them in separate reads.
  ScriptedSmtpServer& SendPieces(const std::vector<std::string>& pieces,
                                 std::chrono::milliseconds pause = std::chrono::milliseconds(60));
  // Reads up to and including the next CR LF (recorded like everything else);
  // a different line is noted in Mismatches().
  ScriptedSmtpServer& Expect(const std::string& line);
  // Reads exactly count bytes before going on.
  ScriptedSmtpServer& ExpectBytes(std::size_t count);
  // Does nothing for the given time (neither reading nor writing).
  ScriptedSmtpServer& Pause(std::chrono::milliseconds pause);
  // Sets the connection's receive buffer small before anything is read, so a
  // large client send is taken in many pieces.
  ScriptedSmtpServer& ShrinkReceiveBuffer(int bytes);
  // Closes the connection and ends the script.
  ScriptedSmtpServer& Close();

  // Accepts the connection and runs the script on the server thread.
  void Start();
  // Waits until the script has run out (or the connection is gone); false
  // when the wait ran out first.
  bool WaitUntilDone(std::chrono::milliseconds wait = std::chrono::seconds(10));

  // Every byte the client sent so far.
  std::string Transcript() const;
  // One text per Expect step that read something else, or what went wrong.
  std::vector<std::string> Mismatches() const;

 private:
  struct Step {
    enum class Kind { Send, Expect, ExpectBytes, Pause, ShrinkReceiveBuffer, Close } kind;
    std::string bytes;
    std::size_t count = 0;
    std::chrono::milliseconds pause{0};
  };

  void Run();
  bool RunStep(const Step& step);
  bool ReadMore();  // false when the client closed or the server stops
  bool ReadUntil(std::size_t pendingBytes);
  void Drain();
  void NoteMismatch(const std::string& text);
  void MarkDone();

  std::vector<Step> m_script;
  int m_listenSocket = -1;
  int m_connection = -1;
  int m_port = 0;
  std::thread m_thread;
  std::atomic<bool> m_stopping{false};

  mutable std::mutex m_lock;
  std::condition_variable m_doneSignal;
  bool m_done = false;
  std::string m_transcript;
  std::string m_unconsumed;  // received but not yet taken by an Expect step
  std::vector<std::string> m_mismatches;
};

}  // namespace testsupport
