#pragma once
// Internal: not installed; only the library's own files include it.
// The PostgreSQL side of the Sql wrappers: one libpq connection and its
// prepared statements. The SQL the store writes uses SQLite's "?N"
// parameters; a statement's text is rewritten to "$N" once, when it is
// made. Every failure becomes an AutomationError with the numbers SQLite's
// would get (70 locked or busy, 61 disk full, 75 otherwise), the server's
// message and the server's display form, never its password.

#include <libpq-fe.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace LqsPackage2::LqsDb::Sql {

class PgConnection {
 public:
  PgConnection(const std::string& conninfo, const std::string& displayName, int busyTimeoutMs);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  PGconn* Handle() const { return conn_; }
  const std::string& DisplayName() const { return displayName_; }

  // Runs SQL text without parameters (several statements allowed).
  void Execute(const std::string& sql);
  // Runs SQL text without parameters and ignores its failure: for undoing
  // a transaction on a connection that may be gone.
  void ExecuteQuietly(const char* sql) noexcept;
  bool InTransaction() const;
  // Rows the last statement changed.
  std::int64_t Changes() const { return changes_; }
  // Rows changed by this connection, ever.
  std::uint64_t TotalChanges() const { return totalChanges_; }
  // A value that changes whenever another connection commits a write, read
  // from the server.
  std::uint64_t ServerSnapshot();
  // The SQLSTATE of the last failure ("" for none).
  const std::string& LastSqlState() const { return lastSqlState_; }
  std::string NewStatementName() { return "lqs_" + std::to_string(++statements_); }

  // Takes a finished result: records what it changed, raises for a failure.
  // Returns the result for a caller that reads rows (it then owns it).
  PGresult* Check(PGresult* result);
  [[noreturn]] void Raise(PGresult* result);

 private:
  std::string Scrubbed(std::string message) const;
  PGconn* conn_ = nullptr;
  std::string displayName_;
  std::string password_;
  std::int64_t changes_ = 0;
  std::uint64_t totalChanges_ = 0;
  std::uint64_t statements_ = 0;
  std::string lastSqlState_;
};

// One statement: named and prepared on the server for a cached statement
// (prepared at its first run, with the types of the values bound then), or
// sent with its parameters each time for a statement used once.
class PgStatement {
 public:
  PgStatement(PgConnection& connection, std::string_view sql, bool persistent);
  ~PgStatement();
  PgStatement(const PgStatement&) = delete;
  PgStatement& operator=(const PgStatement&) = delete;

  void Bind(int index, std::int64_t value);
  void BindText(int index, std::string_view value);
  void BindNull(int index);
  bool Step();
  void Reset();
  void Rewind();
  std::int64_t Int64(int column) const;
  std::string_view TextView(int column) const;
  bool IsNull(int column) const;

 private:
  void Slot(int index);
  void Execute();
  void Clear();
  PgConnection& connection_;
  std::string sql_;
  bool persistent_;
  std::string name_;
  std::vector<Oid> preparedTypes_;
  std::vector<std::string> values_;
  std::vector<Oid> types_;
  std::vector<char> null_;
  PGresult* result_ = nullptr;
  int row_ = -1;
  bool executed_ = false;
};

// SQLite's "?N" and "?" parameters as "$N", and the few function names that
// differ; text in quotes is left alone.
// `parameters`, when given, gets the highest parameter number.
std::string ToPostgres(std::string_view sql, int* parameters = nullptr);

}  // namespace LqsPackage2::LqsDb::Sql
