#pragma once
// Internal: not installed; only the library's own files include it.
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
// recording is never lost by accident. A finished recording is never
// dropped without the host asking either: Start takes a backup file over
// only when nothing in it can still be restored.
//
// Starting is exclusive per backup file, whether or not it exists yet: of
// two guards (of one process or two) that start on the same backup file at
// the same time, one records and the other is refused with 58. A recording
// in progress holds an exclusive advisory lock (flock) on its journal, which
// the kernel drops when the process ends; that is how a live recording is
// told from one whose process died.
//
// Undo writes each file back under a hidden temporary name beside it
// (".lqsguard-" + 12 lower-case hex digits + ".tmp") and renames it into
// place. What a kill left of such temporaries, beside the journal or beside
// a recorded file, is removed by the next Undo or DiscardRecording of that
// journal (and beside the journal by Start); no other name is touched.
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

  // Where the copies go (created when needed by Start or Protect). Empty,
  // the default, means the backup file's own folder: the guard decides that
  // when a recording starts, so callers leave it empty unless they move the
  // copies elsewhere.
  const std::string& BackupFolder() const;
  void SetBackupFolder(const std::string& folder);

  // The journal.
  const std::string& BackupFile() const;
  void SetBackupFile(const std::string& file);

  // Begins a new recording in the backup file: opens it (creating it when
  // missing), locks it, and writes the header in place. The file is taken
  // over only when it is empty, holds a header torn by a crash, or holds a
  // finished recording with nothing left to restore (every record undone,
  // or none recorded); the copies of that one are deleted. Refused with 58
  // naming the backup file when it holds an unfinished recording (another
  // guard's live one, or one that another guard is starting at the same
  // moment, included), a finished recording that can still be undone (undo
  // or discard it first; an Undo that kept the copies leaves it undoable),
  // a damaged one, or is not a journal of this format; with 5 when no
  // backup file is set. The backup folder is created when missing; the
  // backup file's own folder must exist (76).
  void Start();

  // Records the present content of an existing regular file that is about
  // to be overwritten. A file already recorded in this recording is not
  // recorded again (its first content is what undo restores). Fails with
  // 91 when no recording is active, 53 when the file does not exist, 75
  // when it is not a regular file.
  void ProtectBeforeOverwrite(const std::string& fullPath);

  // Restores every recorded file of the journal named by BackupFile, newest
  // first, each only after its copy's hash was checked; needs nothing but
  // the journal and the copies (a new process can undo). A file that is a
  // regular file whose size, SHA-256 and permissions already equal its
  // record is not written (an import may have failed on it because it
  // cannot be written at all) and is not counted by LastUndoRestored.
  // Safe to run twice. blnDeleteBackups true: the copies are deleted once
  // every file was restored, and the records are marked undone, so a second
  // run restores nothing (it must not write old contents over later work);
  // false: the copies are kept and a second run writes back whatever differs
  // again. blnEnd true: an active recording is ended first. A recording that
  // no guard writes any more (its process ended) is closed by its undo, so
  // that, once nothing is left to restore, the backup file can be started
  // again. A torn last record (a crash while it was appended) is ignored.
  // A guard whose Start failed recorded nothing: its Undo restores nothing
  // and leaves an earlier recording in the backup file alone. An empty
  // backup file, or one whose header a crash tore, holds nothing to restore.
  // Fails with 5 when no backup file is set; 53 when the journal or a copy
  // is missing and 75 when a copy's hash differs, both before anything is
  // written; 70 while another guard records into the journal; 75 for a
  // journal damaged inside, after every intact record was restored.
  void Undo(bool blnDeleteBackups, bool blnEnd);

  // True between Start and End.
  bool IsActive() const;

  // Ends the recording: writes the closing record. blnDiscard true also
  // deletes the journal and the copies (the import is kept for good); false
  // keeps them, and the backup file takes no new recording until this one
  // is undone or discarded. 91 when no recording is active.
  void End(bool& blnDiscard);

  // Deletes an unfinished or finished recording (journal and copies)
  // without restoring anything; a missing journal is nothing to delete. 70
  // while another guard records into it; 75, deleting nothing, for a file
  // that is not a journal.
  void DiscardRecording();

  // What the journal named by BackupFile holds, read without changing
  // anything and without waiting for a guard that records into it. Whether
  // a guard holds it (recording, or undoing or discarding it right now) is
  // probed with a shared lock that is dropped at once, never waited for; a
  // Start, Undo or DiscardRecording that meets the probe retries until it
  // is gone instead of taking it for a recording.
  // A backup file that is missing reads as all false; one that is not a
  // journal of this format (a torn header included) as existing only.
  // Fails with 5 when no backup file is set.
  struct Summary {
    bool exists = false;     // the backup file exists
    bool isJournal = false;  // it starts with a journal header this guard reads
    bool finished = false;   // a closing record was written
    bool active = false;     // a guard (of any process) is recording into it now
    std::string recordingId;
    std::string backupFolder;  // Windows path of the copies' folder
    std::int32_t recorded = 0;  // protect records in all
    // Windows paths of the files an Undo would write back, newest first;
    // empty once an undo has restored them and deleted the copies (or when
    // nothing was recorded).
    std::vector<std::string> toRestore;
  };
  Summary Inspect() const;

  // The number of files the last Undo of this guard wrote back; 0 when it
  // found nothing left to restore (every file already held its recorded
  // content, or every record was undone before). After an Undo that
  // failed, the files it wrote back before the failure.
  std::int32_t LastUndoRestored() const;

  struct Impl;

 private:
  Guard();
  std::unique_ptr<Impl> impl_;
};

using GuardPtr = std::shared_ptr<Guard>;

}  // namespace LqsPackage2::LqsGuard
