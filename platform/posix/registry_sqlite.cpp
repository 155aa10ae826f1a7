// Registry on an SQLite file in the state directory. Keys are rows named by
// their full path ("HKLM\SYSTEM\..."), compared without regard to ASCII
// letter case as Windows does; values keep their REG_* type and exact bytes.
#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/posix/registry_sqlite.h"
#include "platform/posix/sqlite_store.h"
#include "platform/posix/wide_text.h"
#include "platform/registry.h"

namespace platform {

namespace {

// Each backslash-separated component may be 1 to 255 UTF-8 bytes.
constexpr size_t kMaxNameLength = 255;

// Only these four predefined handles are roots. Any other HKEY is treated as a pointer handed out
// by OpenKey.
const char* RootName(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return "HKLM";
  if (key == HKEY_CURRENT_USER) return "HKCU";
  if (key == HKEY_USERS) return "HKU";
  if (key == HKEY_CLASSES_ROOT) return "HKCR";
  return nullptr;
}

// Upper-cases ASCII letters only. All lookups go through folded columns, so "hklm\Software" and
// "HKLM\SOFTWARE" reach the same row, while other bytes compare exactly.
std::string Fold(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Checks a relative key path ("A\B\C") and gives it in UTF-8.
LONG RelativePath(LPCWSTR subKey, std::string& out) {
  // An empty subkey means the key itself. A leading, trailing or doubled backslash gives a
  // zero-length component and fails. Example: "A\BC" checks lengths 1 and 2 and succeeds.
  out = ToUtf8(subKey);
  if (out.empty()) return ERROR_SUCCESS;
  size_t start = 0;
  while (true) {
    const size_t end = out.find('\\', start);
    const size_t length = (end == std::string::npos ? out.size() : end) - start;
    if (length == 0 || length > kMaxNameLength) return ERROR_INVALID_PARAMETER;
    if (end == std::string::npos) return ERROR_SUCCESS;
    start = end + 1;
  }
}

// UTF-16LE bytes of a WCHAR array as the caller's byte count describes it.
LONG EncodeStringData(const BYTE* data, DWORD size, std::vector<BYTE>& out) {
  // Output byte i comes from WCHAR i/2: the low byte for even i and the high byte for odd i.
  // Example: size 4 over L"AB" gives 41 00 42 00. A unit above 0xFFFF cannot be stored and fails
  // the whole call.
  const auto* units = reinterpret_cast<const WCHAR*>(data);
  out.resize(size);
  for (DWORD i = 0; i < size; ++i) {
    const auto unit = static_cast<std::uint32_t>(units[i / 2]);
    if (unit > 0xFFFF) return ERROR_INVALID_PARAMETER;
    out[i] = static_cast<BYTE>(i % 2 == 0 ? unit & 0xFF : unit >> 8);
  }
  return ERROR_SUCCESS;
}

// Inverse of EncodeStringData. Each pair of bytes becomes one WCHAR, and an odd trailing byte gets
// a zero high byte, so (bytes + 1) / 2 WCHARs are written.
void DecodeStringData(const std::vector<BYTE>& bytes, BYTE* data) {
  auto* units = reinterpret_cast<WCHAR*>(data);
  for (size_t i = 0; i < bytes.size(); i += 2) {
    const unsigned high = i + 1 < bytes.size() ? bytes[i + 1] : 0;
    units[i / 2] = static_cast<WCHAR>(bytes[i] | (high << 8));
  }
}

// Resolve copies a handle into one of these, so an operation keeps the store and path it started
// with even if the handle is closed meanwhile.
struct KeyHandle {
  std::shared_ptr<SqliteStore> store;
  std::string path;  // full path as first created, e.g. "HKLM\SYSTEM"
  REGSAM access;
};

// Handles are heap KeyHandles recorded in m_handles, and Resolve accepts only root constants or
// pointers in that set. A writing call resolves the handle, takes the store mutex, begins a
// transaction, checks that the key row still exists, writes and then commits.
class PosixRegistry final : public IRegistry {
 public:
  LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM desired, const void*, PHKEY result,
                       DWORD* disposition) override {
    // The reserved, class, options and security arguments are ignored.
    return OpenKey(key, subKey, desired, result, true, disposition);
  }

  LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM desired, PHKEY result) override {
    // A null subkey reopens the same key as a new handle with the desired access.
    return OpenKey(key, subKey == nullptr ? L"" : subKey, desired, result, false, nullptr);
  }

  LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD size) override {
    // String types are re-encoded as UTF-16LE bytes. Other types are copied raw, and a zero size
    // stores an empty blob.
    if (data == nullptr && size != 0) return ERROR_INVALID_PARAMETER;
    std::vector<BYTE> bytes;
    if (IsStringType(type)) {
      if (const LONG error = EncodeStringData(data, size, bytes)) return error;
    } else if (size != 0) {
      bytes.assign(data, data + size);
    }
    KeyHandle target;
    if (const LONG error = Resolve(key, KEY_SET_VALUE, target)) return error;
    const std::string name = ToUtf8(valueName == nullptr ? L"" : valueName);
    std::lock_guard<std::mutex> guard(target.store->Mutex());
    SqliteTransaction transaction(*target.store);
    if (transaction.BeginError() != ERROR_SUCCESS) return static_cast<LONG>(transaction.BeginError());
    // Checked inside the transaction, so a key deleted after it was opened reports
    // ERROR_KEY_DELETED and nothing is written.
    if (const LONG error = KeyMustExist(target)) return error;
    SqliteStatement write(target.store->Handle(),
                          "INSERT OR REPLACE INTO reg_values(key_fold, name_fold, name, type, data) "
                          "VALUES (?, ?, ?, ?, ?)");
    // The primary key is (key_fold, name_fold). Setting "Foo" after "FOO" replaces that row and
    // keeps the newer spelling.
    write.Bind(Fold(target.path)).Bind(Fold(name)).Bind(name).Bind(static_cast<std::int64_t>(type)).BindBlob(bytes);
    if (const int step = write.Step(); step != SQLITE_DONE) {
      return static_cast<LONG>(SqliteStore::ErrorFromSqlite(step));
    }
    // This is the only commit. Every earlier return leaves without calling Commit.
    return static_cast<LONG>(transaction.Commit());
  }

  LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD*, DWORD* type, BYTE* data, DWORD* size) override {
    // Data without a size is rejected. Null data asks only for the type and size.
    if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
    KeyHandle target;
    if (const LONG error = Resolve(key, KEY_QUERY_VALUE, target)) return error;
    std::lock_guard<std::mutex> guard(target.store->Mutex());
    if (const LONG error = KeyMustExist(target)) return error;
    SqliteStatement read(target.store->Handle(),
                         "SELECT type, data FROM reg_values WHERE key_fold = ? AND name_fold = ?");
    read.Bind(Fold(target.path)).Bind(Fold(ToUtf8(valueName == nullptr ? L"" : valueName)));
    const int step = read.Step();
    // A missing value gives ERROR_FILE_NOT_FOUND, while a missing key already gave
    // ERROR_KEY_DELETED above.
    if (step == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
    if (step != SQLITE_ROW) return static_cast<LONG>(SqliteStore::ErrorFromSqlite(step));
    const auto storedType = static_cast<DWORD>(read.ColumnInt(0));
    const std::vector<BYTE> bytes = read.ColumnBlob(1);
    const auto needed = static_cast<DWORD>(bytes.size());
    if (type != nullptr) *type = storedType;
    if (data == nullptr) {
      if (size != nullptr) *size = needed;
      return ERROR_SUCCESS;
    }
    const DWORD capacity = *size;
    *size = needed;
    if (capacity < needed) return ERROR_MORE_DATA;
    if (IsStringType(storedType)) {
      DecodeStringData(bytes, data);
    } else if (!bytes.empty()) {
      std::copy(bytes.begin(), bytes.end(), data);
    }
    return ERROR_SUCCESS;
  }

  LONG RegDeleteValueW(HKEY key, LPCWSTR valueName) override {
    KeyHandle target;
    if (const LONG error = Resolve(key, KEY_SET_VALUE, target)) return error;
    std::lock_guard<std::mutex> guard(target.store->Mutex());
    SqliteTransaction transaction(*target.store);
    if (transaction.BeginError() != ERROR_SUCCESS) return static_cast<LONG>(transaction.BeginError());
    if (const LONG error = KeyMustExist(target)) return error;
    SqliteStatement remove(target.store->Handle(), "DELETE FROM reg_values WHERE key_fold = ? AND name_fold = ?");
    remove.Bind(Fold(target.path)).Bind(Fold(ToUtf8(valueName == nullptr ? L"" : valueName)));
    if (const int step = remove.Step(); step != SQLITE_DONE) {
      return static_cast<LONG>(SqliteStore::ErrorFromSqlite(step));
    }
    // sqlite3_changes counts the rows the DELETE removed. Zero means no such value, and this
    // return skips Commit.
    if (sqlite3_changes(target.store->Handle()) == 0) return ERROR_FILE_NOT_FOUND;
    return static_cast<LONG>(transaction.Commit());
  }

  LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) override { return DeleteKey(key, subKey); }

  LONG RegDeleteKeyExW(HKEY key, LPCWSTR subKey, REGSAM, DWORD) override {
    // One view only: the 32/64-bit view flags select the same keys here.
    return DeleteKey(key, subKey);
  }

  // There is nothing to flush. It only checks that the handle is valid, needing no access bits.
  LONG RegFlushKey(HKEY key) override {
    KeyHandle target;
    return Resolve(key, 0, target);
  }

  LONG RegCloseKey(HKEY key) override {
    // Root constants were never allocated, so closing one is a successful no-op.
    if (RootName(key) != nullptr) return ERROR_SUCCESS;
    std::lock_guard<std::mutex> guard(m_handlesMutex);
    auto* handle = reinterpret_cast<KeyHandle*>(key);
    // Erased before delete, so closing the same pointer a second time gets ERROR_INVALID_HANDLE
    // instead of freeing it again.
    if (m_handles.erase(handle) == 0) return ERROR_INVALID_HANDLE;
    delete handle;
    return ERROR_SUCCESS;
  }

 private:
  // Lets RegistryKeysBelow reuse the private EnsureSchema.
  friend LONG platform::RegistryKeysBelow(const std::string& path, std::vector<std::string>& found);

  // A copy of what a handle refers to, checked for the access an operation
  // needs. Roots refer to the store of the current state directory.
  LONG Resolve(HKEY key, REGSAM needed, KeyHandle& out) {
    // Each use of a root opens the store and ensures the schema. A root always carries full
    // access, whatever is needed.
    if (const char* root = RootName(key)) {
      DWORD error = ERROR_SUCCESS;
      out.store = SqliteStore::OpenInStateDirectory(REGISTRY_STORE_FILE, error);
      if (!out.store) return static_cast<LONG>(error);
      if (const LONG schemaError = EnsureSchema(*out.store)) return schemaError;
      out.path = root;
      out.access = KEY_ALL_ACCESS;
      return ERROR_SUCCESS;
    }
    std::lock_guard<std::mutex> guard(m_handlesMutex);
    auto* handle = reinterpret_cast<KeyHandle*>(key);
    if (key == nullptr || m_handles.count(handle) == 0) return ERROR_INVALID_HANDLE;
    // Every bit of needed must be in the handle's access. A needed value of 0 always passes.
    if ((handle->access & needed) != needed) return ERROR_ACCESS_DENIED;
    out = *handle;
    return ERROR_SUCCESS;
  }

  static LONG EnsureSchema(SqliteStore& store) {
    std::lock_guard<std::mutex> guard(store.Mutex());
    const int result = store.Execute(
        "CREATE TABLE IF NOT EXISTS reg_keys(path_fold TEXT PRIMARY KEY, path TEXT NOT NULL) WITHOUT ROWID;"
        "CREATE TABLE IF NOT EXISTS reg_values(key_fold TEXT NOT NULL, name_fold TEXT NOT NULL, name TEXT NOT NULL,"
        " type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key_fold, name_fold)) WITHOUT ROWID;");
    if (result == SQLITE_READONLY) return ERROR_SUCCESS;  // a read-only store that already has its tables
    return static_cast<LONG>(SqliteStore::ErrorFromSqlite(result));
  }

  // Roots always exist; other keys are rows. Store mutex held by the caller.
  static bool KeyExists(SqliteStore& store, const std::string& path, LONG& error) {
    error = ERROR_SUCCESS;
    // A path with no backslash is a root name.
    if (path.find('\\') == std::string::npos) return true;
    SqliteStatement query(store.Handle(), "SELECT 1 FROM reg_keys WHERE path_fold = ?");
    query.Bind(Fold(path));
    const int step = query.Step();
    // error is set only for a real SQLite failure. A missing row returns false with ERROR_SUCCESS.
    if (step != SQLITE_ROW && step != SQLITE_DONE) error = static_cast<LONG>(SqliteStore::ErrorFromSqlite(step));
    return step == SQLITE_ROW;
  }

  static LONG KeyMustExist(const KeyHandle& target) {
    LONG error = ERROR_SUCCESS;
    if (KeyExists(*target.store, target.path, error)) return ERROR_SUCCESS;
    // Separates a failed query from a key that is simply absent.
    return error != ERROR_SUCCESS ? error : ERROR_KEY_DELETED;
  }

  static bool HasSubkeys(SqliteStore& store, const std::string& path) {
    // Every child path lies between "<path>\" and "<path>]" (']' follows '\').
    SqliteStatement query(store.Handle(), "SELECT 1 FROM reg_keys WHERE path_fold > ? AND path_fold < ? LIMIT 1");
    const std::string folded = Fold(path);
    query.Bind(folded + "\\").Bind(folded + "]");
    // Only a returned row counts, so a failing query reads as no subkeys. Example: for "HKLM\A"
    // the range holds "HKLM\A\B" but not "HKLM\AB", since 'B' sorts below '\'.
    return query.Step() == SQLITE_ROW;
  }

  LONG OpenKey(HKEY key, LPCWSTR subKey, REGSAM desired, PHKEY result, bool create, DWORD* disposition) {
    if (result == nullptr || subKey == nullptr) return ERROR_INVALID_PARAMETER;
    std::string relative;
    if (const LONG error = RelativePath(subKey, relative)) return error;
    KeyHandle parent;
    if (const LONG error = Resolve(key, 0, parent)) return error;
    // The new handle gets the desired access, not limited by the parent's. An empty relative path
    // makes a second handle to the parent's own key.
    KeyHandle opened{parent.store, relative.empty() ? parent.path : parent.path + "\\" + relative, desired};
    {
      std::lock_guard<std::mutex> guard(parent.store->Mutex());
      LONG error = ERROR_SUCCESS;
      const bool exists = KeyExists(*parent.store, opened.path, error);
      if (error != ERROR_SUCCESS) return error;
      if (!exists && !create) return ERROR_FILE_NOT_FOUND;
      // Creating needs KEY_CREATE_SUB_KEY on the parent handle, which roots always have.
      if (!exists && (parent.access & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
      if (!exists) {
        // Runs under the same store mutex as the existence check, so no other thread of this
        // process creates or deletes the key in between.
        if (const LONG createError = CreatePath(*parent.store, parent.path, relative)) return createError;
      }
      if (disposition != nullptr) *disposition = exists ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    }
    // Registered only after the store mutex is released, so OpenKey never holds both mutexes at
    // once.
    auto* handle = new KeyHandle(std::move(opened));
    std::lock_guard<std::mutex> guard(m_handlesMutex);
    m_handles.insert(handle);
    *result = reinterpret_cast<HKEY>(handle);
    return ERROR_SUCCESS;
  }

  // Inserts every missing key from parent down to parent\relative at once.
  static LONG CreatePath(SqliteStore& store, const std::string& parentPath, const std::string& relative) {
    SqliteTransaction transaction(store);
    if (transaction.BeginError() != ERROR_SUCCESS) return static_cast<LONG>(transaction.BeginError());
    LONG error = ERROR_SUCCESS;
    if (!KeyExists(store, parentPath, error)) return error != ERROR_SUCCESS ? error : ERROR_KEY_DELETED;
    std::string path = parentPath;
    size_t start = 0;
    // The last component ends at relative.size(), so start becomes size + 1 and the loop stops.
    while (start <= relative.size()) {
      const size_t end = std::min(relative.find('\\', start), relative.size());
      path += "\\" + relative.substr(start, end - start);
      SqliteStatement insert(store.Handle(), "INSERT OR IGNORE INTO reg_keys(path_fold, path) VALUES (?, ?)");
      insert.Bind(Fold(path)).Bind(path);
      if (const int step = insert.Step(); step != SQLITE_DONE) {
        return static_cast<LONG>(SqliteStore::ErrorFromSqlite(step));
      }
      start = end + 1;
    }
    return static_cast<LONG>(transaction.Commit());
  }

  LONG DeleteKey(HKEY key, LPCWSTR subKey) {
    if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
    std::string relative;
    if (const LONG error = RelativePath(subKey, relative)) return error;
    // An empty subkey is rejected, so a key cannot delete itself through "".
    if (relative.empty()) return ERROR_INVALID_PARAMETER;
    KeyHandle parent;
    if (const LONG error = Resolve(key, 0, parent)) return error;
    const std::string path = parent.path + "\\" + relative;
    std::lock_guard<std::mutex> guard(parent.store->Mutex());
    SqliteTransaction transaction(*parent.store);
    if (transaction.BeginError() != ERROR_SUCCESS) return static_cast<LONG>(transaction.BeginError());
    LONG error = ERROR_SUCCESS;
    if (!KeyExists(*parent.store, path, error)) return error != ERROR_SUCCESS ? error : ERROR_FILE_NOT_FOUND;
    // Only leaf keys are removed. A key with subkeys gives ERROR_ACCESS_DENIED, and nothing is
    // deleted.
    if (HasSubkeys(*parent.store, path)) return ERROR_ACCESS_DENIED;
    SqliteStatement values(parent.store->Handle(), "DELETE FROM reg_values WHERE key_fold = ?");
    values.Bind(Fold(path));
    SqliteStatement keyRow(parent.store->Handle(), "DELETE FROM reg_keys WHERE path_fold = ?");
    keyRow.Bind(Fold(path));
    // Values are deleted before the key row, in one transaction. A failure in either returns
    // before Commit.
    for (SqliteStatement* statement : {&values, &keyRow}) {
      if (const int step = statement->Step(); step != SQLITE_DONE) {
        return static_cast<LONG>(SqliteStore::ErrorFromSqlite(step));
      }
    }
    return static_cast<LONG>(transaction.Commit());
  }

  // Guards only the handle set. Store data is guarded by each store's own mutex.
  std::mutex m_handlesMutex;
  std::set<KeyHandle*> m_handles;
};

}  // namespace

