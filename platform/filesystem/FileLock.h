#pragma once
// Internal: not installed; only the library's own files include it.
// An exclusive advisory lock shared between processes: a small lock file
// beside the file it guards, locked with flock. The kernel drops the lock
// when its holder exits, however it ends, so a crashed process never leaves
// a file locked. The lock file itself is never replaced: a file that is
// written by rename cannot carry the lock, since the rename puts a new file
// (with no lock on it) in its place.
//
// Within one thread a second acquisition of the same lock file shares the
// lock already held instead of waiting for itself. Different threads and
// processes wait for one another.

#include <chrono>
#include <memory>
#include <string>

#include "platform/automation/Export.h"

namespace LqsPackage2 {

// An exclusive hold on a lock file, released with the last reference. Threads: used on the thread
// that acquired it.
class LQS_API FileLock {
 public:
  // Locks the host file `lockHost`, creating it (mode 0666, less the umask) when absent. Waits up
  // to `wait` while another process or thread holds it, then fails with 70 naming `guarded` (the
  // Windows path of the file the lock is for). A lock file that cannot be created or opened fails
  // with the host's error; one that is not a regular file (a link, FIFO, device) with 75.
  static std::shared_ptr<FileLock> Acquire(const std::string& lockHost, const std::string& guarded,
                                           std::chrono::milliseconds wait, const std::string& source);
  // Unlocks and closes the lock file; never throws. The lock file stays for the next holder.
  ~FileLock();
  // Not copyable.
  FileLock(const FileLock&) = delete;
  // Not assignable.
  FileLock& operator=(const FileLock&) = delete;

 private:
  FileLock(int descriptor, std::string host);
  int descriptor_;
  std::string host_;
};

// A held lock, shared.
using FileLockPtr = std::shared_ptr<FileLock>;

}  // namespace LqsPackage2
