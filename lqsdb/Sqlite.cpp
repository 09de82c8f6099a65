/*
 * Runs SQL for the store over one SQLite connection and turns failing result codes into automation
 * errors. A caller asks the connection for a cached statement, binds values, steps through the
 * rows and lets the lease end, which puts the statement back for the next caller. Transactions
 * draw their BEGIN, COMMIT and savepoint statements from the same cache. Failures meet in
 * RaiseSqlite, except in destructors, which ignore result codes because they must not throw.
 * Leases and transactions refer to the connection, so they have to end before it does.
 */
#include "lqsdb/Sqlite.h"
#include "lqsdb/FaultVfs.h"

#include <sys/stat.h>

#include <chrono>
#include <limits>
#include <thread>

#include "lqsdb/Errors.h"

namespace LqsPackage2::LqsDb::Sql {

// The low byte of an extended result code is its primary code: 517, a busy snapshot, gives 517 &
// 0xff = 5, which is SQLITE_BUSY.
void RaiseSqlite(int code, const std::string& message, const std::string& file) {
  const int primary = code & 0xff;
  const bool locked = primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
  std::string detail = message;
  if (locked) detail = "the workspace is locked by another connection (" + message + ")";
  if (!file.empty()) detail += ": " + file;
  // A full disk is a full disk, as the file system reports it.
  const PlatformError number = locked                   ? PlatformError::PermissionDenied
                               : primary == SQLITE_FULL ? PlatformError::DiskFull
                                                        : PlatformError::PathFileAccess;
  Fail(number, detail);
}

// ---------------------------------------------------------------- Statement

Statement::Statement(Connection& connection, std::string_view sql) : connection_(connection) {
  const int rc = sqlite3_prepare_v3(connection_.Handle(), sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &statement_, nullptr);
  if (rc != SQLITE_OK) connection_.Raise(rc);
}

Statement::~Statement() { sqlite3_finalize(statement_); }

Statement& Statement::Bind(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(statement_, index, value);
  if (rc != SQLITE_OK) connection_.Raise(rc);
  return *this;
}

Statement& Statement::Bind(int index, const std::string& value) {
  // SQLITE_TRANSIENT makes SQLite copy the text at once, so a temporary such as a folded key may
  // be gone before the statement is stepped.
  const int rc = sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
  if (rc != SQLITE_OK) connection_.Raise(rc);
  return *this;
}

Statement& Statement::BindView(int index, std::string_view value) {
  // A view whose data pointer is null binds SQL NULL instead of empty text, which a NOT NULL
  // column refuses.
  const int rc = sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_STATIC,
                                     SQLITE_UTF8);
  if (rc != SQLITE_OK) connection_.Raise(rc);
  return *this;
}

Statement& Statement::BindNull(int index) {
  const int rc = sqlite3_bind_null(statement_, index);
  if (rc != SQLITE_OK) connection_.Raise(rc);
  return *this;
}

bool Statement::Step() {
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The reset ends the failed statement and leaves its error message on the connection, where
  // Raise reads it next.
  sqlite3_reset(statement_);
  connection_.Raise(rc);
}

void Statement::Run() {
  while (Step()) {
  }
}

void Statement::Reset() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

void Statement::Rewind() { sqlite3_reset(statement_); }

std::int64_t Statement::Int64(int column) const { return sqlite3_column_int64(statement_, column); }

std::int32_t Statement::Int32(int column) const {
  const std::int64_t value = sqlite3_column_int64(statement_, column);
  // A value such as 2147483648 raises an overflow here instead of wrapping to a negative number.
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max())
    Fail(PlatformError::Overflow, "a stored number does not fit 32 bits: " + connection_.DisplayName());
  return static_cast<std::int32_t>(value);
}

