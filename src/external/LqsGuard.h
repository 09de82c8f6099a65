#pragma once
// The file guard component: before extraction overwrites a file of the
// project, the guard keeps a copy of it, so that the import can be undone,
// also by a new process after a crash.
//
// On disk a recording is the backup file (the journal) and, in the backup
// folder, one copy per protected file. The journal is append-only: a header
// naming its format version, one record per protected file (its full path,
// the copy's name, its size and a hash), and a closing record when the
// recording ends. Protect returns only once the copy, its folder entry and
// the journal record are flushed to disk, so an overwrite that follows can
// always be undone.
//
// A journal without a closing record is an unfinished recording (a crash,
// or an import whose package object is still alive elsewhere). Start on such
// a backup file is refused: the host first undoes it (Undo on a guard set to
// that backup file, without Start) or discards it (DiscardRecording), so a
// recording is never lost by accident.
//
// Paths are Windows path texts, seen through the file system's mapping.
// Every failure raises LqsPackage2::AutomationError with a platform error
// number and the path concerned in its description.
//
// Ownership: the Package that opened a package holds its guard by
// std::shared_ptr and hands the same object to its containers. A guard
// owns nothing but its open journal; destroying an active guard leaves the
// recording unfinished (nothing is deleted), so Undo still works from the
// journal.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace LqsPackage2::LqsGuard {

class Guard {
 public:
  static std::shared_ptr<Guard> Create();
  ~Guard();
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  // Where the copies go (created when needed by Start or Protect).
  const std::string& BackupFolder() const;
  void SetBackupFolder(const std::string& folder);

  // The journal.
  const std::string& BackupFile() const;
  void SetBackupFile(const std::string& file);

  // Begins a new recording: creates (or replaces a finished) journal and
  // writes its header; the copies of the finished one are deleted. Refused
  // with 58 naming the backup file when that file holds an unfinished
  // recording (another guard's live one included) or is not a journal (an
  // empty file is taken over); with 5 when no backup file is set.
  void Start();

  // Records the present content of an existing regular file that is about
  // to be overwritten. A file already recorded in this recording is not
  // recorded again (its first content is what undo restores). Fails with
  // 91 when no recording is active, 53 when the file does not exist, 75
  // when it is not a regular file.
  void ProtectBeforeOverwrite(const std::string& fullPath);

  // Restores every recorded file of the journal named by BackupFile, newest
  // first, each only after its copy's hash was checked; needs nothing but
  // the journal and the copies (a new process can undo). Safe to run twice:
  // a second run writes the same contents again. blnDeleteBackups true: the
  // copies are deleted once every file was restored. blnEnd true: an active
  // recording is ended first. A recording that no guard writes any more (its
  // process ended) is closed by its undo, so the backup file can be started
  // again. A torn last record (a crash while it was appended) is ignored.
  // A guard whose Start failed recorded nothing: its Undo restores nothing
  // and leaves an earlier recording in the backup file alone.
  // Fails with 5 when no backup file is set; 53 when the journal or a copy
  // is missing and 75 when a copy's hash differs, both before anything is
  // written; 70 while another guard records into the journal; 75 for a
  // journal damaged inside, after every intact record was restored.
  void Undo(bool blnDeleteBackups, bool blnEnd);

  // True between Start and End.
  bool IsActive() const;

  // Ends the recording: writes the closing record. blnDiscard true also
  // deletes the journal and the copies (the import is kept for good). 91
  // when no recording is active.
  void End(bool& blnDiscard);

  // Deletes an unfinished or finished recording (journal and copies)
  // without restoring anything; a missing journal is nothing to delete. 70
  // while another guard records into it; 75, deleting nothing, for a file
  // that is not a journal.
  void DiscardRecording();

  // What the journal named by BackupFile holds, read without changing
  // anything and without waiting for a guard that records into it.
  struct Summary {
    bool exists = false;     // the backup file exists
    bool isJournal = false;  // it starts with a journal header this guard reads
    bool finished = false;   // a closing record was written
    bool active = false;     // a guard (of any process) is recording into it now
    std::string recordingId;
    std::string backupFolder;  // Windows path of the copies' folder
    std::int32_t recorded = 0;  // protect records in all
    // Windows paths of the files an Undo would write back, newest first;
    // empty once an undo has restored them (or when nothing was recorded).
    std::vector<std::string> toRestore;
  };
  Summary Inspect() const;

  // The number of files the last Undo of this guard wrote back; 0 when it
  // found nothing left to restore.
  std::int32_t LastUndoRestored() const;

  struct Impl;

 private:
  Guard();
  std::unique_ptr<Impl> impl_;
};

using GuardPtr = std::shared_ptr<Guard>;

}  // namespace LqsPackage2::LqsGuard
