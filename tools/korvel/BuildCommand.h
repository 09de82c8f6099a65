#pragma once

#include <filesystem>

#include "tools/korvel/Console.h"
#include "tools/korvel/Options.h"

namespace Korvel {

// The files a build writes, as absolute host paths.
struct BuildPaths {
  std::filesystem::path out;
  std::filesystem::path workspace;
  std::filesystem::path contents;
};
BuildPaths ResolvePaths(const BuildOptions& options);

// korvel build: scans the project folder, sets up the workspace and the
// project, fills a new package and builds it. Errors are thrown
// (AutomationError for everything the library, the database or the file
// system refuses).
void RunBuild(const BuildOptions& options, Console& console, Background& background,
              const TempArea& tempArea);

}  // namespace Korvel
