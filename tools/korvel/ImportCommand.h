#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "tools/korvel/Console.h"
#include "tools/korvel/Json.h"
#include "tools/korvel/ReceiveOptions.h"

namespace Korvel {

// The exit status of an import that placed every file it could but left out
// network files that no mapping of the project names (without
// --allow-unplaced).
inline constexpr int kUnplacedStatus = 3;

// What an import, real or dry, learns of the package and its project.
struct ReceivedPackage {
  std::string packageId;
  std::string packageName;
  bool isReturn = false;
  std::string answersId;  // the request a return answers
  std::string answersName;
  bool created = false;  // the project is (or would be) created
  std::string projectName;
  std::string projectFolder;
  std::int32_t containers = 0;
};

// The part of an import's --json document that both kinds of import share:
// "package" (at `packagePath`), "workspace", "project" and, for a return,
// "answers".
void ReportReceived(Json& report, const std::string& packagePath, const std::string& workspace,
                    const ReceivedPackage& received);

// korvel import: opens a received package into a workspace, binds or
// creates its project, imports the package data and extracts every
// container, each overwritten file recorded in the import's own undo record
// first. Returns the exit status: 0, or kUnplacedStatus. Errors are thrown
// (AutomationError for what the library, the database or the file system
// refuses; UsageError for a command line that does not fit the workspace);
// what the run made before the import committed anything (a new workspace
// file, its folders, the undo record) is removed first.
int RunImport(const ImportOptions& options, Console& console);

// korvel import --dry-run: opens, binds and checks the package as RunImport
// does (what it refuses is refused with the same error), then reports the
// files the import would write and which of them it would overwrite, and
// returns the status the import would end with. Writes nothing: no file, no
// undo record, no workspace (a missing one is not created); the guard's
// journal goes to `tempFolder`, korvel's private temporary folder, and is
// discarded.
int RunImportDryRun(const ImportOptions& options, Console& console,
                    const std::filesystem::path& tempFolder);

}  // namespace Korvel
