// Event reports to syslog and to events.log in the state directory (see
// platform/eventlog.h for the line format).
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/eventlog.h"
#include "platform/last_error.h"
#include "platform/posix/wide_text.h"
#include "platform/state_dir.h"

namespace platform {

namespace {

// A registered source. Its address is the handle given out, and name has to stay where it is,
// because syslog uses it as the ident between openlog and closelog.
struct EventSource {
  std::string name;  // UTF-8, also the syslog ident
};

std::mutex s_tableMutex;
std::vector<EventMessage> s_messages;

// Every type other than the four named here, information and success included, is written as
// "information".
const char* TypeName(WORD type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE: return "error";
    case EVENTLOG_WARNING_TYPE: return "warning";
    case EVENTLOG_AUDIT_SUCCESS: return "audit-success";
    case EVENTLOG_AUDIT_FAILURE: return "audit-failure";
    default: return "information";
  }
}

int SyslogPriority(WORD type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE:
    case EVENTLOG_AUDIT_FAILURE: return LOG_ERR;
    case EVENTLOG_WARNING_TYPE: return LOG_WARNING;
    default: return LOG_INFO;
  }
}

// Keeps each tab-separated field of events.log on one line and in its own column. A tab inside a
// field becomes backslash and t, and a lone backslash is doubled, so the escapes can be read back
// without ambiguity.
std::string Escaped(const std::string& field) {
  std::string out;
  out.reserve(field.size());
  for (char c : field) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

// The message text with %1..%99 replaced by the insertion strings.
std::wstring EventText(DWORD eventId, const std::vector<std::wstring>& strings) {
  std::wstring pattern;
  {
    std::lock_guard<std::mutex> guard(s_tableMutex);
    // When several entries share an id, the last one wins because the loop never stops early.
    // Entries with null text are passed over.
    for (const EventMessage& message : s_messages) {
      if (message.id == eventId && message.text != nullptr) pattern = message.text;
    }
  }
  // With no pattern, a fixed sentence carries the id in hex and then every insertion string, so
  // the report keeps its data.
  if (pattern.empty()) {
    wchar_t head[96];
    std::swprintf(head, sizeof head / sizeof head[0], L"No text is known for event id 0x%08X.", eventId);
    std::wstring text = head;
    for (const std::wstring& s : strings) text += L" " + s;
    return text;
  }
  std::wstring text;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // With pattern "Copied %1 of %2" and strings {"3","9"} the result is "Copied 3 of 9". "%10"
    // means insertion 10, not insertion 1 followed by "0". "%0" and a trailing '%' are copied
    // unchanged.
    if (pattern[i] == L'%' && i + 1 < pattern.size() && pattern[i + 1] >= L'1' && pattern[i + 1] <= L'9') {
      size_t number = static_cast<size_t>(pattern[++i] - L'0');
      if (i + 1 < pattern.size() && pattern[i + 1] >= L'0' && pattern[i + 1] <= L'9') {
        number = number * 10 + static_cast<size_t>(pattern[++i] - L'0');
      }
      // A number past the last supplied string, such as %3 with two strings, expands to nothing.
      // The first digit is at least 1, so number - 1 never wraps.
      if (number <= strings.size()) text += strings[number - 1];
      continue;
    }
    text += pattern[i];
  }
  return text;
}

std::string UtcTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// One write of the whole line to a file opened for appending, so lines of
// concurrent writers never interleave.
bool AppendLine(const std::string& line) {
  const std::string dir = EnsureStateDirectory();
  if (dir.empty()) return false;
  const std::string path = dir + "/" + EVENT_LOG_FILE;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return false;
  }
  ssize_t written = 0;
  do {
    written = ::write(fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  const int writeErrno = errno;
  ::close(fd);
  // A short write sets no errno, so it is reported as ERROR_REGISTRY_IO_FAILED.
  if (written != static_cast<ssize_t>(line.size())) {
    SetLastError(written < 0 ? Win32ErrorFromErrno(writeErrno) : ERROR_REGISTRY_IO_FAILED);
    return false;
  }
  return true;
}

class PosixEventLog final : public IEventLog {
 public:
  HANDLE RegisterEventSourceW(LPCWSTR server, LPCWSTR source) override {
    if (server != nullptr && server[0] != L'\0') {
      SetLastError(ERROR_NOT_SUPPORTED);
      return nullptr;
    }
    if (source == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // Each call makes a new handle, even for a name that is already registered. The set lets the
    // other calls tell a live handle from an unknown or freed one.
    auto* handle = new EventSource{ToUtf8(source)};
    std::lock_guard<std::mutex> guard(m_mutex);
    m_sources.insert(handle);
    return handle;
  }

  BOOL ReportEventW(HANDLE source, WORD type, WORD, DWORD eventId, const void*, WORD numStrings, DWORD,
                    LPCWSTR* strings, const void*) override {
    if (numStrings > 0 && strings == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    // Null entries count as empty strings. The text is expanded before m_mutex is taken. The
    // category, security id and raw data are ignored.
    std::vector<std::wstring> insertions;
    for (WORD i = 0; i < numStrings; ++i) insertions.emplace_back(strings[i] != nullptr ? strings[i] : L"");
    const std::string text = ToUtf8(EventText(eventId, insertions));

    std::lock_guard<std::mutex> guard(m_mutex);
    auto* handle = static_cast<EventSource*>(source);
    // The lookup runs under the lock, so a concurrent DeregisterEventSource cannot free handle
    // while this call uses it.
    if (m_sources.count(handle) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    char id[16];
    std::snprintf(id, sizeof id, "0x%08X", eventId);
    // The columns are UTC time, source, type, id, each insertion string, and then the expanded
    // text; every column but the last ends in a tab.
    std::string line = UtcTimestamp() + "\t" + Escaped(handle->name) + "\t" + TypeName(type) + "\t" + id + "\t";
    for (const std::wstring& insertion : insertions) line += Escaped(ToUtf8(insertion)) + "\t";
    line += Escaped(text) + "\n";

    // syslog keeps the ident pointer until closelog; the lock covers both.
    ::openlog(handle->name.c_str(), LOG_PID | LOG_NDELAY, LOG_DAEMON);
    ::syslog(SyslogPriority(type), "%s", text.c_str());
    ::closelog();
    // The result reflects only the file append; the outcome of syslog is not checked.
    return AppendLine(line) ? 1 : 0;
  }

  BOOL DeregisterEventSource(HANDLE source) override {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto* handle = static_cast<EventSource*>(source);
    // Erasing before deleting means that a second deregister of the same handle fails with
    // ERROR_INVALID_HANDLE.
    if (m_sources.erase(handle) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    delete handle;
    return 1;
  }

 private:
  std::mutex m_mutex;
  std::set<EventSource*> m_sources;
};

}  // namespace

IEventLog& DefaultEventLog() {
  static PosixEventLog eventLog;
  return eventLog;
}

void SetEventMessageTable(const EventMessage* messages, std::size_t count) {
  std::lock_guard<std::mutex> guard(s_tableMutex);
  // Replaces the whole table, and a count of 0 empties it. The entries are copied, but not the
  // texts they point to, which must stay valid for as long as events are reported.
  s_messages.assign(messages, messages + count);
}

}  // namespace platform
