/*
 * Tests the registry backend that stores keys and values in an SQLite file under a per-test state
 * directory. Helpers wrap create, set and the two-step size-then-data query. The test program also
 * acts as its own writer child: a static initialiser checks an environment variable before main
 * and, if set, runs RunWriterChild instead of the tests. The concurrency tests spawn such children
 * to write in parallel or to be killed mid-write, then verify from the parent that every value is
 * complete.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_state_dir.h"

using namespace platform;
using testsupport::TempStateDir;

namespace {

// Each torture value is 64 KiB, so a write interrupted part way would leave mixed bytes the kill
// test can detect.
constexpr size_t kTortureBlobBytes = 64 * 1024;
// Torture writes rotate over this many value names, v0 to v7.
constexpr int kTortureValues = 8;

// Returns null on any failure, so callers test the handle instead of an error code.
HKEY CreateKey(const wchar_t* path, REGSAM access = KEY_ALL_ACCESS) {
  HKEY key = nullptr;
  const LONG result = Registry().RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                                 access, nullptr, &key, nullptr);
  return result == ERROR_SUCCESS ? key : nullptr;
}

LONG SetString(HKEY key, const wchar_t* name, const std::wstring& text) {
  // The byte count includes the terminator: (size + 1) units of 2 bytes each.
  return Registry().RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                   static_cast<DWORD>((text.size() + 1) * 2));
}

LONG SetBytes(HKEY key, const wchar_t* name, DWORD type, const std::vector<BYTE>& bytes) {
  return Registry().RegSetValueExW(key, name, 0, type, bytes.data(), static_cast<DWORD>(bytes.size()));
}

struct RawValue {
  LONG result = ERROR_SUCCESS;
  DWORD type = REG_NONE;
  std::vector<BYTE> bytes;
};

// Size query, then the data, as every caller does; non-string types only.
RawValue QueryBytes(HKEY key, const wchar_t* name) {
  RawValue value;
  DWORD size = 0;
  value.result = Registry().RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &size);
  if (value.result != ERROR_SUCCESS) return value;
  value.bytes.resize(size);
  value.result = Registry().RegQueryValueExW(key, name, nullptr, &value.type, value.bytes.data(), &size);
  // The second call may return fewer bytes than first reported, so the vector is trimmed to the
  // returned size.
  value.bytes.resize(size);
  return value;
}

// Writers run as children of the test program (see the static hook below).
void RunWriterChild(const char* role) {
  // Exit codes tell the parent where a child stopped: 2 if the key could not be created, 3 if a
  // write failed, 0 when the writer role finished.
  HKEY key = CreateKey(L"SOFTWARE\\Quorvane\\Stress");
  if (key == nullptr) ::_exit(2);
  // A role "writer:x" writes DWORD values x0 to x149, each holding its own index.
  if (std::strncmp(role, "writer:", 7) == 0) {
    const std::string prefix = role + 7;
    for (int i = 0; i < 150; ++i) {
      const std::wstring name(prefix.begin(), prefix.end());
      const DWORD number = static_cast<DWORD>(i);
      const LONG result = Registry().RegSetValueExW(key, (name + std::to_wstring(i)).c_str(), 0, REG_DWORD,
                                                    reinterpret_cast<const BYTE*>(&number), sizeof number);
      if (result != ERROR_SUCCESS) ::_exit(3);
    }
    ::_exit(0);
  }
  // torture: rewrite large uniform blobs until killed.
  std::vector<BYTE> blob(kTortureBlobBytes);
  for (unsigned round = 0;; ++round) {
    // Every byte of a round's blob is the round number's low byte, so a fully written value always
    // consists of one repeated byte.
    std::memset(blob.data(), static_cast<int>(round & 0xFF), blob.size());
    const std::wstring name = L"v" + std::to_wstring(round % kTortureValues);
    if (SetBytes(key, name.c_str(), REG_BINARY, blob) != ERROR_SUCCESS) ::_exit(3);
  }
}

// Runs during static initialisation, before the test framework starts, so a spawned child with the
// variable set never reaches the tests: every path through RunWriterChild exits or loops until
// killed.
const bool s_childRole = [] {
  if (const char* role = std::getenv("QUORVANE_REGISTRY_CHILD")) RunWriterChild(role);
  return false;
}();

class RegistryTest : public ::testing::Test {
 protected:
  // Gives each test its own state directory, so the store file starts empty per test.
  TempStateDir m_state;
};

}  // namespace

TEST_F(RegistryTest, CreateOpensExistingKeysIgnoringLetterCase) {
  DWORD disposition = 0;
  HKEY created = nullptr;
  ASSERT_EQ(Registry().RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\Test\\Deep", 0, nullptr, 0, KEY_ALL_ACCESS,
                                       nullptr, &created, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  HKEY again = nullptr;
  ASSERT_EQ(Registry().RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"system\\TEST\\deep", 0, nullptr, 0, KEY_ALL_ACCESS,
                                       nullptr, &again, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  HKEY middle = nullptr;
  EXPECT_EQ(Registry().RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\Test", 0, KEY_READ, &middle), ERROR_SUCCESS);
  HKEY missing = nullptr;
  EXPECT_EQ(Registry().RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\Nope", 0, KEY_READ, &missing),
            ERROR_FILE_NOT_FOUND);
  // Each handle is closed once; closing an already closed handle then fails.
  for (HKEY key : {created, again, middle}) EXPECT_EQ(Registry().RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(Registry().RegCloseKey(created), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, BadPathsAreRejected) {
  HKEY key = nullptr;
  // Rejected forms are an empty component between two separators, a leading separator and a
  // trailing one.
  for (const wchar_t* path : {L"A\\\\B", L"\\A", L"A\\"}) {
    EXPECT_EQ(Registry().RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                         nullptr),
              ERROR_INVALID_PARAMETER);
  }
  // An empty subkey path cannot name a key to delete.
  EXPECT_EQ(Registry().RegDeleteKeyW(HKEY_LOCAL_MACHINE, L""), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, StringsAreStoredAsUtf16LittleEndianBytes) {
  HKEY key = CreateKey(L"SOFTWARE\\Quorvane");
  ASSERT_NE(key, nullptr);
  ASSERT_EQ(SetString(key, L"Name", L"A\u00e9\u4e2d"), ERROR_SUCCESS);
  DWORD type = 0;
  DWORD size = 0;
  // Value names are matched ignoring letter case. The reported size 8 is three UTF-16 units plus
  // the NUL, at 2 bytes each.
  ASSERT_EQ(Registry().RegQueryValueExW(key, L"NAME", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 8u);
  // Filled with nonzero units so the comparison depends on the query writing the terminator.
  WCHAR text[4] = {1, 1, 1, 1};
  ASSERT_EQ(Registry().RegQueryValueExW(key, L"Name", nullptr, &type, reinterpret_cast<BYTE*>(text), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(text), L"A\u00e9\u4e2d");
  Registry().RegCloseKey(key);
  // What the file holds is what Windows stores: "A", e-acute, U+4E2D, NUL in UTF-16LE.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(m_state.File(REGISTRY_STORE_FILE).c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db, "SELECT hex(data) FROM reg_values WHERE name = 'Name'", -1, &query, nullptr);
  ASSERT_EQ(sqlite3_step(query), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)), "4100E9002D4E0000");
  sqlite3_finalize(query);
  sqlite3_close(db);
}

TEST_F(RegistryTest, ValuesKeepTypeAndExactBytes) {
  HKEY key = CreateKey(L"SOFTWARE\\Quorvane");
  ASSERT_NE(key, nullptr);
  const struct Case {
    const wchar_t* name;
    DWORD type;
    std::vector<BYTE> bytes;
  } cases[] = {
      {L"Dword", REG_DWORD, {7, 0, 0, 0}},
      {L"Binary", REG_BINARY, {0, 0xFF, 0x10, 0}},
      {L"Empty", REG_BINARY, {}},
      {L"Short", REG_DWORD, {1}},
      {L"Qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      {L"", REG_BINARY, {9}},
  };
  // The list includes a 1-byte REG_DWORD, an empty value and the unnamed value: none is checked
  // against its type, and each is returned exactly as written.
  for (const Case& c : cases) ASSERT_EQ(SetBytes(key, c.name, c.type, c.bytes), ERROR_SUCCESS);
  for (const Case& c : cases) {
    const RawValue value = QueryBytes(key, c.name);
    EXPECT_EQ(value.result, ERROR_SUCCESS);
    EXPECT_EQ(value.type, c.type);
    EXPECT_EQ(value.bytes, c.bytes);
  }
  // Overwriting replaces type and bytes.
  ASSERT_EQ(SetBytes(key, L"dword", REG_BINARY, {1, 2}), ERROR_SUCCESS);
  EXPECT_EQ(QueryBytes(key, L"Dword").type, REG_BINARY);
  Registry().RegCloseKey(key);
}

TEST_F(RegistryTest, OddStringByteCountsAreKeptAsGiven) {
  HKEY key = CreateKey(L"SOFTWARE\\Quorvane");
  const WCHAR text[] = L"AB";
  // 3 bytes of a REG_SZ is one and a half units; the store keeps exactly that count.
  ASSERT_EQ(Registry().RegSetValueExW(key, L"Odd", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 3),
            ERROR_SUCCESS);
  DWORD size = 0;
  ASSERT_EQ(Registry().RegQueryValueExW(key, L"Odd", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 3u);
  // Zeroed first: only 3 bytes arrive, so the second unit gets its low byte and keeps a zero high
  // byte.
  WCHAR out[2] = {0, 0};
  ASSERT_EQ(Registry().RegQueryValueExW(key, L"Odd", nullptr, nullptr, reinterpret_cast<BYTE*>(out), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(out[0], L'A');
  EXPECT_EQ(out[1], L'B');  // the low byte of the second unit
  const WCHAR wide[] = {static_cast<WCHAR>(0x1F600), 0};
  EXPECT_EQ(Registry().RegSetValueExW(key, L"Wide", 0, REG_SZ, reinterpret_cast<const BYTE*>(wide), 4),
            ERROR_INVALID_PARAMETER);
  Registry().RegCloseKey(key);
}

TEST_F(RegistryTest, QueryErrors) {
  HKEY key = CreateKey(L"SOFTWARE\\Quorvane");
  ASSERT_EQ(SetString(key, L"Name", L"abcdef"), ERROR_SUCCESS);
  WCHAR small[2];
  // The buffer offers 4 bytes, while "abcdef" needs (6 + 1) × 2 = 14; on ERROR_MORE_DATA the size
  // is updated to the required 14.
  DWORD size = sizeof small / 2 * 2;
  EXPECT_EQ(Registry().RegQueryValueExW(key, L"Name", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 14u);
  EXPECT_EQ(QueryBytes(key, L"Missing").result, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Registry().RegDeleteValueW(key, L"Missing"), ERROR_FILE_NOT_FOUND);
  // Value names are matched ignoring case, so "name" deletes "Name".
  EXPECT_EQ(Registry().RegDeleteValueW(key, L"name"), ERROR_SUCCESS);
  EXPECT_EQ(QueryBytes(key, L"Name").result, ERROR_FILE_NOT_FOUND);
  // The address of a local variable is not a handle the backend issued.
  EXPECT_EQ(QueryBytes(reinterpret_cast<HKEY>(&size), L"Name").result, ERROR_INVALID_HANDLE);
  Registry().RegCloseKey(key);
}

TEST_F(RegistryTest, AccessRightsOfTheHandleAreEnforced) {
  Registry().RegCloseKey(CreateKey(L"SOFTWARE\\Quorvane"));
  HKEY reader = nullptr;
  ASSERT_EQ(Registry().RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorvane", 0, KEY_READ, &reader),
            ERROR_SUCCESS);
  // A handle opened with KEY_READ may neither set values nor create subkeys.
  EXPECT_EQ(SetString(reader, L"Name", L"x"), ERROR_ACCESS_DENIED);
  HKEY child = nullptr;
  EXPECT_EQ(Registry().RegCreateKeyExW(reader, L"Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
            ERROR_ACCESS_DENIED);
  HKEY writer = nullptr;
  ASSERT_EQ(Registry().RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorvane", 0, KEY_SET_VALUE, &writer),
            ERROR_SUCCESS);
  EXPECT_EQ(SetString(writer, L"Name", L"x"), ERROR_SUCCESS);
  // KEY_SET_VALUE permits writing but not querying.
  EXPECT_EQ(QueryBytes(writer, L"Name").result, ERROR_ACCESS_DENIED);
  Registry().RegCloseKey(reader);
  Registry().RegCloseKey(writer);
}

TEST_F(RegistryTest, KeysWithSubkeysCannotBeDeleted) {
  HKEY leaf = CreateKey(L"SYSTEM\\A\\B");
  ASSERT_EQ(SetString(leaf, L"V", L"x"), ERROR_SUCCESS);
  HKEY sibling = CreateKey(L"SYSTEM\\A]");  // sorts right after "A\" and must not count as a child
  EXPECT_EQ(Registry().RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SYSTEM\\A"), ERROR_ACCESS_DENIED);
  // The key names are matched ignoring case; after this, SYSTEM\A has no children left.
  EXPECT_EQ(Registry().RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SYSTEM\\A\\b"), ERROR_SUCCESS);
  EXPECT_EQ(Registry().RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SYSTEM\\A\\B"), ERROR_FILE_NOT_FOUND);
  // The open handle of the deleted key is now stale.
  EXPECT_EQ(SetString(leaf, L"V", L"y"), ERROR_KEY_DELETED);
  // The now childless SYSTEM\A can be deleted.
  EXPECT_EQ(Registry().RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\A", KEY_WOW64_64KEY, 0), ERROR_SUCCESS);
  // Re-creating the key does not bring back its old values.
  HKEY fresh = CreateKey(L"SYSTEM\\A\\B");
  EXPECT_EQ(QueryBytes(fresh, L"V").result, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Registry().RegFlushKey(fresh), ERROR_SUCCESS);
  for (HKEY key : {leaf, sibling, fresh}) Registry().RegCloseKey(key);
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  const pid_t first = testsupport::SpawnSelf({{"QUORVANE_REGISTRY_CHILD", "writer:a"}});
  const pid_t second = testsupport::SpawnSelf({{"QUORVANE_REGISTRY_CHILD", "writer:b"}});
  // Both children run at the same time against one store; each must finish all 150 writes without
  // a failed call.
  EXPECT_EQ(testsupport::ExitCodeOf(testsupport::WaitForChild(first, 120000)), 0);
  EXPECT_EQ(testsupport::ExitCodeOf(testsupport::WaitForChild(second, 120000)), 0);
  HKEY key = CreateKey(L"SOFTWARE\\Quorvane\\Stress");
  for (const wchar_t* prefix : {L"a", L"b"}) {
    for (int i = 0; i < 150; ++i) {
      const RawValue value = QueryBytes(key, (prefix + std::to_wstring(i)).c_str());
      ASSERT_EQ(value.result, ERROR_SUCCESS) << i;
      // Each index is below 150, so the little-endian DWORD has it in the first byte and zeros
      // after it.
      ASSERT_EQ(value.bytes, (std::vector<BYTE>{static_cast<BYTE>(i), 0, 0, 0}));
    }
  }
  Registry().RegCloseKey(key);
}

TEST_F(RegistryTest, KillDuringWritesLeavesNoHalfWrittenValue) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const pid_t child = testsupport::SpawnSelf({{"QUORVANE_REGISTRY_CHILD", "torture"}});
    HKEY key = nullptr;
    // Wait until every value has been written once, then kill at an arbitrary point.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      // The child may not have created the key yet, so the handle is retried until it exists.
      if (key == nullptr) key = CreateKey(L"SOFTWARE\\Quorvane\\Stress");
      const std::wstring last = L"v" + std::to_wstring(kTortureValues - 1);
      // Rounds write v0 to v7 in order, so once the last name exists every value has been written
      // at least once and all must be present after the kill.
      if (key != nullptr && QueryBytes(key, last.c_str()).result == ERROR_SUCCESS) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Waits 3, 10 and 17 ms on the three attempts, so the kill lands at different points of the
    // write loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 + attempt * 7));
    ::kill(child, SIGKILL);
    EXPECT_EQ(testsupport::ExitCodeOf(testsupport::WaitForChild(child, 10000)), 128 + SIGKILL);
    for (int i = 0; i < kTortureValues; ++i) {
      const RawValue value = QueryBytes(key, (L"v" + std::to_wstring(i)).c_str());
      ASSERT_EQ(value.result, ERROR_SUCCESS);
      // A complete value has the full blob size and a single repeated byte; anything else is a
      // write cut short by the kill.
      ASSERT_EQ(value.bytes.size(), kTortureBlobBytes);
      for (BYTE b : value.bytes) ASSERT_EQ(b, value.bytes[0]) << "value v" << i << " is half written";
    }
    Registry().RegCloseKey(key);
  }
}
