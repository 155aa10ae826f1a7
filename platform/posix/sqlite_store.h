// One SQLite database file of the state directory, shared by every handle of
// this process that refers to it. Writes are serialised inside the process by
// the store's mutex and between processes by SQLite's locks (WAL journal,
// busy time-out), so concurrent writers lose nothing; every write is a single
// transaction, so a process killed mid-write leaves the previous value.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace platform {

// A prepared statement with parameters bound by position (never spliced
// into the SQL text).
class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, const char* sql);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  SqliteStatement& Bind(std::string_view text);
  SqliteStatement& Bind(std::int64_t number);
  SqliteStatement& BindBlob(const std::vector<BYTE>& bytes);

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step();
  std::int64_t ColumnInt(int column);
  std::vector<BYTE> ColumnBlob(int column);
  int PrepareResult() const { return m_prepareResult; }

 private:
  sqlite3_stmt* m_statement = nullptr;
  int m_prepareResult = SQLITE_OK;
  int m_nextParameter = 1;
};

class SqliteStore {
 public:
  // The store of file inside the current state directory, opened once per
  // process and path. Null with error set when it cannot be opened.
  static std::shared_ptr<SqliteStore> OpenInStateDirectory(const char* file, DWORD& error);

  ~SqliteStore();
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  sqlite3* Handle() const { return m_db; }
  std::mutex& Mutex() { return m_mutex; }

  // Runs SQL without parameters (schema, transaction control).
  int Execute(const char* sql);

  // Win32 code for an SQLite result.
  static DWORD ErrorFromSqlite(int result);

 private:
  explicit SqliteStore(sqlite3* db) : m_db(db) {}
  sqlite3* m_db;
  std::mutex m_mutex;
};

// Holds BEGIN IMMEDIATE ... COMMIT; rolls back unless Commit succeeded.
class SqliteTransaction {
 public:
  explicit SqliteTransaction(SqliteStore& store);
  ~SqliteTransaction();
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;

  // Win32 code of BEGIN; the transaction is unusable when it is not 0.
  DWORD BeginError() const { return m_beginError; }
  DWORD Commit();

 private:
  SqliteStore& m_store;
  DWORD m_beginError;
  bool m_open;
};

}  // namespace platform
