// Modules and their resources with the contracts of their Win32 namesakes:
// module handles, entry points looked up by name, the executable's string
// table (RT_STRING blocks), and the system's error texts (FormatMessageW).
// Product code calls them through Resources(); a test may install its own
// backend with SetResources (DefaultResources() is the real one).
#pragma once

#include <cstddef>

#include "platform/types.h"

namespace platform {

struct HINSTANCE__;
using HMODULE = HINSTANCE__*;
struct HRSRC__;
using HRSRC = HRSRC__*;
using HGLOBAL = void*;
using HLOCAL = void*;
using FARPROC = void (*)();

inline LPCWSTR MAKEINTRESOURCEW(WORD id) {
  return reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(id));
}
inline LPCWSTR const RT_STRING = MAKEINTRESOURCEW(6);

constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
constexpr DWORD LANG_SYSTEM_DEFAULT = 0x0800;

constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

// One entry of the executable's string table.
struct StringResource {
  UINT id;
  LPCWSTR text;
};

class IResources {
 public:
  virtual ~IResources() = default;

  // Null name: the executable. Otherwise a module this process has loaded
  // (ADVAPI32.DLL and KERNEL32.DLL are the platform layer itself, any letter
  // case); null with 126 for others.
  virtual HMODULE GetModuleHandleW(LPCWSTR moduleName) = 0;

  // An entry point of module by name, or null with 127. On POSIX ADVAPI32.DLL
  // offers RegDeleteKeyExW (LONG(HKEY, LPCWSTR, REGSAM, DWORD)) and nothing
  // else: QueryServiceDynamicInformation is absent.
  virtual FARPROC GetProcAddress(HMODULE module, const char* procName) = 0;

  // RT_STRING block name (an integer resource id) of the executable: block
  // n holds the strings 16 * (n - 1) to 16 * n - 1, each a 16-bit length and
  // that many UTF-16 units. Null with 1813 when there is no string table,
  // 1814 when the block is missing.
  virtual HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) = 0;
  virtual HGLOBAL LoadResource(HMODULE module, HRSRC resource) = 0;
  // The block's data as 16-bit units (WORD).
  virtual void* LockResource(HGLOBAL data) = 0;
  virtual DWORD SizeofResource(HMODULE module, HRSRC resource) = 0;

  // The system text of an error code, ended by "\r\n" as Windows gives it.
  // Supported: FORMAT_MESSAGE_FROM_SYSTEM with IGNORE_INSERTS, into buffer
  // of size WCHARs or, with ALLOCATE_BUFFER, into a new buffer stored at
  // *(LPWSTR*)buffer and released with LocalFree. Returns the length
  // without the NUL; 0 with 317 for a code without text, 122 for a buffer
  // too small, 87 for other flags.
  virtual DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId, LPWSTR buffer,
                               DWORD size, void* arguments) = 0;
  virtual HLOCAL LocalFree(HLOCAL memory) = 0;
};

IResources& Resources();
IResources& DefaultResources();
void SetResources(IResources* backend);

// Declares the executable's compiled-in string table; entries need not be
// sorted; count 0 means the executable has none. Texts are referenced, not
// copied. The real backend's blocks follow the table in force at each call.
void SetStringTable(const StringResource* entries, std::size_t count);

// The system text of an error code without its line break, or null.
LPCWSTR SystemErrorText(DWORD code);

}  // namespace platform
