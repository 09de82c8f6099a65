#pragma once

#include "tools/korvel/BuildCommand.h"
#include "tools/korvel/Console.h"
#include "tools/korvel/Process.h"
#include "tools/korvel/ReceiveOptions.h"

namespace Korvel {

// The return package file, the workspace and the manifest copy beside the
// package (<out folder>/<out name>.Contents.xml), as absolute host paths.
BuildPaths ResolvePaths(const ReturnOptions& options);

// korvel return: on the translator's side, answers a request that the
// workspace imported. Creates the return package for the request's record
// (or, with --recreate, for the reply built before, which keeps its package
// id) and builds it, showing its progress. The reply record and the package
// file appear together: the workspace's writes are one transaction,
// committed only once the package file is in place, and `undo` puts back a
// package file or manifest copy that a return which does not complete has
// replaced.
void RunReturn(const ReturnOptions& options, Console& console, Background& background,
               const TempArea& tempArea, BuildUndo& undo);

}  // namespace Korvel
