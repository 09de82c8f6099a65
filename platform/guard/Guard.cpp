#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sched.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/automation/AutomationError.h"
#include "platform/filesystem/FaultInjection.h"
#include "platform/filesystem/FileSystem.h"
#include "platform/filesystem/HostFiles.h"
#include "platform/filesystem/PathMapping.h"
#include "platform/guard/Journal.h"
#include "src/external/LqsGuard.h"

// Why a crash at any point is safe:
//   protect: copy written and flushed, its folder entry flushed, then the
//     record appended and flushed. Until the record is on disk the caller
//     has not overwritten anything; a copy without a record is removed by
//     the next undo, start or discard (copies carry the recording's id).
//   undo: every copy checked first, then each file written beside its path
//     (under a temporary name the next undo or discard removes when a
//     crash left it) and renamed over it; the copies go only after the
//     "undone" record is on disk, so an undo cut short runs again from the
//     start.
//   start: the backup file itself is opened (created when missing) and
//     locked, and only then read and judged, so two starters never both
//     win. It is taken over only when nothing in it can be restored, and
//     its header is written in place: a crash meanwhile leaves an empty or
//     torn header, which holds nothing recorded either. A recording in
//     progress holds an exclusive lock on its journal, which tells a live
//     recording (another guard, another process) from one whose process
//     died.

namespace LqsPackage2::LqsGuard {
namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr const char* kCopyPrefix = "lqsguard-";
// A file written beside its target is named "." + kCopyPrefix + this many
// random bytes as hex + ".tmp".
constexpr std::size_t kTemporaryRandomBytes = 6;
constexpr const char* kTemporarySuffix = ".tmp";

std::string Source(const char* member) { return std::string("LqsGuard.Guard.") + member; }

// A host file descriptor, closed on the way out.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { Reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A file that is removed again unless Keep() is called.
class Unlinker {
 public:
  explicit Unlinker(std::string host) : host_(std::move(host)) {}
  ~Unlinker() {
    if (!host_.empty()) unlink(host_.c_str());
  }
  Unlinker(const Unlinker&) = delete;
  Unlinker& operator=(const Unlinker&) = delete;
  void Keep() { host_.clear(); }

 private:
  std::string host_;
};

class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new()) {
    if (context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
      EVP_MD_CTX_free(context_);
      RaisePlatformError(PlatformError::OutOfMemory, Source("Hash"));
    }
  }
  ~Sha256() { EVP_MD_CTX_free(context_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(const char* data, std::size_t size) { EVP_DigestUpdate(context_, data, size); }
  std::string HexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_, digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
      text += kHex[digest[i] >> 4];
      text += kHex[digest[i] & 0xF];
    }
    return text;
  }

 private:
  EVP_MD_CTX* context_;
};


std::string HostParent(const std::string& host) {
  const std::size_t slash = host.rfind('/');
  if (slash == 0 || slash == std::string::npos) return "/";
  return host.substr(0, slash);
}

// Windows text of a copy, for messages.
std::string CopyText(const std::string& folder, const std::string& name) {
  return ThreadFileSystem().BuildPath(folder, name);
}

// Reads up to kChunk bytes; 0 at the end.
// `copying`: the bytes feed a copy.
std::size_t ReadSome(int fd, std::vector<char>& buffer, const std::string& source,
                     const std::string& path, bool copying = false) {
  for (;;) {
    const ssize_t got = copying ? FaultInjection::CopyRead(fd, buffer.data(), buffer.size())
                                : read(fd, buffer.data(), buffer.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) RaiseHostError(errno, source, path);
  }
}

void SyncFile(int fd, const std::string& source, const std::string& path) {
  if (FaultInjection::Fsync(fd) != 0) RaiseHostError(errno, source, path);
}

// Makes a folder's entries (a new or renamed file in it) durable.
void SyncFolder(const std::string& host, const std::string& source, const std::string& path) {
  Descriptor folder(open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.IsOpen()) RaiseHostError(errno, source, path, true);
  if (FaultInjection::Fsync(folder.Get()) != 0) RaiseHostError(errno, source, path, true);
}

// Creates a folder and its missing parents.
void MakeFolders(const std::string& host, const std::string& source, const std::string& path) {
  struct stat st {};
  if (stat(host.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) {
      RaisePlatformError(PlatformError::PathNotFound, source, path + " (not a folder)");
    }
    return;
  }
  const std::string parent = HostParent(host);
  if (parent != host) MakeFolders(parent, source, ThreadFileSystem().GetParentFolderName(path));
  if (FaultInjection::Mkdir(host.c_str(), 0777) != 0 && errno != EEXIST) RaiseHostError(errno, source, path, true);
}

