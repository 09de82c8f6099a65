#pragma once
// Internal: not installed; only the library's own files include it.
// The file layer the workspace database is opened through: SQLite's own
// default, with its writes, syncs, truncations and deletions passed through
// the fault seam (platform/filesystem/FaultInjection.h), so that tests can
// fail the database's I/O like any other file operation. Not installed.

namespace LqsPackage2::LqsDb {

// The name to open a database with (sqlite3_open_v2); registered on first use.
const char* FaultVfsName();

}  // namespace LqsPackage2::LqsDb
