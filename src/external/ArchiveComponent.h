#pragma once
// Public: installed as <LqsPackage2/ArchiveComponent.h>
// The archive component: writes and reads ZIP archives (package files and
// container archives). One Archive object serves one archive file at a time.
//
// Paths given to and read from an Archive are Windows path texts (C:\a\b);
// member names are stored with "/" inside the archive and shown with "\"
// outside it. Every failure raises LqsPackage2::AutomationError with a
// platform error number, the underlying library's message and the archive
// or file name in its description; the result codes of Add and Extract are
// always 0.
//
// Writing. Add() records a member; its data is read from the source file,
// streamed, when the archive is written (deflated by worker threads, see
// Threads; a member whose source fails to read, or changes size while it is
// read, fails the whole Close). Members and archives over 4 GiB and more
// than 65,535 members are written with zip64 records. Close() writes the archive: into a
// temporary file beside the target, renamed into place only when complete,
// so a failed or cancelled Close leaves an existing archive as it was. An
// archive with no members is still written, as a valid empty ZIP. A
// read-only target (no write permission bits) fails with 70 before anything
// is read. Releasing an Archive with additions that were not closed
// discards them: the destructor never writes (nor throws), so a writer
// must call Close() and see its errors.
//
// Limits. The bytes a member actually inflates to are counted as they are
// written, whatever its declared size says, against two limits: one per
// member (MaxMemberBytes, 16 GiB by default) and one for everything
// extracted from the archive file through this object (MaxArchiveBytes,
// 64 GiB by default; counted again from zero when ArchiveFilePath is set).
// A member whose declared size passes a limit is refused before anything is
// written; one whose data passes it is stopped within the first buffer
// over (at most 1 MiB, of which nothing is written), and the temporary file
// it was going to is removed. Both refuse with 75, naming
// the member and the limit. A caller that knows what a member may hold sets
// a smaller limit first (the manifest of a package: kMaxDocumentBytes).
//
// Reading. Extract() writes one member (or all) below the extraction
// folder, re-creating its stored relative path, creating folders as needed
// and replacing an existing file. Each member goes to a temporary file
// beside its target (a file without a name in the target's folder, where
// the file system has them: nothing of it is seen before it is complete,
// nor left by a crash) and is renamed or linked into place after its last
// byte has been read and its size and CRC checked, so a failed extraction
// never leaves half a file where a good one stood. Members announced with
// SetReadAhead are inflated, and small ones written so, ahead on worker
// threads; only the calling thread puts them into place, in the order
// asked, after the same checks, and a failed extraction drops what was
// written ahead at once. Hostile archives are refused with 75
// before anything is written: absolute names, drive letters, ".." (unless
// allowed, see AllowParentFolderNames), control characters, symbolic-link
// and encrypted members, unknown compression methods, and members whose
// data is longer or shorter than declared or whose CRC does not match.
//
// Ownership: the host (or the library object that needs an archive) holds
// the Archive by std::shared_ptr; it owns its open archive handle and the
// list of pending additions, and releases both when destroyed.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/automation/Export.h"
#include "platform/filesystem/FileSystem.h"

