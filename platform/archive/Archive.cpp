#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "platform/archive/ArchiveNames.h"
#include "platform/archive/CentralDirectory.h"
#include "platform/archive/ReadAhead.h"
#include "platform/archive/ReadHandle.h"
#include "platform/archive/TemporaryFile.h"
#include "platform/archive/WorkerPool.h"
#include "platform/archive/WriteSession.h"
#include "platform/archive/WriteTarget.h"
#include "platform/automation/AutomationError.h"
#include "platform/automation/Text.h"
#include "platform/filesystem/FaultInjection.h"
#include "platform/filesystem/HostFiles.h"
#include "platform/filesystem/FileSystem.h"
#include "platform/filesystem/PathMapping.h"
#include "src/external/ArchiveComponent.h"

namespace LqsPackage2::ArchiveComponent {
namespace {

// Input bytes per deflate block of a member too large to deflate whole
// (over 2 MiB): large enough that the seams cost about a thousandth of the
// size, small enough that a member of a few megabytes still keeps several
// processors busy.
constexpr std::size_t kBlockSize = 512 * 1024;
// Caps a count set by the caller as well as the detected one: a setting of 40 gives 32.
constexpr int kMaxThreads = 32;
// A member extracted alone is inflated by a worker beside the writing
// thread from this size on.
constexpr std::uint64_t kLargeMemberBytes = std::uint64_t{8} << 20;

// Builds the origin text that errors carry: Source("Add") gives "ArchiveComponent.Archive.Add".
std::string Source(const char* member) { return std::string("ArchiveComponent.Archive.") + member; }

// Raises the platform error for a libzip error, with libzip's message and
// the archive's name. `owned`: the error is ours to release.
[[noreturn]] void RaiseZipError(const char* member, zip_error_t* error, const std::string& path,
                                bool owned = false) {
  const int code = zip_error_code_zip(error);
  // The system code has a meaning only for error types that carry an errno; for the others 0
  // stands for "none".
  const int system = zip_error_system_type(error) == ZIP_ET_SYS ? zip_error_code_system(error) : 0;
  PlatformError number = PlatformError::PathFileAccess;
  switch (code) {
    case ZIP_ER_NOENT: number = PlatformError::FileNotFound; break;
    case ZIP_ER_EXISTS: number = PlatformError::FileExists; break;
    case ZIP_ER_MEMORY: number = PlatformError::OutOfMemory; break;
    case ZIP_ER_CANCELLED: number = PlatformError::Cancelled; break;
    case ZIP_ER_RDONLY: number = PlatformError::PermissionDenied; break;
    case ZIP_ER_OPEN:
    case ZIP_ER_READ:
    case ZIP_ER_WRITE:
    case ZIP_ER_SEEK:
    case ZIP_ER_CLOSE:
    case ZIP_ER_RENAME:
    case ZIP_ER_REMOVE:
    case ZIP_ER_TMPOPEN:
      // With an errno at hand it decides the platform error. Without one the general
      // PathFileAccess from above stays.
      if (system != 0) number = PlatformErrorForErrno(system, code == ZIP_ER_TMPOPEN);
      break;
    default: break;  // not a ZIP, inconsistent, CRC error, unsupported: the file is unusable
  }
  // The text is copied before the error is released, because zip_error_strerror returns memory
  // that the error owns.
  std::string detail = path + " (" + zip_error_strerror(error) + ")";
  if (owned) zip_error_fini(error);
  RaisePlatformError(number, Source(member), detail);
}

// For calls such as zip_open that report a bare code. It is wrapped in an error object of our own,
// hence `owned`; libzip takes the system part from errno at this moment where the code has one.
[[noreturn]] void RaiseZipCode(const char* member, int code, const std::string& path) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  RaiseZipError(member, &error, path, true);
}

[[noreturn]] void RaiseRefused(const std::string& archive, const std::string& member,
                               const std::string& why) {
  RaisePlatformError(PlatformError::PathFileAccess, Source("Extract"),
                     archive + ": member \"" + member + "\" refused: " + why);
}

// A colon anywhere or two leading backslashes count as absolute: "C:\a.txt" and "\\server\share"
// do, "docs\a.txt" and "\a.txt" do not.
bool IsAbsoluteWindowsPath(const std::string& path) {
  return path.find(':') != std::string::npos || (!path.empty() && (path[0] == '\\' && path.size() > 1 && path[1] == '\\'));
}

// "/a/b" gives "/a"; "/a", "/" and a path without a slash give "/". The root being its own parent
// is what ends the recursion in MakeFolders.
std::string HostParent(const std::string& host) {
  const auto slash = host.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return host.substr(0, slash);
}

// Judges the permission bits alone, not what this process may do: 0444 is read-only, 0464 is not,
// because the group may write.
bool IsReadOnlyMode(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

// A new file beside `host`, for data that is renamed into place when
// complete, created with `mode` (less the umask) in a folder that exists.
// Removed again unless it is committed.
class TemporaryBeside {
 public:
  TemporaryBeside(const std::string& host, const std::string& source, const std::string& path, mode_t mode = 0600) {
    if (!TryCreate(host, mode)) RaiseHostError(errno, source, path, true);
  }
  // Not created yet: TryCreate makes it.
  TemporaryBeside() = default;

  // Creates the file, false with errno set when it cannot be. `unnamed`
  // (where `host` does not exist and the file system allows it): a file
  // without a name in the folder, which CommitTo links into place, so that
  // nothing is seen of it before, nor left by a crash; `unnamed` is cleared
  // when the file system has no such files.
  bool TryCreate(const std::string& host, mode_t mode, bool* unnamed = nullptr) {
    if (unnamed != nullptr && *unnamed) {
      fd_ = CreateUnnamed(HostParent(host).c_str(), mode);
      if (fd_ >= 0) {
        unnamed_ = true;
        return true;
      }
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
      *unnamed = false;
    }
    fd_ = CreateBeside(host, mode, path_);
    return fd_ >= 0;
  }
  ~TemporaryBeside() {
    if (fd_ >= 0) close(fd_);
    if (!kept_ && !path_.empty()) unlink(path_.c_str());
  }
  TemporaryBeside(const TemporaryBeside&) = delete;
  TemporaryBeside& operator=(const TemporaryBeside&) = delete;

  int Descriptor() const { return fd_; }

  // Closes the file and renames it onto `host` (links it there, when it
  // has no name).
  void CommitTo(const std::string& host, const std::string& source, const std::string& path) {
    const int fd = fd_;
    fd_ = -1;
    if (unnamed_) {
      const bool linked = LinkInPlace(fd, host, true);
      const int error = errno;
      close(fd);
      if (!linked) RaiseHostError(error, source, path);
      return;
    }
    if (close(fd) != 0) RaiseHostError(errno, source, path);
    if (FaultInjection::Rename(path_.c_str(), host.c_str()) != 0) RaiseHostError(errno, source, path);
    kept_ = true;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool kept_ = false;
  bool unnamed_ = false;
};

// Creates the folders of a host path that are missing.
void MakeFolders(const std::string& host, const std::string& source, const std::string& path) {
  struct stat info {};
  // stat follows links, so a link to a folder counts as a folder.
  if (stat(host.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) RaiseHostError(ENOTDIR, source, path, true);
    return;
  }
  if (errno != ENOENT) RaiseHostError(errno, source, path, true);
  const std::string parent = HostParent(host);
  // Parents come first. For "/a/b/c" with only "/a" present, the calls go up to "/a", which
  // returns at once, then "b" and "c" are made on the way back.
  if (parent != host) MakeFolders(parent, source, path);
  // EEXIST is no failure: another thread or process may have made the folder since the stat above.
  if (FaultInjection::Mkdir(host.c_str(), 0777) != 0 && errno != EEXIST) RaiseHostError(errno, source, path, true);
}

// IsStoredByDefault looks extensions up after FoldCase, so entries must be written in folded form
// and without the dot.
const std::unordered_set<std::string>& StoredExtensions() {
  // Formats whose data is compressed already: deflate would spend time and
  // gain nothing. ZIP-based documents and archives, compressed archives,
  // images, audio and video.
  static const std::unordered_set<std::string> extensions = {
      "lqpc", "zip",  "jar",  "apk",  "7z",   "rar",  "gz",   "tgz",  "bz2",  "xz",
      "zst",  "lz",   "lzma", "cab",  "docx", "docm", "dotx", "dotm", "xlsx", "xlsm",
      "xltx", "xltm", "xlsb", "pptx", "pptm", "potx", "potm", "ppsx", "ppsm", "odt",
      "ott",  "ods",  "ots",  "odp",  "otp",  "odg",  "epub", "idml", "jpg",  "jpeg",
      "png",  "gif",  "webp", "heic", "jp2",  "mp3",  "mp4",  "m4a",  "m4v",  "aac",
      "ogg",  "oga",  "ogv",  "opus", "flac", "mov",  "mkv",  "webm", "wmv",  "wma"};
  return extensions;
}

// Writes each piece as it comes, on the calling thread.
template <typename Write>
class WritingSink final : public PieceSink {
 public:
  explicit WritingSink(Write& write) : write_(write) {}
  // Hands out the buffer of the previous piece if it is large enough, otherwise a new one of at
  // least kSmallPieceBytes, in both cases with size 0. It never declines.
  bool Reserve(std::size_t bytes, Piece& piece) override {
    piece = spare_.capacity() >= bytes ? std::move(spare_) : Piece(std::max(bytes, kSmallPieceBytes));
    piece.resize(0);
    return true;
  }
  // The piece is kept as the spare before it is written, so its buffer is there for the next
  // Reserve. Problems leave write_ as exceptions, not through the return value.
  bool Take(Piece&& piece) override {
    spare_ = std::move(piece);
    if (!spare_.empty()) write_(spare_);
    return true;
  }

 private:
  // Only a reference: the function must outlive the sink, as the two locals in ExtractOne do.
  Write& write_;
  Piece spare_;  // one buffer serves the whole member
};

// Lets go of a claimed read-ahead member however its extraction ends.
struct ClaimRelease {
  // Not owned; with null there is nothing to release.
  ReadAhead* readAhead;
  ~ClaimRelease() {
    if (readAhead != nullptr) readAhead->Release();
  }
};

}  // namespace

struct Archive::Impl {
  std::string path;
  std::string archiveMember;  // the stored member of `path` that is the archive read, if any
  // When false, only the bare file name counts: Add stores it without folders, and Extract puts
  // files directly into the extraction folder.
  bool keep = true;
  // Joined in front of a relative selection to find the file on disk; it does not become part of
  // the stored name.
  std::string baseFolder;
  // The file Add takes, or the member Extract looks for. Empty means every member to Extract and
  // is an error to Add.
  std::string selection;
  std::string extractionFolder;
  CompressionMethod method = CompressionMethod::Automatic;
  // From 1 to 9, kept in range by the setter. Add copies it into each member, so a later change
  // affects later additions only.
  int level = 6;
  bool allowParent = false;
  // 0 takes the number of available processors. 1 leaves no thread to inflate ahead, so the
  // calling thread does everything.
  int threads = 0;
  // May be null; Close then gives its WriteSession no pool.
  WorkerPoolPtr pool;
  ProgressHandler handler;
  std::uint64_t maxMemberBytes = Archive::kDefaultMaxMemberBytes;
  std::uint64_t maxArchiveBytes = Archive::kDefaultMaxArchiveBytes;
  // Grows over several Extract calls, and extracting one member twice counts it twice. Setting the
  // path or the member starts it again at 0.
  std::uint64_t extractedBytes = 0;  // from this archive file, by this object

  zip_t* writer = nullptr;
  std::vector<std::unique_ptr<PendingMember>> pending;
  ReadHandle readerHandle;
  zip_t* reader = nullptr;  // readerHandle's archive
  // The same archive's bytes, where members' data is read (by workers too),
  // and where each member's data starts in them, by index; set with reader.
  ArchiveBytes readBytes;
  std::vector<std::uint64_t> dataOffsets;
  std::unique_ptr<ReadAhead> readAhead;  // members announced for extraction
  // Without workers, the announced members that may be placed, by index,
  // and the buffer that one is inflated into.
  std::unordered_map<zip_uint64_t, MemberData> placeHere;
  std::vector<unsigned char> placeBuffer;
  std::unique_ptr<InflateScratch> scratch;
  // Host folders that this object's extractions made or found, so that each
  // file does not look at its folders again; forgotten as soon as creating
  // a file in one of them finds it gone.
  std::unordered_set<std::string> knownFolders;
  // The umask, read when the reader opens: a file whose mode it leaves
  // whole gets that mode when it is created, with no fchmod after.
  std::optional<mode_t> umask;
  // New files are made without a name and linked into place, until the
  // file system turns out to have no such files.
  bool unnamedFiles = true;

  // Additions that were not committed with Close are dropped here, not written.
  ~Impl() {
    DiscardWriter();
    CloseReader();
  }

  // Does nothing harmful when no writer is open, so the destructor can call it without a test.
  void DiscardWriter() noexcept {
    if (writer != nullptr) zip_discard(writer);  // frees the sources before their members
    writer = nullptr;
    pending.clear();
  }

  void CloseReader() noexcept {
    readAhead.reset();
    placeHere.clear();
    readerHandle.Close();
    reader = nullptr;
    readBytes = ArchiveBytes();
    dataOffsets = {};
  }

  // The archive as messages name it.
  std::string Label() const { return archiveMember.empty() ? path : archiveMember + " in " + path; }

  // Passes silently for an ordinary archive file; `what` only names the calling operation in the
  // error.
  void RefuseWriting(const char* what) const {
    if (archiveMember.empty()) return;
    RaisePlatformError(PlatformError::InvalidArgument, Source(what),
                       Label() + " (an archive read from a member of another is read only)");
  }

  int ThreadCount() const {
    if (threads > 0) return std::min(threads, kMaxThreads);
    // The processors this process may run on, not the machine's count: a
    // pinned process would only crowd its own.
    return std::min(ProcessorsAvailable(), kMaxThreads);
  }

  // Threads that inflate ahead of the calling thread, which keeps a
  // processor of its own for writing; 0 when it does everything itself.
  int InflateWorkers() const { return ThreadCount() - 1; }

  // Workers enough to keep ahead of this thread on `data`, at most
  // InflateWorkers. A small member costs a worker less to inflate and
  // write ahead than it costs this thread to check it and link it into
  // place, and more workers on small members only wait on each other and
  // on their folders; a large one costs a worker some 3 ns a byte and this
  // thread a sixth of that. One placed ahead costs the worker the link as
  // well, and this thread next to nothing.
  int WorkersFor(const std::vector<MemberData>& data) const {
    double worker = 0;
    double caller = 0;
    for (const MemberData& member : data) {
      const bool placed = !member.placeAt.empty();
      worker += (placed ? 20e3 : 12e3) + 3.0 * static_cast<double>(member.size);
      caller += (placed ? 4e3 : 40e3) + 0.5 * static_cast<double>(member.size);
    }
    const double wanted = caller > 0 ? std::ceil(1.5 * worker / caller) : 1;
    return static_cast<int>(std::clamp(wanted, 1.0, static_cast<double>(std::max(InflateWorkers(), 1))));
  }

  // Translates the path anew on each call and throws rather than return an empty result, so
  // callers can use it directly.
  std::string ArchiveHost(const char* member) const {
    if (path.empty())
      RaisePlatformError(PlatformError::InvalidArgument, Source(member), "no archive file path is set");
    return HostPathOrThrow(path, PlatformError::PathNotFound, Source(member));
  }

  // Refuses a target that exists and is read-only or not a file.
  void CheckWritableTarget(const std::string& host, const char* member) const {
    RequireReplaceableHostTarget(host, path, Source(member));
    struct stat info {};
    if (stat(host.c_str(), &info) != 0) {
      // A missing target is fine: it will be created.
      if (errno == ENOENT) return;
      RaiseHostError(errno, Source(member), path);
    }
    // Checked by hand because a rename asks for write permission on the folder only and would
    // replace a read-only file without complaint.
    if (IsReadOnlyMode(info.st_mode))
      RaisePlatformError(PlatformError::PermissionDenied, Source(member), path + " (read-only)");
  }

  // Runs at the first Add after a commit and returns at once for the following ones. The target is
  // checked here so that an unusable path fails at Add, before files are queued for it.
  void OpenWriter() {
    if (writer != nullptr) return;
    RefuseWriting("Add");
    const std::string host = ArchiveHost("Add");
    struct stat folder {};
    // The archive's folder has to exist; unlike the folders of extracted files it is not created.
    if (stat(HostParent(host).c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
      RaiseHostError(ENOENT, Source("Add"), ThreadFileSystem().GetParentFolderName(path), true);
    }
    CheckWritableTarget(host, "Add");
    // A reader still open would go on showing the archive without the coming additions.
    CloseReader();
    // An empty file counts as an empty archive (libzip would call it no ZIP).
    struct stat existing {};
    const bool found = stat(host.c_str(), &existing) == 0;
    // Other stat failures do not count as a new archive; they go on to zip_open, which reports
    // them.
    const bool missing = !found && errno == ENOENT;
    if (missing || (found && S_ISREG(existing.st_mode) && existing.st_size == 0)) {
      // A new archive: written through a target that keeps the headers
      // libzip seeks back to in memory.
      zip_error_t error;
      zip_error_init(&error);
      // An existing empty file passes on its permission bits; for a missing file there are none to
      // pass on.
      zip_source_t* target =
          NewWriteTarget(host, found ? std::optional<mode_t>(existing.st_mode & 07777) : std::nullopt, &error);
      if (target != nullptr) {
        writer = zip_open_from_source(target, ZIP_CREATE | ZIP_TRUNCATE, &error);
        // libzip takes over the source only when the open succeeds, so after a failure it is freed
        // here.
        if (writer == nullptr) zip_source_free(target);
      }
      if (writer == nullptr) {
        // Saved first, since the error is released before the exception is raised.
        const int code = zip_error_code_zip(&error);
        zip_error_fini(&error);
        RaiseZipCode("Add", code, path);
      }
      zip_error_fini(&error);
      return;
    }
    int code = 0;
    // Members already in the archive are kept. ZIP_CREATE covers a file that disappears between
    // the stat and this call.
    writer = zip_open(host.c_str(), ZIP_CREATE, &code);
    if (writer == nullptr) RaiseZipCode("Add", code, path);
  }

  void OpenReader(const char* what) {
    if (reader != nullptr) return;
    const std::string host = ArchiveHost(what);
    ArchiveBytes bytes;
    const ArchiveSource located = archiveMember.empty() ? ArchiveSource(host) : CheckStoredMember(host, bytes);
    zip_error_t error;
    // libzip's own check of the local headers would refuse what bsdtar
    // writes; the directory check below stands in for it.
    if (!readerHandle.Open(located, 0, error)) RaiseZipError(what, &error, Label(), true);
    reader = readerHandle.get();
    umask = CurrentUmask();
    try {
      if (!bytes.IsOpen()) bytes = OpenBytes(host, path, what);
      CentralDirectory::FileCheck check = CheckBytes(bytes);
      CheckDirectory(reader, check, Label(), what);
      dataOffsets.reserve(check.directory->entries.size());
      for (const CentralDirectory::Entry& entry : check.directory->entries) dataOffsets.push_back(entry.dataOffset);
    } catch (...) {
      CloseReader();
      throw;
    }
    readBytes = std::move(bytes);
  }

  static ArchiveBytes OpenBytes(const std::string& host, const std::string& label, const char* what) {
    ArchiveBytes bytes = ArchiveBytes::Open(host);
    if (!bytes.IsOpen()) {
      zip_error_t error;
      zip_error_init(&error);
      zip_error_set(&error, ZIP_ER_OPEN, errno);
      RaiseZipError(what, &error, label, true);
    }
    return bytes;
  }

  // The central directory of `bytes`, checked against the local headers,
  // data and descriptors.
  static CentralDirectory::FileCheck CheckBytes(const ArchiveBytes& bytes) {
    const CentralDirectory::ByteReader read = [&bytes](std::uint64_t offset, std::uint64_t length) {
      return bytes.ReadExactly(offset, length);
    };
    CentralDirectory::FileCheck check;
    check.directory = CentralDirectory::Read(bytes.Size(), read);
    if (check.directory) check.disagreement = CentralDirectory::CheckEntries(*check.directory, bytes.Size(), read);
    return check;
  }

  // The member that is the archive, checked as Extract checks a member
  // before it renames it into place: stored, its data as long as declared
  // and matching its CRC; the file's directory is checked first, as that of
  // any archive read. Only then are its bytes read as an archive.
  // `inner` is set to the member's bytes.
  ArchiveSource CheckStoredMember(const std::string& host, ArchiveBytes& inner) {
    const char* what = "Extract";
    ReadHandle file;
    zip_error_t error;
    if (!file.Open(ArchiveSource(host), 0, error)) RaiseZipError(what, &error, path, true);
    const ArchiveBytes outer = OpenBytes(host, path, what);
    const CentralDirectory::FileCheck check = CheckBytes(outer);
    CheckDirectory(file.get(), check, path, what);
    const auto name = Names::StoredName(archiveMember);
    zip_int64_t index = -1;
    if (name) {
      index = zip_name_locate(file.get(), name->c_str(), 0);
      if (index < 0) index = zip_name_locate(file.get(), name->c_str(), ZIP_FL_NOCASE);
    }
    if (index < 0) {
      RaisePlatformError(PlatformError::FileNotFound, Source(what),
                         path + ": no member \"" + archiveMember + "\" in the archive");
    }
    zip_stat_t stat{};
    if (zip_stat_index(file.get(), static_cast<zip_uint64_t>(index), 0, &stat) != 0)
      RaiseZipError(what, zip_get_error(file.get()), path);
    const std::string raw = stat.name != nullptr ? stat.name : "";
    if (raw.empty() || raw.back() == '/') RaiseRefused(path, raw, "a folder, not an archive");
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE)
      RaiseRefused(path, raw, "encrypted");
    if (stat.comp_method != ZIP_CM_STORE)
      RaiseRefused(path, raw, "compressed; only a stored archive is read where it lies");
    if (stat.comp_size != stat.size) RaiseRefused(path, raw, "its stored size differs from its declared size");
    file.Close();
    const std::uint64_t dataOffset = check.directory->entries[static_cast<std::size_t>(index)].dataOffset;
    StoredData data = ReadStoredMember(outer, dataOffset, stat.size, ThreadCount());
    if (data.failed) RaiseZipError(what, &data.error, path + ": member \"" + raw + "\"", true);
    if (data.total > stat.size) RaiseRefused(path, raw, "its data is longer than declared");
    if (data.total < stat.size) RaiseRefused(path, raw, "its data is shorter than declared");
    if (data.crc != stat.crc) RaiseRefused(path, raw, "its data does not match its CRC");
    inner = outer.Slice(dataOffset, stat.size);
    ArchiveSource located(host, index);
    located.bytes = std::make_shared<const ArchiveBytes>(inner);
    return located;
  }

  // Every name is checked as the directory stores it, before any member is
  // read: libzip shows a NUL as a space, and a name that one reader cuts
  // short at the NUL and another does not is no name to trust. A directory
  // that reads differently here than in libzip is refused as well, and so
  // is one whose entries disagree with their local headers, data or data
  // descriptors.
  static void CheckDirectory(zip_t* archive, const CentralDirectory::FileCheck& check, const std::string& label,
                             const char* member) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    const auto inconsistent = [&] {
      RaisePlatformError(PlatformError::PathFileAccess, Source(member), label + ": the central directory is inconsistent");
    };
    if (!check.directory || static_cast<zip_int64_t>(check.directory->entries.size()) != count) inconsistent();
    const auto& entries = check.directory->entries;
    for (zip_int64_t i = 0; i < count; ++i) {
      const CentralDirectory::Entry& entry = entries[static_cast<std::size_t>(i)];
      zip_stat_t stat{};
      if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0 || stat.size != entry.size ||
          stat.comp_size != entry.compressedSize || stat.crc != entry.crc || stat.comp_method != entry.method)
        inconsistent();
      const CentralDirectory::RawName& name = entry.name;
      for (const std::string* text : {&name.stored, name.unicode ? &*name.unicode : nullptr}) {
        if (text == nullptr || !CentralDirectory::ForbiddenControl(*text)) continue;
        RaisePlatformError(PlatformError::PathFileAccess, Source(member),
                           label + ": member \"" + CentralDirectory::Visible(*text) +
                               "\" refused: a member name with a control character");
      }
      // Of two members of one name libzip keeps the first in its name table
      // (it refuses them only under its own consistency check, not used
      // here); readers differ on which one they take.
      if (stat.name != nullptr && zip_name_locate(archive, stat.name, 0) != i) {
        RaisePlatformError(PlatformError::FileExists, Source(member),
                           label + ": member \"" + CentralDirectory::Visible(entry.name.stored) +
                               "\" refused: another member of that name already exists in the archive");
      }
    }
    if (check.disagreement) {
      const CentralDirectory::Entry& entry = entries[check.disagreement->entry];
      RaisePlatformError(PlatformError::PathFileAccess, Source(member),
                         label + ": member \"" + CentralDirectory::Visible(entry.name.stored) +
                             "\" refused: " + check.disagreement->why + "; the archive is inconsistent");
    }
  }

