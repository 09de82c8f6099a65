#include "lqsdb/Postgres.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <memory>

#include "lqsdb/Errors.h"
#include "lqsdb/Location.h"

namespace LqsPackage2::LqsDb::Sql {

namespace {

constexpr Oid kInt8 = 20;
constexpr Oid kText = 25;

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

void IgnoreNotice(void*, const char*) {}

}  // namespace

// ------------------------------------------------------------- PgConnection

PgConnection::PgConnection(const std::string& conninfo, const std::string& displayName, int busyTimeoutMs)
    // The password is kept so that no message can repeat it (the client
    // library's own messages never should; this makes sure).
    : displayName_(displayName), password_(ConnectionPassword(conninfo)) {
  conn_ = PQconnectdb(conninfo.c_str());
  if (conn_ == nullptr) Fail(PlatformError::OutOfMemory, "no memory for a server connection: " + displayName_);
  if (PQstatus(conn_) != CONNECTION_OK) {
    const std::string message = Scrubbed(Trimmed(PQerrorMessage(conn_)));
    PQfinish(conn_);
    conn_ = nullptr;
    Fail(PlatformError::PathFileAccess,
         "the workspace server could not be reached (" + message + "): " + displayName_);
  }
  // Notices ("... already exists, skipping") are not the host's business.
  PQsetNoticeProcessor(conn_, &IgnoreNotice, nullptr);
  // A lock another connection holds is waited for as long as SQLite's busy
  // timeout would; 0 there means "do not wait", here it would mean forever.
  Execute("SET lock_timeout = " + std::to_string(busyTimeoutMs > 0 ? busyTimeoutMs : 1) +
          "; SET client_min_messages = warning");
}

PgConnection::~PgConnection() {
  if (conn_ != nullptr) PQfinish(conn_);
}

std::string PgConnection::Scrubbed(std::string message) const {
  if (password_.empty()) return message;
  for (std::size_t at = message.find(password_); at != std::string::npos; at = message.find(password_, at))
    message.replace(at, password_.size(), "(password)");
  return message;
}

void PgConnection::Execute(const std::string& sql) {
  PGresult* result = PQexec(conn_, sql.c_str());
  PQclear(Check(result));
}

void PgConnection::ExecuteQuietly(const char* sql) noexcept {
  if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) return;
  PQclear(PQexec(conn_, sql));
}

bool PgConnection::InTransaction() const {
  const PGTransactionStatusType status = PQtransactionStatus(conn_);
  return status == PQTRANS_INTRANS || status == PQTRANS_INERROR || status == PQTRANS_ACTIVE;
}

std::uint64_t PgConnection::ServerSnapshot() {
  // The snapshot lists the transactions running and the next to come: it
  // changes when another connection begins writing or commits.
  PGresult* result = Check(PQexec(conn_, "SELECT pg_current_snapshot()::text"));
  const std::uint64_t value =
      PQntuples(result) > 0 ? std::hash<std::string_view>()(PQgetvalue(result, 0, 0)) : 0;
  PQclear(result);
  return value;
}

void PgConnection::Committed() noexcept {
  // Until a table has statistics the planner takes a key looked up in a
  // list of 64 for most of the table and scans all of it: a workspace's
  // first large import would be slow for minutes, until the server's own
  // analysis comes round. A table that has them keeps good estimates as it
  // grows, so only tables without any are analysed, right after the commit
  // that filled them (their lock is held for the analysis alone).
  if (changedInTransaction_ < 1000) return;
  changedInTransaction_ = 0;
  ExecuteQuietly(
      "DO $$ DECLARE t text; BEGIN FOR t IN SELECT c.relname FROM pg_class c "
      "WHERE c.relnamespace = current_schema()::regnamespace AND c.relkind = 'r' AND c.reltuples < 0 "
      "LOOP EXECUTE format('ANALYZE %I', t); END LOOP; END $$");
}

PGresult* PgConnection::Check(PGresult* result) {
  const ExecStatusType status = result != nullptr ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Raise(result);
  lastSqlState_.clear();
  changes_ = 0;
  if (status == PGRES_COMMAND_OK) {
    const char* tuples = PQcmdTuples(result);
    if (tuples != nullptr && *tuples != '\0') changes_ = std::strtoll(tuples, nullptr, 10);
  } else {
    // INSERT ... RETURNING answers with rows: each one is a change.
    const std::string_view command = PQcmdStatus(result);
    if (command.rfind("SELECT", 0) != 0) changes_ = PQntuples(result);
  }
  totalChanges_ += static_cast<std::uint64_t>(changes_);
  changedInTransaction_ += static_cast<std::uint64_t>(changes_);
  return result;
}

void PgConnection::Raise(PGresult* result) {
  std::unique_ptr<PGresult, decltype(&PQclear)> owned(result, &PQclear);
  const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  lastSqlState_ = state != nullptr ? state : "";
  const char* primary = result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  std::string message = Scrubbed(Trimmed(primary != nullptr ? primary : PQerrorMessage(conn_)));
  const std::string& code = lastSqlState_;
  const bool lost = PQstatus(conn_) != CONNECTION_OK || code.rfind("08", 0) == 0 || code == "57P01" ||
                    code == "57P02" || code == "57P03";
  if (lost)
    Fail(PlatformError::PathFileAccess,
         "the connection to the workspace server was lost (" + message + "): " + displayName_);
  // A lock not granted within the timeout, a deadlock or a write that
  // another transaction's made impossible: what SQLite calls busy.
  if (code == "55P03" || code == "40P01" || code == "40001" || code == "57014")
    Fail(PlatformError::PermissionDenied,
         "the workspace is locked by another connection (" + message + "): " + displayName_);
  if (code == "53100") Fail(PlatformError::DiskFull, message + ": " + displayName_);
  Fail(PlatformError::PathFileAccess, message + ": " + displayName_);
}