namespace LqsPackage2::ArchiveComponent {

// How the members added from now on are stored.
enum class CompressionMethod : std::int32_t {
  // Store file types that are already compressed (ZIP-based formats and
  // archives, images, audio and video, compressed archives; see
  // IsStoredByDefault) and deflate the rest.
  Automatic = 0,
  Store = 1,
  Deflate = 2,
};

// One member of an archive on disk.
struct MemberInfo {
  std::string Name;  // stored name in Windows form ("sub\a.doc")
  // The uncompressed size the member declares.
  std::uint64_t Size = 0;
  // The stored size.
  std::uint64_t CompressedSize = 0;
  // The CRC-32 of the uncompressed data.
  std::uint32_t Crc = 0;
  bool Deflated = false;  // false: stored
  bool IsFolder = false;  // a folder entry (name ends with "\")
};

// What a progress handler is told while an archive is written or members
// are extracted. Bytes count the members' uncompressed data.
struct Progress {
  // Bytes processed so far.
  std::uint64_t BytesDone = 0;
  // Bytes of the whole operation.
  std::uint64_t BytesTotal = 0;
  // Members processed so far.
  std::int32_t MembersDone = 0;
  // Members of the whole operation.
  std::int32_t MembersTotal = 0;
  std::string Member;  // the member being processed, Windows form
};

// Called on the thread that called Close or Extract. Returning false cancels
// the operation: it fails with error 3 and nothing is replaced. An exception
// the handler raises ends the operation the same way and then comes out of
// Close or Extract unchanged.
using ProgressHandler = std::function<bool(const Progress&)>;

// Threads that compress the members of archives being written. Archives
// given the same pool (Archive::SetPool) share its threads and one bound of
// memory in flight, so several archives written one after another or side
// by side keep every thread busy without each starting threads of its own.
// Held by std::shared_ptr by everyone who uses it; its threads end when the
// last holder lets go, after the archives being written with it are closed.
class LQS_API WorkerPool {
 public:
  // `threads`: 0 means one per processor the process may run on (its
  // affinity mask); 1 means none, each archive compresses on the thread
  // that writes it. Negative values fail with 5.
  static std::shared_ptr<WorkerPool> Create(std::int32_t threads = 0);
  // Waits for the jobs still queued, then ends the threads; never throws.
  ~WorkerPool();
  // Not copyable.
  WorkerPool(const WorkerPool&) = delete;
  // Not assignable.
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The number of threads the pool runs (1: none of its own).
  std::int32_t Threads() const;

  // The archive component's own state of the pool; not for hosts.
  struct Impl;
  // The archive component's access to that state; not for hosts.
  Impl& Internal() { return *impl_; }

 private:
  explicit WorkerPool(std::int32_t threads);
  std::int32_t threads_;
  std::unique_ptr<Impl> impl_;
};

// A shared holder of a pool.
using WorkerPoolPtr = std::shared_ptr<WorkerPool>;

// One archive file at a time, written or read as described in ArchiveComponent.h. Threads: not guarded, so
// used by one thread at a time; its progress handler is called on the calling thread.
class LQS_API Archive {
 public:
  // A new object with no archive file, the defaults described by each property. Never fails.
  static std::shared_ptr<Archive> Create();
  // Discards pending additions (never writes) and never throws.
  ~Archive();
  // Not copyable.
  Archive(const Archive&) = delete;
  // Not assignable.
  Archive& operator=(const Archive&) = delete;

  // The archive to write to or read from (full Windows path). Setting a new
  // path writes the pending additions of the previous archive first
  // (Close), and so can fail as Close does.
  const std::string& ArchiveFilePath() const;
  // Sets path as the archive file; ArchiveMember becomes empty.
  void SetArchiveFilePath(const std::string& path);

  // Empty (the default): ArchiveFilePath is the archive. A member name (as
  // FilesToProcess takes it): the archive read is that member of
  // ArchiveFilePath, which must be stored uncompressed; it is read where it
  // lies, never copied out (a container archive inside a package file). The
  // first read (Members, Extract, SetReadAhead) checks the member as Extract
  // would check it before writing it, with Extract's errors: missing (53),
  // a folder, encrypted, compressed, or its data not matching its declared
  // size and CRC (75). Such an archive is read only: Add fails with 5.
  const std::string& ArchiveMember() const;
  // Sets the member of the archive file that is read as the archive.
  void SetArchiveMember(const std::string& member);

  // True (the default): a member is stored under its path relative to the
  // base folder and re-created under that path on extraction. False: stored
  // and extracted under its bare file name.
  bool KeepRelativeFolderStructure() const;
  // Sets the folder rule for members added or extracted from now on.
  void SetKeepRelativeFolderStructure(bool keep);

  // The folder that relative member paths given to Add are relative to.
  const std::string& BaseFolder() const;
  // Sets the base folder (a Windows path text).
  void SetBaseFolder(const std::string& folder);

