// Module handles, entry points by name and the system's error texts through
// the real resources backend.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "tests/support/temp_state_dir.h"

using namespace platform;

namespace {

// Flags every fixed-buffer test uses: text from the system table, inserts left unexpanded.
constexpr DWORD kSystemText = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
// Fill for units past the offered size, to detect writes beyond it.
constexpr wchar_t kUntouched = L'#';
// Extra units after the offered size that must stay untouched.
constexpr size_t kGuardUnits = 8;

using DeleteKeyEx = LONG (*)(HKEY, LPCWSTR, REGSAM, DWORD);

}  // namespace

TEST(FormatMessageTest, FixedBufferTakesTheWholeTextOrFailsWithoutWritingPastIt) {
  const std::wstring expected = L"Access is denied.\r\n";
  const DWORD length = static_cast<DWORD>(expected.size());
  struct Case {
    DWORD size;
    bool fits;
  };
  // Room for the text and its NUL is the boundary: one unit less must fail.
  const Case cases[] = {{1, false}, {length - 1, false}, {length, false}, {length + 1, true}, {200, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    std::vector<wchar_t> buffer(c.size + kGuardUnits, kUntouched);
    // Cleared first so the error checked afterwards can only come from this call.
    SetLastError(0);
    const DWORD written = Resources().FormatMessageW(kSystemText, nullptr, ERROR_ACCESS_DENIED, LANG_SYSTEM_DEFAULT,
                                                     buffer.data(), c.size, nullptr);
    if (c.fits) {
      EXPECT_EQ(written, length);
      EXPECT_EQ(std::wstring(buffer.data()), expected);
    } else {
      EXPECT_EQ(written, 0u);
      EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    }
    // Whether the call succeeded or failed, nothing at or beyond the offered size may change.
    for (size_t i = c.size; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], kUntouched) << "unit " << i;
  }
}

TEST(FormatMessageTest, RefusalsNameTheirReason) {
  wchar_t buffer[64];
  struct Case {
    DWORD flags;
    DWORD messageId;
    LPWSTR target;
    DWORD error;
  };
  const Case cases[] = {
      {kSystemText, 0x7FFF0001, buffer, ERROR_MR_MID_NOT_FOUND},  // a code without text
      {kSystemText, ERROR_ACCESS_DENIED, nullptr, ERROR_INVALID_PARAMETER},
      {FORMAT_MESSAGE_IGNORE_INSERTS, ERROR_ACCESS_DENIED, buffer, ERROR_INVALID_PARAMETER},  // not from the system
      {kSystemText | 0x00000400, ERROR_ACCESS_DENIED, buffer, ERROR_INVALID_PARAMETER},      // from a string
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("flags " + std::to_string(c.flags) + " id " + std::to_string(c.messageId));
    // Cleared first so each case's error comes from this call alone.
    SetLastError(0);
    EXPECT_EQ(Resources().FormatMessageW(c.flags, nullptr, c.messageId, LANG_SYSTEM_DEFAULT, c.target, 64, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST(FormatMessageTest, AllocatedBufferHoldsTheWholeText) {
  LPWSTR text = nullptr;
  const DWORD length =
      Resources().FormatMessageW(kSystemText | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, ERROR_SERVICE_EXISTS,
                                 LANG_SYSTEM_DEFAULT, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::wstring(text, length), L"The specified service already exists.\r\n");
  EXPECT_EQ(text[length], L'\0');
  // LocalFree returns null on success.
  EXPECT_EQ(Resources().LocalFree(text), nullptr);
}

TEST(ModuleTest, LoadedModulesAreFoundInAnyLetterCaseAndOthersGive126) {
  // A null name gives the handle of the running program.
  EXPECT_NE(Resources().GetModuleHandleW(nullptr), nullptr);
  const HMODULE advapi = Resources().GetModuleHandleW(L"ADVAPI32.DLL");
  ASSERT_NE(advapi, nullptr);
  EXPECT_EQ(Resources().GetModuleHandleW(L"advapi32.dll"), advapi);
  // Names match ignoring letter case, and without the ".dll" extension.
  EXPECT_EQ(Resources().GetModuleHandleW(L"Advapi32"), advapi);
  const HMODULE kernel = Resources().GetModuleHandleW(L"kernel32.dll");
  ASSERT_NE(kernel, nullptr);
  EXPECT_NE(kernel, advapi);
  // Neither a longer name nor a prefix of a loaded module's name matches.
  for (const wchar_t* absent : {L"USER32.DLL", L"ADVAPI32.DLL.bak", L"ADVAPI3"}) {
    SetLastError(0);
    EXPECT_EQ(Resources().GetModuleHandleW(absent), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  }
}

TEST(ModuleTest, EntryPointThatExistsIsCallableAndOthersAreNullWith127) {
  // The fetched function writes to the registry, so it gets its own state directory.
  testsupport::TempStateDir state;
  const HMODULE advapi = Resources().GetModuleHandleW(L"ADVAPI32.DLL");
  const auto deleteKeyEx = reinterpret_cast<DeleteKeyEx>(Resources().GetProcAddress(advapi, "RegDeleteKeyExW"));
  ASSERT_NE(deleteKeyEx, nullptr);
  HKEY key = nullptr;
  ASSERT_EQ(Registry().RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ProcTest", 0, nullptr, 0, KEY_ALL_ACCESS,
                                       nullptr, &key, nullptr),
            ERROR_SUCCESS);
  Registry().RegCloseKey(key);
  // Calling through the fetched pointer deletes the key, as the following open shows.
  EXPECT_EQ(deleteKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ProcTest", 0, 0), ERROR_SUCCESS);
  EXPECT_EQ(Registry().RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ProcTest", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);

  struct Case {
    HMODULE module;
    const char* name;
  };
  // The framework treats a null QueryServiceDynamicInformation as "not offered".
  const Case absent[] = {{advapi, "QueryServiceDynamicInformation"},
                         {advapi, "regdeletekeyexw"},
                         {advapi, nullptr},
                         {Resources().GetModuleHandleW(L"KERNEL32.DLL"), "RegDeleteKeyExW"},
                         {Resources().GetModuleHandleW(nullptr), "RegDeleteKeyExW"}};
  for (const Case& c : absent) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
    SetLastError(0);
    EXPECT_EQ(Resources().GetProcAddress(c.module, c.name), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  }
}
