#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "lqsdb/Workspace.h"
#include "src/package/Package.h"
#include "tools/korvel/Console.h"
#include "tools/korvel/Process.h"
#include "tools/korvel/Options.h"
#include "tools/korvel/WorkspaceLocation.h"

namespace Korvel {

// The files a build writes, as absolute host paths, and its workspace.
struct BuildPaths {
  std::filesystem::path out;
  WorkspaceLocation workspace;
  std::filesystem::path contents;
};
BuildPaths ResolvePaths(const BuildOptions& options);

// A file a build may replace, as it was before.
struct KeptFile {
  std::filesystem::path path;
  std::filesystem::path backup;  // a second name of the old file; empty: none
  bool existed = false;
};

// Puts back what a build that does not complete has replaced or created: the
// package file and the manifest copy as they were, and no workspace file if
// there was none. (What the build wrote into an existing workspace is one
// transaction, undone by the database itself.) Made in the supervising
// process before the build starts; the build process calls Committed() once
// the workspace holds the new package, after which nothing is put back.
class BuildUndo {
 public:
  explicit BuildUndo(const BuildPaths& paths);
  ~BuildUndo();
  BuildUndo(const BuildUndo&) = delete;
  BuildUndo& operator=(const BuildUndo&) = delete;

  // In the build process: the build is complete.
  void Committed();
  // In the supervising process, once the build process has ended with
  // `status` (128 + a signal's number when it was interrupted).
  void Finish(int status);

 private:
  KeptFile packageFile_;
  KeptFile contents_;
  KeptFile workspace_;
  int pipe_[2] = {-1, -1};
};

// Builds the package to `out` and `contents` with the library's progress
// drawn on the console, then commits the workspace's batch and marks the
// build complete. An interrupt waits for the commit and is ignored after
// it: the build is complete once the workspace holds its record.
void BuildAndCommit(LqsPackage2::Package& package, const std::filesystem::path& out,
                    const std::filesystem::path& contents, Console& console,
                    Background& background, LqsPackage2::LqsDb::Workspace::Batch& batch,
                    BuildUndo& undo);

// The containers and the physical files that a package's manifest names
// once BuildPackage has returned: the manifest it saved into the package
// file, read from the package's own document rather than from the disk.
std::pair<std::size_t, std::size_t> CountShipped(LqsPackage2::Package& package);

// Copies a package built for --out - to standard output, then removes it.
// A reader that has gone stops the copy without an error of its own: the
// run then ends as a closed pipe ends every command.
void CopyToStandardOutput(const std::filesystem::path& file);

// korvel build: scans the project folder, sets up the workspace and the
// project, fills a new package and builds it; with --dry-run it stops
// before the build and shows what it would pack, in a workspace batch it
// never commits. Errors are thrown
// (AutomationError for everything the library, the database or the file
// system refuses).
// `undo` may be nullptr for a dry run only.
void RunBuild(const BuildOptions& options, Console& console, Background& background,
              BuildUndo* undo);

}  // namespace Korvel