  // The member the next Add or Extract works on: a path relative to the
  // base folder, or a full path (Add with KeepRelativeFolderStructure
  // false). The empty text clears it; Extract then works on every member.
  const std::string& FilesToProcess() const;
  // Selects the member selection for the next Add or Extract.
  void SetFilesToProcess(const std::string& selection);

  // Adds the file named by FilesToProcess, replacing a member of the same
  // name. The file must exist and be a readable regular file (53, 70, 75
  // otherwise, naming it); its data is read when the archive is written.
  // Fails with 5 when nothing is selected or the name cannot be stored
  // (an absolute path kept as a relative name, a drive letter), and with 76
  // when the archive's folder does not exist.
  std::int32_t Add();
  // The same, with what a look at the file found moments ago (its size,
  // time and mode) instead of a look of its own: a build that has just
  // decided to include a file does not look at it twice. The file is still
  // opened and read when the archive is written, so one that has gone since
  // fails then, and one that changed is taken as it is then.
  std::int32_t Add(const FileSystem::FileFacts& looked);

  // The folder Extract writes into; empty until set.
  const std::string& ExtractionFolder() const;
  // Sets the folder (a Windows path text) Extract writes into.
  void SetExtractionFolder(const std::string& folder);

  // Writes the member named by FilesToProcess (every member when it is
  // empty) below the extraction folder. A member that is not in the archive
  // fails with 53; a read-only file in the way fails with 70; an archive
  // that is missing fails with 53, one that is not a valid ZIP with 75.
  // Pending additions are written first (Close).
  std::int32_t Extract();

  // Announces the members (stored names, as FilesToProcess takes them) that
  // the next Extract calls will ask for one at a time, in this order, so that
  // worker threads (as many as keep ahead, at most Threads less one) inflate
  // them ahead, and write small ones ahead to files without a name in
  // folders that an earlier call made or found, while each call puts its
  // member into place and whatever the caller does between calls keeps its
  // order. An Extract of a
  // member further down the list drops those before it; one not in the list
  // (or asked for again) is inflated by the call itself. Names the archive
  // does not hold are ignored here and reported by Extract. Inflated data
  // held ahead is capped (a few tens of MB, whatever the members' sizes), and
  // every check of Extract still applies when a member is taken from it. An
  // empty list, setting ArchiveFilePath or adding a member ends it; with
  // Threads 1 nothing is read ahead. Extract of every member (FilesToProcess
  // empty) reads ahead of its own accord.
  void SetReadAhead(const std::vector<std::string>& members);
  // As SetReadAhead(members), and each member with a path in `places` (the
  // same position; an empty text for none) may also be placed ahead: the
  // worker that wrote it links it at that path (a Windows path text), once
  // the folder is made or found as above, and only while nothing at all is
  // there, so it never replaces anything. For the caller that has found
  // those paths free and checked each member as Extract would be asked to
  // write it, and that asks for the members in order: TakePlacedAhead then
  // tells whether one is in place, or else leaves it to Extract (without
  // workers, it places the member itself the same way). Nothing is
  // placed ahead with a progress handler set, at a path other than the one
  // Extract would write the member to, or when the members' declared sizes
  // pass a limit. An Extract that fails stops placing ahead (what is in
  // place stays, whole); so does the next SetReadAhead.
  void SetReadAhead(const std::vector<std::string>& members, const std::vector<std::string>& places);
  // Whether the member (as FilesToProcess names it), the next announced,
  // was placed ahead, waiting for its worker if need be: it then counts as
  // extracted. False: it is not placed ahead any more, and Extract writes it.
  bool TakePlacedAhead(const std::string& member);

  // The compression used for members added from now on; kept per member.
  CompressionMethod Compression() const;
  // Sets method for members added from now on.
  void SetCompression(CompressionMethod method);

