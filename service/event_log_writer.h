// Writes the service's events under its event source, and registers and
// removes that source (the EventLog keys of the registry).
#pragma once

#include <string>

#include "platform/sync.h"
#include "platform/types.h"

class CEventLogWriter {
 public:
  CEventLogWriter();
  ~CEventLogWriter();
  CEventLogWriter(const CEventLogWriter&) = delete;
  CEventLogWriter& operator=(const CEventLogWriter&) = delete;

  // Opens the source, writes one event and closes the source again, under
  // m_lock. False when the source cannot be opened or the event is refused.
  bool Report(platform::WORD eventType, platform::DWORD eventId, platform::WORD count, const wchar_t** strings);
  bool Report(platform::WORD eventType, platform::DWORD eventId, const wchar_t* text);

  // Registers source under log: EventMessageFile, TypesSupported and the
  // optional values, then the source in the log's "Sources" list.
  static bool InstallSource(const std::wstring& logName, const std::wstring& sourceName,
                            const std::wstring& eventMessageFile, const std::wstring& categoryMessageFile,
                            const std::wstring& parameterMessageFile, platform::DWORD typesSupported,
                            platform::DWORD categoryCount);

  // Deletes the source's key (false with the registry's code as last error)
  // and takes the source out of "Sources".
  static bool UninstallSource(const std::wstring& logName, const std::wstring& sourceName);

  // The owner initialises and deletes the lock (see CNTService).
  platform::CRITICAL_SECTION& Lock() { return m_lock; }

  platform::HANDLE m_hEventSource = nullptr;
  std::wstring m_uncServerName;
  std::wstring m_sourceName;
  std::wstring m_logName = L"Application";
  platform::CRITICAL_SECTION m_lock;
};
