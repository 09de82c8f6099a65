#include "platform/filesystem/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <thread>

#include "platform/automation/AutomationError.h"
#include "platform/filesystem/FileSystem.h"

namespace LqsPackage2 {
namespace {

// The locks this thread holds, by lock file, so that a nested acquisition
// shares the hold rather than waiting for it forever.
thread_local std::map<std::string, std::weak_ptr<FileLock>> heldByThread;

}  // namespace

FileLock::FileLock(int descriptor, std::string host) : descriptor_(descriptor), host_(std::move(host)) {}

FileLock::~FileLock() {
  heldByThread.erase(host_);
  // Closing the only descriptor of the open file drops the flock.
  close(descriptor_);
}

std::shared_ptr<FileLock> FileLock::Acquire(const std::string& lockHost, const std::string& guarded,
                                            std::chrono::milliseconds wait, const std::string& source) {
  if (const auto held = heldByThread.find(lockHost); held != heldByThread.end()) {
    if (auto lock = held->second.lock()) return lock;
  }
  // O_NOFOLLOW and O_NONBLOCK: a link planted as the lock file is not
  // followed, and a FIFO there does not block the open.
  const int descriptor = open(lockHost.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (descriptor < 0) {
    if (errno == ELOOP) {
      RaisePlatformError(PlatformError::PathFileAccess, source,
                         "the lock file for " + guarded + " is a link, not a regular file");
    }
    RaiseHostError(errno, source, "the lock file for " + guarded);
  }
  struct stat st {};
  if (fstat(descriptor, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(descriptor);
    RaisePlatformError(PlatformError::PathFileAccess, source,
                       "the lock file for " + guarded + " is not a regular file");
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(1);
  while (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      close(descriptor);
      if (error != EWOULDBLOCK) RaiseHostError(error, source, "the lock file for " + guarded);
      RaisePlatformError(PlatformError::PermissionDenied, source,
                         guarded + " is in use by another process (still locked after " +
                             std::to_string(wait.count() / 1000) + " seconds)");
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  auto lock = std::shared_ptr<FileLock>(new FileLock(descriptor, lockHost));
  heldByThread[lockHost] = lock;
  return lock;
}

}  // namespace LqsPackage2