  // The deflate level (1 fastest to 9 smallest) for members added from now
  // on; 6 by default. Other values fail with 5.
  std::int32_t CompressionLevel() const;
  // Sets the deflate level.
  void SetCompressionLevel(std::int32_t level);

  // The most bytes one member may inflate to (see Limits above); 0 fails
  // with 5.
  static constexpr std::uint64_t kDefaultMaxMemberBytes = std::uint64_t{16} << 30;
  // The per-member limit.
  std::uint64_t MaxMemberBytes() const;
  // Sets the per-member limit to bytes.
  void SetMaxMemberBytes(std::uint64_t bytes);

  // The most bytes all extractions from the archive file together may
  // inflate to; 0 fails with 5.
  static constexpr std::uint64_t kDefaultMaxArchiveBytes = std::uint64_t{64} << 30;
  // The limit for all extractions together.
  std::uint64_t MaxArchiveBytes() const;
  // Sets the limit for all extractions together to bytes.
  void SetMaxArchiveBytes(std::uint64_t bytes);

  // Bytes extracted from the archive file so far, counted against
  // MaxArchiveBytes.
  std::uint64_t ExtractedBytes() const;

  // False (the default): Extract refuses member names with ".." parts.
  // True: such names are resolved by their text against the extraction
  // folder and written where they lead (a translation memory stored as
  // "..\TM\x.mem" and extracted into C:\Proj\Pkg lands in C:\Proj\TM). They
  // may lead anywhere on the extraction folder's drive or share, never above
  // its root: such a member is refused with 75 before anything is written,
  // as is a name whose last part is "..". Folders that a ".." steps back out
  // of are not made. A caller should allow this only for archives it trusts.
  bool AllowParentFolderNames() const;
  // Sets whether Extract writes member names with ".." parts.
  void SetAllowParentFolderNames(bool allow);

  // Worker threads that deflate while an archive is written and inflate
  // ahead while members are extracted; 0 (the default) means one per
  // processor the process may run on (its affinity mask), 1 does all of it
  // on the calling thread.
  std::int32_t Threads() const;
  // Sets the number of worker threads; a negative number fails with 5.
  void SetThreads(std::int32_t threads);

  // The pool whose threads compress this archive's members when it is
  // written; it then stands in for Threads. None (the default): Close
  // starts threads of its own for the time it writes.
  const WorkerPoolPtr& Pool() const;
  // Sets the pool (empty: none).
  void SetPool(WorkerPoolPtr pool);

  // Installs the handler Close and Extract report to; an empty one removes it.
  void SetProgressHandler(ProgressHandler handler);

  // True while additions wait for Close.
  bool HasPendingChanges() const;

  // Writes the pending additions. When the archive file does not exist it
  // is written even with no members (a valid empty ZIP). Afterwards nothing
  // is pending, also when Close failed.
  void Close();

  // Forgets the pending additions; the archive file stays as it was.
  void Discard();

  // The members of the archive file, in stored order (pending additions are
  // written first).
  std::vector<MemberInfo> Members();

  // Lets go of what reading the archive holds (its central directory, the
  // read-ahead and what was placed ahead); the next read opens and checks
  // the archive again. Pending additions stay.
  void ReleaseReader();

  // How many members that are not folders the archive's central directory
  // lists, read without the checks of a first read: of an ArchiveMember,
  // only its entry in the archive file and its own directory are read, not
  // its data, and its CRC is not checked. For sizing what may be read
  // beside an archive before it is opened for real (which checks it all);
  // 0 when no directory is found or the member is not stored. Pending
  // additions are not counted.
  std::uint64_t ListedFileCount();

  // Whether CompressionMethod::Automatic stores a file of this name rather
  // than deflating it (by its extension, without regard to letter case).
  static bool IsStoredByDefault(const std::string& fileName);

  struct Impl;

 private:
  Archive();
  std::unique_ptr<Impl> impl_;
};

// A shared reference to an Archive.
using ArchivePtr = std::shared_ptr<Archive>;

}  // namespace LqsPackage2::ArchiveComponent