// Opens an existing regular file for reading without blocking on a FIFO.
Descriptor OpenRegular(const std::string& host, const std::string& source, const std::string& path,
                       struct stat& st) {
  Descriptor fd(open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.IsOpen()) {
    if (errno == ENOENT || errno == ENOTDIR) RaisePlatformError(PlatformError::FileNotFound, source, path);
    RaiseHostError(errno, source, path);
  }
  if (fstat(fd.Get(), &st) != 0) RaiseHostError(errno, source, path);
  if (!S_ISREG(st.st_mode)) {
    RaisePlatformError(PlatformError::PathFileAccess, source, path + " (not a regular file)");
  }
  const int flags = fcntl(fd.Get(), F_GETFL);
  if (flags >= 0) fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// Copies `from` to the open file `to` while hashing; returns the byte count.
std::uint64_t CopyHashing(int from, int to, Sha256& hash, const std::string& source,
                          const std::string& fromPath, const std::string& toPath) {
  std::vector<char> buffer(kChunk);
  std::uint64_t total = 0;
  for (;;) {
    const std::size_t got = ReadSome(from, buffer, source, fromPath, true);
    if (got == 0) return total;
    hash.Update(buffer.data(), got);
    WriteAll(to, buffer.data(), got, source, toPath);
    total += got;
  }
}

std::string ReadAll(int fd, const std::string& source, const std::string& path) {
  std::string bytes;
  std::vector<char> buffer(64 * 1024);
  if (lseek(fd, 0, SEEK_SET) < 0) RaiseHostError(errno, source, path);
  for (;;) {
    const std::size_t got = ReadSome(fd, buffer, source, path);
    if (got == 0) return bytes;
    bytes.append(buffer.data(), got);
  }
}

// Takes the exclusive lock that marks a journal as being recorded into;
// false when another guard (of any process) holds it. Never waits for a
// recorder: only a shared holder, an Inspect that probes for an instant,
// is waited out.
bool TryLock(int fd) {
  for (int attempt = 0;; ++attempt) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || attempt == 1000) return false;
    const bool probed = flock(fd, LOCK_SH | LOCK_NB) == 0;
    flock(fd, LOCK_UN);
    if (!probed) return false;
    sched_yield();
  }
}

