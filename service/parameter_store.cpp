// CNTService parameter settings: named values in named sections of the
// service's Parameters key.
#include <string>
#include <vector>

#include "platform/registry.h"
#include "service/multi_string.h"
#include "service/nt_service.h"
#include "service/owned_key.h"

using namespace platform;

namespace {

constexpr const wchar_t* kServicesKey = L"SYSTEM\\CurrentControlSet\\Services";
constexpr const wchar_t* kParametersKey = L"\\Parameters";
constexpr REGSAM kReadAccess = KEY_READ;  // 0x20019
constexpr REGSAM kWriteAccess = KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE;  // 0x2001F
// The keys above a section are made when missing, reads included, so their
// handles need the right to create a subkey whatever the section's access.
constexpr REGSAM kParentAccess = KEY_READ | KEY_CREATE_SUB_KEY;

// Opens (creating when missing) subKey below parent into key.
LONG CreateKey(HKEY parent, const std::wstring& subKey, REGSAM access, OwnedKey& key) {
  HKEY opened = nullptr;
  const LONG error = Registry().RegCreateKeyExW(parent, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                                nullptr, &opened, nullptr);
  if (error == ERROR_SUCCESS) key.reset(opened);
  return error;
}

// Services is opened; the service key and its Parameters key are created
// when missing.
LONG OpenParametersKey(const std::wstring& serviceName, REGSAM access, OwnedKey& key) {
  HKEY services = nullptr;
  const LONG error = Registry().RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServicesKey, 0, kParentAccess, &services);
  if (error != ERROR_SUCCESS) return error;
  const OwnedKey servicesKey(services);
  return CreateKey(servicesKey.get(), serviceName + kParametersKey, access, key);
}

LONG OpenSectionKey(const std::wstring& serviceName, const wchar_t* section, REGSAM access, OwnedKey& key) {
  OwnedKey parameters;
  const LONG error = OpenParametersKey(serviceName, kParentAccess, parameters);
  if (error != ERROR_SUCCESS) return error;
  return CreateKey(parameters.get(), section != nullptr ? section : L"", access, key);
}

// Flushes the key written to when asked; the write's own result decides.
bool Finish(LONG error, HKEY written, bool flush) {
  if (error != ERROR_SUCCESS) return false;
  if (flush) Registry().RegFlushKey(written);
  return true;
}

// Opens the section for writing and runs write (returning a Win32 code) on it.
template <typename Write>
bool WriteToSection(const std::wstring& serviceName, const wchar_t* section, bool flush, Write write) {
  OwnedKey key;
  if (OpenSectionKey(serviceName, section, kWriteAccess, key) != ERROR_SUCCESS) return false;
  return Finish(write(key.get()), key.get(), flush);
}

// Deletes the section's key (with its values) from the Parameters key.
bool RemoveSection(const std::wstring& serviceName, const wchar_t* section, bool flush) {
  OwnedKey parameters;
  if (OpenParametersKey(serviceName, kWriteAccess, parameters) != ERROR_SUCCESS) return false;
  const LONG error = Registry().RegDeleteKeyExW(parameters.get(), section != nullptr ? section : L"", 0, 0);
  return Finish(error, parameters.get(), flush);
}

// Type and byte count of a value, without its data.
LONG QueryValueShape(HKEY key, const wchar_t* entry, DWORD& type, DWORD& size) {
  type = REG_NONE;
  size = 0;
  return Registry().RegQueryValueExW(key, entry, nullptr, &type, nullptr, &size);
}

// Fills buffer (of size bytes) with the data; fails when the value no
// longer has the type or byte count its shape query gave.
LONG QueryValueData(HKEY key, const wchar_t* entry, DWORD expectedType, BYTE* buffer, DWORD size) {
  DWORD type = REG_NONE;
  DWORD returned = size;
  const LONG error = Registry().RegQueryValueExW(key, entry, nullptr, &type, buffer, &returned);
  if (error != ERROR_SUCCESS) return error;
  return type == expectedType && returned == size ? ERROR_SUCCESS : static_cast<LONG>(ERROR_INVALID_DATA);
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

// A REG_SZ or REG_EXPAND_SZ value without its final NUL; 13 for any other
// type, an odd byte count or a last unit that is not NUL.
LONG ReadStringValue(HKEY key, const wchar_t* entry, std::wstring& text) {
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (const LONG error = QueryValueShape(key, entry, type, size)) return error;
  if (!IsStringType(type) || size % 2 != 0) return ERROR_INVALID_DATA;
  if (size == 0) {
    text.clear();
    return ERROR_SUCCESS;
  }
  std::vector<WCHAR> units(size / 2);
  if (const LONG error = QueryValueData(key, entry, type, reinterpret_cast<BYTE*>(units.data()), size)) return error;
  if (units.back() != L'\0') return ERROR_INVALID_DATA;
  text.assign(units.data(), units.size() - 1);
  return ERROR_SUCCESS;
}

LONG ReadDwordValue(HKEY key, const wchar_t* entry, DWORD& value) {
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (const LONG error = QueryValueShape(key, entry, type, size)) return error;
  if (type != REG_DWORD || size != sizeof value) return ERROR_INVALID_DATA;
  return QueryValueData(key, entry, REG_DWORD, reinterpret_cast<BYTE*>(&value), sizeof value);
}

LONG ReadBinaryValue(HKEY key, const wchar_t* entry, std::vector<BYTE>& data) {
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (const LONG error = QueryValueShape(key, entry, type, size)) return error;
  if (type != REG_BINARY) return ERROR_INVALID_DATA;
  data.resize(size);
  return QueryValueData(key, entry, REG_BINARY, data.data(), size);
}

}  // namespace

