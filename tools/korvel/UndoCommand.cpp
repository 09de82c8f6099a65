#include "tools/korvel/UndoCommand.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/automation/AutomationError.h"
#include "platform/filesystem/HostFiles.h"
#include "src/external/LqsGuard.h"
#include "tools/korvel/HostPaths.h"
#include "tools/korvel/Json.h"
#include "tools/korvel/ReceiveSupport.h"
#include "tools/korvel/UndoHistory.h"
#include "tools/korvel/WorkspaceLocation.h"

namespace fs = std::filesystem;
using namespace LqsPackage2;

namespace Korvel {

namespace {

constexpr const char* kSource = "korvel.Undo";

// The package an import record names, in the shape every document gives a
// package; the record keeps no name.
Json PackageOf(const ImportRecord& record) {
  Json package = Json::MakeObject();
  package.Set("path", record.package);
  package.Set("id", record.packageId);
  package.Set("name", Json());
  return package;
}

std::string Plural(std::size_t count, const char* word) {
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// "request.lqp of 2026-12-24T15:04:05+01:00", or the folder's name for a
// record without its description.
std::string Describe(const ImportRecord& record) {
  if (!record.described) return "the import " + record.Name();
  return "the import of " + record.package + " at " + record.time;
}

// The record whose journal is `journal`: the one of the folder holding it
// when that is a record of a history, else the one of `history` that names
// it. The history it belongs to is set too; nullopt when korvel cannot find
// one.
std::optional<ImportRecord> RecordOf(const fs::path& journal, const std::string& workspace,
                                     fs::path& history) {
  const std::string wanted = Normal(journal.string());
  if (const auto own = ReadRecord(journal.parent_path());
      own && own->described && Normal(own->journal.string()) == wanted) {
    history = journal.parent_path().parent_path();
    return own;
  }
  if (workspace.empty()) return std::nullopt;
  history = WorkspaceLocation(workspace).History(kSource);
  // A journal named by --backup again may hold a later import's recording
  // than an earlier record names: the newest record that names it is the
  // one it holds.
  for (const ImportRecord& record : ReadHistory(history))
    if (record.described && Normal(record.journal.string()) == wanted) return record;
  history.clear();
  return std::nullopt;
}

// An older import is undone only after the newer ones that wrote a file it
// would restore: undone first, it would put its old contents under theirs,
// and their undo would later bring back what it removed.
void RefuseIfNewerImportsWroteTheSameFiles(const ImportRecord& record, const RecordState& state,
                                           const std::vector<ImportRecord>& history,
                                           const std::string& workspace) {
  const std::set<std::string> restores(state.toRestore.begin(), state.toRestore.end());
  std::string newer;
  for (const ImportRecord& other : history) {
    if (other.Name() <= record.Name() || !other.described) continue;
    if (!InspectRecord(other, kSource).Pending()) continue;
    bool touches = false;
    for (const std::string& target : other.targets)
      if (restores.count(Normal(target)) != 0) touches = true;
    if (!touches) continue;
    newer += (newer.empty() ? "" : "; ") + Describe(other) + " (korvel undo --backup " +
             other.journal.string() + ")";
  }
  if (newer.empty()) return;
  const std::string undoAll = workspace.empty()
                                  ? std::string()
                                  : ", or one at a time with korvel undo --workspace " + workspace;
  RaisePlatformError(PlatformError::InvalidArgument, kSource,
                     record.journal.string() + " (" + Describe(record) +
                         " is older than imports not yet undone that wrote files it would "
                         "restore: " +
                         newer + "; undo those first, newest first" + undoAll + ")");
}

void ListHistory(const UndoOptions& options) {
  const WorkspaceLocation workspace(options.workspace);
  const fs::path history = workspace.History(kSource);
  const std::vector<ImportRecord> records = ReadHistory(history);
  if (JsonOutput()) {
    Report().Set("workspace", workspace.Shown());
    Report().Set("history", history.string());
    Json& list = Report().Set("records", Json::MakeArray());
    for (const ImportRecord& record : records) {
      const RecordState state = InspectRecord(record, kSource);
      Json item = Json::MakeObject();
      item.Set("name", record.Name());
      item.Set("journal", record.journal.string());
      item.Set("described", record.described);
      item.Set("package", record.described ? PackageOf(record) : Json());
      item.Set("time", record.described ? Json(record.time) : Json());
      Json& project = item.Set("project", Json::MakeObject());
      project.Set("name", record.described ? Json(record.projectName) : Json());
      project.Set("folder", record.described ? Json(record.projectFolder) : Json());
      item.Set("fileCount", record.targets.size());
      item.Set("toRestore", state.toRestore.size());
      item.Set("state", state.Word());
      item.Set("undone", state.kind == RecordState::Undone);
      item.Set("pending", state.Pending());
      list.Push(std::move(item));
    }
    Report().Set("count", records.size());
    return;
  }
  std::printf("korvel: the undo history of %s (%s): %s, newest first\n", workspace.Shown().c_str(),
              history.c_str(), Plural(records.size(), "import").c_str());
  for (const ImportRecord& record : records) {
    const RecordState state = InspectRecord(record, kSource);
    const std::string undone = state.kind == RecordState::Undone        ? "undone"
                               : state.Pending()                        ? "not undone"
                               : state.kind == RecordState::NothingToDo ? "nothing to undo"
                                                                        : state.Text();
    if (record.described)
      std::printf("%s  %s  into %s: %s to restore, %s  (%s)\n", record.time.c_str(),
                  record.package.c_str(), record.projectFolder.c_str(),
                  Plural(state.toRestore.size(), "file").c_str(), undone.c_str(),
                  record.journal.c_str());
    else
      std::printf("%s  (ended before extraction began): %s to restore, %s  (%s)\n",
                  record.Name().c_str(), Plural(state.toRestore.size(), "file").c_str(),
                  undone.c_str(), record.journal.c_str());
  }
  std::fflush(stdout);
}

}  // namespace

void RunUndo(const UndoOptions& options, Console& console) {
  if (options.list) {
    ListHistory(options);
    return;
  }
  std::optional<ImportRecord> record;
  fs::path history;
  fs::path journal;
  if (!options.backup.empty()) {
    journal = AbsolutePath(options.backup);
    RequireRegularFile(journal, "undo record", kSource);
    record = RecordOf(journal, options.workspace, history);
  } else {
    history = WorkspaceLocation(options.workspace).History(kSource);
    for (const ImportRecord& candidate : ReadHistory(history))
      if (InspectRecord(candidate, kSource).Pending()) {
        record = candidate;
        break;
      }
    if (!record) {
      const std::string workspace = WorkspaceLocation(options.workspace).Shown();
      if (JsonOutput()) {
        Report().Set("workspace", workspace);
        Report().Set("backup", Json());
        Report().Set("restored", 0);
        Report().Set("nothingToRestore", true);
        Report().Set("temporariesRemoved", 0);
        return;
      }
      if (!console.Quiet())
        std::printf("korvel: nothing to undo: no import of %s is left to undo (%s)\n",
                    workspace.c_str(), history.c_str());
      std::fflush(stdout);
      return;
    }
    journal = record->journal;
  }

  // As a hint names it: a server's text quoted.
  std::string workspace =
      options.workspace.empty() ? std::string() : WorkspaceLocation(options.workspace).Typable();
  if (record && workspace.empty()) workspace = WorkspaceLocation(record->workspace).Typable();
  RecordState state;
  if (record) {
    state = InspectRecord(*record, kSource);
    if (state.kind == RecordState::Replaced)
      RaisePlatformError(PlatformError::InvalidArgument, kSource,
                         journal.string() + " (it holds a later import's recording than " +
                             Describe(*record) + "; that import's undo is its own)");
    RefuseIfNewerImportsWroteTheSameFiles(*record, state, ReadHistory(history), workspace);
  }

  const auto guard = GuardOf(journal, kSource);
  console.Status("restoring the files recorded in " + journal.string());
  // The copies go once every file is back; the record then says so, and a
  // second undo restores nothing (it must not write old contents over
  // changes made after the first).
  // Files that already hold their recorded content are not written again, so
  // what was pending is counted before the undo.
  const std::size_t pending = guard->Inspect().toRestore.size();
  guard->Undo(true, true);
  const std::size_t restored = static_cast<std::size_t>(guard->LastUndoRestored());
  const std::size_t unchanged = pending > restored ? pending - restored : 0;
  // A kill while the import wrote a file leaves the file's temporary beside
  // it: what the import made is gone once the undo is done.
  std::size_t temporaries = 0;
  if (record)
    for (const std::string& target : record->targets)
      temporaries += RemoveTemporariesBeside(target);
  console.ClearStatus();
  if (JsonOutput()) {
    Report().Set("backup", journal.string());
    Report().Set("record", record ? Json(record->folder.string()) : Json());
    if (record && record->described) Report().Set("package", PackageOf(*record));
    Report().Set("restored", restored);
    Report().Set("nothingToRestore", pending == 0);
    Report().Set("alreadyAsRecorded", unchanged);
    Report().Set("temporariesRemoved", temporaries);
    return;
  }
  if (console.Quiet()) return;
  const std::string what = record ? Describe(*record) + ", " : std::string();
  if (pending > 0) {
    std::printf("korvel: restored %s recorded in %s (%snewest first)\n",
                Plural(restored, "file").c_str(), journal.c_str(), what.c_str());
    if (unchanged > 0)
      std::printf("korvel: %s already held the content recorded for %s; left as %s\n",
                  Plural(unchanged, "other file").c_str(), unchanged == 1 ? "it" : "them",
                  unchanged == 1 ? "it was" : "they were");
  } else
    std::printf(
        "korvel: nothing left to restore in %s (%sits files were put back before, or it "
        "overwrote none)\n",
        journal.c_str(), what.c_str());
  if (temporaries > 0)
    std::printf("korvel: removed %s that the interrupted import left beside its files\n",
                Plural(temporaries, "temporary file").c_str());
  std::fflush(stdout);
}

}  // namespace Korvel