bool StillNamed(const std::string& host, int fd) {
  struct stat opened {};
  struct stat named {};
  return fstat(fd, &opened) == 0 && lstat(host.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

std::string TemporaryName(const std::string& source) {
  return std::string(".") + kCopyPrefix + RandomHex(kTemporaryRandomBytes, source) + kTemporarySuffix;
}

// Exactly the names TemporaryName gives, and nothing a host might call its
// own files.
bool IsTemporaryName(const std::string& name) {
  const std::string prefix = std::string(".") + kCopyPrefix;
  const std::string suffix = kTemporarySuffix;
  const std::size_t digits = 2 * kTemporaryRandomBytes;
  if (name.size() != prefix.size() + digits + suffix.size()) return false;
  if (name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(prefix.size() + digits, suffix.size(), suffix) != 0) {
    return false;
  }
  return name.find_first_not_of("0123456789abcdef", prefix.size()) == prefix.size() + digits;
}

// Removes what a crash left of this guard's temporaries in a folder. One
// that another guard is writing right now is locked and is left alone.
void RemoveTemporaries(const std::string& folderHost) {
  std::vector<std::string> names;
  if (DIR* folder = opendir(folderHost.c_str())) {
    while (const dirent* entry = readdir(folder)) {
      if (IsTemporaryName(entry->d_name)) names.emplace_back(entry->d_name);
    }
    closedir(folder);
  }
  for (const std::string& name : names) {
    const std::string host = folderHost + (folderHost == "/" ? "" : "/") + name;
    Descriptor fd(open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    struct stat st {};
    if (!fd.IsOpen() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (StillNamed(host, fd.Get())) FaultInjection::Unlink(host.c_str());
  }
}

// A journal opened by a guard that is not recording into it.
struct OpenedJournal {
  Descriptor fd;  // read-write, append, locked
  Journal::Parsed parsed;
  std::size_t size = 0;
  bool holdsNothing = false;  // empty, or a header torn by a crash
};

// Opens, locks and reads a journal. nullopt-like: fd closed when the file
// does not exist (and `missingIsError` is false).
OpenedJournal OpenJournal(const std::string& host, const std::string& source,
                          const std::string& path, bool missingIsError) {
  OpenedJournal journal;
  journal.fd = Descriptor(open(host.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!journal.fd.IsOpen()) {
    if ((errno == ENOENT || errno == ENOTDIR) && !missingIsError) return journal;
    if (errno == ENOENT || errno == ENOTDIR) {
      RaisePlatformError(PlatformError::FileNotFound, source, path + " (no backup journal)");
    }
    RaiseHostError(errno, source, path);
  }
  struct stat st {};
  if (fstat(journal.fd.Get(), &st) != 0) RaiseHostError(errno, source, path);
  if (!S_ISREG(st.st_mode)) {
    RaisePlatformError(PlatformError::PathFileAccess, source, path + " (not a regular file)");
  }
  if (!TryLock(journal.fd.Get())) {
    RaisePlatformError(PlatformError::PermissionDenied, source,
                       path + " (an active guard is still recording into it)");
  }
  const std::string bytes = ReadAll(journal.fd.Get(), source, path);
  journal.size = bytes.size();
  journal.parsed = Journal::Parse(bytes);
  journal.holdsNothing = bytes.empty() || Journal::IsTornHeader(bytes);
  return journal;
}

// Opens the backup file for a new recording, creating it when missing, and
// locks it. The lock is taken on the file the path names once it is held:
// a discard may unlink the file between the open and the lock.
Descriptor OpenForStart(const std::string& host, const std::string& source, const std::string& path,
                        bool& created) {
  constexpr int kFlags = O_RDWR | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;
  for (int attempt = 0;; ++attempt) {
    if (attempt == 1000) {
      RaisePlatformError(PlatformError::FileExists, source,
                         path + " (is replaced again and again by someone else; it is not taken over)");
    }
    created = false;
    Descriptor fd(open(host.c_str(), kFlags));
    if (!fd.IsOpen()) {
      if (errno != ENOENT) RaiseHostError(errno, source, path, errno == ENOTDIR);
      fd = Descriptor(FaultInjection::OpenNew(host.c_str(), kFlags | O_CREAT | O_EXCL, 0666));
      if (!fd.IsOpen() && errno == EEXIST) continue;  // another guard created it first
      if (!fd.IsOpen()) RaiseHostError(errno, source, path, true);
      created = true;
    }
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0) RaiseHostError(errno, source, path);
    if (!S_ISREG(st.st_mode)) {
      RaisePlatformError(PlatformError::PathFileAccess, source, path + " (not a regular file)");
    }
    if (!TryLock(fd.Get())) {
      RaisePlatformError(PlatformError::FileExists, source,
                         path + " (holds an unfinished recording that an active guard is still writing)");
    }
    if (StillNamed(host, fd.Get())) return fd;
  }
}

// The host folders in which an undo of the recording writes files back.
std::set<std::string> TargetFolders(const Journal::Parsed& parsed) {
  std::set<std::string> folders;
  for (const Journal::Protected& record : parsed.all) {
    if (const auto host = PathMapping::ToHost(record.path)) folders.insert(HostParent(*host));
  }
  return folders;
}

// Whether the file at a recorded path is a regular file that already holds
// what was recorded: its bytes and its permissions.
bool HoldsRecorded(const std::string& host, const Journal::Protected& record) {
  Descriptor fd(open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  struct stat st {};
  if (!fd.IsOpen() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) != record.size ||
      static_cast<std::uint32_t>(st.st_mode & 07777) != record.mode) {
    return false;
  }
  Sha256 hash;
  std::vector<char> buffer(kChunk);
  for (;;) {
    const ssize_t got = read(fd.Get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    hash.Update(buffer.data(), static_cast<std::size_t>(got));
  }
  return hash.HexDigest() == record.sha256;
}

// Deletes the copies of a recording: those its records name and any that a
// crash left before their record was written.
void DeleteCopies(const std::string& folderHost, const Journal::Parsed& parsed) {
  for (const Journal::Protected& record : parsed.all) {
    FaultInjection::Unlink((folderHost + "/" + record.copyName).c_str());
  }
  if (parsed.recordingId.empty()) return;
  const std::string prefix = std::string(kCopyPrefix) + parsed.recordingId + "-";
  if (DIR* folder = opendir(folderHost.c_str())) {
    while (const dirent* entry = readdir(folder)) {
      const std::string name = entry->d_name;
      if (name.compare(0, prefix.size(), prefix) == 0) FaultInjection::Unlink((folderHost + "/" + name).c_str());
    }
    closedir(folder);
  }
}

bool SameFile(int fd, const struct stat& other) {
  struct stat st {};
  return fstat(fd, &st) == 0 && st.st_dev == other.st_dev && st.st_ino == other.st_ino;
}

bool SameFolder(const std::string& hostA, const std::string& hostB) {
  struct stat a {};
  struct stat b {};
  return stat(hostA.c_str(), &a) == 0 && stat(hostB.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

std::string LineList(const std::vector<std::size_t>& lines) {
  std::string text;
  for (const std::size_t line : lines) text += (text.empty() ? "" : ", ") + std::to_string(line);
  return text;
}

}  // namespace

struct Guard::Impl {
  std::string backupFolder;
  std::string backupFile;

  // The active recording.
  Descriptor journal;  // append, locked
  std::string journalText;  // Windows path of the journal being written
  std::string journalHost;
  std::string folderInUse;  // Windows path of the copies' folder
  std::string folderHost;
  std::string recordingId;
  off_t length = 0;  // bytes of the journal written and flushed
  std::uint64_t sequence = 0;
  std::set<std::string> recorded;  // normalised host paths
  bool broken = false;             // an append failed and could not be taken back
  // Set while Start runs and kept when it fails: the id of the recording it
  // had begun ("" before it had one). Such a guard recorded nothing, so its
  // Undo must not reach an earlier recording that is still in the backup file.
  std::optional<std::string> failedStart;
  std::int32_t lastRestored = 0;  // files the last Undo wrote back

  bool Active() const { return journal.IsOpen(); }

  // Appends one line and flushes it. A failed append is cut off again, so a
  // later record never follows a torn one.
  void Append(const std::string& line, const std::string& source) {
    if (broken) {
      RaisePlatformError(PlatformError::PathFileAccess, source,
                         journalText + " (an earlier write failed; the recording is stopped)");
    }
    try {
      WriteAll(journal.Get(), line.data(), line.size(), source, journalText);
      if (FaultInjection::Fdatasync(journal.Get()) != 0) RaiseHostError(errno, source, journalText);
    } catch (...) {
      if (ftruncate(journal.Get(), length) != 0 || fdatasync(journal.Get()) != 0) broken = true;
      throw;
    }
    length += static_cast<off_t>(line.size());
  }

  void Close() {
    journal.Reset();
    recorded.clear();
    broken = false;
  }
};

Guard::Guard() : impl_(std::make_unique<Impl>()) {}
Guard::~Guard() = default;

std::shared_ptr<Guard> Guard::Create() { return std::shared_ptr<Guard>(new Guard()); }

const std::string& Guard::BackupFolder() const { return impl_->backupFolder; }
void Guard::SetBackupFolder(const std::string& folder) { impl_->backupFolder = folder; }
const std::string& Guard::BackupFile() const { return impl_->backupFile; }
void Guard::SetBackupFile(const std::string& file) { impl_->backupFile = file; }
bool Guard::IsActive() const { return impl_->Active(); }

Guard::Summary Guard::Inspect() const {
  const std::string source = Source("Inspect");
  const std::string& file = impl_->backupFile;
  if (file.empty()) RaisePlatformError(PlatformError::InvalidArgument, source, "no backup file is set");
  const std::string fileHost = HostPathOrThrow(file, PlatformError::FileNotFound, source);
  Summary summary;
  Descriptor fd(open(fileHost.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!fd.IsOpen()) {
    if (errno == ENOENT || errno == ENOTDIR) return summary;
    RaiseHostError(errno, source, file);
  }
  summary.exists = true;
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0) RaiseHostError(errno, source, file);
  if (!S_ISREG(st.st_mode)) return summary;
  // A recorder holds the exclusive lock; the shared one is taken only to
  // see whether it could be, and dropped at once.
  for (;;) {
    if (flock(fd.Get(), LOCK_SH | LOCK_NB) == 0) {
      flock(fd.Get(), LOCK_UN);
      break;
    }
    if (errno == EINTR) continue;
    summary.active = errno == EWOULDBLOCK;
    break;
  }
  const Journal::Parsed parsed = Journal::Parse(ReadAll(fd.Get(), source, file));
  if (!parsed.isJournal || parsed.version != Journal::kFormatVersion) return summary;
  summary.isJournal = true;
  summary.finished = parsed.closed;
  summary.recordingId = parsed.recordingId;
  summary.backupFolder = parsed.backupFolder;
  summary.recorded = static_cast<std::int32_t>(parsed.all.size());
  for (std::size_t n = parsed.all.size(); n > parsed.firstLive; --n) {
    summary.toRestore.push_back(parsed.all[n - 1].path);
  }
  return summary;
}

std::int32_t Guard::LastUndoRestored() const { return impl_->lastRestored; }

void Guard::Start() {
  const std::string source = Source("Start");
  Impl& self = *impl_;
  const std::string& file = self.backupFile;
  if (file.empty()) RaisePlatformError(PlatformError::InvalidArgument, source, "no backup file is set");
  if (self.Active()) {
    RaisePlatformError(PlatformError::FileExists, source,
                       file + " (holds an unfinished recording: this guard is recording into it)");
  }
  self.failedStart = std::string();
  FileSystem& fs = ThreadFileSystem();
  const std::string fileHost = HostPathOrThrow(file, PlatformError::PathNotFound, source);
  const std::string folder = self.backupFolder.empty() ? fs.GetParentFolderName(file) : self.backupFolder;
  const std::string folderHost = HostPathOrThrow(folder, PlatformError::PathNotFound, source);

  MakeFolders(folderHost, source, folder);
  bool created = false;
  Descriptor fresh = OpenForStart(fileHost, source, file, created);
  // A backup file this Start created goes again when the Start fails. The
  // lock is still held then, so a guard that opened it meanwhile finds it
  // gone and creates its own.
  Unlinker cleanup(created ? fileHost : std::string());
  const std::string bytes = ReadAll(fresh.Get(), source, file);
  const Journal::Parsed old = Journal::Parse(bytes);
  // Taken over only when nothing in it can still be restored.
  if (!bytes.empty() && !Journal::IsTornHeader(bytes)) {
    if (!old.isJournal) {
      RaisePlatformError(PlatformError::FileExists, source,
                         file + " (exists and is not a backup journal; it is not replaced)");
    }
    if (old.version != Journal::kFormatVersion) {
      RaisePlatformError(PlatformError::FileExists, source,
                         file + " (a backup journal of format version " + std::to_string(old.version) +
                             ", which this guard cannot read; it is not replaced)");
    }
    if (!old.closed) {
      RaisePlatformError(PlatformError::FileExists, source,
                         file + " (holds an unfinished recording; undo or discard it first)");
    }
    if (!old.damagedLines.empty()) {
      RaisePlatformError(PlatformError::FileExists, source,
                         file + " (holds a recording damaged at line " + LineList(old.damagedLines) +
                             "; undo what is intact, then discard it)");
    }
    if (old.firstLive < old.all.size()) {
      RaisePlatformError(PlatformError::FileExists, source,
                         file + " (holds a finished recording that can still be undone; undo or discard it first)");
    }
  }

  const std::string recordingId = RandomHex(6, source);
  self.failedStart = recordingId;
  const std::string header = Journal::HeaderLine(recordingId, folder);
  const std::string journalFolder = HostParent(fileHost);
  // What the old recording left is dead: copies a crash left before their
  // record, temporaries beside the journal.
  if (old.isJournal) {
    try {
      DeleteCopies(HostPathOrThrow(old.backupFolder, PlatformError::PathNotFound, source), old);
    } catch (const AutomationError&) {
      // Left over; the new recording does not need them.
    }
  }
  RemoveTemporaries(journalFolder);
  if (ftruncate(fresh.Get(), 0) != 0) RaiseHostError(errno, source, file);
  WriteAll(fresh.Get(), header.data(), header.size(), source, file);
  SyncFile(fresh.Get(), source, file);
  SyncFolder(journalFolder, source, fs.GetParentFolderName(file));
  cleanup.Keep();

  self.journal = std::move(fresh);
  self.journalText = file;
  self.journalHost = fileHost;
  self.folderInUse = folder;
  self.folderHost = folderHost;
  self.recordingId = recordingId;
  self.length = static_cast<off_t>(header.size());
  self.sequence = 0;
  self.recorded.clear();
  self.broken = false;
  self.failedStart.reset();
}

void Guard::ProtectBeforeOverwrite(const std::string& fullPath) {
  const std::string source = Source("ProtectBeforeOverwrite");
  Impl& self = *impl_;
  if (!self.Active()) {
    RaisePlatformError(PlatformError::ObjectNotSet, source, "no recording is active (" + fullPath + ")");
  }
  const std::string host = HostPathOrThrow(fullPath, PlatformError::FileNotFound, source);
  struct stat st {};
  Descriptor original = OpenRegular(host, source, fullPath, st);
  const std::string key = std::filesystem::path(host).lexically_normal().string();
  if (self.recorded.count(key) != 0) return;  // its first content is already kept
  // Restoring the journal or a copy would undo the recording itself.
  const std::filesystem::path normal(key);
  const bool isJournal = SameFile(self.journal.Get(), st);
  const bool isCopy = !isJournal && normal.filename().string().rfind(kCopyPrefix, 0) == 0 &&
                      SameFolder(normal.parent_path().string(), self.folderHost);
  if (isJournal || isCopy) {
    RaisePlatformError(PlatformError::InvalidArgument, source,
                       fullPath + " (part of the recording itself: " + (isJournal ? "its journal" : "a backup copy") +
                           ")");
  }

  Descriptor copy;
  std::string copyName;
  std::string copyHost;
  for (int attempt = 0; !copy.IsOpen(); ++attempt) {
    copyName = std::string(kCopyPrefix) + self.recordingId + "-" + std::to_string(++self.sequence);
    copyHost = self.folderHost + "/" + copyName;
    copy = Descriptor(
        FaultInjection::OpenNew(copyHost.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!copy.IsOpen() && (errno != EEXIST || attempt > 1000)) {
      RaiseHostError(errno, source, CopyText(self.folderInUse, copyName), true);
    }
  }
  Unlinker cleanup(copyHost);
  const std::string copyText =
      CopyText(self.folderInUse, copyName) + " (the backup copy of " + fullPath + ")";
  Sha256 hash;
  Journal::Protected record;
  record.path = fullPath;
  record.copyName = copyName;
  record.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  record.size = CopyHashing(original.Get(), copy.Get(), hash, source, fullPath, copyText);
  record.sha256 = hash.HexDigest();
  // The copy carries the file's owner, times and hidden mark, for undo to
  // put back. Only a privileged process can give a file away; otherwise the
  // owner is the caller anyway.
  if (fchown(copy.Get(), st.st_uid, st.st_gid) != 0 && errno != EPERM) {
    RaiseHostError(errno, source, copyText);
  }
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (futimens(copy.Get(), times) != 0) RaiseHostError(errno, source, copyText);
  FileSystem& fs = ThreadFileSystem();
  if (fs.IsHidden(fullPath)) fs.SetHidden(CopyText(self.folderInUse, copyName), true);
  SyncFile(copy.Get(), source, copyText);
  copy.Reset();
  SyncFolder(self.folderHost, source, self.folderInUse);
  self.Append(Journal::ProtectLine(record), source);
  cleanup.Keep();
  self.recorded.insert(key);
}

namespace {

// Checks a copy against its record; the open copy, positioned at its start.
Descriptor CheckedCopy(const Journal::Protected& record, const std::string& folder,
                       const std::string& folderHost, const std::string& source) {
  const std::string copyText =
      CopyText(folder, record.copyName) + " (the backup copy of " + record.path + ")";
  const std::string copyHost = folderHost + "/" + record.copyName;
  struct stat st {};
  Descriptor copy = OpenRegular(copyHost, source, copyText, st);
  Sha256 hash;
  std::vector<char> buffer(kChunk);
  std::uint64_t total = 0;
  for (;;) {
    const std::size_t got = ReadSome(copy.Get(), buffer, source, copyText);
    if (got == 0) break;
    hash.Update(buffer.data(), got);
    total += got;
  }
  if (total != record.size || hash.HexDigest() != record.sha256) {
    RaisePlatformError(PlatformError::PathFileAccess, source,
                       copyText + " is damaged: its size or hash differs from the journal; nothing was restored");
  }
  if (lseek(copy.Get(), 0, SEEK_SET) < 0) RaiseHostError(errno, source, copyText);
  return copy;
}

// Puts one file back: written beside its path and renamed into place.
void Restore(const Journal::Protected& record, const std::string& folder,
             const std::string& folderHost, const std::string& source) {
  FileSystem& fs = ThreadFileSystem();
  const std::string copyText =
      CopyText(folder, record.copyName) + " (the backup copy of " + record.path + ")";
  struct stat copied {};
  Descriptor copy = OpenRegular(folderHost + "/" + record.copyName, source, copyText, copied);
  const std::string target = HostPathOrThrow(record.path, PlatformError::PathNotFound, source);
  const std::string parent = HostParent(target);
  MakeFolders(parent, source, fs.GetParentFolderName(record.path));
  // The temporary is locked while it is written, so that another guard
  // removing what a crash left does not take it away.
  std::string temporary;
  Descriptor fresh;
  for (int attempt = 0; !fresh.IsOpen(); ++attempt) {
    temporary = parent + (parent == "/" ? "" : "/") + TemporaryName(source);
    fresh = Descriptor(
        FaultInjection::OpenNew(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fresh.IsOpen()) {
      if (errno == EEXIST && attempt < 100) continue;
      RaiseHostError(errno, source, record.path, true);
    }
    if (flock(fresh.Get(), LOCK_EX | LOCK_NB) != 0 || !StillNamed(temporary, fresh.Get())) fresh.Reset();
    if (attempt == 100 && !fresh.IsOpen()) {
      RaisePlatformError(PlatformError::PathFileAccess, source,
                         record.path + " (its temporary beside it was taken away again and again)");
    }
  }
  Unlinker cleanup(temporary);
  Sha256 hash;
  const std::uint64_t size = CopyHashing(copy.Get(), fresh.Get(), hash, source, copyText, record.path);
  // What lands on disk is checked again: the copy may have changed since
  // the check that preceded every write.
  if (size != record.size || hash.HexDigest() != record.sha256) {
    RaisePlatformError(PlatformError::PathFileAccess, source, copyText + " changed while it was restored");
  }
  // Owner first: a change of owner clears set-id bits that the mode restores.
  if (fchown(fresh.Get(), copied.st_uid, copied.st_gid) != 0 && errno != EPERM) {
    RaiseHostError(errno, source, record.path);
  }
  const timespec times[2] = {copied.st_atim, copied.st_mtim};
  if (futimens(fresh.Get(), times) != 0) RaiseHostError(errno, source, record.path);
  if (fs.IsHidden(CopyText(folder, record.copyName))) fs.SetHidden(PathMapping::FromHost(temporary), true);
  if (fchmod(fresh.Get(), static_cast<mode_t>(record.mode)) != 0) RaiseHostError(errno, source, record.path);
  SyncFile(fresh.Get(), source, record.path);
  fresh.Reset();
  if (FaultInjection::Rename(temporary.c_str(), target.c_str()) != 0) RaiseHostError(errno, source, record.path);
  cleanup.Keep();
  SyncFolder(parent, source, fs.GetParentFolderName(record.path));
}

}  // namespace

void Guard::Undo(bool blnDeleteBackups, bool blnEnd) {
  const std::string source = Source("Undo");
  Impl& self = *impl_;
  const std::string& file = self.backupFile;
  if (file.empty()) RaisePlatformError(PlatformError::InvalidArgument, source, "no backup file is set");
  self.lastRestored = 0;
  if (blnEnd && self.Active()) {
    bool discard = false;
    End(discard);
  }
  const std::string fileHost = HostPathOrThrow(file, PlatformError::FileNotFound, source);
  const bool own = self.Active() && self.journalHost == fileHost;

  OpenedJournal opened;
  if (own) {
    opened.parsed = Journal::Parse(ReadAll(self.journal.Get(), source, file));
  } else {
    opened = OpenJournal(fileHost, source, file, !self.failedStart);
  }
  const Journal::Parsed& parsed = opened.parsed;
  // After a failed Start the backup file holds an earlier recording, or the
  // one Start had begun before it failed, with nothing in it: only that one
  // is this guard's to undo (which closes it, so the file can start again).
  if (!own && self.failedStart && (!opened.fd.IsOpen() || parsed.recordingId != *self.failedStart)) return;
  if (!own && opened.holdsNothing) return;  // a crash while a start wrote the header
  if (!parsed.isJournal) {
    RaisePlatformError(PlatformError::PathFileAccess, source, file + " (not a backup journal)");
  }
  if (parsed.version != Journal::kFormatVersion) {
    RaisePlatformError(PlatformError::PathFileAccess, source,
                       file + " (backup journal format version " + std::to_string(parsed.version) +
                           " is not supported)");
  }
  const std::string folderHost = HostPathOrThrow(parsed.backupFolder, PlatformError::PathNotFound, source);
  RemoveTemporaries(HostParent(fileHost));
  for (const std::string& folder : TargetFolders(parsed)) RemoveTemporaries(folder);

  const std::vector<Journal::Protected> live(parsed.all.begin() + static_cast<std::ptrdiff_t>(parsed.firstLive),
                                             parsed.all.end());
  // Every copy is checked before anything is written, so a damaged one
  // leaves every file as it is.
  for (auto record = live.rbegin(); record != live.rend(); ++record) {
    CheckedCopy(*record, parsed.backupFolder, folderHost, source);
    HostPathOrThrow(record->path, PlatformError::PathNotFound, source);
  }
  // A file that already holds what was recorded is not written: it may be
  // one the import failed on because it cannot be written at all.
  for (auto record = live.rbegin(); record != live.rend(); ++record) {
    if (HoldsRecorded(HostPathOrThrow(record->path, PlatformError::PathNotFound, source), *record)) continue;
    Restore(*record, parsed.backupFolder, folderHost, source);
    ++self.lastRestored;
  }

  if (!parsed.damagedLines.empty()) {
    // Kept as found, copies included, for whoever looks into it.
    RaisePlatformError(PlatformError::PathFileAccess, source,
                       file + " (damaged at line " + LineList(parsed.damagedLines) +
                           "; the files of the other records were restored)");
  }

  // Appends go after the last whole line: a torn tail left by a crash
  // would otherwise swallow the next record.
  if (!own && opened.size != parsed.validLength) {
    if (ftruncate(opened.fd.Get(), static_cast<off_t>(parsed.validLength)) != 0) {
      RaiseHostError(errno, source, file);
    }
  }
  const auto append = [&](const std::string& line) {
    if (own) {
      self.Append(line, source);
      return;
    }
    WriteAll(opened.fd.Get(), line.data(), line.size(), source, file);
    if (FaultInjection::Fdatasync(opened.fd.Get()) != 0) RaiseHostError(errno, source, file);
  };
  if (blnDeleteBackups) {
    if (!live.empty()) append(Journal::UndoneLine());
    // Every copy of the journal is dead now, also one that a crash left
    // before its record was written.
    DeleteCopies(folderHost, parsed);
    SyncFolder(folderHost, source, parsed.backupFolder);
    if (own) self.recorded.clear();
  }
  // A recording that no guard is writing any more (its process ended) is
  // finished by its undo, so that the backup file can be used again.
  if (!own && !parsed.closed) append(Journal::ClosingLine());
}

void Guard::End(bool& blnDiscard) {
  const std::string source = Source("End");
  Impl& self = *impl_;
  if (!self.Active()) RaisePlatformError(PlatformError::ObjectNotSet, source, "no recording is active");
  self.Append(Journal::ClosingLine(), source);
  self.Close();
  if (blnDiscard) DiscardRecording();
}

void Guard::DiscardRecording() {
  const std::string source = Source("DiscardRecording");
  Impl& self = *impl_;
  const std::string& file = self.backupFile;
  if (file.empty()) RaisePlatformError(PlatformError::InvalidArgument, source, "no backup file is set");
  const std::string fileHost = HostPathOrThrow(file, PlatformError::FileNotFound, source);
  if (self.Active() && self.journalHost == fileHost) self.Close();
  OpenedJournal opened = OpenJournal(fileHost, source, file, false);
  if (!opened.fd.IsOpen() || opened.holdsNothing) return;  // nothing recorded
  const Journal::Parsed& parsed = opened.parsed;
  if (!parsed.isJournal || parsed.version != Journal::kFormatVersion) {
    RaisePlatformError(PlatformError::PathFileAccess, source,
                       file + " (not a backup journal this guard can read; it is not deleted)");
  }
  const std::string folderHost = HostPathOrThrow(parsed.backupFolder, PlatformError::PathNotFound, source);
  DeleteCopies(folderHost, parsed);
  RemoveTemporaries(HostParent(fileHost));
  for (const std::string& folder : TargetFolders(parsed)) RemoveTemporaries(folder);
  if (FaultInjection::Unlink(fileHost.c_str()) != 0) RaiseHostError(errno, source, file);
  SyncFolder(HostParent(fileHost), source, ThreadFileSystem().GetParentFolderName(file));
}

}  // namespace LqsPackage2::LqsGuard
