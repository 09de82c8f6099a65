#include "tools/korvel/UndoCommand.h"

#include <cstdio>
#include <filesystem>

#include "src/external/LqsGuard.h"
#include "tools/korvel/HostPaths.h"
#include "tools/korvel/Json.h"
#include "tools/korvel/ReceiveSupport.h"

namespace fs = std::filesystem;
using namespace LqsPackage2;

namespace Korvel {

namespace {

constexpr const char* kSource = "korvel.Undo";

std::string WindowsPath(const fs::path& host) { return Korvel::WindowsPath(host, kSource); }

}  // namespace

void RunUndo(const UndoOptions& options, Console& console) {
  const fs::path backup = AbsolutePath(options.backup);
  RequireRegularFile(backup, "undo record", kSource);
  // The copies lie beside the record, as the import placed them.
  const auto guard = LqsGuard::Guard::Create();
  guard->SetBackupFolder(WindowsPath(backup.parent_path()));
  guard->SetBackupFile(WindowsPath(backup));
  console.Status("restoring the files recorded in " + backup.string());
  // The copies go once every file is back; the record then says so, and a
  // second undo restores nothing (it must not write old contents over
  // changes made after the first).
  guard->Undo(true, true);
  console.ClearStatus();
  if (JsonOutput()) {
    Report().Set("backup", backup.string());
    Report().Set("restored", true);
    return;
  }
  if (console.Quiet()) return;
  std::printf("korvel: restored every file recorded in %s\n", backup.c_str());
  std::fflush(stdout);
}

}  // namespace Korvel