  // A valid ZIP without members: the end-of-central-directory record alone.
  void WriteEmptyArchive(const std::string& host) const {
    // The record's fixed part is 22 bytes. After the four signature bytes everything stays zero:
    // no members, a directory of size 0 at offset 0 and no comment.
    std::array<unsigned char, 22> record{};
    record[0] = 'P';
    record[1] = 'K';
    record[2] = 5;
    record[3] = 6;
    TemporaryBeside temporary(host, Source("Close"), path);
    WriteAll(temporary.Descriptor(), record.data(), record.size(), Source("Close"), path);
    // The temporary file has mode 0600, which would keep other users from reading the archive.
    if (fchmod(temporary.Descriptor(), 0644) != 0) RaiseHostError(errno, Source("Close"), path);
    temporary.CommitTo(host, Source("Close"), path);
  }

  // Writes the queued additions, or makes sure that an archive exists: with nothing queued, a
  // missing archive file is created as an empty ZIP. An archive with content and no additions is
  // left alone.
  void Close() {
    if (writer == nullptr) {
      if (path.empty() || !archiveMember.empty()) return;
      const std::string host = ArchiveHost("Close");
      RequireReplaceableHostTarget(host, path, Source("Close"));
      struct stat info {};
      if (stat(host.c_str(), &info) == 0 && info.st_size > 0) return;  // nothing pending
      // `info` starts zeroed, so a failed stat also arrives here with size 0. CheckWritableTarget
      // then lets a missing file pass and raises any other stat error.
      if (info.st_size == 0) CheckWritableTarget(host, "Close");
      WriteEmptyArchive(host);
      return;
    }
    zip_t* archive = writer;
    // Writer and records move into locals first, so this object is back in its idle state whatever
    // fails below, and a later Close does not repeat the attempt. `members` keeps the records
    // alive until libzip is done with them.
    writer = nullptr;
    auto members = std::move(pending);
    pending.clear();
    const std::string host = ArchiveHost("Close");
    // Happens when the writer was opened but the addition itself failed. There is nothing to
    // write, so an existing file stays untouched.
    if (members.empty()) {
      zip_discard(archive);
      struct stat info {};
      if (stat(host.c_str(), &info) != 0) WriteEmptyArchive(host);
      return;
    }
    try {
      // Checked again because the file may have changed since the first Add.
      CheckWritableTarget(host, "Close");
    } catch (...) {
      // The writer is no longer in `this->writer`, so nothing else would release it.
      zip_discard(archive);
      throw;
    }
    std::vector<PendingMember*> order;
    order.reserve(members.size());
    for (auto& member : members) order.push_back(member.get());
    // The queue can be out of index order: with three members in the archive, adding a new one
    // (index 3) and then replacing index 1 queues 3, 1; the session gets 1, 3.
    std::sort(order.begin(), order.end(),
              [](const PendingMember* a, const PendingMember* b) { return a->index < b->index; });

    zip_error_t error;
    zip_error_init(&error);
    bool cancelled = false;
    std::exception_ptr thrown;
    {
      // Must live for the whole of zip_close, which is when the members' data is produced. Its
      // block ends before errors are raised, so the session is finished by then.
      WriteSession session(order, pool ? &pool->Internal() : nullptr, ThreadCount(), kBlockSize,
                           &handler);
      if (zip_close(archive) != 0) {
        // Only the two codes are copied, because zip_discard below frees the archive together with
        // its error.
        zip_error_set(&error, zip_error_code_zip(zip_get_error(archive)),
                      zip_error_code_system(zip_get_error(archive)));
        // A failed close without a code would otherwise look like success after the block.
        if (zip_error_code_zip(&error) == ZIP_ER_OK) zip_error_set(&error, ZIP_ER_INTERNAL, 0);
        zip_discard(archive);  // libzip has removed its temporary file
      }
      cancelled = session.Cancelled();
      thrown = session.Thrown();
    }
    CloseReader();  // it would see the archive as it was before
    if (zip_error_code_zip(&error) == ZIP_ER_OK) return;
    // A failure of our own explains libzip's error better than its text.
    // (`error` holds no message text yet, so leaving it unreleased on these
    // ways out leaks nothing.)
    if (thrown) std::rethrow_exception(thrown);
    if (cancelled) {
      RaisePlatformError(PlatformError::Cancelled, Source("Close"),
                         path + " (writing the archive was cancelled)");
    }
    // Looks for the first member, in index order, that stopped the write and recorded a cause, so
    // that the error names the source file instead of the archive. A member without a cause is
    // passed over and libzip's own error is raised at the end.
    for (const auto* member : order) {
      if (!member->stoppedWrite || (member->failureErrno == 0 && member->failure.empty())) continue;
      if (member->failureErrno == ENOMEM)
        RaisePlatformError(PlatformError::OutOfMemory, Source("Close"), member->sourcePath);
      if (member->failure.empty()) RaiseHostError(member->failureErrno, Source("Close"), member->sourcePath);
      RaisePlatformError(PlatformError::PathFileAccess, Source("Close"),
                         member->sourcePath + " (" + member->failure + ")");
    }
    RaiseZipError("Close", &error, path, true);
  }

