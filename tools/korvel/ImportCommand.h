#pragma once

#include "tools/korvel/Console.h"
#include "tools/korvel/ReceiveOptions.h"

namespace Korvel {

// korvel import: opens a received package into a workspace, binds or
// creates its project, imports the package data and extracts every
// container, each overwritten file recorded in the undo record first.
// Errors are thrown (AutomationError for what the library, the database or
// the file system refuses; UsageError for a command line that does not fit
// the workspace).
void RunImport(const ImportOptions& options, Console& console);

}  // namespace Korvel
