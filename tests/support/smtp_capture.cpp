/*
 * Runs the Python capture server as a child process and reads back what it stored. The constructor
 * forks, execs python3 with the options as flags and the child's stdout sent to a port file, then
 * polls that file until a "PORT n" line appears. The destructor stops and reaps the child. Each
 * accepted mail is a numbered pair in the capture directory, n.json with the envelope and n.eml
 * with the data, which Mails() reads from 1 upward and WaitForMails() polls.
 */
#include "tests/support/smtp_capture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

// Any mode other than the two TLS ones maps to "plain", the same as the default Options mode.
const char* ModeName(SmtpCaptureServer::Mode mode) {
  switch (mode) {
    case SmtpCaptureServer::Mode::StartTls: return "starttls";
    case SmtpCaptureServer::Mode::ImplicitTls: return "tls";
    default: return "plain";
  }
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The JSON written by the server is flat and simple; pull fields out by name.
std::string JsonString(const std::string& json, const std::string& name) {
  // Matches only the key spelled with one space after the colon. A backslash makes the next
  // character literal and no escape is decoded, so "login": "a\"b" gives a"b; the value ends at
  // the first unescaped quote.
  const std::string key = "\"" + name + "\": \"";
  size_t at = json.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  std::string value;
  for (; at < json.size() && json[at] != '"'; ++at) {
    if (json[at] == '\\' && at + 1 < json.size()) ++at;
    value += json[at];
  }
  return value;
}

std::vector<std::string> JsonStringList(const std::string& json, const std::string& name) {
  std::vector<std::string> items;
  const std::string key = "\"" + name + "\": [";
  size_t at = json.find(key);
  if (at == std::string::npos) return items;
  // The list ends at the first ']' after the key, and each quoted string before it is one item,
  // taken without unescaping.
  const size_t end = json.find(']', at);
  at += key.size();
  while (true) {
    const size_t open = json.find('"', at);
    if (open == std::string::npos || open > end) break;
    const size_t close = json.find('"', open + 1);
    items.push_back(json.substr(open + 1, close - open - 1));
    at = close + 1;
  }
  return items;
}

}  // namespace

std::string SmtpCaptureServer::ScriptPath() { return SourcePath("tests/support/smtp_capture_server.py"); }

SmtpCaptureServer::SmtpCaptureServer(const Options& options) {
  // The capture directory and the port file lie inside m_dir, so they are removed along with it.
  m_captureDir = m_dir.path() + "/mail";
  // The password reaches the child through a file, not on its command line.
  const std::string passwordFile = m_dir.WriteFile("password", options.password);
  const std::string portFile = m_dir.path() + "/port";

  std::vector<std::string> args = {"/usr/bin/python3", ScriptPath(),       "--mode",       ModeName(options.mode),
                                   "--capture",        m_captureDir,       "--user",       options.user,
                                   "--password-file",  passwordFile,       "--mechanisms", options.mechanisms,
                                   "--realm",          options.realm};
  // Certificate and key are passed only in the two TLS modes.
  if (options.mode != Mode::Plain) {
    args.insert(args.end(), {"--cert", options.certFile, "--key", options.keyFile});
  }

  m_pid = ::fork();
  if (m_pid < 0) throw std::runtime_error("fork failed");
  if (m_pid == 0) {
    // In the child, stdout becomes the port file; that file is how the parent learns the listening
    // port.
    FILE* out = std::freopen(portFile.c_str(), "w", stdout);
    (void)out;
    std::vector<char*> argv;
    // data() gives the non-const char* that execv needs, pointing into the strings in args.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }

  // Up to 200 polls 50 ms apart, about 10 seconds; a child that has already exited is reaped here
  // and m_pid reset before throwing.
  for (int attempt = 0; attempt < 200; ++attempt) {
    const std::string text = ReadWhole(portFile);
    if (std::sscanf(text.c_str(), "PORT %d", &m_port) == 1) return;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;
      throw std::runtime_error("the SMTP capture server exited at start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("the SMTP capture server did not start listening");
}

SmtpCaptureServer::~SmtpCaptureServer() {
  // SIGTERM first, then up to 100 checks 20 ms apart (about 2 s); only then SIGKILL and a blocking
  // wait, so the child is reaped whenever m_pid is positive.
  if (m_pid > 0) {
    ::kill(m_pid, SIGTERM);
    int status = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, &status, 0);
  }
}

std::vector<CapturedMail> SmtpCaptureServer::Mails() const {
  std::vector<CapturedMail> mails;
  // Stops at the first missing n.json, so numbering must run contiguously from 1; a gap hides
  // every later mail.
  for (int n = 1;; ++n) {
    const std::string base = m_captureDir + "/" + std::to_string(n);
    if (!std::filesystem::exists(base + ".json")) break;
    const std::string json = ReadWhole(base + ".json");
    CapturedMail mail;
    mail.data = ReadWhole(base + ".eml");
    mail.mailFrom = JsonString(json, "mail_from");
    mail.recipients = JsonStringList(json, "rcpt_tos");
    mail.login = JsonString(json, "login");
    // True only when the exact text "tls": true appears in the JSON.
    mail.tls = json.find("\"tls\": true") != std::string::npos;
    mails.push_back(std::move(mail));
  }
  return mails;
}

std::vector<CapturedMail> SmtpCaptureServer::WaitForMails(size_t count, std::chrono::milliseconds wait) const {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto mails = Mails();
  // Re-reads the whole directory every 50 ms and returns whatever is there at the deadline,
  // possibly fewer than count.
  while (mails.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    mails = Mails();
  }
  return mails;
}

}  // namespace testsupport
