#pragma once

#include "tools/korvel/Console.h"
#include "tools/korvel/Options.h"

namespace Korvel {

// korvel build: scans the project folder, sets up the workspace and the
// project, fills a new package and builds it. Errors are thrown
// (AutomationError for everything the library, the database or the file
// system refuses).
void RunBuild(const BuildOptions& options, Console& console, Background& background,
              const TempArea& tempArea);

}  // namespace Korvel
