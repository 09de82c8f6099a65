#pragma once
// Writing an archive: the libzip source of each added member and the
// parallel deflate that feeds them.
//
// libzip reads each member through the source made by NewMemberSource. A
// stored member is read from its file as libzip asks. A deflated member is
// split into blocks that worker threads compress ahead of libzip, each block
// primed with the 32 KiB before it and ended with a sync flush, so that the
// blocks joined in order form one deflate stream that standard tools read;
// the source reports it as already deflated and libzip writes it unchanged.
// Memory stays bounded: only a fixed number of blocks are in flight.
//
// A member whose deflated form would not be smaller than its data is stored
// instead, as zip does: before its first byte is handed on, its blocks are
// compressed up to a window of kDecisionBytes. A member that fits in the
// window is weighed exactly; a larger one by its first kDecisionBytes (data
// that does not shrink there is taken to be compressed already). The source
// then hands on the plain data, with its CRC, and reports the member as
// stored once it ends; libzip writes the method it is told last.

#include <zip.h>

#include <cstdint>
#include <ctime>
#include <exception>
#include <memory>
#include <string>
#include <vector>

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
  unsigned long crc = 0;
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

  // `members` in the order libzip writes them (their archive positions).
  WriteSession(std::vector<PendingMember*> members, int threads, std::size_t blockSize,
               const ProgressHandler* handler);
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

  struct Job;

 private:
  bool EnsureOpen(PendingMember& member);
  bool DeflatingGainsNothing(PendingMember& member);
  void StoreInstead(PendingMember& member);
  void Fail(PendingMember& member, int error, const std::string& what, int zipError);
  void TopUp(std::size_t limit);
  std::unique_ptr<Job> NewJob();
  void Wait(Job& job);
  bool Report(PendingMember& member);
  bool CheckUnchanged(PendingMember& member);
  void WorkerLoop();

  struct Shared;
  std::vector<PendingMember*> members_;
  std::size_t blockSize_;
  const ProgressHandler* handler_;
  std::unique_ptr<Shared> shared_;
  std::size_t nextMember_ = 0;   // the next member to split into blocks
  std::uint64_t nextOffset_ = 0;
  std::size_t maxInFlight_ = 1;
  std::size_t decisionBlocks_ = 1;  // blocks that cover kDecisionBytes
  Progress progress_;
  bool cancelled_ = false;
  std::exception_ptr thrown_;
};

}  // namespace LqsPackage2::ArchiveComponent
