/*
 * Gives the store one set of calls for a database connection, its statements and its transactions,
 * whichever of SQLite or PostgreSQL is behind them. A connection holds either a SQLite handle or a
 * server object, and statements choose their path by which one is set. Cached statements travel
 * from the connection's cache into a lease and back when the lease ends, so leases must end before
 * their connection does. Transactions issue their opening and commit through that same cache, but
 * undo their work with direct calls that cannot throw. They also advance the connection's rollback
 * and serial counters, from which callers learn that earlier reads or locks no longer hold.
 */
#include "lqsdb/Sql.h"
#include "lqsdb/FaultVfs.h"
#include "lqsdb/Postgres.h"

#include <sys/stat.h>

#include <chrono>
#include <limits>
#include <thread>

#include "lqsdb/Errors.h"

namespace LqsPackage2::LqsDb::Sql {

void RaiseSqlite(int code, const std::string& message, const std::string& file) {
  // The low byte of an extended result code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and
  // 517 & 0xff gives 5, SQLITE_BUSY. Without the mask such variants would miss the locked case.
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

Statement::Statement(Connection& connection, std::string_view sql, bool persistent)
    : connection_(connection) {
  if (connection_.IsServer()) {
    // Nothing is sent to the server here, so an error in the SQL shows at the first Step, whereas
    // SQLite reports it from the prepare below.
    pg_ = std::make_unique<PgStatement>(*connection_.Pg(), sql, persistent);
    return;
  }
  // Every statement is prepared persistent, as before there were two kinds.
  const int rc = sqlite3_prepare_v3(connection_.Handle(), sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &statement_, nullptr);
  if (rc != SQLITE_OK) connection_.Raise(rc);
}

// On a server the handle stays null, which sqlite3_finalize accepts as a no-op.
Statement::~Statement() { sqlite3_finalize(statement_); }

// Values are bound before the first Step, or after a Reset or Rewind: SQLite refuses a bind on a
// statement that is still stepped, and the server side sends its values only when it executes.
Statement& Statement::Bind(int index, std::int64_t value) {
  if (pg_) {
    pg_->Bind(index, value);
    return *this;
  }
  const int rc = sqlite3_bind_int64(statement_, index, value);
  if (rc != SQLITE_OK) connection_.Raise(rc);
  return *this;
}

Statement& Statement::Bind(int index, const std::string& value) {
  if (pg_) {
    pg_->BindText(index, value);
    return *this;
  }
  // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's string may go away at once.
  const int rc = sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
  if (rc != SQLITE_OK) connection_.Raise(rc);
  return *this;
}

Statement& Statement::BindView(int index, std::string_view value) {
  if (pg_) {
    pg_->BindText(index, value);
    return *this;
  }
  // SQLITE_STATIC stores only the pointer; the server side copies the text, so the lifetime rule
  // matters for SQLite.
  const int rc = sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_STATIC,
                                     SQLITE_UTF8);
  if (rc != SQLITE_OK) connection_.Raise(rc);
  return *this;
}

Statement& Statement::BindNull(int index) {
  if (pg_) {
    pg_->BindNull(index);
    return *this;
  }
  const int rc = sqlite3_bind_null(statement_, index);
  if (rc != SQLITE_OK) connection_.Raise(rc);
  return *this;
}

// SQLite computes one row per call, while the server side runs the whole statement at the first
// call and then walks the stored rows. Once it has returned false, Reset or Rewind comes before
// another run.
bool Statement::Step() {
  if (pg_) return pg_->Step();
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Ends the failed run before the exception leaves, so the statement does not stay active.
  sqlite3_reset(statement_);
  connection_.Raise(rc);
}

void Statement::Run() {
  // Steps to the end even when rows come back, because an SQLite statement is finished only at
  // SQLITE_DONE.
  while (Step()) {
  }
}

void Statement::Reset() {
  if (pg_) {
    pg_->Reset();
    return;
  }
  // The result is ignored because it merely repeats the error of the last step. Resetting alone
  // keeps the bindings, hence the second call.
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

void Statement::Rewind() {
  if (pg_) {
    pg_->Rewind();
    return;
  }
  sqlite3_reset(statement_);
}

std::int64_t Statement::Int64(int column) const {
  if (pg_) return pg_->Int64(column);
  return sqlite3_column_int64(statement_, column);
}

std::int32_t Statement::Int32(int column) const {
  const std::int64_t value = Int64(column);
  // Checked before the cast, which would otherwise wrap: 2147483647 passes, 2147483648 raises
  // Overflow.
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max())
    Fail(PlatformError::Overflow, "a stored number does not fit 32 bits: " + connection_.DisplayName());
  return static_cast<std::int32_t>(value);
}

std::string Statement::Text(int column) const {
  if (pg_) return std::string(pg_->TextView(column));
  // The text is fetched before its size, since fetching may convert the value to UTF-8 and change
  // its byte count. A null column gives an empty string; IsNull tells the two apart.
  const auto* text = sqlite3_column_text(statement_, column);
  const int size = sqlite3_column_bytes(statement_, column);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::string_view Statement::TextView(int column) const {
  if (pg_) return pg_->TextView(column);
  const auto* text = sqlite3_column_text(statement_, column);
  if (text == nullptr) return {};
  return std::string_view(reinterpret_cast<const char*>(text),
                          static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

bool Statement::IsNull(int column) const {
  if (pg_) return pg_->IsNull(column);
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

// -------------------------------------------------------------------- Lease

Lease::Lease(Connection& connection, std::unique_ptr<Statement> statement, std::string_view sql)
    : connection_(connection), statement_(std::move(statement)), sql_(sql) {}

Lease::~Lease() {
  // Clearing the bindings before the statement goes back keeps the cache from holding pointers to
  // text bound with BindView, and keeps an idle statement from holding a read open.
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
  // A missing file or ":memory:" fails the stat and goes on to the open. Mode 0444 has no write
  // bit and is refused; 0644 has the owner's and passes.
  if (::stat(hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
    refuseReadOnly();
  // SQLITE_OPEN_NOMUTEX leaves out the connection's own locking, so two threads must not use one
  // connection at the same time.
  const int rc = sqlite3_open_v2(hostPath.c_str(), &db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                                     SQLITE_OPEN_EXRESCODE,
                                 FaultVfsName());
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle holding the message, which is copied before the
    // close frees it. The close is needed here because the destructor does not run when a
    // constructor throws.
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

Connection::Connection(Server, const std::string& conninfo, const std::string& displayName,
                       int busyTimeoutMs)
    : pg_(std::make_unique<PgConnection>(conninfo, displayName, busyTimeoutMs)),
      busyTimeoutMs_(busyTimeoutMs),
      displayName_(displayName) {}

Connection::~Connection() {
  // Statements are finalized before the handle closes; sqlite3_close_v2 would otherwise keep the
  // database open until the last one went.
  cache_.clear();
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

void Connection::Execute(const std::string& sql) {
  if (pg_) {
    pg_->Execute(sql);
    return;
  }
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    const std::string text = message != nullptr ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    RaiseSqlite(rc, text, displayName_);
  }
}

void Connection::ExecuteWaitingWhileBusy(const std::string& sql) {
  if (pg_) {
    pg_->Execute(sql);
    return;
  }
  // With a timeout of 0 the deadline has passed by the first check, so the SQL is tried just once.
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
  // A statement on lease is absent from this list, so a second lease of the same SQL prepares
  // another; afterwards the list holds both. The key is a view, not a copy, so the text must
  // outlive the cache.
  auto& free = cache_[sql];
  if (!free.empty()) {
    auto statement = std::move(free.back());
    free.pop_back();
    return Lease(*this, std::move(statement), sql);
  }
  return Lease(*this, std::make_unique<Statement>(*this, sql, true), sql);
}

std::int64_t Connection::LastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

bool Connection::InTransaction() const {
  if (pg_) return pg_->InTransaction();
  return sqlite3_get_autocommit(db_) == 0;
}

std::int64_t Connection::Changes() const {
  if (pg_) return pg_->Changes();
  return sqlite3_changes64(db_);
}

// Undone rows stay in the change counter: three rows written give 3, and rolling them back gives 3
// + 1 = 4, so a list read in between is seen as stale.
std::uint64_t Connection::Generation() {
  // Every part only grows, or (the server's snapshot) only has to differ,
  // so the sum changes with every write and every undo.
  if (!pg_) return static_cast<std::uint64_t>(sqlite3_total_changes64(db_)) + rollbacks_;
  const std::uint64_t own = pg_->TotalChanges() + rollbacks_;
  // Inside a transaction the list's reads and this connection's writes are
  // what it holds; outside one, another connection's commit is news too.
  return pg_->InTransaction() ? own : own + pg_->ServerSnapshot();
}

std::string Connection::LastSqlState() const { return pg_ ? pg_->LastSqlState() : std::string(); }

// Has to follow the failed call directly, as sqlite3_errmsg describes the latest call on the
// handle.
void Connection::Raise(int code) const { RaiseSqlite(code, sqlite3_errmsg(db_), displayName_); }

// -------------------------------------------------------------- Transaction

Transaction::Transaction(Connection& connection, Mode mode) : connection_(connection) {
  // A kRead or kJoin inside an open transaction sets neither flag, so its commit and destructor
  // leave the outer transaction alone.
  if (connection_.InTransaction()) {
    // Inside an outer transaction a write still has to be all or nothing:
    // a savepoint undoes just this part when it fails.
    if (mode == kWrite) {
      connection_.Cached("SAVEPOINT lqs_part")->Run();
      savepoint_ = true;
    }
    return;
  }
  if (connection_.IsServer()) {
    // A write waits for the rows it locks (the store locks its project's),
    // not for the whole workspace; a read sees one snapshot.
    connection_.Cached(mode == kRead ? "BEGIN ISOLATION LEVEL REPEATABLE READ" : "BEGIN")->Run();
  } else {
    connection_.Cached(mode == kRead ? "BEGIN" : "BEGIN IMMEDIATE")->Run();
  }
  // Set only after the BEGIN succeeded; if that throws, there is nothing to undo.
  owner_ = true;
  ++connection_.serial_;
}

Transaction::~Transaction() {
  if (done_ || !(savepoint_ || owner_)) return;
  // Counted before the check below, so that a rollback SQLite made by itself is noticed too.
  ++connection_.rollbacks_;
  ++connection_.serial_;
  // SQLite may have rolled the whole transaction back itself after an error.
  if (!connection_.InTransaction()) return;
  if (PgConnection* pg = connection_.Pg()) {
    pg->ExecuteQuietly(savepoint_ ? "ROLLBACK TO lqs_part; RELEASE lqs_part" : "ROLLBACK");
    return;
  }
  if (savepoint_) {
    // ROLLBACK TO undoes the writes but leaves the savepoint on the stack; RELEASE removes it.
    // With nested savepoints of this one name, both act on the innermost.
    sqlite3_exec(connection_.Handle(), "ROLLBACK TO lqs_part; RELEASE lqs_part", nullptr, nullptr, nullptr);
  } else if (owner_) {
    sqlite3_exec(connection_.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

void Transaction::Commit() {
  if (done_) return;
  if (savepoint_) connection_.Cached("RELEASE lqs_part")->Run();
  else if (owner_) connection_.Cached("COMMIT")->Run();
  // Reached only when the statement succeeded: after a failed COMMIT or RELEASE the destructor
  // still rolls back.
  done_ = true;
}

}  // namespace LqsPackage2::LqsDb::Sql