  // Commits pending additions before the archive is read.
  void CommitForReading() {
    // The test matters: Close without a writer would create a missing archive file, which a mere
    // read must not do.
    if (writer != nullptr) Close();
  }

  // Checks the file, then queues it; its data is read when the archive is written. `looked` holds
  // facts the caller already has and saves a stat; null means look here. All checks on the file
  // come before OpenWriter, so a refused file does not open the archive.
  std::int32_t Add(const FileSystem::FileFacts* looked) {
    RefuseWriting("Add");
    FileSystem& fs = ThreadFileSystem();
    if (selection.empty())
      RaisePlatformError(PlatformError::InvalidArgument, Source("Add"), "no file is selected");
    const bool absolute = IsAbsoluteWindowsPath(selection);
    // "C:\data\a.txt" has no relative form to store. With `keep` off it is accepted and stored as
    // "a.txt".
    if (keep && absolute) {
      RaisePlatformError(PlatformError::InvalidArgument, Source("Add"),
                         selection + " (a full path cannot be stored as a relative member name)");
    }
    const std::string sourcePath = absolute ? selection : fs.BuildPath(baseFolder, selection);
    const auto name = Names::StoredName(keep ? selection : Names::BareName(selection));
    if (!name) {
      RaisePlatformError(PlatformError::InvalidArgument, Source("Add"),
                         selection + " (not a name that can be stored in an archive)");
    }
    const std::string host = HostPathOrThrow(sourcePath, PlatformError::FileNotFound, Source("Add"));
    struct stat info {};
    if (looked != nullptr) {
      // Only size, time and mode are filled in; the mode must include the file type bits, which
      // S_ISREG tests below.
      info.st_size = static_cast<off_t>(looked->size);
      info.st_mtime = static_cast<time_t>(looked->modified);
      info.st_mode = static_cast<mode_t>(looked->mode);
    } else if (stat(host.c_str(), &info) != 0) {
      RaiseHostError(errno, Source("Add"), sourcePath);
    }
    if (!S_ISREG(info.st_mode))
      RaisePlatformError(PlatformError::PathFileAccess, Source("Add"), sourcePath + " (not a file)");
    // Readable, found without opening it (its worker opens it once, when it
    // is written): a file everyone may read needs no further look.
    if ((info.st_mode & S_IROTH) == 0 && faccessat(AT_FDCWD, host.c_str(), R_OK, AT_EACCESS) != 0)
      RaiseHostError(errno, Source("Add"), sourcePath);

    OpenWriter();
    auto member = std::make_unique<PendingMember>();
    member->name = *name;
    member->sourcePath = sourcePath;
    member->hostPath = host;
    // The size as it is now; the file is read later, at Close.
    member->expectedSize = static_cast<std::uint64_t>(info.st_size);
    member->mtime = info.st_mtime;
    member->level = level;
    // An empty file is stored, since deflate would turn its 0 bytes into 2. Automatic decides by
    // the extension.
    member->deflate = info.st_size > 0 &&
                      (method == CompressionMethod::Deflate ||
                       (method == CompressionMethod::Automatic && !IsStoredByDefault(*name)));
    // The source is tied to this record. Moving the unique_ptr into `pending` later does not move
    // the record itself.
    zip_source_t* source = NewMemberSource(writer, *member);
    if (source == nullptr) RaiseZipError("Add", zip_get_error(writer), path);
    // Tells a new member from a replaced one: with 5 entries before, a new member gets index 5 and
    // a replacement one of 0 to 4.
    const zip_int64_t entriesBefore = zip_get_num_entries(writer, 0);
    const zip_int64_t index =
        zip_file_add(writer, member->name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // libzip takes over the source only when the addition succeeds.
      zip_source_free(source);
      RaiseZipError("Add", zip_get_error(writer), path);
    }
    member->index = static_cast<zip_uint64_t>(index);
    // A replaced member's source was freed by libzip; its record goes too
    // (looked for only then: containers can hold 100,000 files).
    if (index < entriesBefore)
      std::erase_if(pending, [&](const auto& p) { return p->index == member->index; });
    // A stored member takes level 0. Each member is recorded as a regular file with mode 0644,
    // whatever the source's mode: the Unix mode sits in the upper 16 bits, so the attributes are
    // 0x81A40000. Plan reads the type back from there.
    if (zip_set_file_compression(writer, member->index, member->deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                                 member->deflate ? static_cast<zip_uint32_t>(level) : 0) != 0 ||
        zip_file_set_external_attributes(writer, member->index, 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(S_IFREG | 0644) << 16) != 0) {
      // The member is in the archive already and its source needs the record, so the record is
      // kept although Add fails.
      pending.push_back(std::move(member));
      RaiseZipError("Add", zip_get_error(writer), path);
    }
    pending.push_back(std::move(member));
    return 0;
  }

