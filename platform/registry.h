// Registry family: keys and typed values with the contracts of the Win32
// registry calls. Product code calls them through Registry(); a test may
// install its own backend with SetRegistry to inject a failure.
//
// Every operation returns a Win32 error code (ERROR_SUCCESS on success), as
// the Reg* calls do; they do not touch the thread's last error.
//
// Strings: REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ data is passed as an array
// of WCHAR, one UTF-16 unit per element, and byte counts are those Windows
// uses (2 bytes per unit). The store keeps the UTF-16LE bytes exactly. A
// string buffer given to RegQueryValueExW holds (byte count + 1) / 2 WCHARs.
#pragma once

#include "platform/types.h"

namespace platform {

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u));
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000003u));

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_LINK = 6;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// Access rights.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM DELETE = 0x00010000;
constexpr REGSAM KEY_READ = 0x00020019;
constexpr REGSAM KEY_WRITE = 0x00020006;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

// Options and dispositions of RegCreateKeyExW.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

class IRegistry {
 public:
  virtual ~IRegistry() = default;

  // Opens subKey of key, creating every missing key on the way. subKey may
  // not be null; an empty one opens key itself again. Errors: 2 (root not
  // supported), 5 (store not writable, or key lacks KEY_CREATE_SUB_KEY when
  // a key must be made), 6 (bad handle), 87 (empty path component or name
  // longer than 255), 1018 (key deleted meanwhile), 1016 (store failure).
  virtual LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                               REGSAM desired, const void* security, PHKEY result, DWORD* disposition) = 0;

  // Opens an existing key; 2 when it does not exist, otherwise as above.
  virtual LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result) = 0;

  // Stores a value (name null or empty: the key's default value) in one
  // transaction, replacing the type and bytes of a value of the same name
  // (names ignore letter case). 5 without KEY_SET_VALUE or a writable store;
  // 87 when data is null with a non-zero size, or a string unit above 0xFFFF.
  virtual LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                              DWORD size) = 0;

  // Reads a value. type and data may be null. With data null, *size becomes
  // the byte count. With a buffer of *size bytes too small: 234
  // (ERROR_MORE_DATA) and *size the needed count. 2 when the value is
  // missing; 5 without KEY_QUERY_VALUE.
  virtual LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data,
                                DWORD* size) = 0;

  // Removes one value; 2 when it is missing.
  virtual LONG RegDeleteValueW(HKEY key, LPCWSTR valueName) = 0;

  // Removes subKey of key with its values. 2 when missing; 5 when it has
  // subkeys (as Windows refuses), or the store is not writable; 87 for an
  // empty subKey.
  virtual LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) = 0;
  virtual LONG RegDeleteKeyExW(HKEY key, LPCWSTR subKey, REGSAM viewFlags, DWORD reserved) = 0;

  // Every write is durable when its call returns; this only checks the handle.
  virtual LONG RegFlushKey(HKEY key) = 0;

  // Releases a handle; 6 for an unknown one. Predefined roots need no close.
  virtual LONG RegCloseKey(HKEY key) = 0;
};

IRegistry& Registry();
void SetRegistry(IRegistry* backend);

// File name of the store inside the state directory.
constexpr const char* REGISTRY_STORE_FILE = "registry.sqlite3";

}  // namespace platform
