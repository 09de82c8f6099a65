#pragma once
// Internal: not installed; only the archive component's own files include it.
// Writing an archive: the libzip source of each added member and the
// parallel deflate that feeds them.
//
// libzip reads each member through the source made by NewMemberSource. A
// small stored member is read from its file as libzip asks; a large one (a
// container archive in a package) is read in blocks by the workers ahead of
// libzip, so the writing thread only copies it on. A deflated member is
// compressed ahead of libzip by the workers of a pool (see Deflate.h and
// WorkerPool.h): whole when it is small, the worker opening and reading its
// file, so that the writing thread touches no small file at all; in blocks
// when it is large. The source reports it as already deflated and libzip
// writes it unchanged. Memory stays bounded: a fixed number of jobs, and a
// budget of bytes shared by all archives of the pool, are in flight.
//
// A member whose deflated form would not be smaller than its data is stored
// instead, as zip does. A whole member is weighed exactly and then handed on
// from the data its worker read (one of 64 KiB or more that looks random is
// weighed by its first 32 KiB; see Deflater::LooksIncompressible). A larger one is weighed by its blocks up to
// kDecisionBytes (data that does not shrink there is taken to be compressed
// already) and then read again from its file. The source hands on the plain
// data, with its CRC, and reports the member as stored once it ends; libzip
// writes the method it is told last.

#include <zip.h>

#include <cstdint>
#include <ctime>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/archive/Deflate.h"
#include "src/external/ArchiveComponent.h"

namespace LqsPackage2::ArchiveComponent {

class WriteSession;

// One member added since the archive was opened for writing. Owned by the
// Archive; libzip's source refers to it until the archive is closed or
// discarded.
struct PendingMember {
  std::string name;        // stored name ("sub/a.doc")
  std::string sourcePath;  // the source file, Windows form
  std::string hostPath;
  bool deflate = true;  // false once it is stored instead (see WriteSession)
  bool whole = false;   // deflated in one job by a worker (kWholeMemberBytes)
  bool copyAhead = false;  // stored, and read ahead in blocks by the workers
  int level = 6;
  zip_uint64_t index = 0;     // position in the archive
  std::uint64_t expectedSize = 0;  // size when added, for progress totals

  // State while the archive is written (the writing thread only).
  WriteSession* session = nullptr;
  bool opened = false;
  int fd = -1;
  std::uint64_t size = 0;
  std::time_t mtime = 0;
  std::uint64_t consumed = 0;  // uncompressed bytes handed on
  std::uint32_t crc = 0;
  bool finished = false;
  bool decided = false;         // stored-or-deflated was weighed
  bool storedInstead = false;   // to be deflated, but that gained nothing
  int failureErrno = 0;       // the host error that stopped reading
  std::string failure;        // or what else went wrong
  bool stoppedWrite = false;  // its source failed libzip's write
  zip_error_t error{};

  PendingMember();
  ~PendingMember();
  PendingMember(const PendingMember&) = delete;
  PendingMember& operator=(const PendingMember&) = delete;
};

// A libzip source over a pending member; NULL with libzip's error in
// `error` when it cannot be made.
zip_source_t* NewMemberSource(zip_t* archive, PendingMember& member);

class WriteSession {
 public:
  static constexpr std::uint64_t kDecisionBytes = 4 << 20;
  // Stored members from this size on are read ahead by the workers.
  static constexpr std::uint64_t kCopyAheadBytes = 4 << 20;
  // Blocks of them read ahead at once: enough that the writer never waits
  // for a read, while the budget goes to the deflate jobs beside them.
  static constexpr std::size_t kCopiesAhead = 8;
  // Small members handed to a worker as one batch: at most this many, of
  // at most this many bytes together.
  static constexpr std::size_t kBatchMembers = 32;
  static constexpr std::size_t kBatchBytes = 256 << 10;
  // Output buffers up to this size are made by the writing thread.
  static constexpr std::size_t kMadeHereBytes = 64 << 10;

  // `members` in the order libzip writes them (their archive positions).
  // With a pool its workers compress; without one the session starts
  // `threads` of its own (1: compresses on the writing thread).
  WriteSession(std::vector<PendingMember*> members, WorkerPool::Impl* pool, int threads,
               std::size_t blockSize, const ProgressHandler* handler);
  ~WriteSession();
  WriteSession(const WriteSession&) = delete;
  WriteSession& operator=(const WriteSession&) = delete;

  bool Cancelled() const { return cancelled_; }

  // An exception raised inside a libzip callback, kept to be raised again
  // after zip_close; the first one wins.
  void Keep(std::exception_ptr thrown) {
    if (!thrown_) thrown_ = std::move(thrown);
  }
  std::exception_ptr Thrown() const { return thrown_; }

  // Source operations, called by libzip on the writing thread.
  bool Open(PendingMember& member);
  zip_int64_t Read(PendingMember& member, unsigned char* data, std::size_t length);
  void CloseMember(PendingMember& member);

  using Job = DeflateJob;

 private:
  bool EnsureOpen(PendingMember& member);
  bool OpenWhole(PendingMember& member);
  bool DeflatingGainsNothing(PendingMember& member);
  void StoreInstead(PendingMember& member);
  void Fail(PendingMember& member, int error, const std::string& what, int zipError);
  void TopUp(std::size_t limit, bool batched = true);
  std::unique_ptr<Job> NewJob(std::size_t inBytes, std::size_t outBytes, std::size_t& held);
  void Wait(Job& job);
  bool Report(PendingMember& member);
  bool CheckUnchanged(PendingMember& member);
  void Drop(std::unique_ptr<Job> job);
  void FreeSpares();

  struct Shared;
  std::vector<PendingMember*> members_;
  std::size_t blockSize_;
  const ProgressHandler* handler_;
  std::unique_ptr<Shared> shared_;
  std::size_t nextMember_ = 0;   // the next member to split into blocks
  std::uint64_t nextOffset_ = 0;
  std::size_t maxInFlight_ = 1;
  std::size_t copiesInFlight_ = 0;
  std::size_t decisionBlocks_ = 1;  // blocks that cover kDecisionBytes
  Progress progress_;
  bool cancelled_ = false;
  std::exception_ptr thrown_;
};

}  // namespace LqsPackage2::ArchiveComponent
