#pragma once
// Internal: not installed; only the archive component's own files include it.
// Temporary files beside the files they become: data is written to a new
// file in the target's folder and renamed onto the target once it is
// complete and checked, so a failure never leaves half a file where a good
// one stood.

#include <sys/types.h>

#include <optional>
#include <string>

namespace LqsPackage2::ArchiveComponent {

// Creates a new file beside `host` (".<name>.XXXXXX" in its folder) with
// O_EXCL, so never through a link, with `mode` less the umask, open for
// writing. Its descriptor, and its path in `path`; -1 with errno set when
// it cannot be created. Any thread may call it.
int CreateBeside(const std::string& host, mode_t mode, std::string& path);

// Creates a file without a name in the folder `folder` (O_TMPFILE), with
// `mode` less the umask, open for writing: nothing of it is seen in the
// folder, nor left there by a crash, until LinkInPlace gives it its name.
// -1 with errno set when it cannot be (EOPNOTSUPP, EISDIR or EINVAL: the
// file system has no such files). Any thread may call it.
int CreateUnnamed(const char* folder, mode_t mode);

// Gives the unnamed file open as `fd`, in the folder of `host`, the name
// `host`, replacing a file there as a rename does. `absent`: none is
// expected there, so the file is linked there directly (one step instead of
// a link to a temporary name beside it and a rename), and only a file that
// appeared meanwhile takes the longer way. False with errno set when it
// fails; nothing of the file is left under any name then.
bool LinkInPlace(int fd, const std::string& host, bool absent);

// Gives the unnamed file open as `fd` the name `host` only when nothing is
// there: false with errno EEXIST when something is (a file, a link, a
// folder), which stays as it was.
bool LinkNew(int fd, const std::string& host);

// The process's umask, read without changing it; nullopt where the system
// does not tell.
std::optional<mode_t> CurrentUmask();

// Whether a file created with `mode` under `umask` gets exactly `mode`.
inline bool ModeSurvives(mode_t mode, std::optional<mode_t> umask) {
  return umask && (mode & ~mode_t{0777}) == 0 && (mode & *umask) == 0;
}

}  // namespace LqsPackage2::ArchiveComponent