// Opens its own store, so it needs no handle. It returns keys at every depth below path, and each
// path column is copied byte for byte into a string.
LONG RegistryKeysBelow(const std::string& path, std::vector<std::string>& found) {
  found.clear();
  DWORD openError = ERROR_SUCCESS;
  const auto store = SqliteStore::OpenInStateDirectory(REGISTRY_STORE_FILE, openError);
  if (!store) return static_cast<LONG>(openError);
  if (const LONG schemaError = PosixRegistry::EnsureSchema(*store)) return schemaError;
  std::lock_guard<std::mutex> guard(store->Mutex());
  // Every child path lies between "<path>\" and "<path>]" (']' follows '\').
  SqliteStatement query(store->Handle(), "SELECT path FROM reg_keys WHERE path_fold > ? AND path_fold < ?");
  const std::string folded = Fold(path);
  query.Bind(folded + "\\").Bind(folded + "]");
  int step = SQLITE_ROW;
  while ((step = query.Step()) == SQLITE_ROW) {
    const std::vector<BYTE> bytes = query.ColumnBlob(0);
    found.emplace_back(bytes.begin(), bytes.end());
  }
  return step == SQLITE_DONE ? ERROR_SUCCESS : static_cast<LONG>(SqliteStore::ErrorFromSqlite(step));
}

// One registry object serves the whole process.
IRegistry& DefaultRegistry() {
  static PosixRegistry registry;
  return registry;
}

}  // namespace platform