  // The outcome of all checks on one member, enough to write it. `stat` holds a name pointer into
  // the reader, so a plan must not outlive it.
  struct Planned {
    zip_uint64_t index = 0;
    zip_stat_t stat{};
    std::string name;        // normalised stored name
    std::string targetPath;  // Windows form
    std::string targetHost;
    bool folder = false;
  };

  // `known`: the member's zip_stat_index, when the caller has it already.
  Planned Plan(zip_uint64_t index, const zip_stat_t* known = nullptr) {
    Planned planned;
    planned.index = index;
    if (known != nullptr)
      planned.stat = *known;
    else if (zip_stat_index(reader, index, 0, &planned.stat) != 0)
      RaiseZipError("Extract", zip_get_error(reader), Label());
    const std::string raw = planned.stat.name != nullptr ? planned.stat.name : "";
    std::string why;
    const auto name = Names::SafeMemberName(raw, allowParent, planned.folder, why);
    if (!name) RaiseRefused(Label(), raw, why);
    planned.name = *name;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(reader, index, 0, &system, &attributes) != 0)
      RaiseZipError("Extract", zip_get_error(reader), Label());
    if (system == ZIP_OPSYS_UNIX) {
      const auto type = static_cast<mode_t>((attributes >> 16) & S_IFMT);
      if (type == S_IFLNK) RaiseRefused(Label(), raw, "a symbolic link");
      if (type != 0 && type != S_IFREG && type != S_IFDIR) RaiseRefused(Label(), raw, "not a file");
    }
    if ((planned.stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 &&
        planned.stat.encryption_method != ZIP_EM_NONE) {
      RaiseRefused(Label(), raw, "encrypted");
    }
    if (!planned.folder && planned.stat.comp_method != ZIP_CM_STORE &&
        planned.stat.comp_method != ZIP_CM_DEFLATE) {
      RaiseRefused(Label(), raw, "an unsupported compression method");
    }
    const auto target = Names::ResolveBelowRoot(extractionFolder, keep ? planned.name : Names::BareName(planned.name));
    if (!target) RaiseRefused(Label(), raw, "a member name that climbs above the root of " + extractionFolder);
    planned.targetPath = *target;
    planned.targetHost = HostPathOrThrow(planned.targetPath, PlatformError::PathNotFound, Source("Extract"));
    return planned;
  }