bool CNTService::WriteParameterString(const wchar_t* section, const wchar_t* entry, const wchar_t* value) {
  if (entry == nullptr) return RemoveSection(m_serviceName, section, m_flushRegistry);
  return WriteToSection(m_serviceName, section, m_flushRegistry, [&](HKEY key) {
    if (value == nullptr) return Registry().RegDeleteValueW(key, entry);
    const std::wstring text(value);
    return Registry().RegSetValueExW(key, entry, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                     static_cast<DWORD>((text.size() + 1) * 2));
  });
}

bool CNTService::WriteParameterInt(const wchar_t* section, const wchar_t* entry, DWORD value) {
  return WriteToSection(m_serviceName, section, m_flushRegistry, [&](HKEY key) {
    return Registry().RegSetValueExW(key, entry, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  });
}

bool CNTService::WriteParameterStringArray(const wchar_t* section, const wchar_t* entry,
                                           const std::vector<std::wstring>& values) {
  return WriteToSection(m_serviceName, section, m_flushRegistry, [&](HKEY key) {
    // The multi-string writer tells only whether it succeeded.
    return static_cast<LONG>(WriteMultiString(key, entry, values) ? ERROR_SUCCESS : ERROR_INVALID_DATA);
  });
}

bool CNTService::WriteParameterBinary(const wchar_t* section, const wchar_t* entry, const BYTE* data, DWORD size) {
  return WriteToSection(m_serviceName, section, m_flushRegistry,
                        [&](HKEY key) { return Registry().RegSetValueExW(key, entry, 0, REG_BINARY, data, size); });
}

std::wstring CNTService::ReadParameterString(const wchar_t* section, const wchar_t* entry, const wchar_t* defaultText,
                                             DWORD& errorCode) {
  errorCode = ERROR_SUCCESS;
  OwnedKey key;
  std::wstring text;
  LONG error = OpenSectionKey(m_serviceName, section, kReadAccess, key);
  if (error == ERROR_SUCCESS) error = ReadStringValue(key.get(), entry, text);
  if (error == ERROR_SUCCESS) return text;
  errorCode = static_cast<DWORD>(error);
  return defaultText != nullptr ? defaultText : L"";
}

DWORD CNTService::ReadParameterInt(const wchar_t* section, const wchar_t* entry, DWORD defaultValue,
                                   DWORD& errorCode) {
  errorCode = ERROR_SUCCESS;
  OwnedKey key;
  DWORD value = 0;
  LONG error = OpenSectionKey(m_serviceName, section, kReadAccess, key);
  if (error == ERROR_SUCCESS) error = ReadDwordValue(key.get(), entry, value);
  if (error == ERROR_SUCCESS) return value;
  errorCode = static_cast<DWORD>(error);
  return defaultValue;
}

bool CNTService::ReadParameterStringArray(const wchar_t* section, const wchar_t* entry,
                                          std::vector<std::wstring>& values) {
  values.clear();
  OwnedKey key;
  if (OpenSectionKey(m_serviceName, section, kReadAccess, key) != ERROR_SUCCESS) return false;
  return ReadMultiString(key.get(), entry, values);
}

bool CNTService::ReadParameterBinary(const wchar_t* section, const wchar_t* entry, std::vector<BYTE>& data) {
  data.clear();
  OwnedKey key;
  LONG error = OpenSectionKey(m_serviceName, section, kReadAccess, key);
  if (error == ERROR_SUCCESS) error = ReadBinaryValue(key.get(), entry, data);
  if (error == ERROR_SUCCESS) return true;
  data.clear();
  return false;
}
