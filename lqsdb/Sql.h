#pragma once
// Internal: not installed; only the library's own files include it.
// Thin RAII wrappers over the two stores' C APIs, SQLite's and PostgreSQL's
// (Postgres.h): a connection, prepared statements with bound parameters, a
// cache of prepared statements and a write transaction. The SQLite path
// calls SQLite directly; a connection to a server hands each call to its
// PostgreSQL side. Every failure becomes an AutomationError here, with the
// database's message and the workspace's display name in the description.

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace LqsPackage2::LqsDb::Sql {

class Connection;
class PgConnection;
class PgStatement;

// Raises the automation error for an SQLite result code: 70 when the
// database is locked or busy, 75 otherwise; the source is the member that is
// running (Errors.h).
[[noreturn]] void RaiseSqlite(int code, const std::string& message, const std::string& file);

// One prepared statement. Parameters are 1-based, columns 0-based.
class Statement {
 public:
  // A persistent statement is kept in the cache and, on a server, prepared
  // there once; any other is sent with its values each time it runs.
  Statement(Connection& connection, std::string_view sql, bool persistent = false);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, std::int64_t value);
  Statement& Bind(int index, std::int32_t value) { return Bind(index, std::int64_t{value}); }
  Statement& Bind(int index, bool value) { return Bind(index, std::int64_t{value ? 1 : 0}); }
  Statement& Bind(int index, const std::string& value);
  // Text bound without a copy: it must stay unchanged until the statement
  // is reset. For rows written in a loop from values the caller holds.
  Statement& BindView(int index, std::string_view value);
  Statement& BindNull(int index);

  // Advances to the next row; false when done. Raises on failure.
  bool Step();
  // Runs a statement that returns no rows (or ignores them).
  void Run();
  // Resets for the next use and clears the bindings.
  void Reset();
  // Resets for the next use and keeps the bindings: a loop binds only what
  // changes from row to row.
  void Rewind();

  std::int64_t Int64(int column) const;
  std::int32_t Int32(int column) const;
  bool Bool(int column) const { return Int64(column) != 0; }
  std::string Text(int column) const;
  // The text of a column without a copy, valid until the next Step or Reset.
  std::string_view TextView(int column) const;
  bool IsNull(int column) const;

 private:
  Connection& connection_;
  sqlite3_stmt* statement_ = nullptr;
  std::unique_ptr<PgStatement> pg_;
};

// A statement taken from the connection's cache; it goes back there, reset,
// when the lease ends. Several leases of the same SQL can be alive at once.
class Lease {
 public:
  Lease(Connection& connection, std::unique_ptr<Statement> statement, std::string_view sql);
  ~Lease();
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  Statement* operator->() const { return statement_.get(); }
  Statement& operator*() const { return *statement_; }

 private:
  Connection& connection_;
  std::unique_ptr<Statement> statement_;
  std::string_view sql_;
};

// One database connection.
class Connection {
 public:
  // Opens (creating when missing) the host file, or ":memory:". The
  // description of any error names displayName.
  Connection(const std::string& hostPath, const std::string& displayName, int busyTimeoutMs);
  // Connects to a server by a connection text (keywords or a URI).
  struct Server {};
  Connection(Server, const std::string& conninfo, const std::string& displayName, int busyTimeoutMs);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs SQL text that takes no parameters (schema, pragmas).
  void Execute(const std::string& sql);
  // Execute for a statement that SQLite answers with "busy" at once instead
  // of calling the busy handler (a change of journal mode, which another
  // connection opening the same new file may be making): tried again until
  // the busy timeout has passed.
  void ExecuteWaitingWhileBusy(const std::string& sql);
  // A cached prepared statement for SQL text that lives for the program's
  // whole run (a literal).
  Lease Cached(std::string_view sql);
  // Id of the last inserted row (SQLite; a server's statement returns it).
  std::int64_t LastInsertRowId() const;
  // True while a transaction is open.
  bool InTransaction() const;
  // Rows the last statement changed.
  std::int64_t Changes() const;
  // Changes with every row this connection writes and every rollback, and
  // on a server outside a transaction with every write another connection
  // begins or commits: a list read before is stale when it differs.
  std::uint64_t Generation();
  // Counts transactions begun and parts of them undone: locks a server
  // gave for one of them are gone once it changes.
  std::uint64_t TransactionSerial() const { return serial_; }
  // True for a connection to a server.
  bool IsServer() const { return pg_ != nullptr; }
  PgConnection* Pg() const { return pg_.get(); }
  // The SQLSTATE of a server's last failure ("" for none or for SQLite).
  std::string LastSqlState() const;

  // How many transactions or savepoints were rolled back: undone writes
  // still count in SQLite's change counter, so snapshots must see this too.
  std::uint64_t Rollbacks() const { return rollbacks_; }

  sqlite3* Handle() const { return db_; }
  const std::string& DisplayName() const { return displayName_; }
  [[noreturn]] void Raise(int code) const;

 private:
  friend class Lease;
  friend class Transaction;
  sqlite3* db_ = nullptr;
  std::unique_ptr<PgConnection> pg_;
  int busyTimeoutMs_ = 0;
  std::uint64_t rollbacks_ = 0;
  std::uint64_t serial_ = 0;
  std::string displayName_;
  // Keyed by the text's address: every cached SQL text lives for the whole
  // run, so the same text is the same address, and a lookup hashes a
  // pointer instead of the whole statement.
  struct SqlAddress {
    std::size_t operator()(std::string_view sql) const noexcept {
      return std::hash<const void*>()(sql.data()) ^ sql.size();
    }
    bool operator()(std::string_view a, std::string_view b) const noexcept {
      return a.data() == b.data() && a.size() == b.size();
    }
  };
  std::unordered_map<std::string_view, std::vector<std::unique_ptr<Statement>>, SqlAddress, SqlAddress>
      cache_;
};

// A transaction, rolled back unless Commit() ran. A write transaction
// inside an outer one is a savepoint, so that its failure undoes only its own
// part and the outer one goes on. A write transaction begins IMMEDIATE, so that a lock held by another
// connection is waited for at the start, within the busy timeout; a read
// transaction only gives its reads one consistent snapshot.
class Transaction {
 public:
  // kJoin: a write that runs inside the caller's transaction as it is, for
  // helpers whose caller already made its write all or nothing (a savepoint
  // costs a copy of every page it touches).
  enum Mode { kWrite, kRead, kJoin };
  explicit Transaction(Connection& connection, Mode mode = kWrite);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit();

 private:
  Connection& connection_;
  bool owner_ = false;
  bool savepoint_ = false;
  bool done_ = false;
};

}  // namespace LqsPackage2::LqsDb::Sql
