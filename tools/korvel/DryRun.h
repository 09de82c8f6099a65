#pragma once
// korvel build --dry-run and import --dry-run: what the command would write,
// shown instead of written. Both commands go through their own checks as
// they would for real; these are the pieces that differ: the workspace a
// dry run reads and the reports.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "lqsdb/Workspace.h"
#include "src/package/Package.h"
#include "tools/korvel/Console.h"
#include "tools/korvel/ImportCommand.h"
#include "tools/korvel/ReceiveOptions.h"
#include "tools/korvel/WorkspaceLocation.h"

namespace Korvel {

// The workspace a dry run works in: the server's database or the file, when
// there is one, or else a new one in memory, so that a missing workspace is
// not created. The caller
// holds a batch on it that it never commits, so that nothing the run writes
// (a project, the note of the last project opened) reaches the file.
LqsPackage2::LqsDb::WorkspacePtr OpenDryRunWorkspace(const WorkspaceLocation& location,
                                                     const char* source);

// What a build knows when it stops short of BuildPackage, beside the
// package it filled.
struct BuildPreview {
  std::filesystem::path out;
  WorkspaceLocation workspace;
  std::filesystem::path contents;
  std::filesystem::path projectFolder;
  bool workspaceExists = false;
  bool toStandardOutput = false;
  std::string packageName;
  std::string includeTypes;
  std::size_t documents = 0;
  std::size_t memories = 0;
  std::size_t termbases = 0;
  std::size_t excluded = 0;
  std::uintmax_t documentBytes = 0;
  std::vector<std::string> warnings;
  std::chrono::steady_clock::time_point started;
};

// Shows what BuildPackage would pack: the package's include rule applied as
// the build applies it, then each container that would ship (the build
// drops one left without files), the entry name its archive would get and
// every physical file with whether it goes in. Only the package's include
// flags change.
void ReportBuildDryRun(LqsPackage2::Package& package, const BuildPreview& preview,
                       Console& console);

// A physical file an import would write.
struct PreviewFile {
  std::string target;    // host path; empty: no mapping gives a network file a place
  std::string location;  // a network file's location, else empty
  std::string share;     // the folder of that location
  bool network = false;
  bool replaced = false;  // something is at the target now
};

// What an import that stopped before writing anything found.
struct ImportPreview : ReceivedPackage {
  std::filesystem::path package;
  WorkspaceLocation workspace;
  bool workspaceExists = false;
  bool alreadyImported = false;
  std::vector<PreviewFile> files;
  std::chrono::steady_clock::time_point started;
};

// Reports the preview (one line a file and a summary, or the JSON document)
// and returns the exit status the import would have ended with.
int ReportImportDryRun(const ImportPreview& preview, const ImportOptions& options,
                       Console& console);

}  // namespace Korvel
