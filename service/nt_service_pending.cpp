// CNTService operations of the command line, installation and control, and
// the parameter settings. Placeholders until those land: each reports
// ERROR_CALL_NOT_IMPLEMENTED, so nothing claims a success it did not have.
#include "platform/last_error.h"
#include "service/nt_service.h"

using namespace platform;

namespace {

bool NotImplemented(DWORD& errorCode) {
  errorCode = ERROR_CALL_NOT_IMPLEMENTED;
  SetLastError(errorCode);
  return false;
}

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
  return defaultText != nullptr ? defaultText : L"";
}

DWORD CNTService::ReadParameterInt(const wchar_t*, const wchar_t*, DWORD defaultValue, DWORD& errorCode) {
  NotImplemented(errorCode);
  return defaultValue;
}

bool CNTService::ReadParameterStringArray(const wchar_t*, const wchar_t*, std::vector<std::wstring>& values) {
  values.clear();
  return NotImplemented();
}

bool CNTService::ReadParameterBinary(const wchar_t*, const wchar_t*, std::vector<BYTE>& data) {
  data.clear();
  return NotImplemented();
}

void CNTService::ParseArguments(CNTServiceCommandLineInfo&) {}

DWORD CNTService::ExecuteShellCommand(CNTServiceCommandLineInfo&) { return ERROR_CALL_NOT_IMPLEMENTED; }

bool CNTService::ControlInstalledService(ControlAction, DWORD& errorCode, DWORD, DWORD) {
  return NotImplemented(errorCode);
}

bool CNTService::Install(std::wstring& errorText, DWORD& errorCode) {
  errorText.clear();
  return NotImplemented(errorCode);
}

bool CNTService::Uninstall(std::wstring& errorText, DWORD& errorCode, DWORD) {
  errorText.clear();
  return NotImplemented(errorCode);
}

bool CNTService::EnumerateInstances(std::vector<std::wstring>& serviceNames, DWORD& errorCode) {
  serviceNames.clear();
  return NotImplemented(errorCode);
}

bool CNTService::BuildDependencies(std::vector<wchar_t>& buffer) {
  buffer.clear();
  for (const std::wstring& name : m_dependencies) {
    buffer.insert(buffer.end(), name.begin(), name.end());
    buffer.push_back(L'\0');
  }
  buffer.push_back(L'\0');
  return true;
}

bool CNTService::InstallEventLogSource(std::wstring& errorText, DWORD& errorCode) {
  errorText.clear();
  return NotImplemented(errorCode);
}

bool CNTService::ApplyExtendedConfiguration(SC_HANDLE, std::wstring& errorText, DWORD& errorCode) {
  errorText.clear();
  return NotImplemented(errorCode);
}

bool CNTService::GrantLogonRight(std::wstring& errorText, DWORD& errorCode) {
  errorText.clear();
  return NotImplemented(errorCode);
}
