/*
 * Writes events through a source that is opened and closed around every report, and creates or
 * deletes the source's registry entries under the EventLog key of HKEY_LOCAL_MACHINE. Installing
 * creates the log key and the source key beneath it and writes the message-file values. Only when
 * every wanted value was written does it add the source to the log's Sources list. Uninstalling
 * deletes the source key first and then removes the name from that list. Both list edits go
 * through ReadMultiString and WriteMultiString, so a list that cannot be read is not rewritten.
 * Report serialises on m_lock, which the owner initialises.
 */
#include "service/event_log_writer.h"

#include <algorithm>
#include <vector>

#include "platform/eventlog.h"
#include "platform/last_error.h"
#include "platform/registry.h"
#include "service/event_ids.h"
#include "service/multi_string.h"
#include "service/owned_key.h"

using namespace platform;

namespace {

constexpr REGSAM kSourceKeyAccess = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;  // 0x2001F
constexpr const wchar_t* kEventLogKeyPrefix = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\";
constexpr const wchar_t* kSourcesValue = L"Sources";

// Creates or opens the key with kSourceKeyAccess; on failure key is left untouched, on success it
// takes ownership of the new handle.
bool CreateKey(HKEY parent, const std::wstring& path, OwnedKey& key) {
  HKEY created = nullptr;
  if (Registry().RegCreateKeyExW(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, kSourceKeyAccess,
                                 nullptr, &created, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  key.reset(created);
  return true;
}

// The byte count includes the terminating NUL: a 5-character value is stored as 12 bytes.
bool WriteString(HKEY key, const wchar_t* name, const std::wstring& value) {
  return Registry().RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                   static_cast<DWORD>((value.size() + 1) * 2)) == ERROR_SUCCESS;
}

bool WriteDword(HKEY key, const wchar_t* name, DWORD value) {
  return Registry().RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                   sizeof value) == ERROR_SUCCESS;
}

// Appends the source to "Sources" unless it is listed (exact comparison);
// a missing or malformed list is left alone.
void AddToSources(HKEY logKey, const std::wstring& sourceName) {
  std::vector<std::wstring> sources;
  if (!ReadMultiString(logKey, kSourcesValue, sources)) return;
  if (std::find(sources.begin(), sources.end(), sourceName) != sources.end()) return;
  sources.push_back(sourceName);
  WriteMultiString(logKey, kSourcesValue, sources);
}

// Removes only the first exact match, and writes nothing when the list cannot be read or does not
// hold the name.
void RemoveFromSources(HKEY logKey, const std::wstring& sourceName) {
  std::vector<std::wstring> sources;
  if (!ReadMultiString(logKey, kSourcesValue, sources)) return;
  const auto found = std::find(sources.begin(), sources.end(), sourceName);
  if (found == sources.end()) return;
  sources.erase(found);
  WriteMultiString(logKey, kSourcesValue, sources);
}

}  // namespace

// The message table is made known before any event can be reported.
CEventLogWriter::CEventLogWriter() { InstallEventMessageTable(); }

CEventLogWriter::~CEventLogWriter() {
  // Closes a source still open here; Report closes its own handle before it returns.
  if (m_hEventSource != nullptr) EventLog().DeregisterEventSource(m_hEventSource);
}

bool CEventLogWriter::Report(WORD eventType, DWORD eventId, WORD count, const wchar_t** strings) {
  // The whole open, report and close sequence runs under m_lock, so two threads never use or close
  // each other's handle.
  Sync().EnterCriticalSection(&m_lock);
  // A handle left open is closed first, so each report registers the source again with the current
  // server and source names.
  if (m_hEventSource != nullptr) {
    EventLog().DeregisterEventSource(m_hEventSource);
    m_hEventSource = nullptr;
  }
  m_hEventSource = EventLog().RegisterEventSourceW(m_uncServerName.c_str(), m_sourceName.c_str());
  if (m_hEventSource == nullptr) {
    Sync().LeaveCriticalSection(&m_lock);
    return false;
  }
  // Category 0, no user SID and no raw data; count must match the number of entries in strings.
  const bool reported =
      EventLog().ReportEventW(m_hEventSource, eventType, 0, eventId, nullptr, count, 0, strings, nullptr) != 0;
  EventLog().DeregisterEventSource(m_hEventSource);
  m_hEventSource = nullptr;
  Sync().LeaveCriticalSection(&m_lock);
  return reported;
}

// The single text becomes the one insertion string, which the message texts take as %1.
bool CEventLogWriter::Report(WORD eventType, DWORD eventId, const wchar_t* text) {
  const wchar_t* strings[] = {text};
  return Report(eventType, eventId, 1, strings);
}

bool CEventLogWriter::InstallSource(const std::wstring& logName, const std::wstring& sourceName,
                                    const std::wstring& eventMessageFile, const std::wstring& categoryMessageFile,
                                    const std::wstring& parameterMessageFile, DWORD typesSupported,
                                    DWORD categoryCount) {
  OwnedKey logKey;
  // The log key is the EventLog prefix plus logName, e.g. ...\EventLog\Application, and the source
  // key is created beneath it.
  if (!CreateKey(HKEY_LOCAL_MACHINE, kEventLogKeyPrefix + logName, logKey)) return false;
  OwnedKey sourceKey;
  if (!CreateKey(logKey.get(), sourceName, sourceKey)) return false;

  // An empty eventMessageFile makes the install fail before any value is written, and each later
  // value is written only while every earlier one succeeded.
  bool written = !eventMessageFile.empty() && WriteString(sourceKey.get(), L"EventMessageFile", eventMessageFile);
  if (written) written = WriteDword(sourceKey.get(), L"TypesSupported", typesSupported);
  // CategoryCount and CategoryMessageFile are skipped when zero or empty.
  if (categoryCount != 0 && written) written = WriteDword(sourceKey.get(), L"CategoryCount", categoryCount);
  if (!categoryMessageFile.empty() && written) {
    written = WriteString(sourceKey.get(), L"CategoryMessageFile", categoryMessageFile);
  }
  // With a parameter file, an earlier failure returns false at once; without one, the result is
  // whatever the earlier writes gave.
  if (!parameterMessageFile.empty()) {
    if (!written) return false;
    written = WriteString(sourceKey.get(), L"ParameterMessageFile", parameterMessageFile);
  }
  // The source joins Sources only after all values were written, and a failed list update does not
  // change the result.
  if (written) AddToSources(logKey.get(), sourceName);
  return written;
}

bool CEventLogWriter::UninstallSource(const std::wstring& logName, const std::wstring& sourceName) {
  const std::wstring sourcePath = kEventLogKeyPrefix + logName + L"\\" + sourceName;
  const LONG result = Registry().RegDeleteKeyW(HKEY_LOCAL_MACHINE, sourcePath.c_str());
  if (result != ERROR_SUCCESS) {
    // The registry returns its code instead of setting the last error, so it is stored for the
    // caller's GetLastError.
    SetLastError(static_cast<DWORD>(result));
    return false;
  }
  HKEY opened = nullptr;
  // The source key is already gone, so a log key that cannot be opened still counts as success;
  // the name then stays in Sources.
  if (Registry().RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kEventLogKeyPrefix + logName).c_str(), 0, kSourceKeyAccess,
                               &opened) != ERROR_SUCCESS) {
    return true;
  }
  const OwnedKey logKey(opened);
  RemoveFromSources(logKey.get(), sourceName);
  return true;
}