  // Exact spelling first, then ignoring case. A name that cannot be stored at all is reported as
  // not found, not as invalid.
  zip_int64_t Locate(const std::string& wanted) {
    const auto name = Names::StoredName(wanted);
    zip_int64_t index = -1;
    if (name) {
      index = zip_name_locate(reader, name->c_str(), 0);
      if (index < 0) index = zip_name_locate(reader, name->c_str(), ZIP_FL_NOCASE);
    }
    if (index < 0) {
      RaisePlatformError(PlatformError::FileNotFound, Source("Extract"),
                         Label() + ": no member \"" + wanted + "\" in the archive");
    }
    return index;
  }

  // Turns what went wrong while a member was inflated into its error.
  void RaiseForInflation(const Inflation& inflated, const std::string& member) const {
    // Returns only for a complete inflation. Stopped leaves the switch and is raised below it.
    switch (inflated.outcome) {
      case Inflation::Outcome::Complete: return;
      case Inflation::Outcome::Longer: RaiseRefused(Label(), member, "its data is longer than declared");
      case Inflation::Outcome::Damaged:
        RaiseRefused(Label(), member, "its compressed data is damaged (" + inflated.detail + ")");
      case Inflation::Outcome::ReadFailed: {
        zip_error_t error;
        // The result carries bare codes, so a libzip error is rebuilt from them to get the usual
        // mapping and message.
        zip_error_init(&error);
        zip_error_set(&error, inflated.zipError, inflated.systemError);
        RaiseZipError("Extract", &error, Label() + ": member \"" + member + "\"", true);
      }
      case Inflation::Outcome::NoMemory:
        RaisePlatformError(PlatformError::OutOfMemory, Source("Extract"),Label() + ": member \"" + member + "\"");
      case Inflation::Outcome::Stopped: break;
    }
    RaisePlatformError(PlatformError::PathFileAccess, Source("Extract"),
                      Label() + ": member \"" + member + "\" (its inflation stopped early)");
  }

