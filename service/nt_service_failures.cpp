// CNTService: how an install or control step reports its failure.
#include "platform/eventlog.h"
#include "service/nt_service.h"

using namespace platform;

// The UI text goes through GetMessageResourceId, while the event text gets messageId unchanged,
// since event layouts never use it. The strings array always holds two pointers, but the count
// passed is 1 when secondInsertion is null.
bool CNTService::ReportFailure(UINT messageId, DWORD code, DWORD& errorCode, std::wstring& text, DWORD eventId,
                               const wchar_t* secondInsertion, bool trace) {
  errorCode = code;
  FormatErrorMessage(text, GetMessageResourceId(messageId), code, false);
  if (trace) TraceText(text);
  if (eventId != 0 && m_useEventLog) {
    std::wstring eventText;
    FormatErrorMessage(eventText, messageId, code, true);
    const wchar_t* strings[] = {eventText.c_str(), secondInsertion};
    m_eventLog.Report(EVENTLOG_ERROR_TYPE, GetEventMessageId(eventId), secondInsertion != nullptr ? 2 : 1, strings);
  }
  return false;
}
