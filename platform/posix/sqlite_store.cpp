/*
 * Wraps SQLite for stores kept in the state directory. OpenInStateDirectory opens each file once
 * per process, read-write if it can and otherwise read-only, sets WAL and full sync, and caches
 * the shared handle by path. SqliteStatement prepares one SQL text, binds parameters in call order
 * and steps; a failed prepare appears as the first Step's result. SqliteTransaction begins an
 * immediate transaction when constructed and rolls it back when destroyed unless Commit succeeded.
 * ErrorFromSqlite turns SQLite results into Windows error codes.
 */
#include "platform/posix/sqlite_store.h"

#include <cerrno>
#include <map>

#include "platform/last_error.h"
#include "platform/state_dir.h"

namespace platform {

namespace {

// A locked database is retried for up to 15 seconds before SQLITE_BUSY, which becomes ERROR_BUSY.
constexpr int kBusyTimeoutMs = 15000;

// Guards lookup and insertion, so two threads opening the same path share one connection.
std::mutex s_storesMutex;
// Stores stay open for the life of the process: handles of several state
// directories may be alive at once (tests switch directories).
std::map<std::string, std::shared_ptr<SqliteStore>>& Stores() {
  static std::map<std::string, std::shared_ptr<SqliteStore>> stores;
  return stores;
}

}  // namespace

SqliteStatement::SqliteStatement(sqlite3* db, const char* sql) {
  // A failure is kept rather than reported here; Step returns it.
  m_prepareResult = sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr);
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(m_statement); }

SqliteStatement& SqliteStatement::Bind(std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go away right after
  // Bind. Each Bind takes the next parameter, so calls must follow placeholder order.
  sqlite3_bind_text(m_statement, m_nextParameter++, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

SqliteStatement& SqliteStatement::Bind(std::int64_t number) {
  sqlite3_bind_int64(m_statement, m_nextParameter++, number);
  return *this;
}

SqliteStatement& SqliteStatement::BindBlob(const std::vector<BYTE>& bytes) {
  // A zero-length blob must still be a blob, not NULL.
  static const BYTE kEmpty = 0;
  sqlite3_bind_blob(m_statement, m_nextParameter++, bytes.empty() ? &kEmpty : bytes.data(),
                    static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  return *this;
}

int SqliteStatement::Step() {
  if (m_prepareResult != SQLITE_OK) return m_prepareResult;
  return sqlite3_step(m_statement);
}

std::int64_t SqliteStatement::ColumnInt(int column) { return sqlite3_column_int64(m_statement, column); }

std::vector<BYTE> SqliteStatement::ColumnBlob(int column) {
  const auto* bytes = static_cast<const BYTE*>(sqlite3_column_blob(m_statement, column));
  const int size = sqlite3_column_bytes(m_statement, column);
  // A NULL column and an empty blob both give an empty vector.
  if (bytes == nullptr || size <= 0) return {};
  return std::vector<BYTE>(bytes, bytes + size);
}

std::shared_ptr<SqliteStore> SqliteStore::OpenInStateDirectory(const char* file, DWORD& error) {
  const std::string dir = EnsureStateDirectory();
  if (dir.empty()) {
    error = GetLastError();
    return nullptr;
  }
  const std::string path = dir + "/" + file;
  std::lock_guard<std::mutex> guard(s_storesMutex);
  auto found = Stores().find(path);
  // An already-open store is returned, so each path has one connection per process.
  if (found != Stores().end()) return found->second;

  sqlite3* db = nullptr;
  int result = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                               nullptr);
  if (result != SQLITE_OK) {
    // A store we may read but not write (another user's state directory).
    sqlite3_close(db);
    db = nullptr;
    result = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
  }
  if (result != SQLITE_OK) {
    // The OS error is read before closing, since closing releases the handle. Example: EROFS gives
    // ERROR_ACCESS_DENIED.
    const int err = sqlite3_system_errno(db);
    sqlite3_close(db);
    error = err == EACCES || err == EPERM || err == EROFS ? ERROR_ACCESS_DENIED : ErrorFromSqlite(result);
    return nullptr;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  std::shared_ptr<SqliteStore> store(new SqliteStore(db));
  // WAL lets readers go on while one process writes; FULL makes each commit
  // durable before the call returns. Both fail harmlessly on a read-only store.
  store->Execute("PRAGMA journal_mode=WAL");
  store->Execute("PRAGMA synchronous=FULL");
  // Only successful opens are cached, so a failed path is tried again on the next call.
  Stores()[path] = store;
  error = ERROR_SUCCESS;
  return store;
}

SqliteStore::~SqliteStore() { sqlite3_close(m_db); }

int SqliteStore::Execute(const char* sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }

DWORD SqliteStore::ErrorFromSqlite(int result) {
  // Masking keeps the primary code. Example: SQLITE_BUSY_SNAPSHOT (517) & 0xFF is 5, SQLITE_BUSY,
  // which gives ERROR_BUSY.
  switch (result & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW: return ERROR_SUCCESS;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return ERROR_ACCESS_DENIED;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ERROR_BUSY;
    case SQLITE_NOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_REGISTRY_IO_FAILED;
  }
}

SqliteTransaction::SqliteTransaction(SqliteStore& store) : m_store(store) {
  // IMMEDIATE takes the write lock at the start, so contention shows up here, after the busy
  // timeout, rather than partway through the work.
  m_beginError = SqliteStore::ErrorFromSqlite(store.Execute("BEGIN IMMEDIATE"));
  m_open = m_beginError == ERROR_SUCCESS;
}

SqliteTransaction::~SqliteTransaction() {
  if (m_open) m_store.Execute("ROLLBACK");
}

DWORD SqliteTransaction::Commit() {
  const DWORD error = SqliteStore::ErrorFromSqlite(m_store.Execute("COMMIT"));
  // A failed commit leaves the transaction open, so the destructor rolls it back.
  if (error == ERROR_SUCCESS) m_open = false;
  return error;
}

}  // namespace platform