  // `ahead`: where the member's data may have been inflated already.
  void ExtractOne(const Planned& planned, Progress& progress, ReadAhead* ahead) {
    const std::string source = Source("Extract");
    if (planned.folder) {
      if (keep) EnsureFolders(planned.targetHost, source, planned.targetPath);
      return;
    }
    struct stat existing {};
    const bool exists = lstat(planned.targetHost.c_str(), &existing) == 0;
    if (exists) {
      if (S_ISDIR(existing.st_mode)) {
        RaisePlatformError(PlatformError::PathFileAccess, source,
                           planned.targetPath + " (a folder is in the way)");
      }
      // A file as seen above needs no second look; anything else (a link
      // to a file may be replaced) is judged there.
      if (!S_ISREG(existing.st_mode)) RequireReplaceableHostTarget(planned.targetHost, planned.targetPath, source);
      if (S_ISREG(existing.st_mode) && IsReadOnlyMode(existing.st_mode))
        RaisePlatformError(PlatformError::PermissionDenied, source, planned.targetPath + " (read-only)");
    }
    const std::string parentHost = HostParent(planned.targetHost);
    const mode_t mode = exists && S_ISREG(existing.st_mode) ? (existing.st_mode & 07777) : 0644;
    const std::string member = Names::WindowsName(planned.name);
    progress.Member = member;
    // Bytes this member may still inflate to before a limit is passed.
    const std::uint64_t allowed = std::min(maxMemberBytes, maxArchiveBytes - std::min(maxArchiveBytes, extractedBytes));

    const bool claimed = ahead != nullptr && ahead->Claim(planned.index);
    const ClaimRelease release{claimed ? ahead : nullptr};
    bool inflateHere = !claimed;
    if (claimed) {
      if (const Prewritten* written = ahead->Settle()) {
        // Written ahead where this extraction puts it, into a folder seen
        // here: checked and linked into place.
        if (written->target == planned.targetHost && knownFolders.count(parentHost) != 0) {
          CommitWritten(planned, *written, ahead->Result(), exists, mode, allowed, member, progress);
          ahead->Committed();
          extractedBytes += planned.stat.size;
          ++progress.MembersDone;
          return;
        }
        inflateHere = true;  // written for another folder: its pieces are gone
      }
    }

    const bool folderKnown = knownFolders.count(parentHost) != 0;
    if (!folderKnown) EnsureFolders(parentHost, source, ThreadFileSystem().GetParentFolderName(planned.targetPath));
    // The host has checked this member, and its folder is there: the
    // members after it may be written ahead into it.
    if (claimed) ahead->FolderReady(parentHost);
    const bool modeAtOpen = ModeSurvives(mode, umask);
    TemporaryBeside temporary;
    bool* unnamed = exists ? nullptr : &unnamedFiles;
    if (!temporary.TryCreate(planned.targetHost, modeAtOpen ? mode : 0600, unnamed)) {
      // The folder was known but is gone (or is no folder now): it is
      // looked at, and made, again.
      if (!folderKnown || (errno != ENOENT && errno != ENOTDIR)) RaiseHostError(errno, source, planned.targetPath, true);
      knownFolders.clear();
      EnsureFolders(parentHost, source, ThreadFileSystem().GetParentFolderName(planned.targetPath));
      if (!temporary.TryCreate(planned.targetHost, modeAtOpen ? mode : 0600, unnamed))
        RaiseHostError(errno, source, planned.targetPath, true);
    }
    std::uint64_t total = 0;
    auto write = [&](const Piece& piece) {
      total += piece.size();
      if (total > allowed)
        RaiseOverLimit(member, std::to_string(total) + " bytes inflated so far", total > maxMemberBytes);
      if (total > planned.stat.size) RaiseRefused(Label(), member, "its data is longer than declared");
      WriteAll(temporary.Descriptor(), piece.data(), piece.size(), source, planned.targetPath);
      progress.BytesDone += piece.size();
      if (handler && !handler(progress)) {
        RaisePlatformError(PlatformError::Cancelled, source,
                           planned.targetPath + " (the extraction was cancelled)");
      }
    };
    Inflation inflated;
    if (!inflateHere) {
      Piece piece;
      while (ahead->Next(piece)) {
        write(piece);
        ahead->Recycle(std::move(piece));
      }
      inflated = ahead->Result();
    } else {
      if (!scratch) scratch = std::make_unique<InflateScratch>();
      const MemberData data = DataOf(planned.index, planned.stat);
      WritingSink<decltype(write)> sink(write);
      inflated = InflateMember(readBytes, data, *scratch, sink);
    }
    RaiseForInflation(inflated, member);
    if (total != planned.stat.size) RaiseRefused(Label(), member, "its data is shorter than declared");
    if (inflated.crc != planned.stat.crc) RaiseRefused(Label(), member, "its data does not match its CRC");

    if (!modeAtOpen && fchmod(temporary.Descriptor(), mode) != 0) RaiseHostError(errno, source, planned.targetPath);
    if ((planned.stat.valid & ZIP_STAT_MTIME) != 0) {
      const std::array<timespec, 2> times{timespec{planned.stat.mtime, 0},
                                          timespec{planned.stat.mtime, 0}};
      futimens(temporary.Descriptor(), times.data());
    }
    temporary.CommitTo(planned.targetHost, source, planned.targetPath);
    extractedBytes += total;
    ++progress.MembersDone;
  }

  // Makes the folders of `host` that are missing, unless they were seen.
  void EnsureFolders(const std::string& host, const std::string& source, const std::string& shown) {
    if (knownFolders.count(host) != 0) return;
    MakeFolders(host, source, shown);
    knownFolders.insert(host);
  }

  // Checks a member that a worker wrote ahead as one written here is
  // checked, and links it into place with `mode`, replacing the file there
  // when `exists`.
  void CommitWritten(const Planned& planned, const Prewritten& written, const Inflation& inflated, bool exists,
                     mode_t mode, std::uint64_t allowed, const std::string& member, Progress& progress) const {
    const std::string source = Source("Extract");
    const std::uint64_t total = inflated.total;
    if (total > allowed) RaiseOverLimit(member, std::to_string(total) + " bytes inflated so far", total > maxMemberBytes);
    if (total > planned.stat.size) RaiseRefused(Label(), member, "its data is longer than declared");
    progress.BytesDone += total;
    if (handler && !handler(progress))
      RaisePlatformError(PlatformError::Cancelled, source, planned.targetPath + " (the extraction was cancelled)");
    RaiseForInflation(inflated, member);
    if (total != planned.stat.size) RaiseRefused(Label(), member, "its data is shorter than declared");
    if (inflated.crc != planned.stat.crc) RaiseRefused(Label(), member, "its data does not match its CRC");
    if (written.mode != mode && fchmod(written.descriptor, mode) != 0) RaiseHostError(errno, source, planned.targetPath);
    if (!LinkInPlace(written.descriptor, planned.targetHost, !exists)) RaiseHostError(errno, source, planned.targetPath);
  }

  // `detail` says what passed the limit: the declared size, or the bytes
  // inflated so far. `memberLimit`: the limit for one member is the one
  // passed, else the one for the whole archive.
  [[noreturn]] void RaiseOverLimit(const std::string& member, const std::string& detail, bool memberLimit) const {
    RaiseRefused(Label(), member,
                 "it inflates to more than " +
                     (memberLimit ? std::to_string(maxMemberBytes) + " bytes, the limit for one member"
                                  : std::to_string(maxArchiveBytes) +
                                        " bytes, the limit for everything extracted from the archive") +
                     " (" + detail + ")");
  }

  // Refuses, before anything is written, members whose declared sizes alone
  // pass a limit.
  void CheckDeclaredSizes(const std::vector<Planned>& plan) const {
    // Earlier extractions from this archive count towards the limit.
    std::uint64_t sum = extractedBytes;
    for (const auto& planned : plan) {
      if (planned.folder) continue;
      const std::string member = Names::WindowsName(planned.name);
      const std::string declared = "it declares " + std::to_string(planned.stat.size) + " bytes";
      if (planned.stat.size > maxMemberBytes) RaiseOverLimit(member, declared, true);
      sum += planned.stat.size;
      // The second test catches an overflow, possible when the limits are near the top of the
      // 64-bit range: a sum of 10 plus 2^64 - 5 wraps to 5, less than the size just added.
      if (sum > maxArchiveBytes || sum < planned.stat.size) RaiseOverLimit(member, declared, false);
    }
  }

  std::int32_t Extract() {
    CommitForReading();
    if (extractionFolder.empty())
      RaisePlatformError(PlatformError::PathNotFound, Source("Extract"), "no extraction folder is set");
    OpenReader("Extract");
    std::vector<Planned> plan;
    if (selection.empty()) {
      const zip_int64_t count = zip_get_num_entries(reader, 0);
      for (zip_int64_t i = 0; i < count; ++i) plan.push_back(Plan(static_cast<zip_uint64_t>(i)));
    } else {
      plan.push_back(Plan(static_cast<zip_uint64_t>(Locate(selection))));
    }
    // Every member is checked before the first is written.
    CheckDeclaredSizes(plan);
    const std::string folderHost =
        HostPathOrThrow(extractionFolder, PlatformError::PathNotFound, Source("Extract"));
    EnsureFolders(folderHost, Source("Extract"), extractionFolder);
    Progress progress;
    progress.MembersTotal = static_cast<std::int32_t>(plan.size());
    for (const auto& planned : plan) progress.BytesTotal += planned.stat.size;
    std::unique_ptr<ReadAhead> local;
    ReadAhead* ahead = readAhead.get();
    if (selection.empty()) {
      // Every member in stored order: inflated ahead on the workers while
      // this thread writes them one after another.
      std::vector<MemberData> data;
      for (const auto& planned : plan)
        if (!planned.folder) data.push_back(DataOf(planned.index, planned.stat, true));
      if (InflateWorkers() > 0 && data.size() > 1) {
        const int workers = WorkersFor(data);
        local = StartReadAhead(std::move(data), workers, true);
      }
      ahead = local.get();
    } else if (const Planned& one = plan.front();
               !one.folder && one.stat.size > kLargeMemberBytes && InflateWorkers() > 0 &&
               !(readAhead && readAhead->Holds(one.index))) {
      // One large member: a worker reads and inflates it while this thread
      // writes.
      local = StartReadAhead({DataOf(one.index, one.stat)}, 1);
      ahead = local.get();
    }
    try {
      for (const auto& planned : plan) ExtractOne(planned, progress, ahead);
    } catch (...) {
      // What was written ahead goes with the failure, now.
      if (ahead != nullptr) ahead->StopWritingAhead();
      throw;
    }
    // Every member announced has been taken: its threads and the record of
    // its members go now, not with the archive object.
    if (readAhead && ahead == readAhead.get() && readAhead->Done()) readAhead.reset();
    return 0;
  }

