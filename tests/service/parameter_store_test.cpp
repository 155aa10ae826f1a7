/*
 * Tests CNTService's parameter store, which keeps typed values in the platform registry under the
 * service's Parameters key, with one subkey per section. Most tests write through the Write*
 * methods and read back through the Read* methods. RawWrite, RawShape and SectionExists go
 * straight to Registry() to plant malformed data or to check the stored type and byte count.
 * RecordingRegistry sits in front of the real registry for its lifetime, so a test can see which
 * handle each write touched, whether that handle was flushed and whether any handle was left open.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "service/multi_string.h"
#include "service/nt_service.h"
#include "tests/support/temp_state_dir.h"

using namespace platform;

namespace {

// The fixture names the service Quorvane so that the store's sections land here; the raw helpers
// rebuild this path by hand so they can bypass CNTService entirely.
constexpr const wchar_t* kParametersPath = L"SYSTEM\\CurrentControlSet\\Services\\Quorvane\\Parameters";

// Passes every call to the real store, recording open handles, flushes and
// the keys written to; a code in failWrites makes every value write fail.
class RecordingRegistry final : public IRegistry {
 public:
  // Callers pass Registry() as the argument, and it is evaluated before this constructor installs
  // the recorder, so m_real is the previous registry and forwarded calls never loop back into the
  // recorder. The destructor installs nullptr, not the previous registry.
  explicit RecordingRegistry(IRegistry& real) : m_real(real) { SetRegistry(this); }
  ~RecordingRegistry() override { SetRegistry(nullptr); }

  LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM desired,
                       const void* security, PHKEY result, DWORD* disposition) override {
    const LONG error =
        m_real.RegCreateKeyExW(key, subKey, reserved, keyClass, options, desired, security, result, disposition);
    // Only successful opens are tracked, using the handle the real call filled in. The open-set
    // checks in the tests rely on each of these handles later reaching RegCloseKey.
    if (error == ERROR_SUCCESS) open.insert(*result);
    return error;
  }
  LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result) override {
    const LONG error = m_real.RegOpenKeyExW(key, subKey, options, desired, result);
    if (error == ERROR_SUCCESS) open.insert(*result);
    return error;
  }
  LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) override {
    // Refuses before forwarding or recording, so a refused write changes neither the stored value
    // nor written.
    if (failWrites != ERROR_SUCCESS) return failWrites;
    // One entry per mutating call, in call order, with duplicates kept, so a test can tell both
    // how many writes happened and on which handle.
    written.push_back(key);
    return m_real.RegSetValueExW(key, name, reserved, type, data, size);
  }
  LONG RegQueryValueExW(HKEY key, LPCWSTR name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size) override {
    return m_real.RegQueryValueExW(key, name, reserved, type, data, size);
  }
  LONG RegDeleteValueW(HKEY key, LPCWSTR name) override {
    // A deletion counts as a write to the handle it is issued on, so the delete-entry and
    // delete-section cases are checked against flushing in the same way as value writes.
    written.push_back(key);
    return m_real.RegDeleteValueW(key, name);
  }
  LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) override {
    written.push_back(key);
    // Both delete-key forms are recorded, so the tests hold whichever form the store uses.
    return m_real.RegDeleteKeyW(key, subKey);
  }
  LONG RegDeleteKeyExW(HKEY key, LPCWSTR subKey, REGSAM view, DWORD reserved) override {
    written.push_back(key);
    return m_real.RegDeleteKeyExW(key, subKey, view, reserved);
  }
  LONG RegFlushKey(HKEY key) override {
    // Recorded before forwarding, whatever the real flush returns.
    flushed.push_back(key);
    return m_real.RegFlushKey(key);
  }
  LONG RegCloseKey(HKEY key) override {
    // Erased before the real close, so the handle leaves the open set even if closing it fails.
    open.erase(key);
    return m_real.RegCloseKey(key);
  }

  std::set<HKEY> open;
  std::vector<HKEY> written;
  std::vector<HKEY> flushed;
  // Affects only RegSetValueExW; deletes and flushes still reach the real store while this is set.
  LONG failWrites = ERROR_SUCCESS;

 private:
  IRegistry& m_real;
};

class ParameterStoreTest : public ::testing::Test {
 protected:
  // The Services key always exists on Windows; the store starts empty.
  ParameterStoreTest() {
    m_service.m_serviceName = L"Quorvane";
    HKEY services = nullptr;
    // Makes sure the parent Services key exists so the store can create Parameters\section beneath
    // it; the handle is closed at once because only the key's existence matters.
    EXPECT_EQ(Registry().RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services", 0, nullptr, 0,
                                         KEY_ALL_ACCESS, nullptr, &services, nullptr),
              ERROR_SUCCESS);
    Registry().RegCloseKey(services);
  }

  // Stores a value directly, bypassing the operations under test.
  void RawWrite(const wchar_t* section, const wchar_t* entry, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    // A section containing backslashes names a nested subkey, as in the Outer\Inner case.
    const std::wstring path = std::wstring(kParametersPath) + L"\\" + section;
    // A failed ASSERT here returns only from RawWrite; the calling test keeps running after the
    // failure is recorded.
    ASSERT_EQ(Registry().RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                         &key, nullptr),
              ERROR_SUCCESS);
    // The size is taken from the caller rather than derived from data, so cases can store byte
    // counts that disagree with their buffer, such as 5 bytes of a 6-byte string.
    EXPECT_EQ(Registry().RegSetValueExW(key, entry, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    Registry().RegCloseKey(key);
  }

  // Type and bytes of a stored value, as the store reports them.
  LONG RawShape(const std::wstring& sectionPath, const wchar_t* entry, DWORD& type, DWORD& size) {
    HKEY key = nullptr;
    const std::wstring path = std::wstring(kParametersPath) + L"\\" + sectionPath;
    LONG error = Registry().RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key);
    if (error != ERROR_SUCCESS) return error;
    // A null data pointer with a size pointer asks only for the type and the byte count, without
    // copying the value.
    error = Registry().RegQueryValueExW(key, entry, nullptr, &type, nullptr, &size);
    Registry().RegCloseKey(key);
    return error;
  }

  bool SectionExists(const wchar_t* section) {
    HKEY key = nullptr;
    const std::wstring path = std::wstring(kParametersPath) + L"\\" + section;
    const LONG error = Registry().RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key);
    // The handle is closed only on success, because on failure nothing was opened.
    if (error == ERROR_SUCCESS) Registry().RegCloseKey(key);
    return error == ERROR_SUCCESS;
  }

  // Declared before m_service, so it is constructed first and destroyed last, around the service's
  // whole life.
  testsupport::TempStateDir m_state;
  CNTService m_service;
};

TEST_F(ParameterStoreTest, EachKindRoundTripsInTheWindowsLayout) {
  // The added character is in UTF-16's basic plane and takes one unit, so the round trip checks
  // non-ASCII text without a surrogate pair.
  ASSERT_TRUE(m_service.WriteParameterString(L"Mail", L"Server", L"smtp.example.net \u4E2D"));
  ASSERT_TRUE(m_service.WriteParameterString(L"Mail", L"Empty", L""));
  // The largest DWORD, so any signed conversion along the way would change the value read back.
  ASSERT_TRUE(m_service.WriteParameterInt(L"Mail", L"Port", 0xFFFFFFFFu));
  ASSERT_TRUE(m_service.WriteParameterStringArray(L"Mail", L"To", {L"a@example.net", L"b@example.net"}));
  ASSERT_TRUE(m_service.WriteParameterStringArray(L"Mail", L"Cc", {}));
  const std::vector<BYTE> blob{0x00, 0xFF, 0x10, 0x00, 0x7F};
  ASSERT_TRUE(m_service.WriteParameterBinary(L"Mail", L"Blob", blob.data(), static_cast<DWORD>(blob.size())));
  // A null buffer with a length of zero is accepted and stores an empty binary value; the same
  // null with length 3 is refused in the failure test.
  ASSERT_TRUE(m_service.WriteParameterBinary(L"Mail", L"NoBytes", nullptr, 0));

  // Preset to a value no read returns, so a read that leaves the code untouched is caught.
  DWORD code = 99;
  EXPECT_EQ(m_service.ReadParameterString(L"Mail", L"Server", L"default", code), L"smtp.example.net \u4E2D");
  EXPECT_EQ(code, 0u);
  code = 99;
  EXPECT_EQ(m_service.ReadParameterString(L"Mail", L"Empty", L"default", code), L"");
  EXPECT_EQ(code, 0u);
  code = 99;
  EXPECT_EQ(m_service.ReadParameterInt(L"Mail", L"Port", 25, code), 0xFFFFFFFFu);
  EXPECT_EQ(code, 0u);
  // Prefilled, so the test shows that a read replaces the list rather than appending to it.
  std::vector<std::wstring> list{L"stale"};
  EXPECT_TRUE(m_service.ReadParameterStringArray(L"Mail", L"To", list));
  EXPECT_EQ(list, (std::vector<std::wstring>{L"a@example.net", L"b@example.net"}));
  EXPECT_TRUE(m_service.ReadParameterStringArray(L"Mail", L"Cc", list));
  EXPECT_TRUE(list.empty());
  // Eight bytes against a five-byte blob, so the read must also shrink the vector.
  std::vector<BYTE> bytes{1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_TRUE(m_service.ReadParameterBinary(L"Mail", L"Blob", bytes));
  EXPECT_EQ(bytes, blob);
  EXPECT_TRUE(m_service.ReadParameterBinary(L"Mail", L"NoBytes", bytes));
  EXPECT_TRUE(bytes.empty());

  // Stored as Windows would: REG_SZ with its NUL, a 4-byte REG_DWORD.
  DWORD type = 0;
  DWORD size = 0;
  ASSERT_EQ(RawShape(L"Mail", L"Server", type, size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  // Worked example: "smtp.example.net " is 17 units, plus the one CJK unit makes 18, plus the
  // final NUL makes 19, and 19 units times 2 bytes gives 38 bytes.
  EXPECT_EQ(size, (std::wstring(L"smtp.example.net \u4E2D").size() + 1) * 2);
  ASSERT_EQ(RawShape(L"Mail", L"Port", type, size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(size, 4u);
  ASSERT_EQ(RawShape(L"Mail", L"To", type, size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_MULTI_SZ);
  // Only the type is checked for lists and binaries; their byte layout is covered by the read-back
  // above.
  ASSERT_EQ(RawShape(L"Mail", L"Blob", type, size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
}

TEST_F(ParameterStoreTest, AWriteReplacesTheValueAndItsType) {
  ASSERT_TRUE(m_service.WriteParameterInt(L"S", L"Value", 7));
  ASSERT_TRUE(m_service.WriteParameterString(L"S", L"Value", L"seven"));
  DWORD code = 0;
  EXPECT_EQ(m_service.ReadParameterString(L"S", L"Value", L"", code), L"seven");
  // The entry is now REG_SZ, so the number read falls back to its default of 3 and reports
  // ERROR_INVALID_DATA.
  EXPECT_EQ(m_service.ReadParameterInt(L"S", L"Value", 3, code), 3u);
  EXPECT_EQ(code, ERROR_INVALID_DATA);
}

// What ReadParameterString makes of a stored value.
struct StringCase {
  const char* name;
  DWORD type;
  std::vector<WCHAR> units;  // stored data, one UTF-16 unit per element
  // May differ from units.size() * 2 on purpose, for example 5 bytes over a 3-unit buffer, so that
  // only part of the buffer is stored.
  DWORD size;                // byte count as stored
  std::wstring expected;
  DWORD expectedCode;
};

TEST_F(ParameterStoreTest, StringReadChecksTypeByteCountAndFinalNul) {
  // Worked cases: 5 bytes is not a whole number of 2-byte units; 4 bytes of "ok" has no final NUL;
  // a size of 0 still reads as an empty string with code 0; REG_EXPAND_SZ comes back with %X%
  // unexpanded.
  const std::vector<StringCase> cases = {
      {"plain", REG_SZ, {L'o', L'k', 0}, 6, L"ok", 0},
      {"expand kept unexpanded", REG_EXPAND_SZ, {L'%', L'X', L'%', 0}, 8, L"%X%", 0},
      {"zero bytes", REG_SZ, {0}, 0, L"", 0},
      {"only the NUL", REG_SZ, {0}, 2, L"", 0},
      {"odd byte count", REG_SZ, {L'o', L'k', 0}, 5, L"default", ERROR_INVALID_DATA},
      {"last unit not NUL", REG_SZ, {L'o', L'k'}, 4, L"default", ERROR_INVALID_DATA},
      {"number", REG_DWORD, {}, 0, L"default", ERROR_INVALID_DATA},
      {"list", REG_MULTI_SZ, {L'a', 0, 0}, 6, L"default", ERROR_INVALID_DATA},
  };
  for (const StringCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The number case has no units, so it stores a real 4-byte DWORD to test a type mismatch
    // rather than a size mismatch.
    if (c.type == REG_DWORD) {
      const DWORD number = 5;
      RawWrite(L"S", L"Entry", c.type, &number, sizeof number);
    } else {
      // Every case writes to the same entry, so each write replaces the previous case's value and
      // type.
      RawWrite(L"S", L"Entry", c.type, c.units.data(), c.size);
    }
    DWORD code = 99;
    EXPECT_EQ(m_service.ReadParameterString(L"S", L"Entry", L"default", code), c.expected);
    EXPECT_EQ(code, c.expectedCode);
  }
}

TEST_F(ParameterStoreTest, MissingEntryOrSectionGivesTheDefaultAndCode2) {
  ASSERT_TRUE(m_service.WriteParameterString(L"Mail", L"Server", L"x"));
  DWORD code = 0;
  EXPECT_EQ(m_service.ReadParameterString(L"Mail", L"Absent", L"fallback", code), L"fallback");
  EXPECT_EQ(code, ERROR_FILE_NOT_FOUND);
  code = 0;
  // A null default makes a missing entry read as an empty string, while the code still reports
  // ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(m_service.ReadParameterString(L"Mail", L"Absent", nullptr, code), L"");
  EXPECT_EQ(code, ERROR_FILE_NOT_FOUND);
  code = 0;
  EXPECT_EQ(m_service.ReadParameterInt(L"Mail", L"Absent", 42, code), 42u);
  EXPECT_EQ(code, ERROR_FILE_NOT_FOUND);

  // A section never written is created by the read, which then misses the entry.
  code = 0;
  EXPECT_EQ(m_service.ReadParameterInt(L"Fresh", L"Port", 25, code), 25u);
  EXPECT_EQ(code, ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(SectionExists(L"Fresh"));
  std::vector<std::wstring> list{L"stale"};
  // Even a failed list or binary read clears its output, so stale contents never look like data
  // that was read.
  EXPECT_FALSE(m_service.ReadParameterStringArray(L"Fresh", L"List", list));
  EXPECT_TRUE(list.empty());
  std::vector<BYTE> bytes{1};
  EXPECT_FALSE(m_service.ReadParameterBinary(L"Fresh", L"Blob", bytes));
  EXPECT_TRUE(bytes.empty());
}

TEST_F(ParameterStoreTest, NumberReadAcceptsOnlyAFourByteDword) {
  const WCHAR shortText[] = {L'1', 0};
  const WCHAR longText[] = {L'1', L'2', L'3', L'4', L'5', 0};
  const BYTE fourBytes[] = {1, 0, 0, 0};
  const BYTE twoBytes[] = {1, 0};
  struct Case {
    const char* name;
    DWORD type;
    const void* data;
    DWORD size;
  };
  // A string longer than 4 bytes is still 13, not the store's 234.
  const Case cases[] = {
      {"short string", REG_SZ, shortText, sizeof shortText / sizeof(WCHAR) * 2},
      {"long string", REG_SZ, longText, sizeof longText / sizeof(WCHAR) * 2},
      {"four binary bytes", REG_BINARY, fourBytes, 4},
      {"two-byte dword", REG_DWORD, twoBytes, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawWrite(L"S", L"Port", c.type, c.data, c.size);
    DWORD code = 0;
    EXPECT_EQ(m_service.ReadParameterInt(L"S", L"Port", 25, code), 25u);
    EXPECT_EQ(code, ERROR_INVALID_DATA);
  }
}

TEST_F(ParameterStoreTest, ListAndBinaryReadsRefuseOtherTypesAndClearTheOutput) {
  const WCHAR text[] = {L'a', 0};
  RawWrite(L"S", L"Text", REG_SZ, text, 4);
  const WCHAR unterminated[] = {L'a', 0, L'b'};
  // Three units ending in 'b', with no terminating NUL, so a multi-string read refuses it even
  // though the type is right.
  RawWrite(L"S", L"Unterminated", REG_MULTI_SZ, unterminated, 6);
  const BYTE blob[] = {1, 2};
  RawWrite(L"S", L"Blob", REG_BINARY, blob, 2);

  std::vector<std::wstring> list{L"stale"};
  EXPECT_FALSE(m_service.ReadParameterStringArray(L"S", L"Text", list));
  EXPECT_TRUE(list.empty());
  // Reset before each read, because the previous failed read has already cleared the list.
  list = {L"stale"};
  EXPECT_FALSE(m_service.ReadParameterStringArray(L"S", L"Unterminated", list));
  EXPECT_TRUE(list.empty());
  list = {L"stale"};
  EXPECT_FALSE(m_service.ReadParameterStringArray(L"S", L"Blob", list));
  EXPECT_TRUE(list.empty());

  std::vector<BYTE> bytes{9, 9, 9};
  EXPECT_FALSE(m_service.ReadParameterBinary(L"S", L"Text", bytes));
  EXPECT_TRUE(bytes.empty());
}

TEST_F(ParameterStoreTest, WriteWithNoEntryRemovesTheSectionAndNoValueRemovesTheEntry) {
  ASSERT_TRUE(m_service.WriteParameterString(L"Old", L"A", L"1"));
  ASSERT_TRUE(m_service.WriteParameterInt(L"Old", L"B", 2));
  ASSERT_TRUE(m_service.WriteParameterString(L"Kept", L"C", L"3"));

  // A null value deletes only this entry; the Kept section itself remains.
  ASSERT_TRUE(m_service.WriteParameterString(L"Kept", L"C", nullptr));
  DWORD code = 0;
  EXPECT_EQ(m_service.ReadParameterString(L"Kept", L"C", L"gone", code), L"gone");
  EXPECT_EQ(code, ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(m_service.WriteParameterString(L"Kept", L"C", nullptr)) << "no entry left to delete";

  // A null entry deletes the whole section, and both of its values go with it.
  ASSERT_TRUE(m_service.WriteParameterString(L"Old", nullptr, nullptr));
  EXPECT_FALSE(SectionExists(L"Old"));
  EXPECT_TRUE(SectionExists(L"Kept"));
  EXPECT_EQ(m_service.ReadParameterInt(L"Old", L"B", 0, code), 0u) << "values went with the section";
  EXPECT_EQ(code, ERROR_FILE_NOT_FOUND);

  ASSERT_TRUE(m_service.WriteParameterString(L"Gone", L"A", L"1"));
  ASSERT_TRUE(m_service.WriteParameterString(L"Gone", nullptr, nullptr));
  EXPECT_FALSE(m_service.WriteParameterString(L"Gone", nullptr, nullptr)) << "no section left to delete";
  // A section with subkeys is refused, as Windows refuses it.
  ASSERT_TRUE(m_service.WriteParameterString(L"Outer\\Inner", L"A", L"1"));
  EXPECT_FALSE(m_service.WriteParameterString(L"Outer", nullptr, nullptr));
  EXPECT_TRUE(SectionExists(L"Outer"));
}

TEST_F(ParameterStoreTest, WritesFlushTheKeyWrittenToOnlyWhenAskedAndCloseEveryKey) {
  RecordingRegistry registry(Registry());
  // Static, so the captureless lambdas below can use it and still convert to plain function
  // pointers.
  static constexpr BYTE blob[] = {1};
  // Order matters: the delete-entry step removes what the string step wrote, and the
  // delete-section step removes S. The second pass therefore starts again from an empty section.
  const std::vector<std::pair<const char*, bool (*)(CNTService&)>> writes = {
      {"string", [](CNTService& s) { return s.WriteParameterString(L"S", L"A", L"x"); }},
      {"int", [](CNTService& s) { return s.WriteParameterInt(L"S", L"B", 1); }},
      {"list", [](CNTService& s) { return s.WriteParameterStringArray(L"S", L"C", {L"x"}); }},
      {"binary", [](CNTService& s) { return s.WriteParameterBinary(L"S", L"D", blob, 1); }},
      {"delete entry", [](CNTService& s) { return s.WriteParameterString(L"S", L"A", nullptr); }},
      {"delete section", [](CNTService& s) { return s.WriteParameterString(L"S", nullptr, nullptr); }},
  };
  for (const bool flush : {true, false}) {
    m_service.m_flushRegistry = flush;
    for (const auto& [name, write] : writes) {
      SCOPED_TRACE(std::string(name) + (flush ? " flushed" : " unflushed"));
      registry.written.clear();
      registry.flushed.clear();
      ASSERT_TRUE(write(m_service));
      // Each operation, including a section delete, makes exactly one mutating call, on a single
      // handle.
      ASSERT_EQ(registry.written.size(), 1u);
      // With flushing on, the flush must hit that same handle; with it off, no flush may happen at
      // all.
      EXPECT_EQ(registry.flushed, flush ? registry.written : std::vector<HKEY>{});
      // The open set is never cleared, so a handle leaked by one write also fails every later
      // step.
      EXPECT_TRUE(registry.open.empty());
    }
  }
}

TEST_F(ParameterStoreTest, FailuresReportFalseOrTheCodeAndLeaveNoKeyOpen) {
  RecordingRegistry registry(Registry());
  // Every value write is now refused with ERROR_ACCESS_DENIED before it reaches the real store.
  registry.failWrites = ERROR_ACCESS_DENIED;
  const BYTE blob[] = {1};
  EXPECT_FALSE(m_service.WriteParameterString(L"S", L"A", L"x"));
  EXPECT_FALSE(m_service.WriteParameterInt(L"S", L"B", 1));
  EXPECT_FALSE(m_service.WriteParameterStringArray(L"S", L"C", {L"x"}));
  EXPECT_FALSE(m_service.WriteParameterBinary(L"S", L"D", blob, 1));
  EXPECT_TRUE(registry.flushed.empty()) << "a failed write is not flushed";
  EXPECT_TRUE(registry.open.empty());
  // Restored, so the checks that follow fail for their own reasons and not because of the
  // recorder.
  registry.failWrites = ERROR_SUCCESS;

  // A character outside UTF-16's basic plane cannot be stored: refused, not cut.
  EXPECT_FALSE(m_service.WriteParameterString(L"S", L"A", L"\U0001F600"));
  EXPECT_FALSE(m_service.WriteParameterBinary(L"S", L"D", nullptr, 3));

  // Without a service name the key path is invalid: the store's 87.
  m_service.m_serviceName.clear();
  EXPECT_FALSE(m_service.WriteParameterInt(L"S", L"B", 1));
  DWORD code = 0;
  // The read returns its default with ERROR_INVALID_PARAMETER rather than ERROR_FILE_NOT_FOUND, so
  // a caller can tell a bad path apart from a missing entry.
  EXPECT_EQ(m_service.ReadParameterString(L"S", L"A", L"default", code), L"default");
  EXPECT_EQ(code, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(m_service.ReadParameterInt(L"S", L"B", 25, code), 25u);
  EXPECT_EQ(code, ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(registry.open.empty());
}

}  // namespace
