// CNTService: error texts from the string table and the system's
// descriptions, and where they are shown.
#include <cstdio>

#include "platform/console.h"
#include "platform/resources.h"
#include "service/nt_service.h"

using namespace platform;

namespace {

// String tables keep their entries in blocks of 16, so entry id sits in block id / 16 + 1 at
// position id % 16; for example, id 35 is position 3 of block 3.
constexpr UINT kStringsPerBlock = 16;

// The string-table entry id, or false when there is none (no table, no
// block, a position beyond the block's data, or an entry of length 0).
bool LoadTableString(UINT id, std::wstring& out) {
  const HMODULE module = Resources().GetModuleHandleW(nullptr);
  const HRSRC block = Resources().FindResourceW(module, MAKEINTRESOURCEW(static_cast<WORD>(id / kStringsPerBlock + 1)),
                                                RT_STRING);
  if (block == nullptr) return false;
  const HGLOBAL loaded = Resources().LoadResource(module, block);
  const auto* units = static_cast<const WORD*>(Resources().LockResource(loaded));
  const size_t count = Resources().SizeofResource(module, block) / sizeof(WORD);
  if (units == nullptr) return false;
  size_t at = 0;
  // Each entry is a length unit followed by that many UTF-16 units, so skipping one entry moves
  // forward by 1 + its length. The bound check stops a short or malformed block from being read
  // past its end.
  for (UINT skip = id % kStringsPerBlock; skip > 0; --skip) {
    if (at >= count) return false;
    at += 1 + units[at];
  }
  // A zero length marks an entry the block does not hold. The last check refuses a length that
  // would run past the block's data.
  if (at >= count || units[at] == 0 || at + 1 + units[at] > count) return false;
  out.assign(units + at + 1, units + at + 1 + units[at]);
  return true;
}

// Only the first occurrence is replaced, two characters wide to match %1 and %2. A text without
// the marker is left as it is, so the insertion is dropped.
void ReplaceFirst(std::wstring& text, const wchar_t* marker, const std::wstring& insertion) {
  const size_t at = text.find(marker);
  if (at != std::wstring::npos) text.replace(at, 2, insertion);
}

}  // namespace

void CNTService::FormatResourceString(std::wstring& out, UINT stringId, const std::wstring& insertion) {
  std::wstring text;
  // When the entry is missing, out keeps whatever it held before instead of being cleared.
  if (!LoadTableString(stringId, text)) return;
  ReplaceFirst(text, L"%1", insertion);
  out = text;
}

void CNTService::FormatResourceString2(std::wstring& out, UINT stringId, const std::wstring& insertion1,
                                       const std::wstring& insertion2) {
  std::wstring text;
  if (!LoadTableString(stringId, text)) return;
  ReplaceFirst(text, L"%1", insertion1);
  // %1 is filled before %2, so a %2 inside insertion1 that comes before the original %2 would be
  // the one replaced.
  ReplaceFirst(text, L"%2", insertion2);
  out = text;
}

void CNTService::GetErrorDescription(std::wstring& out, DWORD errorCode) {
  out.clear();
  LPWSTR buffer = nullptr;
  const DWORD length = Resources().FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, errorCode,
      LANG_SYSTEM_DEFAULT, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  // When the system has no text for the code, out stays empty. The buffer allocated by
  // FormatMessageW is copied as returned, without trimming, and then released with LocalFree.
  if (length == 0 || buffer == nullptr) return;
  out.assign(buffer, length);
  Resources().LocalFree(buffer);
}

void CNTService::FormatErrorMessage(std::wstring& out, UINT messageId, DWORD errorCode, bool forEventLog) {
  out.clear();
  const std::wstring number = std::to_wstring(errorCode);
  const auto numberAndText = [&](std::wstring& target) {
    std::wstring description;
    GetErrorDescription(description, errorCode);
    FormatResourceString2(target, GetMessageResourceId(IDS_ERROR_NUMBER_AND_TEXT), number, description);
  };
  // The UI and the event log each have their own layout. The first three layouts are shared. The
  // message layouts put the error into string messageId's %1; for example, code 5 with
  // MessageWithNumber gives that string with %1 replaced by "5".
  const ErrorFormat layout = forEventLog ? m_eventLogErrorFormat : m_uiErrorFormat;
  switch (layout) {
    case NumberOnly: out = number; return;
    case NumberAndText: numberAndText(out); return;
    case TextOnly: GetErrorDescription(out, errorCode); return;
    default: break;
  }
  // An event set to a message layout therefore gets an empty text.
  if (forEventLog) return;  // events use only the first three layouts
  switch (layout) {
    case MessageWithNumber: FormatResourceString(out, messageId, number); return;
    case MessageWithNumberAndText: {
      std::wstring part;
      numberAndText(part);
      FormatResourceString(out, messageId, part);
      return;
    }
    case MessageWithText: {
      std::wstring description;
      GetErrorDescription(description, errorCode);
      FormatResourceString(out, messageId, description);
      return;
    }
    default: return;
  }
}

// The base mapping returns the id unchanged. A derived class can override it to move the
// framework's string ids.
UINT CNTService::GetMessageResourceId(UINT messageId) { return messageId; }

// Console output writes the text and a newline to standard output. Otherwise an error message box
// titled with the display name is shown.
void CNTService::DisplayError(const std::wstring& text) {
  if (m_consoleOutput) {
    Console().WriteStandardOutput((text + L"\n").c_str());
  } else {
    Console().MessageBoxW(nullptr, text.c_str(), m_displayName.c_str(), MB_ICONERROR);
  }
}

// TraceText forwards to Trace, whose base body discards the text, so a derived class gives traces
// a destination by overriding Trace.
void CNTService::TraceText(const std::wstring& text) { Trace(text); }

void CNTService::Trace(const std::wstring&) {}
