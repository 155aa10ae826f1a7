// The service database in the registry store: one key per service under
// HKLM\SYSTEM\CurrentControlSet\Services, read and written through the
// registry family, plus the files a started service leaves in the state
// directory (its supervisor's lock and its control token).
#pragma once

#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/service_control.h"
#include "platform/types.h"

namespace platform {

// Values of a service key.
constexpr const wchar_t* VALUE_TYPE = L"Type";
constexpr const wchar_t* VALUE_START = L"Start";
constexpr const wchar_t* VALUE_ERROR_CONTROL = L"ErrorControl";
constexpr const wchar_t* VALUE_IMAGE_PATH = L"ImagePath";
constexpr const wchar_t* VALUE_DISPLAY_NAME = L"DisplayName";
constexpr const wchar_t* VALUE_OBJECT_NAME = L"ObjectName";
constexpr const wchar_t* VALUE_GROUP = L"Group";
constexpr const wchar_t* VALUE_DEPEND_ON_SERVICE = L"DependOnService";
constexpr const wchar_t* VALUE_DESCRIPTION = L"Description";
constexpr const wchar_t* VALUE_FAILURE_ACTIONS = L"FailureActions";
constexpr const wchar_t* VALUE_DELAYED_AUTOSTART = L"DelayedAutostart";
constexpr const wchar_t* VALUE_SID_TYPE = L"ServiceSidType";
constexpr const wchar_t* VALUE_REQUIRED_PRIVILEGES = L"RequiredPrivileges";
constexpr const wchar_t* VALUE_PRESHUTDOWN_TIMEOUT = L"PreshutdownTimeout";
constexpr const wchar_t* VALUE_LAUNCH_PROTECTED = L"LaunchProtected";
constexpr const wchar_t* VALUE_DELETE_FLAG = L"DeleteFlag";

// A service name that stays one key below Services and one file name: 1 to
// 256 characters, none of them '/', '\\' or a control character.
bool IsValidServiceName(LPCWSTR name);

// An open service key; closed with the object.
class ServiceKey {
 public:
  ServiceKey() = default;
  ~ServiceKey();
  ServiceKey(const ServiceKey&) = delete;
  ServiceKey& operator=(const ServiceKey&) = delete;

  // Registry error code; 2 when the service is not installed.
  LONG Open(const std::wstring& serviceName, REGSAM access);
  // Creates the key; 183 (ERROR_ALREADY_EXISTS) when it was there.
  LONG Create(const std::wstring& serviceName);

  DWORD ReadDword(LPCWSTR name, DWORD fallback) const;
  std::wstring ReadString(LPCWSTR name) const;
  // REG_MULTI_SZ as its strings.
  std::vector<std::wstring> ReadMultiString(LPCWSTR name) const;
  std::vector<BYTE> ReadBinary(LPCWSTR name) const;

  LONG WriteDword(LPCWSTR name, DWORD value);
  LONG WriteString(LPCWSTR name, const std::wstring& value, DWORD type = REG_SZ);
  // A double-NUL list (may be null: an empty list).
  LONG WriteMultiString(LPCWSTR name, LPCWSTR doubleNulList);
  LONG WriteBinary(LPCWSTR name, const std::vector<BYTE>& value);

 private:
  HKEY m_key = nullptr;
};

// Names of the installed services (keys with a Type value), as created.
LONG ListServiceNames(std::vector<std::wstring>& names);

// Removes the service's key with everything below it.
LONG DeleteServiceTree(const std::wstring& serviceName);

// Whether this user may write the registry store (and so the database).
bool RegistryStoreWritable();

// Files of a started service beside its control endpoint; empty with the
// last error set when the state directory cannot be made.
std::string SupervisorLockPath(const std::wstring& serviceName);
std::string ControlTokenPath(const std::wstring& serviceName);
std::string DatabaseLockPath();

// The token of the running service, or empty.
std::string ReadControlToken(const std::wstring& serviceName);
bool WriteControlToken(const std::wstring& serviceName, const std::string& token);

// Whether a supervisor holds the service (an open file description lock).
bool SupervisorAlive(const std::wstring& serviceName);

// What a live supervisor is doing, kept in its lock file. Once the service
// has connected, its endpoint only goes away because the process is ending,
// so the managing side reports stop pending then rather than start pending.
enum class SupervisorPhase : char { Starting = 'S', Connected = 'C' };
// Written by the supervisor through its locked descriptor.
void MarkSupervisorPhase(int lockFd, SupervisorPhase phase);
// The state to report while no endpoint answers: stopped without a
// supervisor, otherwise start or stop pending by its phase.
DWORD StateWithoutEndpoint(const std::wstring& serviceName);

// Deletes a service marked for deletion once no supervisor holds it.
void FinishPendingDeletion(const std::wstring& serviceName);

}  // namespace platform
