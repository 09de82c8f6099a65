/*
 * Reaches the shared PostgreSQL server through the file LQS_PG_CONNINFO names, read afresh on each
 * call. PgExecute opens and closes its own connection, so no session state carries from one call
 * to the next. The text PgCreateDatabase returns is what PgDatabaseName and PgDropDatabase later
 * take apart. PgControl works from the data folder instead, through the shell.
 */
#include "tests/common/PgServer.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/common/RunCommand.h"

namespace LqsTest {

namespace {

// A file that cannot be opened reads as "", which PgServerMissing relies on. Trailing newlines and
// spaces go, so that callers can append to the text.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

std::string ConninfoFile() {
  const char* file = std::getenv("LQS_PG_CONNINFO");
  return file != nullptr ? file : "";
}

std::string Script() {
  const char* source = std::getenv("LQS_SOURCE_DIR");
  return std::string(source != nullptr ? source : ".") + "/scripts/pg-server";
}

}  // namespace

std::string PgServerMissing() {
  const CommandResult available = RunCommand("bash " + Quote(Script()) + " available 2>&1");
  if (available.status != 0) return available.output.empty() ? "no PostgreSQL server here" : available.output;
  if (ConninfoFile().empty() || ReadAll(ConninfoFile()).empty())
    return "the PostgreSQL cases run through ctest, whose fixture starts the server (LQS_PG_CONNINFO)";
  return "";
}

std::string PgServerConninfo() { return ReadAll(ConninfoFile()); }

std::string PgServerDataDir() {
  const std::string file = ConninfoFile();
  // For "/tmp/pg/conninfo" this is "/tmp/pg", whose file "server" holds the folder that contains
  // pgdata.
  const std::string state = file.substr(0, file.rfind('/'));
  return ReadAll(state + "/server") + "/pgdata";
}

std::string PgExecute(const std::string& sql, const std::string& dbname) {
  std::string conninfo = PgServerConninfo();
  // libpq lets the last of repeated keywords win, so this replaces a dbname already in the text.
  if (!dbname.empty()) conninfo += " dbname=" + dbname;
  PGconn* conn = PQconnectdb(conninfo.c_str());
  std::string error;
  if (PQstatus(conn) != CONNECTION_OK) {
    error = PQerrorMessage(conn);
  } else {
    PGresult* result = PQexec(conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    // Several statements in one PQexec give only the last result, or that of the one that failed.
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) error = PQresultErrorMessage(result);
    PQclear(result);
  }
  // Needed after a failed connection too, as libpq still allocates the object.
  PQfinish(conn);
  return error;
}

std::string PgCreateDatabase() {
  static std::mt19937_64 engine{std::random_device{}()};
  const std::string name = "lqs_test_" + std::to_string(engine() % 1000000000000ULL);
  const std::string error = PgExecute("CREATE DATABASE " + name);
  if (!error.empty()) throw std::runtime_error("CREATE DATABASE failed: " + error);
  return PgServerConninfo() + " dbname=" + name;
}

std::string PgDatabaseName(const std::string& conninfo) {
  // Searches from the end, since the server's own text may name a database first: "dbname=postgres
  // dbname=lqs_test_42" gives "lqs_test_42".
  const std::size_t at = conninfo.rfind(" dbname=");
  return at == std::string::npos ? "" : conninfo.substr(at + 8);
}

void PgDropDatabase(const std::string& conninfo) {
  const std::string name = PgDatabaseName(conninfo);
  // Runs over the server's own connection text, because PostgreSQL refuses to drop the database a
  // session is connected to.
  if (!name.empty()) PgExecute("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
}

int PgControl(const std::string& arguments) {
  const std::string data = PgServerDataDir();
  // The server's programs, run as the owner of its folder (root may not).
  const std::string command =
      "bindir=$(ls -d /usr/lib/postgresql/*/bin | tail -1); owner=$(stat -c %U " + Quote(data) +
      "); if [ \"$(id -u)\" -eq 0 ]; then runuser -u \"$owner\" -- \"$bindir/pg_ctl\" -D " + Quote(data) + " " +
      arguments + "; else \"$bindir/pg_ctl\" -D " + Quote(data) + " " + arguments + "; fi >/dev/null 2>&1";
  return RunCommand(command).status;
}

}  // namespace LqsTest
