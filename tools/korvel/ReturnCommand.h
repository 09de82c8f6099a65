#pragma once

#include "tools/korvel/Console.h"
#include "tools/korvel/ReceiveOptions.h"

namespace Korvel {

// korvel return: on the translator's side, answers a request that the
// workspace imported. Creates the return package for the request's record
// (or, with --recreate, for the reply built before, which keeps its package
// id) and builds it, showing its progress. The reply record and the package
// file appear together: the workspace's writes are one transaction,
// committed only once the package file is in place.
void RunReturn(const ReturnOptions& options, Console& console, Background& background,
               const TempArea& tempArea);

}  // namespace Korvel
