// CNTService parameter settings. Placeholders until those land: each
// reports ERROR_CALL_NOT_IMPLEMENTED, so nothing claims a success it did not
// have.
#include "platform/last_error.h"
#include "service/nt_service.h"

using namespace platform;

namespace {

// The code is stored both in errorCode and as the thread's last error, so a caller that checks
// either one sees the same failure.
bool NotImplemented(DWORD& errorCode) {
  errorCode = ERROR_CALL_NOT_IMPLEMENTED;
  SetLastError(errorCode);
  return false;
}

// This overload serves the bool-returning methods that have no errorCode parameter; for them the
// code is available only through the last error.
bool NotImplemented() {
  DWORD ignored = 0;
  return NotImplemented(ignored);
}

}  // namespace

bool CNTService::WriteParameterString(const wchar_t*, const wchar_t*, const wchar_t*) { return NotImplemented(); }
bool CNTService::WriteParameterInt(const wchar_t*, const wchar_t*, DWORD) { return NotImplemented(); }
bool CNTService::WriteParameterStringArray(const wchar_t*, const wchar_t*, const std::vector<std::wstring>&) {
  return NotImplemented();
}
bool CNTService::WriteParameterBinary(const wchar_t*, const wchar_t*, const BYTE*, DWORD) { return NotImplemented(); }

std::wstring CNTService::ReadParameterString(const wchar_t*, const wchar_t*, const wchar_t* defaultText,
                                             DWORD& errorCode) {
  NotImplemented(errorCode);
  // Readers still hand back their default, with an empty string for a null defaultText, and report
  // the code in errorCode.
  return defaultText != nullptr ? defaultText : L"";
}

DWORD CNTService::ReadParameterInt(const wchar_t*, const wchar_t*, DWORD defaultValue, DWORD& errorCode) {
  NotImplemented(errorCode);
  return defaultValue;
}

bool CNTService::ReadParameterStringArray(const wchar_t*, const wchar_t*, std::vector<std::wstring>& values) {
  // The output is cleared first so a false result never comes with stale contents.
  values.clear();
  return NotImplemented();
}

bool CNTService::ReadParameterBinary(const wchar_t*, const wchar_t*, std::vector<BYTE>& data) {
  data.clear();
  return NotImplemented();
}
