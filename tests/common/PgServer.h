#pragma once
// The PostgreSQL server the tests share (scripts/pg-server, started by a
// CTest fixture that hands its conninfo file over in LQS_PG_CONNINFO), and
// throwaway databases on it.

#include <string>

namespace LqsTest {

// Why there is no server to test against ("" when there is one): the
// message of `scripts/pg-server available`, or that the tests were not
// started by CTest. A test skips with it.
std::string PgServerMissing();

// The server's connection text (keywords, to the maintenance database).
std::string PgServerConninfo();

// The server's data folder, for a test that edits its configuration.
std::string PgServerDataDir();

// Runs SQL on the server (dbname overrides its database when not empty);
// the server's message on failure, else "".
std::string PgExecute(const std::string& sql, const std::string& dbname = "");

// A new empty database with a random name; its connection text.
std::string PgCreateDatabase();

// Drops the database of a connection text made by PgCreateDatabase,
// closing whatever connections it still has.
void PgDropDatabase(const std::string& conninfo);

// The database name of a connection text made by PgCreateDatabase.
std::string PgDatabaseName(const std::string& conninfo);

// Runs a server control command (pg_ctl's arguments, its data folder
// supplied) as the server's owner; its exit status.
int PgControl(const std::string& arguments);

}  // namespace LqsTest