  // `plainFile`: its attributes make it neither a folder nor a link.
  MemberData DataOf(zip_uint64_t index, const zip_stat_t& stat, bool plainFile = false) const {
    MemberData data;
    data.index = index;
    data.size = stat.size;
    data.compressedSize = stat.comp_size;
    data.dataOffset = dataOffsets.at(static_cast<std::size_t>(index));
    data.deflated = stat.comp_method == ZIP_CM_DEFLATE;
    data.crc = stat.crc;
    if (plainFile && stat.name != nullptr) {
      data.name = stat.name;
      data.plainFile = true;
    }
    if ((stat.valid & ZIP_STAT_MTIME) != 0) data.mtime = static_cast<std::int64_t>(stat.mtime);
    return data;
  }

  // Whether member `index` is a plain file by its attributes.
  bool IsPlainFile(zip_uint64_t index) const {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(reader, index, 0, &system, &attributes) != 0) return false;
    if (system != ZIP_OPSYS_UNIX) return true;
    const auto type = static_cast<mode_t>((attributes >> 16) & S_IFMT);
    return type == 0 || type == S_IFREG;
  }

  // `places`: where a member (the same position in `names`) may be placed
  // ahead, a path the host found free; empty texts for those that may not.
  void SetReadAhead(const std::vector<std::string>& names, const std::vector<std::string>& places = {}) {
    readAhead.reset();
    placeHere.clear();
    const int workers = InflateWorkers();
    if (names.empty() || (workers == 0 && places.empty())) return;
    try {
      CommitForReading();
      OpenReader("Extract");
    } catch (const AutomationError&) {
      return;  // Extract reports it
    }
    std::vector<MemberData> data;
    data.reserve(names.size());
    // Placing ahead skips what Extract checks as it writes: only while no
    // progress handler may stop the extraction, and only within the limits
    // whatever the members' data turns out to be (no worker writes more
    // than a member declares).
    bool placing = !places.empty() && !handler;
    std::uint64_t placedBytes = extractedBytes;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string& wanted = names[i];
      const auto name = Names::StoredName(wanted);
      if (!name) continue;
      zip_int64_t index = zip_name_locate(reader, name->c_str(), 0);
      if (index < 0) index = zip_name_locate(reader, name->c_str(), ZIP_FL_NOCASE);
      zip_stat_t stat{};
      if (index < 0 || zip_stat_index(reader, static_cast<zip_uint64_t>(index), 0, &stat) != 0) continue;
      const std::string stored = stat.name != nullptr ? stat.name : "";
      // What Extract would refuse is left to it.
      if (stored.empty() || stored.back() == '/') continue;
      if (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE) continue;
      if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE) continue;
      data.push_back(DataOf(static_cast<zip_uint64_t>(index), stat, IsPlainFile(static_cast<zip_uint64_t>(index))));
      if (placing && i < places.size() && !places[i].empty())
        data.back().placeAt = PlaceFor(static_cast<zip_uint64_t>(index), stat, places[i]);
      if (!data.back().placeAt.empty()) {
        placedBytes += stat.size;
        if (stat.size > maxMemberBytes || placedBytes > maxArchiveBytes || placedBytes < stat.size) placing = false;
      }
    }
    if (!placing)
      for (MemberData& member : data) member.placeAt.clear();
    if (workers == 0) {
      // No thread to read ahead: the members that may be placed are, by
      // this thread, when they are asked for.
      for (MemberData& member : data)
        if (!member.placeAt.empty() && member.plainFile && member.size <= kWholeInflateBytes)
          placeHere.emplace(member.index, std::move(member));
      return;
    }
    if (data.empty()) return;
    const int wanted = WorkersFor(data);
    readAhead = StartReadAhead(std::move(data), wanted, true);
  }

  // The host path where Extract would put member `index`, when it is the
  // host's `place` and Extract would write it there as a new plain file
  // (its name passes every check, without ".."); else empty.
  std::string PlaceFor(zip_uint64_t index, const zip_stat_t& stat, const std::string& place) {
    const bool allowed = allowParent;
    allowParent = false;
    std::optional<Planned> planned;
    try {
      planned = Plan(index, &stat);
    } catch (const AutomationError&) {
      // Extract refuses it in its turn.
    }
    allowParent = allowed;
    if (!planned || planned->folder) return {};
    const std::optional<std::string> host = PathMapping::ToHost(place);
    return host && *host == planned->targetHost ? planned->targetHost : std::string();
  }

  // Whether the member `wanted` (as FilesToProcess names it) was placed
  // ahead; then it counts as extracted.
  bool TakePlacedAhead(const std::string& wanted) {
    if (!readAhead && placeHere.empty()) return false;
    const auto name = Names::StoredName(wanted);
    if (!name) return false;
    zip_int64_t index = zip_name_locate(reader, name->c_str(), 0);
    if (index < 0) index = zip_name_locate(reader, name->c_str(), ZIP_FL_NOCASE);
    if (!readAhead) return index >= 0 && PlaceHere(static_cast<zip_uint64_t>(index));
    std::uint64_t size = 0;
    if (index < 0 || !readAhead->TakePlaced(static_cast<zip_uint64_t>(index), size)) return false;
    extractedBytes += size;
    if (readAhead->Done()) readAhead.reset();
    return true;
  }

  // Places member `index` as a worker would (inflated and checked whole,
  // written to a file without a name, linked where nothing is), into a
  // folder that an extraction made or found; false when it was not, and
  // then nothing of it is left.
  bool PlaceHere(zip_uint64_t index) {
    const auto found = placeHere.find(index);
    if (found == placeHere.end()) return false;
    const MemberData member = std::move(found->second);
    placeHere.erase(found);
    const std::string folder = HostParent(member.placeAt);
    if (!unnamedFiles || knownFolders.count(folder) == 0) return false;
    if (!scratch) scratch = std::make_unique<InflateScratch>();
    placeBuffer.clear();
    auto collect = [&](const Piece& piece) { placeBuffer.insert(placeBuffer.end(), piece.data(), piece.data() + piece.size()); };
    WritingSink<decltype(collect)> sink(collect);
    const Inflation inflated = InflateMember(readBytes, member, *scratch, sink);
    if (inflated.outcome != Inflation::Outcome::Complete || inflated.total != member.size || inflated.crc != member.crc)
      return false;
    constexpr mode_t kMode = 0644;
    const bool modeAtOpen = ModeSurvives(kMode, umask);
    const int fd = CreateUnnamed(folder.c_str(), modeAtOpen ? kMode : 0600);
    if (fd < 0) {
      if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) unnamedFiles = false;
      return false;
    }
    bool done = true;
    for (std::size_t at = 0; done && at < placeBuffer.size();) {
      const ssize_t n = FaultInjection::Write(fd, placeBuffer.data() + at, placeBuffer.size() - at);
      if (n < 0 && errno == EINTR) continue;
      done = n > 0;
      if (done) at += static_cast<std::size_t>(n);
    }
    if (done && !modeAtOpen && fchmod(fd, kMode) != 0) done = false;
    if (done && member.mtime) {
      const std::array<timespec, 2> times{timespec{static_cast<time_t>(*member.mtime), 0},
                                          timespec{static_cast<time_t>(*member.mtime), 0}};
      futimens(fd, times.data());
    }
    done = done && LinkNew(fd, member.placeAt);
    close(fd);
    if (!done) return false;
    extractedBytes += member.size;
    return true;
  }

  // Nothing when no thread can be started: the calling thread then
  // inflates every member itself.
  // `writeAhead`: small members may be written ahead below the extraction
  // folder as it is now.
  std::unique_ptr<ReadAhead> StartReadAhead(std::vector<MemberData> data, int workers, bool writeAhead = false) {
    std::optional<WriteAhead> where;
    if (writeAhead && !extractionFolder.empty()) {
      if (auto folderHost = PathMapping::ToHost(extractionFolder)) where = WriteAhead{std::move(*folderHost), keep, umask};
    }
    try {
      return std::make_unique<ReadAhead>(readBytes, std::move(data), workers, std::move(where));
    } catch (const std::system_error&) {
      return nullptr;
    }
  }

  std::uint64_t ListedFileCount() {
    const char* what = "Members";
    const std::string host = ArchiveHost(what);
    ArchiveBytes bytes = OpenBytes(host, path, what);
    if (!archiveMember.empty()) {
      const CentralDirectory::FileCheck check = CheckBytes(bytes);
      if (!check.directory || check.disagreement) return 0;
      const auto name = Names::StoredName(archiveMember);
      if (!name) return 0;
      const CentralDirectory::Entry* found = nullptr;
      for (const CentralDirectory::Entry& entry : check.directory->entries)
        if (entry.name.stored == *name) found = &entry;
      if (found == nullptr)
        for (const CentralDirectory::Entry& entry : check.directory->entries)
          if (EqualsNoCase(entry.name.stored, *name)) found = &entry;
      if (found == nullptr || found->method != 0 || found->compressedSize != found->size) return 0;
      bytes = bytes.Slice(found->dataOffset, found->size);
    }
    const std::optional<CentralDirectory::Directory> directory =
        CentralDirectory::Read(bytes.Size(), [&bytes](std::uint64_t offset, std::uint64_t length) {
          return bytes.ReadExactly(offset, length);
        });
    if (!directory) return 0;
    std::uint64_t files = 0;
    for (const CentralDirectory::Entry& entry : directory->entries)
      if (entry.name.stored.empty() || entry.name.stored.back() != '/') ++files;
    return files;
  }

  // Lists the members in stored order from the directory alone: sizes and CRC are as declared, not
  // verified. Members that Extract would refuse, such as encrypted ones, are listed too.
  std::vector<MemberInfo> Members() {
    CommitForReading();
    OpenReader("Members");
    std::vector<MemberInfo> members;
    const zip_int64_t count = zip_get_num_entries(reader, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      zip_stat_t stat{};
      if (zip_stat_index(reader, static_cast<zip_uint64_t>(i), 0, &stat) != 0)
        RaiseZipError("Members", zip_get_error(reader), Label());
      MemberInfo info;
      std::string name = stat.name != nullptr ? stat.name : "";
      info.IsFolder = !name.empty() && name.back() == '/';
      // A folder is stored with a trailing slash, which becomes the flag: "docs/" is listed as
      // "docs" with IsFolder set.
      if (info.IsFolder) name.pop_back();
      info.Name = Names::WindowsName(name);
      info.Size = stat.size;
      info.CompressedSize = stat.comp_size;
      info.Crc = stat.crc;
      info.Deflated = stat.comp_method == ZIP_CM_DEFLATE;
      members.push_back(std::move(info));
    }
    return members;
  }
};

