/*
 * Turns Windows path texts into operations on host files and reports failures as platform errors
 * that name the Windows path. A call maps its path first, then checks what stands there (kind,
 * read-only bits, stream lock), and changes the disk last, so that a refusal comes before a
 * change. Copies and whole-file writes go to a temporary beside the target, which is renamed into
 * place once it is closed; a guard removes it on any earlier exit. Hidden marks live in a user
 * attribute of the file, or in a process-wide set behind a mutex where attributes cannot be kept.
 * Append streams hold an flock that the other operations test for.
 */
#include "platform/filesystem/FileSystem.h"
#include "platform/filesystem/HostFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/automation/Text.h"
#include "platform/filesystem/FaultInjection.h"
#include "platform/filesystem/PathMapping.h"

namespace LqsPackage2 {

// --- Randomness ---

std::string RandomHex(std::size_t bytes, const std::string& source) {
  // The text is twice as long as the number of bytes asked for: 6 bytes give 12 digits. getrandom
  // may deliver fewer bytes than requested or be interrupted by a signal, so the loop goes on from
  // what is already filled.
  std::vector<unsigned char> buffer(bytes);
  std::size_t filled = 0;
  while (filled < bytes) {
    const ssize_t got = getrandom(buffer.data() + filled, bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      RaiseHostError(errno, source, "(random source)");
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  // The high half of a byte comes first: 0xA7 becomes "a7".
  for (unsigned char byte : buffer) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

// --- Temporary files beside a target ---

namespace {

// TemporaryStem, the name maker and the matchers below all rely on this length. Changing it would
// leave temporaries made under the old length unrecognised by the cleanup.
constexpr std::size_t kTemporarySuffix = 6;
// Has 62 characters, the number the unbiased pick in TemporaryPathBeside divides by, and doubles
// as the set the cleanup accepts in a suffix. There is no dot in it, so a suffix cannot run over
// into a further part of a name.
constexpr char kTemporaryLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The name of the file beside which a temporary goes, as the temporary's
// name carries it: cut so that "." + name + "." + suffix fits NAME_MAX.
std::string TemporaryStem(const std::string& name) {
  // With a NAME_MAX of 255 this leaves 247 bytes; the 2 stands for the two dots around the stem.
  const std::size_t room = NAME_MAX - 2 - kTemporarySuffix;
  if (name.size() <= room) return name;
  // name[cut] is the first byte dropped. While it is a continuation byte the cut would split a
  // character, so it moves back: with a two-byte character at bytes 246 and 247 the cut goes from
  // 247 to 246 and the character is dropped whole.
  std::size_t cut = room;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

}  // namespace

// Makes up a name and creates nothing: "/a/b.txt" gives "/a/.b.txt." and six random letters. The
// name may already be taken, so the caller has to create the file exclusively and try again, as
// CreateTemporaryBeside does. Staying in the same folder keeps the later rename within one file
// system.
std::string TemporaryPathBeside(const std::string& host, const std::string& source) {
  const std::size_t slash = host.rfind('/');
  // The slash stays on the folder; a name without one gives an empty folder, and the temporary is
  // then relative to the current directory like the name itself.
  const std::string folder = slash == std::string::npos ? std::string() : host.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? host : host.substr(slash + 1);
  std::string suffix;
  // One draw of 16 bytes is usually enough for six letters, but bytes can be rejected below or
  // arrive short, so the loop draws until the suffix is full.
  while (suffix.size() < kTemporarySuffix) {
    unsigned char bytes[16];
    const ssize_t got = getrandom(bytes, sizeof bytes, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      RaiseHostError(errno, source, "(random source)");
    }
    // 62 letters: the bytes above the last whole multiple are dropped, so
    // that every letter is as likely.
    for (ssize_t i = 0; i < got && suffix.size() < kTemporarySuffix; ++i)
      if (bytes[i] < 248) suffix += kTemporaryLetters[bytes[i] % 62];
  }
  return folder + "." + TemporaryStem(name) + "." + suffix;
}

namespace {

// Removes the regular files beside `host` whose names `matches` (given the
// name and the prefix ".<stem>." of the temporaries of `host`); links and
// folders are left alone. How many went.
template <typename Matches>
std::size_t RemoveBeside(const std::string& host, Matches matches) {
  // A file directly under the root has its slash at 0, and the folder must then be "/" rather than
  // an empty text; a name without a slash is looked for in ".".
  const std::size_t slash = host.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : host.substr(0, slash == 0 ? 1 : slash);
  const std::string name = slash == std::string::npos ? host : host.substr(slash + 1);
  if (name.empty()) return 0;
  // Built from the same stem as in TemporaryPathBeside, so the temporaries of a name that had to
  // be cut are found too. Two long names that agree in the stem share this prefix.
  const std::string prefix = "." + TemporaryStem(name) + ".";
  const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened counts as nothing removed; the cleanup reports no errors.
  if (descriptor < 0) return 0;
  // From here the listing owns the descriptor and closedir closes it; only when fdopendir fails is
  // it still ours to close.
  DIR* listing = fdopendir(descriptor);
  if (listing == nullptr) {
    close(descriptor);
    return 0;
  }
  // Names are gathered first and removed after the walk, because what readdir returns is not
  // settled when entries disappear during it.
  std::vector<std::string> leftovers;
  while (const dirent* entry = readdir(listing)) {
    const std::string entryName = entry->d_name;
    if (!matches(entryName, prefix)) continue;
    struct stat info {};
    // Looking without following links keeps a link that happens to bear a matching name, whatever
    // it points at.
    if (fstatat(descriptor, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    leftovers.push_back(entryName);
  }
  std::size_t removed = 0;
  for (const std::string& leftover : leftovers)
    if (unlinkat(descriptor, leftover.c_str(), 0) == 0) ++removed;
  closedir(listing);
  return removed;
}

}  // namespace

// Takes exact matches only: the prefix, six letters and nothing after them. For "b.txt" that is
// ".b.txt.Ab12Cd", but not ".b.txt.Ab12Cd.x" or ".b.txt.old".
std::size_t RemoveTemporariesBeside(const std::string& host) {
  return RemoveBeside(host, [](const std::string& entry, const std::string& prefix) {
    return entry.size() == prefix.size() + kTemporarySuffix && entry.compare(0, prefix.size(), prefix) == 0 &&
           entry.find_first_not_of(kTemporaryLetters, prefix.size()) == std::string::npos;
  });
}

namespace {

// Whether at least count letters of the suffix alphabet stand at from. Characters after them are
// not judged, so the caller checks where the entry ends. The length test comes first, since a
// search that finds no other character returns npos, which would also pass for a text that is too
// short.
bool IsTemporaryLetters(const std::string& text, std::size_t from, std::size_t count) {
  return text.size() >= from + count &&
         text.find_first_not_of(kTemporaryLetters, from) >= from + count;
}

// Whether `entry` is a temporary of the file named `name` (prefix: its
// temporaries' ".<stem>."), or a temporary beside one of those.
bool IsTemporaryOfFamily(const std::string& entry, const std::string& prefix) {
  // A temporary beside a temporary carries one dot more in front.
  const std::size_t start = entry.compare(0, prefix.size() + 1, "." + prefix) == 0 ? 1 : 0;
  // For the file "a.bin" the prefix is ".a.bin.". Three shapes pass: ".a.bin.Ab12Cd",
  // "..a.bin.Ab12Cd.Ef34Gh", and ".a.bin.Ab12Cd." followed by twelve letters.
  if (entry.compare(start, prefix.size(), prefix) != 0) return false;
  const std::size_t letters = start + prefix.size();
  if (!IsTemporaryLetters(entry, letters, kTemporarySuffix)) return false;
  const std::size_t rest = letters + kTemporarySuffix;
  // A single suffix belongs to a direct temporary, which has no extra dot in front;
  // "..a.bin.Ab12Cd" is refused, as it could be the temporary of a file called ".a.bin".
  if (rest == entry.size()) return start == 0;
  if (entry[rest] != '.') return false;
  // Beside a temporary: its own temporary (six letters), or the archive
  // writer's (twelve).
  const std::size_t more = entry.size() - rest - 1;
  // The leading dot decides the length: with it the second suffix has six letters, without it
  // twelve. The letters must reach exactly to the end of the entry.
  return more == (start == 1 ? kTemporarySuffix : 2 * kTemporarySuffix) &&
         IsTemporaryLetters(entry, rest + 1, more);
}

}  // namespace

// Wider than RemoveTemporariesBeside: it also takes what was left beside a temporary, when that
// temporary was itself the target of a write.
std::size_t RemoveTemporaryFamiliesBeside(const std::string& host) {
  return RemoveBeside(host, IsTemporaryOfFamily);
}

// --- Locks held by append streams ---

// Whether another open stream holds the lock of OpenTextFileForAppending on
// the file. Only regular files are ever locked; the open never blocks (a FIFO
// would wait for a writer).
bool IsLockedByStream(const std::string& host) {
  // An flock belongs to the open file, not to the process, so this separate open conflicts with a
  // stream's lock even when the stream is in this same process.
  const int descriptor = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (descriptor < 0) return false;
  struct stat st {};
  // The order matters: errno is read directly after flock, and only EWOULDBLOCK means that
  // somebody holds the lock. Any other failure counts as not locked.
  const bool locked = fstat(descriptor, &st) == 0 && S_ISREG(st.st_mode) &&
                      flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  // If the probe did get the lock, closing the descriptor gives it back at once.
  close(descriptor);
  return locked;
}

namespace {

// The mark is present when the value is exactly the one character "1". The "user." prefix is the
// namespace Linux opens to ordinary users, on regular files and folders.
constexpr const char* kHiddenAttribute = "user.hidden";

std::string Source(const char* member) { return std::string("FileSystem.") + member; }

std::string ErrnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

// One write bit for anybody is enough to make a file writable in this sense: 0444 is read-only,
// 0464 is not, although its owner cannot write.
bool IsReadOnlyMode(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

// --- Root parsing on Windows texts (backslash separators only) ---

struct TextRoot {
  std::size_t length = 0;  // characters of the root
  bool share = false;      // a share root is followed by a separator of its own
};

// Examples of the length: "C:\a" gives 3, "C:a" gives 2, "\a" gives 1, "a\b" gives 0, and
// "\\srv\share\a" gives 11, the separator after the share not counted. A share text without a
// further separator, such as "\\srv", is root as a whole.
TextRoot RootOf(const std::string& path) {
  TextRoot root;
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    root.length = (path.size() >= 3 && path[2] == '\\') ? 3 : 2;
  } else if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
    root.share = true;
    const std::size_t serverEnd = path.find('\\', 2);
    const std::size_t shareEnd =
        serverEnd == std::string::npos ? std::string::npos : path.find('\\', serverEnd + 1);
    root.length = shareEnd == std::string::npos ? path.size() : shareEnd;
  } else if (!path.empty() && path[0] == '\\') {
    root.length = 1;
  }
  return root;
}

// The components after the root, without a separator at either end.
std::string RestOf(const std::string& path, const TextRoot& root) {
  // "C:\a\b\" leaves "a\b". For a share the separator after the root is still in front here and is
  // dropped; GetParentFolderName puts it back.
  std::string rest = path.substr(root.length);
  if (root.share && !rest.empty() && rest.front() == '\\') rest.erase(0, 1);
  while (!rest.empty() && rest.back() == '\\') rest.pop_back();
  return rest;
}

// --- Hidden marks where the file system keeps no user attributes ---

struct HiddenFallback {
  // Guards the set, which all threads of the process share although each has its own FileSystem.
  std::mutex mutex;
  // Keyed by device and inode instead of path, so a mark stays with its file through a rename. The
  // marks end with the process.
  std::set<std::pair<dev_t, ino_t>> marked;
};

HiddenFallback& Fallback() {
  // Made on first use, which the language makes safe between threads and independent of the order
  // in which static objects are set up.
  static HiddenFallback fallback;
  return fallback;
}

void SetFallbackMark(const struct stat& st, bool hidden) {
  HiddenFallback& fallback = Fallback();
  std::lock_guard lock(fallback.mutex);
  if (hidden) {
    fallback.marked.emplace(st.st_dev, st.st_ino);
  } else {
    fallback.marked.erase({st.st_dev, st.st_ino});
  }
}

bool HasFallbackMark(const struct stat& st) {
  HiddenFallback& fallback = Fallback();
  std::lock_guard lock(fallback.mutex);
  return fallback.marked.count({st.st_dev, st.st_ino}) != 0;
}

// A value of any other length or content is not a mark. One longer than the buffer makes getxattr
// fail, and the answer then comes from memory, as it does where attributes are not supported.
bool HostIsHidden(const std::string& host, const struct stat& st) {
  std::array<char, 8> value{};
  const ssize_t length = getxattr(host.c_str(), kHiddenAttribute, value.data(), value.size());
  if (length == 1 && value[0] == '1') return true;
  return HasFallbackMark(st);
}

// Sets or clears the mark; the errno of a refusal (0 when done).
int HostSetHidden(const std::string& host, const struct stat& st, bool hidden) {
  // Returns an errno, or 0. Clearing a mark that was not there (ENODATA) counts as done, so
  // clearing twice is no error.
  const auto attempt = [&]() {
    if (hidden) return setxattr(host.c_str(), kHiddenAttribute, "1", 1, 0) == 0 ? 0 : errno;
    if (removexattr(host.c_str(), kHiddenAttribute) == 0 || errno == ENODATA) return 0;
    return errno;
  };
  int error = attempt();
  // Tried only for a file that is read-only by its mode bits; an EACCES with another cause could
  // not be cured by adding the owner's write bit.
  if (error == EACCES && IsReadOnlyMode(st.st_mode) && !S_ISDIR(st.st_mode)) {
    // User attributes need write permission; a read-only file's owner may
    // still mark it, the way its read-only bit is kept apart from the mark.
    const mode_t mode = st.st_mode & 07777;
    if (chmod(host.c_str(), mode | S_IWUSR) == 0) {
      error = attempt();
      // The earlier mode is put back whether or not the second attempt worked, so the file stays
      // read-only; chmod does not touch error.
      chmod(host.c_str(), mode);
    }
  }
  // Where the file system keeps no user attributes the mark lives in memory;
  // clearing always clears both places. Any other refusal is the caller's
  // to report: a mark that silently vanished would pass for success.
  SetFallbackMark(st, hidden && error == ENOTSUP);
  // ENOTSUP is success by now, since the line above has recorded or removed the mark in memory.
  return error == ENOTSUP ? 0 : error;
}

// Carries the hidden mark of one file over to another (open) file.
void CopyHiddenMark(const std::string& fromHost, const struct stat& fromStat, int toDescriptor) {
  // The mark is an extra to the copied data: if the target cannot be examined, it is left off and
  // the copy goes on.
  struct stat toStat {};
  if (fstat(toDescriptor, &toStat) != 0) return;
  if (!HostIsHidden(fromHost, fromStat)) return;
  // Here any refusal, not only ENOTSUP, falls back to memory. The target is still a temporary at
  // this point, but the remembered inode stays the same when it is renamed into place.
  if (fsetxattr(toDescriptor, kHiddenAttribute, "1", 1, 0) != 0) SetFallbackMark(toStat, true);
}

// Called before a file is replaced, moved or deleted. The answer holds for the moment of the call;
// no lock is kept for the caller.
void RefuseLocked(const std::string& host, const std::string& source, const std::string& path) {
  if (IsLockedByStream(host)) {
    RaisePlatformError(PlatformError::PermissionDenied, source, path + " (the file is locked)");
  }
}

// --- Raw I/O ---

// Opens an existing file for reading. Only regular files are read: a FIFO
// would block and a device would never end. The open itself never blocks.
int OpenRegularForReading(const std::string& host, const std::string& source,
                          const std::string& path) {
  const int descriptor = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) {
    // A missing file and a path that runs through something other than a folder are reported
    // alike, as a file that is not found.
    if (errno == ENOENT || errno == ENOTDIR) RaisePlatformError(PlatformError::FileNotFound, source, path);
    RaiseHostError(errno, source, path);
  }
  struct stat st {};
  // Judged on the open descriptor, not on the path, so that what was checked is what will be read.
  if (fstat(descriptor, &st) != 0 || !S_ISREG(st.st_mode)) {
    const bool folder = S_ISDIR(st.st_mode);
    // Closed before raising, as no guard owns the descriptor yet. On success it passes to the
    // caller, who wraps it in a TemporaryGuard with an empty path.
    close(descriptor);
    if (folder) RaisePlatformError(PlatformError::FileNotFound, source, path + " (a folder)");
    RaisePlatformError(PlatformError::PathFileAccess, source, path + " (not a regular file)");
  }
  return descriptor;
}

// A file beside `host` for a write that is renamed into place afterwards,
// named by TemporaryPathBeside. Created with `mode` (less the umask).
std::pair<int, std::string> CreateTemporaryBeside(const std::string& host, mode_t mode,
                                                  const std::string& source,
                                                  const std::string& path) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string temporary = TemporaryPathBeside(host, source);
    // O_EXCL makes the creation fail if the name exists in any form, so an existing file is never
    // opened or truncated here.
    const int descriptor = FaultInjection::OpenNew(
        temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (descriptor >= 0) return {descriptor, std::move(temporary)};
    // Only a taken name is worth another try. ENOENT can only mean a missing folder when a file is
    // being created, hence the true, which turns it into a path that is not found.
    if (errno != EEXIST) RaiseHostError(errno, source, path, true);
  }
  RaisePlatformError(PlatformError::PathFileAccess, source,
                     path + " (no free temporary name beside it)");
}

// Renames a finished temporary file onto `host`. Without replace an existing
// target fails with EEXIST (returned as the errno; 0 on success).
int RenameInto(const std::string& temporary, const std::string& host, bool replace) {
  // rename swaps the target in one step: others see the old file or the new one, nothing between.
  if (replace) return FaultInjection::Rename(temporary.c_str(), host.c_str()) == 0 ? 0 : errno;
  if (FaultInjection::RenameNoReplace(temporary.c_str(), host.c_str()) == 0) {
    return 0;
  }
  // EINVAL and ENOSYS say that the exclusive rename is not available; every other errno, EEXIST
  // among them, is the answer itself.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // The file system cannot rename without replacing: a hard link refuses an
  // existing name just the same.
  if (FaultInjection::Link(temporary.c_str(), host.c_str()) != 0) return errno;
  // After the link the file has two names, and the temporary one goes. When the link fails the
  // temporary stays, for the caller's guard to remove.
  unlink(temporary.c_str());
  return 0;
}

// Removes a temporary file on the way out of a failed write.
class TemporaryGuard {
 public:
  // Takes ownership of the descriptor and of the file at path. With an empty path it only closes,
  // which is how files opened for reading are held; giving it the path of such a file would delete
  // the file at the end of the scope.
  TemporaryGuard(int descriptor, std::string path) : descriptor_(descriptor), path_(std::move(path)) {}
  ~TemporaryGuard() {
    if (descriptor_ >= 0) close(descriptor_);
    if (!path_.empty()) unlink(path_.c_str());
  }
  TemporaryGuard(const TemporaryGuard&) = delete;
  TemporaryGuard& operator=(const TemporaryGuard&) = delete;
  int Descriptor() const { return descriptor_; }
  const std::string& Path() const { return path_; }
  // Closes the file, reporting the close's errno (0 when fine).
  int Close() {
    const int result = close(descriptor_);
    // Cleared even when close failed: on Linux the descriptor is gone either way, and closing it
    // again could hit a file opened since by another thread.
    descriptor_ = -1;
    return result == 0 ? 0 : errno;
  }
  // To be called once the rename has succeeded. The temporary name is no longer this write's from
  // then on, and the destructor must not unlink it.
  void Release() { path_.clear(); }

 private:
  int descriptor_;
  std::string path_;
};

}  // namespace

std::string Utf16LeFromUtf8(const std::string& text) {
  std::string out;
  // Enough in every case: one input byte makes at most two output bytes, whether it is ASCII, part
  // of a longer character or an invalid byte replaced by U+FFFD.
  out.reserve(text.size() * 2);
  // Low byte first: "A" becomes 41 00. No byte order mark is written here; CreateTextFile does
  // that.
  const auto unit = [&out](std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
  };
  for (std::size_t i = 0; i < text.size();) {
    Utf8Char c = DecodeUtf8(text, i);
    if (c.length == 0) c = {U'\uFFFD', 1};  // a byte that is not UTF-8
    const auto code = static_cast<std::uint32_t>(c.code);
    // Above U+FFFF a character takes two units. For U+1F600 the rest is 0xF600: its upper bits,
    // 0x3D, give D83D and its lower ten, 0x200, give DE00.
    if (code >= 0x10000) {
      unit(0xD800 + ((code - 0x10000) >> 10));
      unit(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      unit(code);
    }
    // An invalid byte has been given length 1 above, so the loop always moves on.
    i += c.length;
  }
  return out;
}

void Utf16LeConverter::Append(std::string_view piece, std::string& out) {
  // Joined to what the last call kept back, so a character split between two pieces is whole again
  // before it is converted.
  carried_ += piece;
  // Keeps back a last character whose continuation bytes are still to come.
  std::size_t whole = carried_.size();
  std::size_t continuation = 0;
  // Steps back over at most three continuation bytes, the most a UTF-8 character has, to reach the
  // byte that should lead them.
  while (continuation < 3 && whole > 0 &&
         (static_cast<unsigned char>(carried_[whole - 1]) & 0xC0) == 0x80) {
    --whole;
    ++continuation;
  }
  if (whole > 0) {
    const auto lead = static_cast<unsigned char>(carried_[whole - 1]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // If the lead byte promises more than has arrived, the cut goes before it; otherwise
    // everything is converted. With C3 alone, length 2 is more than 0 + 1 and the byte waits; when
    // A9 follows, 2 is not more than 1 + 1 and both go out as U+00E9.
    whole = length > continuation + 1 ? whole - 1 : carried_.size();
  }
  out += Utf16LeFromUtf8(carried_.substr(0, whole));
  carried_.erase(0, whole);
}

void Utf16LeConverter::Finish(std::string& out) {
  // Whatever is left now will not be completed, so its bytes turn into replacement characters: E2
  // 82 at the end gives two U+FFFD. The converter is empty afterwards and can start on a new text.
  out += Utf16LeFromUtf8(carried_);
  carried_.clear();
}

// ---------------------------------------------------------------------------
// Errors

PlatformError PlatformErrorForErrno(int error, bool folderExpected) {
  // folderExpected matters for ENOENT alone: the caller knows whether the missing thing is the
  // file itself or the folder meant to hold it. An errno not listed becomes the general path or
  // file access error.
  switch (error) {
    case ENOENT: return folderExpected ? PlatformError::PathNotFound : PlatformError::FileNotFound;
    case ENOTDIR: return PlatformError::PathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EBUSY:
    case ETXTBSY: return PlatformError::PermissionDenied;
    case EEXIST: return PlatformError::FileExists;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return PlatformError::DiskFull;
    default: return PlatformError::PathFileAccess;
  }
}

// The error is passed as a value, so the caller must read errno before any call that could change
// it, such as a close.
void RaiseHostError(int error, const std::string& source, const std::string& windowsPath,
                    bool folderExpected) {
  RaisePlatformError(PlatformErrorForErrno(error, folderExpected), source,
                     windowsPath + " (" + ErrnoText(error) + ")");
}

void WriteAll(int descriptor, const void* data, std::size_t size, const std::string& source,
              const std::string& path) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    // write may take only part of the data, so the rest is offered again from where it stopped. On
    // failure the part already written remains in the file; callers that need all or nothing write
    // to a temporary.
    const ssize_t written = FaultInjection::Write(descriptor, next, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      RaiseHostError(errno, source, path);
    }
    next += written;
    size -= static_cast<std::size_t>(written);
  }
}

// Meant for a path that has already failed to map: the tests go by the form of the text, and one
// that looks like a full drive or share path can then only be unmapped.
std::string DescribeUnusablePath(const std::string& windowsPath) {
  if (windowsPath.empty()) return "\"\" (an empty path where a Windows path text is expected)";
  const std::string quoted = "\"" + windowsPath + "\"";
  if (windowsPath.front() == '/') return quoted + " (a host path where a Windows path text is expected)";
  const bool drive = windowsPath.size() >= 2 && windowsPath[1] == ':';
  const bool share = windowsPath.size() >= 2 && windowsPath[0] == '\\' && windowsPath[1] == '\\';
  if (!drive && !share) return quoted + " (a relative path where a full Windows path text is expected)";
  return quoted + " (not on a mapped drive or share)";
}

namespace {

// Used for messages about things that are not regular files; the last text catches the kinds not
// asked for.
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

void RequireReplaceableHostTarget(const std::string& hostPath, const std::string& windowsPath,
                                  const std::string& source) {
  struct stat entry {};
  // lstat looks at the entry itself, because a rename onto a link replaces the link and not its
  // target. Nothing there is fine; a path that leads through a file is reported as a path not
  // found.
  if (lstat(hostPath.c_str(), &entry) != 0) {
    if (errno == ENOENT) return;
    RaiseHostError(errno, source, windowsPath, errno == ENOTDIR);
  }
  if (S_ISREG(entry.st_mode)) return;
  std::string what;
  if (S_ISLNK(entry.st_mode)) {
    struct stat target {};
    if (stat(hostPath.c_str(), &target) != 0) {
      // A dangling link (or a loop) points at no file: the rename replaces
      // the link itself.
      if (errno == ENOENT || errno == ELOOP) return;
      RaiseHostError(errno, source, windowsPath);
    }
    // A link to a regular file may be replaced, while a link to a folder, device, FIFO or socket
    // is refused with its kind in the message.
    if (S_ISREG(target.st_mode)) return;
    what = std::string("a link to ") + KindOf(target.st_mode);
  } else {
    what = KindOf(entry.st_mode);
  }
  RaisePlatformError(PlatformError::PathFileAccess, source,
                     windowsPath + " (" + what + ", not a regular file; it is not replaced)");
}

void RequireReplaceableTarget(const std::string& windowsPath, const std::string& source) {
  RequireReplaceableHostTarget(HostPathOrThrow(windowsPath, PlatformError::PathNotFound, source),
                               windowsPath, source);
}

std::string HostPathOrThrow(const std::string& windowsPath, PlatformError missing,
                            const std::string& source) {
  // The caller chooses the error for an unmapped path: file not found where an existing file is
  // named, path not found for a target or a folder.
  std::optional<std::string> host = PathMapping::ToHost(windowsPath);
  if (!host) RaisePlatformError(missing, source, DescribeUnusablePath(windowsPath));
  return std::move(*host);
}

// ---------------------------------------------------------------------------
// TextStream

TextStream::TextStream(int descriptor, std::string windowsPath, bool unicode)
    : descriptor_(descriptor), path_(std::move(windowsPath)), unicode_(unicode) {}

TextStream::~TextStream() {
  // A failing close goes unreported here, as a destructor is no place to raise; a caller that
  // wants to know calls Close first.
  if (descriptor_ >= 0) close(descriptor_);
}

void TextStream::WriteBytes(const std::string& bytes) {
  if (descriptor_ < 0) {
    RaisePlatformError(PlatformError::BadFileName, "TextStream.Write", path_ + " (the stream is closed)");
  }
  WriteAll(descriptor_, bytes.data(), bytes.size(), "TextStream.Write", path_);
}

void TextStream::Write(const std::string& text) {
  // With unicode each call is converted by itself, so a character must not be split between two
  // calls: its halves would become replacement characters. Without it the bytes go out as they
  // are.
  WriteBytes(unicode_ ? Utf16LeFromUtf8(text) : text);
}

void TextStream::WriteLine(const std::string& text) { Write(text + "\r\n"); }

void TextStream::Close() {
  if (descriptor_ < 0) return;
  // The member is cleared before closing, so neither a second Close nor the destructor touches the
  // descriptor again after a failure. EINTR is not reported, since Linux has released the
  // descriptor by then.
  const int descriptor = std::exchange(descriptor_, -1);
  if (close(descriptor) != 0 && errno != EINTR) RaiseHostError(errno, "TextStream.Close", path_);
}

// ---------------------------------------------------------------------------
// Path texts

std::string FileSystem::BuildPath(const std::string& folder, const std::string& name) const {
  // Joins with exactly one separator between the two: "C:\a" and "b", "C:\a\" and "b", "C:\a" and
  // "\b" all give "C:\a\b". After a bare drive none is added: "C:" and "b" give "C:b", which is
  // relative to the drive.
  if (folder.empty()) return name;
  if (name.empty()) return folder;
  const bool folderEnds = folder.back() == '\\';
  const bool nameBegins = name.front() == '\\';
  if (folderEnds && nameBegins) return folder + name.substr(1);
  if (folderEnds || nameBegins || folder.back() == ':') return folder + name;
  return folder + "\\" + name;
}

// "C:\a\b" gives "C:\a", "C:\a" gives "C:\", and a root alone gives an empty text. On a share
// "\\srv\share\a\b" gives "\\srv\share\a" and "\\srv\share\a" gives "\\srv\share".
std::string FileSystem::GetParentFolderName(const std::string& path) const {
  const TextRoot root = RootOf(path);
  const std::string rest = RestOf(path, root);
  if (rest.empty()) return {};
  std::size_t last = rest.rfind('\\');
  if (last == std::string::npos) return path.substr(0, root.length);
  while (last > 0 && rest[last - 1] == '\\') --last;
  // Only separators stood before the last component, so the root is the parent.
  if (last == 0) return path.substr(0, root.length);
  return path.substr(0, root.length) + (root.share ? "\\" : "") + rest.substr(0, last);
}

// A trailing separator does not count: "C:\a\b\" gives "b". The root is no name, so "C:\" gives an
// empty text.
std::string FileSystem::GetFileName(const std::string& path) const {
  const std::string rest = RestOf(path, RootOf(path));
  const std::size_t last = rest.rfind('\\');
  return last == std::string::npos ? rest : rest.substr(last + 1);
}

std::string FileSystem::GetBaseName(const std::string& path) const {
  const std::string name = GetFileName(path);
  // The last dot divides: "a.tar.gz" has the base "a.tar" and the extension "gz". A name that
  // starts with its only dot, such as ".cfg", has an empty base.
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string FileSystem::GetExtensionName(const std::string& path) const {
  const std::string name = GetFileName(path);
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// ---------------------------------------------------------------------------
// Existence

bool FileSystem::FileExists(const std::string& path) const { return LookAtFile(path).has_value(); }

namespace {

std::optional<FileSystem::FileFacts> LookAtHostFile(const std::optional<std::string>& host) {
  struct stat st {};
  // An unmapped path, a missing file and a folder all give no facts, without an error. stat
  // follows links, so a link to a file yields the facts of the file.
  if (!host || stat(host->c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  return FileSystem::FileFacts{static_cast<std::uint64_t>(st.st_size),
                               static_cast<std::int64_t>(st.st_mtime),
                               static_cast<std::uint32_t>(st.st_mode)};
}

}  // namespace

int ProcessorsAllowed() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // The affinity mask counts the processors this process may run on, which can be fewer than the
  // machine has. The fallback may report 0 for unknown, so the result is raised to 1.
  const int processors = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                             ? CPU_COUNT(&allowed)
                             : static_cast<int>(std::thread::hardware_concurrency());
  return std::max(processors, 1);
}

std::optional<FileSystem::FileFacts> FileSystem::LookAtFile(const std::string& path) const {
  return LookAtHostFile(PathMapping::ToHost(path));
}

std::vector<std::optional<FileSystem::FileFacts>> FileSystem::LookAtFiles(
    const std::vector<std::string>& paths) const {
  // The path table is behind one mutex: paths are mapped here, on one
  // thread, and only the host's look is shared out.
  std::vector<std::optional<std::string>> hosts;
  hosts.reserve(paths.size());
  for (const auto& path : paths) hosts.push_back(PathMapping::ToHost(path));
  std::vector<std::optional<FileFacts>> facts(paths.size());
  // A thread costs some tens of microseconds; a look at a file in the
  // host's cache about one.
  constexpr std::size_t kPerThread = 256;  // fewer are not worth a thread
  // For 1000 paths 1000 / 256 + 1 gives 4 threads, if as many processors are allowed; fewer than
  // 256 paths stay on the calling thread. The result is at least 1, so the divisions below are
  // sound.
  const std::size_t threads = std::min<std::size_t>(
      {static_cast<std::size_t>(ProcessorsAllowed()), paths.size() / kPerThread + 1, 16});
  const auto look = [&](std::size_t part) {
    // The end of one part is computed like the start of the next, so the parts meet without gap or
    // overlap: 1000 paths on 4 threads give 0 to 249, 250 to 499 and so on. Each thread writes its
    // own elements of facts, which needs no lock.
    const std::size_t end = (part + 1) * hosts.size() / threads;
    for (std::size_t i = part * hosts.size() / threads; i < end; ++i) facts[i] = LookAtHostFile(hosts[i]);
  };
  std::vector<std::thread> helpers;
  // Declared outside the loop because it tells, after a failed start, the first part that no
  // helper took.
  std::size_t part = 1;
  try {
    for (; part < threads; ++part) helpers.emplace_back(look, part);
  } catch (const std::system_error&) {
    // No thread to spare: this one looks at the rest.
  }
  // Part 0 is always done here, while the helpers work; the next line does the parts for which no
  // thread could be started.
  look(0);
  for (std::size_t rest = part; rest < threads; ++rest) look(rest);
  // The helpers use hosts and facts by reference, so all must have ended before the function
  // returns.
  for (auto& helper : helpers) helper.join();
  return facts;
}

bool FileSystem::FolderExists(const std::string& path) const {
  const std::optional<std::string> host = PathMapping::ToHost(path);
  struct stat st {};
  return host && stat(host->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---------------------------------------------------------------------------
// Folders and files

void FileSystem::CreateFolder(const std::string& path) {
  const std::string source = Source("CreateFolder");
  const std::string host = HostPathOrThrow(path, PlatformError::PathNotFound, source);
  // Makes one level only: a missing parent is a path not found, and an existing entry of that name
  // is refused as already existing.
  if (FaultInjection::Mkdir(host.c_str(), 0777) != 0) RaiseHostError(errno, source, path, true);
}

namespace {

// The two ends of a copy or move. A destination ending in "\" names the
// folder to put the source into, under its own name.
struct Ends {
  std::string destination;  // Windows text, the file name added
  std::string sourceHost;
  std::string destinationHost;
};

Ends ResolveEnds(const FileSystem& fs, const std::string& sourcePath,
                 const std::string& destinationPath, const std::string& source) {
  Ends ends;
  ends.destination = destinationPath;
  // "C:\in\a.txt" to "C:\out\" becomes "C:\out\a.txt". Only the trailing separator asks for this;
  // a destination that names a folder without one is refused by the callers.
  if (!destinationPath.empty() && destinationPath.back() == '\\') {
    ends.destination = fs.BuildPath(destinationPath, fs.GetFileName(sourcePath));
  }
  ends.sourceHost = HostPathOrThrow(sourcePath, PlatformError::FileNotFound, source);
  ends.destinationHost = HostPathOrThrow(ends.destination, PlatformError::PathNotFound, source);
  return ends;
}

}  // namespace

// Checks both ends, fills a temporary beside the destination and renames it into place, so a copy
// that fails leaves the destination as it was. Contents, permissions, hidden mark and times are
// carried over.
void FileSystem::CopyFile(const std::string& sourcePath, const std::string& destinationPath,
                          bool overwrite) {
  const std::string source = Source("CopyFile");
  const auto [destination, sourceHost, destinationHost] =
      ResolveEnds(*this, sourcePath, destinationPath, source);

  const int input = OpenRegularForReading(sourceHost, source, sourcePath);
  // An empty path, so the guard closes the source and does not delete it.
  TemporaryGuard inputGuard(input, {});
  struct stat sourceStat {};
  if (fstat(input, &sourceStat) != 0) RaiseHostError(errno, source, sourcePath);

  struct stat destinationStat {};
  if (stat(destinationHost.c_str(), &destinationStat) == 0) {
    if (S_ISDIR(destinationStat.st_mode)) {
      RaisePlatformError(PlatformError::FileExists, source, destination + " (a folder)");
    }
    if (!overwrite) RaisePlatformError(PlatformError::FileExists, source, destination);
    RequireReplaceableHostTarget(destinationHost, destination, source);
    // A rename needs write permission on the folder, not on the file it replaces, so the host
    // would let a read-only destination be overwritten; this test refuses it.
    if (IsReadOnlyMode(destinationStat.st_mode)) {
      RaisePlatformError(PlatformError::PermissionDenied, source, destination + " (read-only)");
    }
    RefuseLocked(destinationHost, source, destination);
  }

  // Created for the owner alone, so that others cannot read the contents before the source's
  // permissions are set below.
  auto [descriptor, temporary] = CreateTemporaryBeside(destinationHost, 0600, source, destination);
  TemporaryGuard output(descriptor, temporary);
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = FaultInjection::CopyRead(input, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      RaiseHostError(errno, source, sourcePath);
    }
    if (got == 0) break;
    WriteAll(output.Descriptor(), buffer.data(), static_cast<std::size_t>(got), source, destination);
  }
  // The set-user-ID and set-group-ID bits are left out, because the copy may belong to another
  // user than the source did.
  fchmod(output.Descriptor(), sourceStat.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID));
  CopyHiddenMark(sourceHost, sourceStat, output.Descriptor());
  // Set after the last write, since a write would move the modification time on again.
  const std::array<struct timespec, 2> times{sourceStat.st_atim, sourceStat.st_mtim};
  futimens(output.Descriptor(), times.data());
  // Closed before the rename, because some file systems report a failed write only on close; the
  // destination is still untouched then.
  if (const int error = output.Close(); error != 0) RaiseHostError(error, source, destination);
  // Without overwrite the rename itself refuses an existing name, which covers a file that
  // appeared after the check above.
  if (const int error = RenameInto(output.Path(), destinationHost, overwrite); error != 0) {
    RaiseHostError(error, source, destination, true);
  }
  output.Release();
}

void FileSystem::MoveFile(const std::string& sourcePath, const std::string& destinationPath) {
  const std::string source = Source("MoveFile");
  const auto [destination, sourceHost, destinationHost] =
      ResolveEnds(*this, sourcePath, destinationPath, source);
  struct stat sourceStat {};
  // lstat, so a link is moved as a link and may be dangling. Folders can be moved too, as only the
  // copy below asks for a regular file.
  if (lstat(sourceHost.c_str(), &sourceStat) != 0) {
    RaisePlatformError(PlatformError::FileNotFound, source, sourcePath);
  }
  struct stat destinationStat {};
  if (lstat(destinationHost.c_str(), &destinationStat) == 0) {
    RaisePlatformError(PlatformError::FileExists, source, destination);
  }
  if (!S_ISDIR(sourceStat.st_mode)) RefuseLocked(sourceHost, source, sourcePath);
  // Tried first because the check for an existing name and the move are then one step.
  if (FaultInjection::RenameNoReplace(sourceHost.c_str(), destinationHost.c_str()) == 0) return;
  int error = errno;
  if (error == EINVAL || error == ENOSYS) {
    // No exclusive rename on this file system; the existence check above
    // stands in for it.
    if (FaultInjection::Rename(sourceHost.c_str(), destinationHost.c_str()) == 0) return;
    error = errno;
  }
  // EXDEV means the two ends are on different file systems, where a rename cannot work. The source
  // is deleted only after the copy is complete, and with force, so that a read-only file moves
  // here as it would by rename.
  if (error == EXDEV && S_ISREG(sourceStat.st_mode)) {
    CopyFile(sourcePath, destination, false);
    DeleteFile(sourcePath, true);
    return;
  }
  // The source was seen above, so ENOENT points to the destination's folder, and the message names
  // that end; other errors name the source.
  RaiseHostError(error, source, error == ENOENT ? destination : sourcePath, error == ENOENT);
}

void FileSystem::DeleteFile(const std::string& path, bool force) {
  const std::string source = Source("DeleteFile");
  const std::string host = HostPathOrThrow(path, PlatformError::FileNotFound, source);
  struct stat st {};
  if (lstat(host.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
    RaisePlatformError(PlatformError::FileNotFound, source, path);
  }
  // A link is removed itself, whatever its target, and its own mode bits say nothing about being
  // read-only, so this test and the lock test are for other entries. Force lifts the read-only
  // refusal, not the lock.
  if (!force && !S_ISLNK(st.st_mode) && IsReadOnlyMode(st.st_mode)) {
    RaisePlatformError(PlatformError::PermissionDenied, source, path + " (read-only)");
  }
  if (!S_ISLNK(st.st_mode)) RefuseLocked(host, source, path);
  if (FaultInjection::Unlink(host.c_str()) != 0) RaiseHostError(errno, source, path);
  // The host may give the freed inode number to a new file, which would then appear hidden if the
  // mark were kept.
  SetFallbackMark(st, false);
}

void FileSystem::DeleteFolder(const std::string& path, bool force) {
  namespace fs = std::filesystem;
  const std::string source = Source("DeleteFolder");
  const std::string host = HostPathOrThrow(path, PlatformError::PathNotFound, source);
  struct stat st {};
  if (lstat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    RaisePlatformError(PlatformError::PathNotFound, source, path);
  }
  // A mapped root is never deleted: with Z: on "/" that would be the whole
  // host.
  std::error_code error;
  // Links in the path are resolved, and equivalent compares the entries themselves, so a root is
  // recognised under another spelling as well.
  const fs::path canonical = fs::canonical(host, error);
  for (const auto& [root, folder] : PathMapping::Snapshot()) {
    std::error_code rootError;
    if (!error && fs::equivalent(canonical, folder, rootError)) {
      RaisePlatformError(PlatformError::PermissionDenied, source, path + " (a drive or share root)");
    }
  }

  // Refuse before changing anything: every read-only entry is found first.
  std::vector<fs::path> folders{fs::path(host)};
  if (!force && IsReadOnlyMode(st.st_mode)) {
    RaisePlatformError(PlatformError::PermissionDenied, source, path + " (read-only)");
  }
  // The walk does not enter links to folders, so nothing outside the tree is examined.
  for (auto it = fs::recursive_directory_iterator(host, fs::directory_options::none, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    struct stat entry {};
    if (lstat(it->path().c_str(), &entry) != 0) continue;
    // Remembered for the force step, which needs the folders only: deleting a file takes write
    // permission on its folder, not on the file.
    if (S_ISDIR(entry.st_mode)) folders.push_back(it->path());
    const bool readOnly = !force && !S_ISLNK(entry.st_mode) && IsReadOnlyMode(entry.st_mode);
    // A locked file is never deleted, forced or not (as DeleteFile).
    const bool locked = S_ISREG(entry.st_mode) && IsLockedByStream(it->path());
    if (readOnly || locked) {
      // Turned into Windows form for the message: "sub/a.txt" under "C:\x" is reported as
      // "C:\x\sub\a.txt".
      std::string relative = it->path().lexically_relative(host).string();
      for (char& c : relative) {
        if (c == '/') c = '\\';
      }
      RaisePlatformError(PlatformError::PermissionDenied, source,
                         BuildPath(path, relative) + (locked ? " (the file is locked)" : " (read-only)"));
    }
  }
  // A tree that could not be walked to the end is refused here, before the first permission is
  // changed or entry deleted.
  if (error) RaiseHostError(error.value(), source, path, true);
  if (force) {
    // Without write permission on a folder even its owner cannot empty it.
    for (const fs::path& folder : folders) {
      struct stat entry {};
      if (lstat(folder.c_str(), &entry) == 0) {
        // Adds the owner's read, write and search rights and keeps the other bits.
        chmod(folder.c_str(), (entry.st_mode & 07777) | S_IRWXU);
      }
    }
  }
  // remove_all does not pass through the wrappers, so the removal of the whole tree is announced
  // once and counts as a single delete operation.
  if (const int injected = FaultInjection::Check(FaultInjection::kDelete)) {
    RaiseHostError(injected, source, path, true);
  }
  fs::remove_all(host, error);
  // A failure part of the way leaves the entries not yet removed; what is already gone is not
  // restored.
  if (error) RaiseHostError(error.value(), source, path, true);
}

// ---------------------------------------------------------------------------
// Temporary names

std::string FileSystem::GetTempName() const { return "lqs" + RandomHex(6, Source("GetTempName")) + ".tmp"; }

std::string FileSystem::GetTempFolder() const {
  const char* variable = std::getenv("TMPDIR");
  // A TMPDIR that is relative is ignored, as PathMapping.FromHost needs a place that does not
  // depend on the current directory.
  const std::string host = (variable != nullptr && variable[0] == '/') ? variable : "/tmp";
  std::string windows = PathMapping::FromHost(host);
  if (windows.empty()) {
    RaisePlatformError(PlatformError::PathNotFound, Source("GetTempFolder"),
                       host + " (on no mapped drive or share)");
  }
  // "C:\Temp\" loses its separator, while a drive root such as "C:\", three characters long, keeps
  // it: "C:" would mean something else.
  if (windows.size() > 3 && windows.back() == '\\') windows.pop_back();
  return windows;
}

// ---------------------------------------------------------------------------
// Attributes

namespace {

// The host path and status of an existing file or folder; 53 otherwise.
std::pair<std::string, struct stat> Existing(const std::string& path, const char* member) {
  const std::string source = Source(member);
  std::string host = HostPathOrThrow(path, PlatformError::FileNotFound, source);
  struct stat st {};
  // stat follows links, so the attributes read and set through this are those of the target, and a
  // dangling link counts as not found.
  if (stat(host.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) RaisePlatformError(PlatformError::FileNotFound, source, path);
    RaiseHostError(errno, source, path);
  }
  return {std::move(host), st};
}

}  // namespace

std::int64_t FileSystem::GetFileSize(const std::string& path) const {
  const auto [host, st] = Existing(path, "GetFileSize");
  if (S_ISDIR(st.st_mode)) {
    RaisePlatformError(PlatformError::FileNotFound, Source("GetFileSize"), path + " (a folder)");
  }
  return static_cast<std::int64_t>(st.st_size);
}

bool FileSystem::IsReadOnly(const std::string& path) const {
  return IsReadOnlyMode(Existing(path, "IsReadOnly").second.st_mode);
}

void FileSystem::SetReadOnly(const std::string& path, bool readOnly) {
  const auto [host, st] = Existing(path, "SetReadOnly");
  const mode_t mode = st.st_mode & 07777;
  // Making read-only takes all three write bits away, but taking it back gives only the owner's:
  // 0664 becomes 0444 and then 0644.
  const mode_t wanted = readOnly ? (mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH))
                                 : (mode | S_IWUSR);
  // Without a change there is no chmod, so asking for the state a file already has succeeds even
  // where its mode may not be changed.
  if (wanted != mode && chmod(host.c_str(), wanted) != 0) {
    RaiseHostError(errno, Source("SetReadOnly"), path);
  }
}

bool FileSystem::IsHidden(const std::string& path) const {
  const auto [host, st] = Existing(path, "IsHidden");
  return HostIsHidden(host, st);
}

void FileSystem::SetHidden(const std::string& path, bool hidden) {
  const auto [host, st] = Existing(path, "SetHidden");
  if (const int error = HostSetHidden(host, st, hidden); error != 0) {
    RaiseHostError(error, Source("SetHidden"), path);
  }
}

// ---------------------------------------------------------------------------
// Text files

TextStreamPtr FileSystem::CreateTextFile(const std::string& path, bool overwrite, bool unicode) {
  const std::string source = Source("CreateTextFile");
  const std::string host = HostPathOrThrow(path, PlatformError::PathNotFound, source);
  struct stat st {};
  if (stat(host.c_str(), &st) == 0) {
    // A folder is refused whether or not overwrite is set.
    if (S_ISDIR(st.st_mode) || !overwrite) RaisePlatformError(PlatformError::FileExists, source, path);
    if (!S_ISREG(st.st_mode)) {
      RaisePlatformError(PlatformError::PathFileAccess, source, path + " (not a regular file)");
    }
    if (IsReadOnlyMode(st.st_mode)) {
      RaisePlatformError(PlatformError::PermissionDenied, source, path + " (read-only)");
    }
    RefuseLocked(host, source, path);
  }
  // Writes into the file itself, not through a temporary: with overwrite the old contents are gone
  // as soon as it opens. Without it, O_EXCL refuses a file that was created after the check above.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | (overwrite ? O_TRUNC : O_EXCL);
  const int descriptor = FaultInjection::OpenNew(host.c_str(), flags, 0666);
  if (descriptor < 0) RaiseHostError(errno, source, path, true);
  // The stream owns the descriptor before the first write, so it is closed if writing the mark
  // fails.
  TextStreamPtr stream(new TextStream(descriptor, path, unicode));
  // FF FE is the byte order mark of little-endian UTF-16, the form Write produces for this stream.
  if (unicode) WriteAll(descriptor, "\xFF\xFE", 2, source, path);
  return stream;
}

TextStreamPtr FileSystem::OpenTextFileForAppending(const std::string& path) {
  const std::string source = Source("OpenTextFileForAppending");
  const auto [host, st] = Existing(path, "OpenTextFileForAppending");
  if (S_ISDIR(st.st_mode)) RaisePlatformError(PlatformError::FileNotFound, source, path + " (a folder)");
  if (!S_ISREG(st.st_mode)) {
    RaisePlatformError(PlatformError::PathFileAccess, source, path + " (not a regular file)");
  }
  if (IsReadOnlyMode(st.st_mode)) {
    RaisePlatformError(PlatformError::PermissionDenied, source, path + " (read-only)");
  }
  // No O_CREAT: appending needs an existing file. O_APPEND puts each write at the end of the file
  // as it is at that moment.
  const int descriptor = open(host.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) RaiseHostError(errno, source, path);
  // Made before the lock is tried, so a refusal below closes the file. The stream is not a unicode
  // one: text is appended byte for byte, whatever encoding the file has.
  TextStreamPtr stream(new TextStream(descriptor, path, false));
  // The lock stays until the stream is closed or destroyed and is what IsLockedByStream detects,
  // so meanwhile the file cannot be replaced, moved or deleted through this class.
  if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) {
      RaisePlatformError(PlatformError::PermissionDenied, source, path + " (the file is locked)");
    }
    RaiseHostError(error, source, path);
  }
  return stream;
}

// ---------------------------------------------------------------------------
// Whole files

std::string FileSystem::ReadAllBytes(const std::string& path) const {
  const std::string source = Source("ReadAllBytes");
  const std::string host = HostPathOrThrow(path, PlatformError::FileNotFound, source);
  const int descriptor = OpenRegularForReading(host, source, path);
  TemporaryGuard guard(descriptor, {});
  std::string bytes;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    // Reads until the end is reported instead of trusting a size taken before, so a file that
    // grows or shrinks meanwhile is still read to its end.
    const ssize_t got = read(descriptor, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      RaiseHostError(errno, source, path);
    }
    if (got == 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return bytes;
}

void FileSystem::WriteAllBytes(const std::string& path, const std::string& bytes) {
  // Hands the whole text over as one piece; the other overload does the checks and the
  // replacement.
  WriteAllBytes(path, [&bytes](const ByteWriter& write) { write(bytes); });
}

// The contents come from produce, which may call the writer any number of times, so they need not
// be in memory at once. If produce raises, the guard removes the temporary and the file at path is
// unchanged.
void FileSystem::WriteAllBytes(const std::string& path,
                               const std::function<void(const ByteWriter&)>& produce) {
  const std::string source = Source("WriteAllBytes");
  const std::string host = HostPathOrThrow(path, PlatformError::PathNotFound, source);
  struct stat existing {};
  const bool exists = stat(host.c_str(), &existing) == 0;
  if (exists) {
    if (S_ISDIR(existing.st_mode)) RaisePlatformError(PlatformError::FileExists, source, path + " (a folder)");
    RequireReplaceableHostTarget(host, path, source);
    if (IsReadOnlyMode(existing.st_mode)) {
      RaisePlatformError(PlatformError::PermissionDenied, source, path + " (read-only)");
    }
    RefuseLocked(host, source, path);
  }
  // For a new file this mode, less the umask, is final; for an existing one the old permissions
  // are set further down.
  auto [descriptor, temporary] = CreateTemporaryBeside(host, 0666, source, path);
  TemporaryGuard output(descriptor, temporary);
  produce([&](std::string_view bytes) { WriteAll(output.Descriptor(), bytes.data(), bytes.size(), source, path); });
  if (exists) {
    // The new file takes the place of the old one: same owner, permissions
    // and hidden mark (the owner only changes where we may change it).
    if (fchown(output.Descriptor(), existing.st_uid, existing.st_gid) != 0) {
      // Not permitted for an ordinary user on another's file; the file is ours then.
    }
    // After fchown, because a change of owner can clear the set-user-ID and set-group-ID bits.
    fchmod(output.Descriptor(), existing.st_mode & 07777);
    CopyHiddenMark(host, existing, output.Descriptor());
  }
  // Flushed before the rename, so that a crash shortly after does not leave the name on a file
  // whose data never reached the disk. EINVAL comes from files that cannot be synced and is no
  // failure.
  if (FaultInjection::Fsync(output.Descriptor()) != 0 && errno != EINVAL) RaiseHostError(errno, source, path);
  if (const int error = output.Close(); error != 0) RaiseHostError(error, source, path);
  if (const int error = RenameInto(output.Path(), host, true); error != 0) {
    RaiseHostError(error, source, path, true);
  }
  // The temporary has become the target, so nothing is left for the guard to remove.
  output.Release();
}

FileSystem& ThreadFileSystem() {
  // One object per thread, made at the thread's first call and gone when it ends, so the reference
  // must not be kept beyond that thread.
  thread_local FileSystem fileSystem;
  return fileSystem;
}

}  // namespace LqsPackage2