std::string Statement::Text(int column) const {
  // The text is fetched before its size because fetching may convert the value, and the size has
  // to describe the converted form. Passing the size keeps embedded zero bytes; SQL NULL becomes
  // an empty string.
  const auto* text = sqlite3_column_text(statement_, column);
  const int size = sqlite3_column_bytes(statement_, column);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

bool Statement::IsNull(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

// -------------------------------------------------------------------- Lease

Lease::Lease(Connection& connection, std::unique_ptr<Statement> statement, std::string_view sql)
    : connection_(connection), statement_(std::move(statement)), sql_(sql) {}

// Clearing the bindings here keeps pointers bound with BindView from staying in the cached
// statement after their strings are gone.
Lease::~Lease() {
  statement_->Reset();
  connection_.cache_[sql_].push_back(std::move(statement_));
}

// --------------------------------------------------------------- Connection

Connection::Connection(const std::string& hostPath, const std::string& displayName,
                       int busyTimeoutMs)
    : displayName_(displayName) {
  // Root is let write to any file and SQLite, when it may not, quietly opens
  // read-only and fails at the first write: the write bits decide up front.
  const auto refuseReadOnly = [&] {
    Fail(PlatformError::PermissionDenied, "the workspace file is read-only: " + displayName_);
  };
  struct stat st {};
  // A file that does not exist yet, or ":memory:", fails the stat and goes on to the open. Mode
  // 0444 has none of the three write bits and is refused; 0644 has the owner's and passes.
  if (::stat(hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
    refuseReadOnly();
  const int rc = sqlite3_open_v2(hostPath.c_str(), &db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                                     SQLITE_OPEN_EXRESCODE,
                                 FaultVfsName());
  if (rc != SQLITE_OK) {
    // The message belongs to the handle, so it is copied before the handle is closed. The close is
    // done by hand because a throwing constructor does not run its destructor.
    const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    if ((rc & 0xff) == SQLITE_CANTOPEN) Fail(PlatformError::PathNotFound, message + ": " + displayName_);
    RaiseSqlite(rc, message, displayName_);
  }
  sqlite3_extended_result_codes(db_, 1);
  busyTimeoutMs_ = busyTimeoutMs;
  sqlite3_busy_timeout(db_, busyTimeoutMs);
  if (sqlite3_db_readonly(db_, "main") == 1) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
    refuseReadOnly();
  }
}

Connection::~Connection() {
  // The cached statements are finalized first; as a member, the cache would otherwise outlive this
  // body and keep the connection half open after the close.
  cache_.clear();
  sqlite3_close_v2(db_);
}

void Connection::Execute(const std::string& sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    const std::string text = message != nullptr ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    RaiseSqlite(rc, text, displayName_);
  }
}

void Connection::ExecuteWaitingWhileBusy(const std::string& sql) {
  // The deadline is tested after an attempt, so even a timeout of zero tries once. Errors other
  // than busy are raised at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyTimeoutMs_);
  for (;;) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return;
    const std::string text = message != nullptr ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    if ((rc & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline)
      RaiseSqlite(rc, text, displayName_);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

Lease Connection::Cached(std::string_view sql) {
  // An empty list means that the text is new or that its statements are all leased out; a further
  // one is prepared then, so that nested uses do not share a cursor.
  auto& free = cache_[sql];
  if (!free.empty()) {
    auto statement = std::move(free.back());
    free.pop_back();
    return Lease(*this, std::move(statement), sql);
  }
  return Lease(*this, std::make_unique<Statement>(*this, sql), sql);
}

std::int64_t Connection::LastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

bool Connection::InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

void Connection::Raise(int code) const { RaiseSqlite(code, sqlite3_errmsg(db_), displayName_); }

// -------------------------------------------------------------- Transaction

Transaction::Transaction(Connection& connection, Mode mode) : connection_(connection) {
  // A read or a join inside an outer transaction sets neither flag, so its Commit and its
  // destructor leave the outer one alone.
  if (connection_.InTransaction()) {
    // Inside an outer transaction a write still has to be all or nothing:
    // a savepoint undoes just this part when it fails.
    if (mode == kWrite) {
      connection_.Cached("SAVEPOINT lqs_part")->Run();
      savepoint_ = true;
    }
    return;
  }
  // A join that finds no outer transaction starts its own here, IMMEDIATE like a write.
  connection_.Cached(mode == kRead ? "BEGIN" : "BEGIN IMMEDIATE")->Run();
  owner_ = true;
}

Transaction::~Transaction() {
  if (done_ || !(savepoint_ || owner_)) return;
  ++connection_.rollbacks_;
  // SQLite may have rolled the whole transaction back itself after an error.
  if (!connection_.InTransaction()) return;
  if (savepoint_) {
    // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE then removes it.
    sqlite3_exec(connection_.Handle(), "ROLLBACK TO lqs_part; RELEASE lqs_part", nullptr, nullptr, nullptr);
  } else if (owner_) {
    sqlite3_exec(connection_.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

// The done flag is set after the statement has succeeded, so a COMMIT that raises still leads to a
// rollback in the destructor.
void Transaction::Commit() {
  if (done_) return;
  if (savepoint_) connection_.Cached("RELEASE lqs_part")->Run();
  else if (owner_) connection_.Cached("COMMIT")->Run();
  done_ = true;
}

}  // namespace LqsPackage2::LqsDb::Sql