// -------------------------------------------------------------- PgStatement

PgStatement::PgStatement(PgConnection& connection, std::string_view sql, bool persistent)
    : connection_(connection), persistent_(persistent) {
  int parameters = 0;
  sql_ = ToPostgres(sql, &parameters);
  // A parameter never bound is a null, as in SQLite.
  if (parameters > 0) Slot(parameters);
}

PgStatement::~PgStatement() {
  if (result_ != nullptr) PQclear(result_);
  // A prepared statement lives until its connection closes, which for a
  // cached one is when this runs anyway.
}

void PgStatement::Slot(int index) {
  const auto n = static_cast<std::size_t>(index);
  if (values_.size() < n) {
    values_.resize(n);
    types_.resize(n, 0);
    null_.resize(n, 1);
  }
}

void PgStatement::Bind(int index, std::int64_t value) {
  Slot(index);
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  auto& slot = values_[static_cast<std::size_t>(index - 1)];
  slot.assign(digits, end);
  types_[static_cast<std::size_t>(index - 1)] = kInt8;
  null_[static_cast<std::size_t>(index - 1)] = 0;
}

void PgStatement::BindText(int index, std::string_view value) {
  Slot(index);
  values_[static_cast<std::size_t>(index - 1)].assign(value);
  types_[static_cast<std::size_t>(index - 1)] = kText;
  null_[static_cast<std::size_t>(index - 1)] = 0;
}

void PgStatement::BindNull(int index) {
  Slot(index);
  null_[static_cast<std::size_t>(index - 1)] = 1;
}

void PgStatement::Execute() {
  const int n = static_cast<int>(values_.size());
  std::vector<const char*> values(values_.size());
  for (std::size_t i = 0; i < values_.size(); ++i) values[i] = null_[i] ? nullptr : values_[i].c_str();
  PGconn* conn = connection_.Handle();
  PGresult* result = nullptr;
  if (!persistent_) {
    result = PQexecParams(conn, sql_.c_str(), n, types_.data(), values.data(), nullptr, nullptr, 0);
  } else {
    // Prepared with the types of its first values; a statement whose
    // values change type (a null first) is prepared again under a new name.
    if (name_.empty() || preparedTypes_ != types_) {
      std::string name = connection_.NewStatementName();
      PQclear(connection_.Check(PQprepare(conn, name.c_str(), sql_.c_str(), n, types_.data())));
      name_ = std::move(name);
      preparedTypes_ = types_;
    }
    result = PQexecPrepared(conn, name_.c_str(), n, values.data(), nullptr, nullptr, 0);
  }
  result_ = connection_.Check(result);
  row_ = -1;
  executed_ = true;
}

bool PgStatement::Step() {
  if (!executed_) Execute();
  if (result_ == nullptr) return false;
  if (row_ + 1 >= PQntuples(result_)) {
    row_ = PQntuples(result_);
    return false;
  }
  ++row_;
  return true;
}

void PgStatement::Clear() {
  if (result_ != nullptr) PQclear(result_);
  result_ = nullptr;
  executed_ = false;
  row_ = -1;
}

void PgStatement::Reset() {
  Clear();
  std::fill(null_.begin(), null_.end(), 1);
}

void PgStatement::Rewind() { Clear(); }

std::int64_t PgStatement::Int64(int column) const {
  if (result_ == nullptr || row_ < 0 || PQgetisnull(result_, row_, column)) return 0;
  const char* text = PQgetvalue(result_, row_, column);
  const std::size_t size = static_cast<std::size_t>(PQgetlength(result_, row_, column));
  std::int64_t value = 0;
  std::from_chars(text, text + size, value);
  return value;
}

std::string_view PgStatement::TextView(int column) const {
  if (result_ == nullptr || row_ < 0 || PQgetisnull(result_, row_, column)) return {};
  return std::string_view(PQgetvalue(result_, row_, column),
                          static_cast<std::size_t>(PQgetlength(result_, row_, column)));
}

bool PgStatement::IsNull(int column) const {
  return result_ == nullptr || row_ < 0 || PQgetisnull(result_, row_, column) != 0;
}

// ----------------------------------------------------------------- dialect

std::string ToPostgres(std::string_view sql, int* parameters) {
  std::string out;
  out.reserve(sql.size() + 16);
  int next = 0;
  char quote = 0;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (quote != 0) {
      out += c;
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      out += c;
      continue;
    }
    if (c == '?') {
      std::size_t j = i + 1;
      while (j < sql.size() && sql[j] >= '0' && sql[j] <= '9') ++j;
      out += '$';
      if (j == i + 1) {
        out += std::to_string(++next);
      } else {
        out.append(sql.substr(i + 1, j - i - 1));
        next = std::max(next, std::atoi(std::string(sql.substr(i + 1, j - i - 1)).c_str()));
      }
      i = j - 1;
      continue;
    }
    // SQLite's ifnull is coalesce with two arguments.
    if ((c == 'i' || c == 'I') && sql.substr(i, 7) == "ifnull(" &&
        (i == 0 || !(std::isalnum(static_cast<unsigned char>(sql[i - 1])) || sql[i - 1] == '_'))) {
      out += "coalesce(";
      i += 6;
      continue;
    }
    out += c;
  }
  if (parameters != nullptr) *parameters = next;
  return out;
}

}  // namespace LqsPackage2::LqsDb::Sql
