#include "platform/archive/TemporaryFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "platform/automation/AutomationError.h"
#include "platform/filesystem/FaultInjection.h"
#include "platform/filesystem/HostFiles.h"

namespace LqsPackage2::ArchiveComponent {
namespace {

// A fresh temporary name beside `host`, in the one pattern of the file
// system's temporaries (so that a sweep after a kill finds it, and so that
// it fits the folder's name length); false, with errno set, when no random
// name can be had. Any thread may call it: nothing is thrown.
bool NameBeside(const std::string& host, std::string& path) {
  try {
    path = TemporaryPathBeside(host, "ArchiveComponent.Archive.Extract");
    return true;
  } catch (const AutomationError&) {
    errno = EAGAIN;
    return false;
  }
}

}  // namespace

int CreateBeside(const std::string& host, mode_t mode, std::string& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!NameBeside(host, path)) break;
    const int fd = FaultInjection::OpenNew(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  path.clear();
  return -1;
}

int CreateUnnamed(const char* folder, mode_t mode) {
  return FaultInjection::OpenNew(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
}

namespace {

// Links the file open as `fd` as `name` (which must not exist).
bool Link(int fd, const std::string& name) {
  if (const int error = FaultInjection::Check(FaultInjection::kRename)) {
    errno = error;
    return false;
  }
  std::array<char, 32> self{};
  std::snprintf(self.data(), self.size(), "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, self.data(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

bool LinkNew(int fd, const std::string& host) { return Link(fd, host); }

bool LinkInPlace(int fd, const std::string& host, bool absent) {
  if (absent) {
    if (Link(fd, host)) return true;
    if (errno != EEXIST) return false;
  }
  std::string path;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!NameBeside(host, path)) return false;
    if (Link(fd, path)) {
      if (FaultInjection::Rename(path.c_str(), host.c_str()) == 0) return true;
      const int error = errno;
      unlink(path.c_str());
      errno = error;
      return false;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

std::optional<mode_t> CurrentUmask() {
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::array<char, 4096> text{};
  const ssize_t got = read(fd, text.data(), text.size() - 1);
  close(fd);
  if (got <= 0) return std::nullopt;
  const std::string_view status(text.data(), static_cast<std::size_t>(got));
  const auto at = status.find("\nUmask:");
  if (at == std::string_view::npos) return std::nullopt;
  mode_t mask = 0;
  std::size_t i = at + 7;
  while (i < status.size() && (status[i] == ' ' || status[i] == '\t')) ++i;
  const std::size_t first = i;
  for (; i < status.size() && status[i] >= '0' && status[i] <= '7'; ++i) mask = mask * 8 + static_cast<mode_t>(status[i] - '0');
  if (i == first) return std::nullopt;
  return mask;
}

}  // namespace LqsPackage2::ArchiveComponent
