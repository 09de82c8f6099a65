#pragma once
// The undo history of a workspace: one record per import, so that importing
// a package again, or an update of it, never takes away the way back from an
// earlier import.
//
// The history is the folder "<workspace file>.undo" beside the workspace.
// Each import gets a folder of its own in it, named by the time it began (in
// UTC, so that the names sort by age), the package's name and a random
// part. The folder holds the import's description (import.record) and, unless
// "korvel import --backup" chose another place, the guard's journal
// (undo.journal) with the copies of the files the import overwrote.
//
// The description is written before extraction begins, beside the journal
// and renamed into place whole, so that an import killed at any point leaves
// a record that names every file it could have written.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "src/external/LqsGuard.h"

namespace Korvel {

// "<workspace file>.undo".
std::filesystem::path HistoryFolder(const std::filesystem::path& workspace);

// The name of the description in a record's folder.
inline constexpr const char* kRecordFileName = "import.record";
// The journal's name in a record's folder when the import chose none.
inline constexpr const char* kJournalFileName = "undo.journal";

struct ImportRecord {
  std::filesystem::path folder;   // the record's folder in the history
  std::filesystem::path journal;  // the guard's journal
  std::string package;            // host path of the package file
  std::string packageId;
  std::string time;  // when the import began: ISO 8601 with the local offset
  std::string workspace;
  std::string projectName;
  std::string projectFolder;
  std::string recordingId;           // the guard's recording the import made in the journal
  std::vector<std::string> targets;  // host paths of every file the import writes
  // False for a record folder without its description: the import ended
  // before extraction began (its journal, if any, holds nothing).
  bool described = false;

  std::string Name() const { return folder.filename().string(); }
};

// Makes a new record folder for an import of `package` (and the history
// folder, when missing: `historyCreated` then says so). The record's journal
// is undo.journal in it.
ImportRecord CreateRecord(const std::filesystem::path& history,
                          const std::filesystem::path& package, bool& historyCreated);

// The time now as the description gives it: "2026-12-24T15:04:05+01:00".
std::string LocalTimeText();

// Writes the record's description into its folder, whole or not at all.
void WriteRecord(const ImportRecord& record);
// The same with the targets that `targets` hands to its argument one by one
// in place of the record's own (an import's plan holds them already).
using TargetWalk = std::function<void(const std::function<void(const std::string&)>&)>;
void WriteRecord(const ImportRecord& record, const TargetWalk& targets);

// The record in a folder of the history; nullopt when the folder holds
// neither a description nor a journal. A description that cannot be read
// fails with 75 naming it.
std::optional<ImportRecord> ReadRecord(const std::filesystem::path& folder);

// Every record of a history, newest first; none when the folder is missing.
std::vector<ImportRecord> ReadHistory(const std::filesystem::path& history);

// What the journal of a record holds now.
struct RecordState {
  enum Kind {
    Missing,      // no journal there any more
    Foreign,      // the file is not a journal this guard reads
    Replaced,     // the journal holds a later import's recording
    Running,      // a guard records into it now: the import is at work
    ToUndo,       // files to put back
    Unfinished,   // the import was cut short before it overwrote a file
    Undone,       // its files were put back
    NothingToDo,  // the import overwrote nothing
  };
  Kind kind = Missing;
  std::vector<std::string> toRestore;  // host paths, newest first

  // An undo of the record still has work: files to put back, or a journal
  // left open to close.
  bool Pending() const { return kind == ToUndo || kind == Unfinished || kind == Running; }
  // "to undo: 3 files to restore", "undone", ...
  std::string Text() const;
  // "toUndo", "undone", ... for --json.
  const char* Word() const;
};

// Reads the record's journal without changing anything.
RecordState InspectRecord(const ImportRecord& record, const char* source);

// A guard set to the record's journal and the folder of its copies.
LqsPackage2::LqsGuard::GuardPtr GuardOf(const std::filesystem::path& journal, const char* source);

// The host form of a path for comparing: absolute and lexically normal.
std::string Normal(const std::string& hostPath);

}  // namespace Korvel
