// Helpers shared by the notification and worker loop tests: settings made in
// code, address lists filled from strings, and the GB2312 form of a text
// converted by glibc's iconv (independent of the bytes kept in the source).
#pragma once

#include <iconv.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "monitor/monitor_settings.h"
#include "platform/kernel.h"

namespace monitortest {

inline void CopyText(char* field, std::size_t capacity, const std::string& text) {
  if (text.size() >= capacity) throw std::length_error("test text longer than its field: " + text);
  std::snprintf(field, capacity, "%s", text.c_str());
}

template <std::size_t N>
void CopyText(char (&field)[N], const std::string& text) {
  CopyText(field, N, text);
}

// Usable settings for a plain SMTP server on loopback at port.
inline monitor::MonitorSettings TestSettings(int port = 25) {
  monitor::MonitorSettings settings{};
  CopyText(settings.smtpservername, "127.0.0.1");
  settings.smtpserverport = port;
  settings.sleeptime = 30;
  CopyText(settings.securitytype, "None");
  CopyText(settings.account, "watcher");
  CopyText(settings.password, "correct horse");
  CopyText(settings.sendermail, "watcher@quorvane.test");
  CopyText(settings.recipient, "owner@quorvane.test");
  CopyText(settings.mailtitle, "Address change");
  CopyText(settings.ipify4host, monitor::DEFAULT_IPIFY4_HOST);
  CopyText(settings.ipify6host, monitor::DEFAULT_IPIFY6_HOST);
  settings.cycleTime = 30000;
  settings.securityValue = monitor::SECURITY_VALUE_NONE;
  return settings;
}

inline void FillList(monitor::AddressList& list, int& count, const std::vector<std::string>& addresses) {
  count = static_cast<int>(addresses.size());
  for (std::size_t i = 0; i < addresses.size(); ++i) CopyText(list[i].data(), monitor::ADDRESS_TEXT_BYTES, addresses[i]);
}

// text converted between character sets by glibc's iconv; throws when it cannot.
inline std::string Convert(const char* from, const char* to, const std::string& text) {
  iconv_t converter = ::iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(std::string("iconv cannot convert to ") + to);
  std::string input = text;
  std::string output(text.size() * 2 + 8, '\0');
  char* in = input.data();
  char* out = output.data();
  std::size_t inLeft = input.size();
  std::size_t outLeft = output.size();
  const std::size_t rc = ::iconv(converter, &in, &inLeft, &out, &outLeft);
  ::iconv_close(converter);
  if (rc == static_cast<std::size_t>(-1)) throw std::runtime_error(std::string("not convertible to ") + to);
  output.resize(output.size() - outLeft);
  return output;
}

// text (UTF-8) in GB2312, and back.
inline std::string Gb2312(const std::string& text) { return Convert("UTF-8", "GB2312", text); }
inline std::string FromGb2312(const std::string& bytes) { return Convert("GB2312", "UTF-8", bytes); }

// Thrown by ManualClock::Sleep to end a loop that never ends by itself.
struct StopLoop {};

// A clock that moves only when told or when the caller sleeps; it can end
// the loop after a number of pauses and name the executable's path.
class ManualClock final : public platform::IKernel {
 public:
  platform::DWORD GetModuleFileNameA(char* buffer, platform::DWORD size) override {
    if (modulePath.empty()) return m_real.GetModuleFileNameA(buffer, size);
    CopyText(buffer, size, modulePath);
    return static_cast<platform::DWORD>(modulePath.size());
  }
  platform::DWORD GetTickCount() override { return now; }
  void Sleep(platform::DWORD milliseconds) override {
    pauses.push_back(milliseconds);
    now += milliseconds;
    if (stopAfterPauses != 0 && pauses.size() >= stopAfterPauses) throw StopLoop{};
  }

  platform::DWORD now = 0;
  std::vector<platform::DWORD> pauses;
  std::size_t stopAfterPauses = 0;  // 0: never
  std::string modulePath;           // empty: the real one

 private:
  platform::IKernel& m_real = platform::Kernel();
};

// The body lines of a captured mail: what follows the header's empty line,
// split at CR LF, without the empty line that the end-of-data form
// ("\r\n.\r\n" after the last line's own CR LF) leaves behind.
inline std::vector<std::string> BodyLines(const std::string& data) {
  std::vector<std::string> lines;
  std::size_t at = data.find("\r\n\r\n");
  if (at == std::string::npos) return lines;
  at += 4;
  for (std::size_t end; (end = data.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(data.substr(at, end - at));
  }
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace monitortest
