#pragma once

#include "tools/korvel/Console.h"
#include "tools/korvel/ReceiveOptions.h"

namespace Korvel {

// The exit status of an import that placed every file it could but left out
// network files that no mapping of the project names (without
// --allow-unplaced).
inline constexpr int kUnplacedStatus = 3;

// korvel import: opens a received package into a workspace, binds or
// creates its project, imports the package data and extracts every
// container, each overwritten file recorded in the import's own undo record
// first. Returns the exit status: 0, or kUnplacedStatus. Errors are thrown
// (AutomationError for what the library, the database or the file system
// refuses; UsageError for a command line that does not fit the workspace);
// what the run made before the import committed anything (a new workspace
// file, its folders, the undo record) is removed first.
int RunImport(const ImportOptions& options, Console& console);

}  // namespace Korvel
