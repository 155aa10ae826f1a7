// Sending a mail with a 20 MiB attachment to a local aiosmtpd over plain SMTP
// with AUTH: our CSmtp beside curl uploading the very bytes our client
// composed (captured by the server on a first, untimed send). Both pay the
// same server, connection, login and QUIT; the difference is the client.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "smtp/smtp_client.h"
#include "tests/support/smtp_capture.h"
#include "tests/support/test_paths.h"

namespace {

using testsupport::SmtpCaptureServer;

constexpr std::size_t ATTACHMENT_BYTES = 20u << 20;
const char* const SENDER = "watcher@quorvane.test";
const char* const RECIPIENT = "admin@quorvane.test";

std::string RandomBytes(std::size_t count) {
  std::mt19937_64 generator(20240131);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = char(generator() & 0xFF);
  return bytes;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs argv[0] with argv and gives its exit status (-1 when it did not exit).
int RunProgram(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// One server, the attachment and the reference message, shared by both
// benchmarks. The server numbers the mails it keeps; each is read and
// removed as soon as it has arrived so that the capture directory stays small.
class SendEnvironment {
 public:
  SendEnvironment() {
    m_attachment = m_files.WriteFile("random-20MiB.bin", RandomBytes(ATTACHMENT_BYTES));
    m_server = std::make_unique<SmtpCaptureServer>(SmtpCaptureServer::Options{});
    PrepareReference();
  }

  // An empty text when both clients are ready, else why not.
  const std::string& problem() const { return m_problem; }

  // One mail through CSmtp; an error text or empty.
  std::string SendWithOurClient() {
    try {
      CSmtp smtp;
      smtp.SetServerName("127.0.0.1");
      smtp.SetServerPort(std::uint16_t(m_server->port()));
      smtp.SetSecurity(SecurityNone);
      smtp.SetAccount(SmtpCaptureServer::Options{}.user);
      smtp.SetPassword(SmtpCaptureServer::Options{}.password);
      smtp.SetSenderAddress(SENDER);
      smtp.AddRecipient(RECIPIENT);
      smtp.SetSubject("20 MiB attachment");
      smtp.AddBodyLine("The attachment follows.");
      smtp.AddAttachment(m_attachment);
      smtp.Send();
      smtp.Disconnect();
    } catch (const ECSmtp& error) {
      return "CSmtp error " + std::to_string(error.ErrorCode()) + ": " + error.ErrorText();
    }
    return {};
  }

  // One mail of the reference bytes through curl; an error text or empty.
  std::string SendWithCurl() const {
    const SmtpCaptureServer::Options login;
    const int status = RunProgram({"/usr/bin/curl", "--silent", "--show-error", "--url",
                                   "smtp://127.0.0.1:" + std::to_string(m_server->port()), "--mail-from", SENDER,
                                   "--mail-rcpt", RECIPIENT, "--user", login.user + ":" + login.password,
                                   "--upload-file", m_reference});
    return status == 0 ? std::string() : "curl exited with " + std::to_string(status);
  }

  // The DATA bytes of the next captured mail, removed from the directory.
  std::string TakeMail() {
    const std::string base = m_server->captureDir() + "/" + std::to_string(++m_mailsTaken);
    std::string data = ReadWhole(base + ".eml");
    std::filesystem::remove(base + ".eml");
    std::filesystem::remove(base + ".json");
    return data;
  }

 private:
  // Our client composes the message once; curl must deliver the same bytes.
  void PrepareReference() {
    m_problem = SendWithOurClient();
    if (!m_problem.empty()) return;
    m_reference = m_files.WriteFile("reference.eml", TakeMail());
    m_problem = SendWithCurl();
    if (!m_problem.empty()) return;
    if (TakeMail() != ReadWhole(m_reference)) m_problem = "curl delivered other bytes than the reference";
  }

  testsupport::TempDir m_files;
  std::string m_attachment;
  std::string m_reference;
  std::unique_ptr<SmtpCaptureServer> m_server;
  int m_mailsTaken = 0;
  std::string m_problem;
};

SendEnvironment& Environment() {
  static SendEnvironment environment;
  return environment;
}

// User plus system CPU seconds of this process, or of its waited-for children.
double CpuSeconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The server's work is the same for both clients and dominates the real
// time; client_cpu counts only the sending side (this process, which the
// server is not part of, or curl).
template <typename SendOnce>
void RunSends(benchmark::State& state, SendOnce sendOnce) {
  SendEnvironment& environment = Environment();
  if (!environment.problem().empty()) {
    state.SkipWithError(environment.problem().c_str());
    return;
  }
  auto clientCpu = [] { return CpuSeconds(RUSAGE_SELF) + CpuSeconds(RUSAGE_CHILDREN); };
  double cpuSpent = 0;
  for (auto _ : state) {
    const double cpuBefore = clientCpu();
    const std::string problem = sendOnce(environment);
    cpuSpent += clientCpu() - cpuBefore;
    state.PauseTiming();
    environment.TakeMail();
    state.ResumeTiming();
    if (!problem.empty()) {
      state.SkipWithError(problem.c_str());
      return;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ATTACHMENT_BYTES));
  state.counters["client_cpu"] = benchmark::Counter(cpuSpent, benchmark::Counter::kAvgIterations);
}

void OurClientSend20MiB(benchmark::State& state) {
  RunSends(state, [](SendEnvironment& environment) { return environment.SendWithOurClient(); });
}

void CurlSend20MiB(benchmark::State& state) {
  RunSends(state, [](const SendEnvironment& environment) { return environment.SendWithCurl(); });
}

}  // namespace

BENCHMARK(OurClientSend20MiB)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(CurlSend20MiB)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
