// Event log family with the contracts of the Win32 event source calls.
// Product code calls them through EventLog(); a test may install its own
// backend with SetEventLog.
//
// On POSIX every report goes to syslog (daemon facility) and is appended as
// one line to events.log in the state directory:
//   <UTC time ISO 8601> TAB <source> TAB <type> TAB <id 0x%08X> TAB
//   <insertion strings, each followed by TAB> <event text> LF
// where type is error, warning, information, audit-success or
// audit-failure, and a backslash, TAB, CR or LF inside a field is written as
// \\, \t, \r or \n so that one event is always one line.
#pragma once

#include <cstddef>

#include "platform/types.h"

namespace platform {

constexpr WORD EVENTLOG_SUCCESS = 0x0000;
constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;
constexpr WORD EVENTLOG_AUDIT_SUCCESS = 0x0008;
constexpr WORD EVENTLOG_AUDIT_FAILURE = 0x0010;

constexpr const char* EVENT_LOG_FILE = "events.log";

// The text of an event id in the message table: %1, %2, ... stand for the
// insertion strings.
struct EventMessage {
  DWORD id;
  LPCWSTR text;
};

class IEventLog {
 public:
  virtual ~IEventLog() = default;

  // A handle for reports under source. server null or empty is this
  // machine; any other is refused with 50. Null source: 87.
  virtual HANDLE RegisterEventSourceW(LPCWSTR server, LPCWSTR source) = 0;

  // Writes one event; FALSE with the last error when it cannot be written
  // (6 bad handle, 87 strings missing, or the error of the file write).
  // Category, user SID and raw data are accepted and not recorded.
  virtual BOOL ReportEventW(HANDLE source, WORD type, WORD category, DWORD eventId, const void* userSid,
                            WORD numStrings, DWORD dataSize, LPCWSTR* strings, const void* rawData) = 0;

  // FALSE with 6 for an unknown handle.
  virtual BOOL DeregisterEventSource(HANDLE source) = 0;
};

IEventLog& EventLog();
void SetEventLog(IEventLog* backend);

// Declares the compiled-in message table the event texts come from; texts
// are referenced, not copied. An id without a text is written with a
// sentence saying so, followed by its insertion strings.
void SetEventMessageTable(const EventMessage* messages, std::size_t count);

}  // namespace platform