Archive::Archive() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
Archive::~Archive() = default;

std::shared_ptr<Archive> Archive::Create() { return std::shared_ptr<Archive>(new Archive()); }

const std::string& Archive::ArchiveFilePath() const { return impl_->path; }

// Pending additions are written to the old path first; if that throws, the path stays unchanged.
// The member is cleared, so SetArchiveMember has to come after this call.
void Archive::SetArchiveFilePath(const std::string& path) {
  impl_->CommitForReading();
  impl_->CloseReader();
  impl_->path = path;
  impl_->archiveMember.clear();
  impl_->extractedBytes = 0;
}

const std::string& Archive::ArchiveMember() const { return impl_->archiveMember; }

// Commits and closes as a path change does. An empty name goes back to reading the archive file
// itself.
void Archive::SetArchiveMember(const std::string& member) {
  impl_->CommitForReading();
  impl_->CloseReader();
  impl_->archiveMember = member;
  impl_->extractedBytes = 0;
}

std::uint64_t Archive::MaxMemberBytes() const { return impl_->maxMemberBytes; }

void Archive::SetMaxMemberBytes(std::uint64_t bytes) {
  // 0 is refused, not taken as "no limit".
  if (bytes == 0)
    RaisePlatformError(PlatformError::InvalidArgument, Source("MaxMemberBytes[Let]"), "a limit of 0 bytes");
  impl_->maxMemberBytes = bytes;
}

std::uint64_t Archive::MaxArchiveBytes() const { return impl_->maxArchiveBytes; }

// May be set below what was already extracted; further members with data are then refused until
// the path or member is set again or the limit is raised.
void Archive::SetMaxArchiveBytes(std::uint64_t bytes) {
  if (bytes == 0)
    RaisePlatformError(PlatformError::InvalidArgument, Source("MaxArchiveBytes[Let]"), "a limit of 0 bytes");
  impl_->maxArchiveBytes = bytes;
}

std::uint64_t Archive::ExtractedBytes() const { return impl_->extractedBytes; }

bool Archive::KeepRelativeFolderStructure() const { return impl_->keep; }
void Archive::SetKeepRelativeFolderStructure(bool keep) { impl_->keep = keep; }

const std::string& Archive::BaseFolder() const { return impl_->baseFolder; }
void Archive::SetBaseFolder(const std::string& folder) { impl_->baseFolder = folder; }

const std::string& Archive::FilesToProcess() const { return impl_->selection; }
void Archive::SetFilesToProcess(const std::string& selection) { impl_->selection = selection; }

std::int32_t Archive::Add() { return impl_->Add(nullptr); }
// The pointer is used only during the call, so the caller's facts need not live longer.
std::int32_t Archive::Add(const FileSystem::FileFacts& looked) { return impl_->Add(&looked); }

const std::string& Archive::ExtractionFolder() const { return impl_->extractionFolder; }
void Archive::SetExtractionFolder(const std::string& folder) { impl_->extractionFolder = folder; }

std::int32_t Archive::Extract() { return impl_->Extract(); }

void Archive::SetReadAhead(const std::vector<std::string>& members) { impl_->SetReadAhead(members); }

void Archive::SetReadAhead(const std::vector<std::string>& members, const std::vector<std::string>& places) {
  impl_->SetReadAhead(members, places);
}

bool Archive::TakePlacedAhead(const std::string& member) { return impl_->TakePlacedAhead(member); }

CompressionMethod Archive::Compression() const { return impl_->method; }

void Archive::SetCompression(CompressionMethod method) {
  // An enum can hold a number cast from outside, so the value is checked against the known
  // methods.
  if (method != CompressionMethod::Automatic && method != CompressionMethod::Store &&
      method != CompressionMethod::Deflate) {
    RaisePlatformError(PlatformError::InvalidArgument, Source("Compression[Let]"),
                       "unknown compression method " + std::to_string(static_cast<int>(method)));
  }
  impl_->method = method;
}

std::int32_t Archive::CompressionLevel() const { return impl_->level; }

void Archive::SetCompressionLevel(std::int32_t level) {
  // 0 is not accepted as a way to store files; the compression method chooses that.
  if (level < 1 || level > 9) {
    RaisePlatformError(PlatformError::InvalidArgument, Source("CompressionLevel[Let]"),
                       "level " + std::to_string(level) + " is outside 1 to 9");
  }
  impl_->level = level;
}

bool Archive::AllowParentFolderNames() const { return impl_->allowParent; }
void Archive::SetAllowParentFolderNames(bool allow) { impl_->allowParent = allow; }

std::int32_t Archive::Threads() const { return impl_->threads; }

void Archive::SetThreads(std::int32_t threads) {
  // 0 is allowed and means the automatic count.
  if (threads < 0) {
    RaisePlatformError(PlatformError::InvalidArgument, Source("Threads[Let]"),
                       std::to_string(threads) + " threads");
  }
  impl_->threads = threads;
}

const WorkerPoolPtr& Archive::Pool() const { return impl_->pool; }

// Used when Close writes; extraction starts threads of its own.
void Archive::SetPool(WorkerPoolPtr pool) { impl_->pool = std::move(pool); }

void Archive::SetProgressHandler(ProgressHandler handler) { impl_->handler = std::move(handler); }

// An open writer alone is not enough: it may be left over from an Add that failed after opening
// it.
bool Archive::HasPendingChanges() const { return impl_->writer != nullptr && !impl_->pending.empty(); }

void Archive::Close() { impl_->Close(); }

// Drops the queued additions; a later Add opens a new writer.
void Archive::Discard() { impl_->DiscardWriter(); }

std::vector<MemberInfo> Archive::Members() { return impl_->Members(); }

void Archive::ReleaseReader() { impl_->CloseReader(); }

std::uint64_t Archive::ListedFileCount() { return impl_->ListedFileCount(); }

// Only the part after the last dot of the bare name counts: "a.tar.gz" is looked up as "gz". A
// name without a dot, or ending in one, is not in the list and gets deflated.
bool Archive::IsStoredByDefault(const std::string& fileName) {
  const std::string bare = Names::BareName(fileName);
  const auto dot = bare.rfind('.');
  if (dot == std::string::npos) return false;
  return StoredExtensions().count(FoldCase(bare.substr(dot + 1))) != 0;
}

}  // namespace LqsPackage2::ArchiveComponent
