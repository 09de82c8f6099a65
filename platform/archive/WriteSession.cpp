#include "platform/archive/WriteSession.h"

#include "platform/archive/WorkerPool.h"
#include "platform/filesystem/FaultInjection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <iterator>

namespace LqsPackage2::ArchiveComponent {
namespace {

// libzip decides before the data whether a member's local header gets zip64
// sizes, from the size it is told, assuming one zlib stream's worst case.
// Blocks joined with sync flushes can come out a little larger than that, so
// a member that might reach 4 GiB compressed is not told its size up front
// (libzip then writes zip64 sizes); otherwise libzip would fail the whole
// archive once the data turned out larger than 4 GiB after all. A sixteenth
// is far more than the block seams and stored-block headers ever add.
constexpr std::uint64_t kLargestWithoutZip64 = std::uint64_t{0xFFFFFFFF} / 17 * 16;

zip_int64_t MemberCommand(PendingMember& member, void* data, zip_uint64_t length,
                          zip_source_cmd_t command) {
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                            -1);
    case ZIP_SOURCE_STAT: {
      if (length < sizeof(zip_stat_t)) {
        zip_error_set(&member.error, ZIP_ER_INVAL, 0);
        return -1;
      }
      auto* stat = static_cast<zip_stat_t*>(data);
      zip_stat_init(stat);
      // The size libzip plans with is the one the data is read with.
      if (member.session != nullptr) {
        if (!member.opened && !member.session->Open(member)) return -1;
        if (member.failureErrno != 0 || !member.failure.empty()) return -1;
      }
      stat->valid = ZIP_STAT_MTIME | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
      stat->size = member.opened ? member.size : member.expectedSize;
      if (member.finished || !member.deflate || stat->size <= kLargestWithoutZip64)
        stat->valid |= ZIP_STAT_SIZE;
      stat->mtime = member.mtime;
      stat->comp_method = member.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
      stat->encryption_method = ZIP_EM_NONE;
      if (member.finished) {
        stat->valid |= ZIP_STAT_CRC;
        stat->crc = static_cast<zip_uint32_t>(member.crc);
      }
      return static_cast<zip_int64_t>(sizeof(zip_stat_t));
    }
    case ZIP_SOURCE_OPEN:
      if (member.session == nullptr) {
        zip_error_set(&member.error, ZIP_ER_INTERNAL, 0);
        return -1;
      }
      return member.session->Open(member) ? 0 : -1;
    case ZIP_SOURCE_READ:
      // libzip writes the archive itself, each piece right after reading it;
      // an injected write fault stops it here, with the error a failed write
      // of the archive gives.
      if (const int injected = FaultInjection::Check(FaultInjection::kWrite)) {
        zip_error_set(&member.error, ZIP_ER_WRITE, injected);
        return -1;
      }
      return member.session->Read(member, static_cast<unsigned char*>(data),
                                  static_cast<std::size_t>(length));
    case ZIP_SOURCE_CLOSE:
      if (member.session != nullptr) member.session->CloseMember(member);
      return 0;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&member.error, data, length);
    case ZIP_SOURCE_FREE:
      return 0;  // the Archive owns the member
    default:
      zip_error_set(&member.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// No exception may unwind through libzip: one raised here (by the progress
// handler, or for want of memory) is kept by the session, the write is
// stopped, and Close raises it once libzip has let go.
zip_int64_t SourceCallback(void* userdata, void* data, zip_uint64_t length,
                           zip_source_cmd_t command) {
  auto& member = *static_cast<PendingMember*>(userdata);
  zip_int64_t result = -1;
  try {
    result = MemberCommand(member, data, length, command);
  } catch (...) {
    if (member.session != nullptr) member.session->Keep(std::current_exception());
    zip_error_set(&member.error, ZIP_ER_INTERNAL, 0);
  }
  // The member whose source failed is the one that stopped the write; a
  // failure noted earlier for a member read ahead may not be the cause.
  if (result < 0 && command != ZIP_SOURCE_ERROR && command != ZIP_SOURCE_FREE)
    member.stoppedWrite = true;
  return result;
}

}  // namespace

PendingMember::PendingMember() { zip_error_init(&error); }

PendingMember::~PendingMember() {
  if (fd >= 0) close(fd);
  zip_error_fini(&error);
}

zip_source_t* NewMemberSource(zip_t* archive, PendingMember& member) {
  return zip_source_function(archive, SourceCallback, &member);
}

struct WriteSession::Shared {
  std::unique_ptr<WorkerPool::Impl> own;  // without a pool of the caller's
  WorkerPool::Impl* pool = nullptr;
  std::deque<std::unique_ptr<Job>> inFlight;  // in consumption order
  // Jobs handed on, kept with their buffers for the next ones. What their
  // buffers hold stays counted against the pool's budget (spareBytes), and
  // is given up when the budget runs short.
  std::vector<std::unique_ptr<Job>> spare;
  std::size_t spareBytes = 0;
  Job* current = nullptr;  // the front job being handed to libzip
  std::vector<Job*> submit;  // jobs made by one TopUp
  Deflater inlineDeflater;  // when the pool has no workers
};

WriteSession::WriteSession(std::vector<PendingMember*> members, WorkerPool::Impl* pool,
                           int threads, std::size_t blockSize, const ProgressHandler* handler)
    : members_(std::move(members)),
      blockSize_(blockSize),
      handler_(handler),
      shared_(std::make_unique<Shared>()) {
  std::uint64_t jobs = 0;
  for (auto* member : members_) {
    member->session = this;
    progress_.BytesTotal += member->expectedSize;
    member->whole = member->deflate && member->expectedSize <= kWholeMemberBytes;
    const bool large = !member->deflate && member->expectedSize >= kCopyAheadBytes;
    if (member->deflate || large)
      jobs += member->whole ? 1 : (member->expectedSize + blockSize_ - 1) / blockSize_;
  }
  progress_.MembersTotal = static_cast<std::int32_t>(members_.size());
  decisionBlocks_ = static_cast<std::size_t>(std::max<std::uint64_t>(1, kDecisionBytes / blockSize_));
  if (pool == nullptr) {
    // Threads pay off only when there are several jobs to share out.
    const auto workers = static_cast<int>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(threads, 1)), jobs));
    shared_->own = std::make_unique<WorkerPool::Impl>(workers > 1 ? workers : 0);
    pool = shared_->own.get();
  }
  shared_->pool = pool;
  // Enough jobs ahead that small members, batched, keep every worker busy
  // while this thread hands on what they made; the pool's byte budget
  // bounds the memory they take.
  if (pool->Workers() > 0)
    maxInFlight_ = std::min<std::size_t>(pool->Workers() * 4 * kBatchMembers, 8192);
  // A large stored member (a container archive in a package) is read by the
  // workers in blocks while this thread writes what comes before it; with
  // no workers it is read as libzip asks.
  if (pool->Workers() > 0)
    for (auto* member : members_)
      member->copyAhead = !member->deflate && member->expectedSize >= kCopyAheadBytes;
}

WriteSession::~WriteSession() {
  // Jobs of a failed write may still be queued or in a worker's hands; the
  // pool may outlive the session, so each is taken back or waited for.
  while (!shared_->inFlight.empty()) {
    shared_->pool->Withdraw(*shared_->inFlight.front());
    shared_->pool->Release(shared_->inFlight.front()->reserved);
    shared_->inFlight.pop_front();
  }
  FreeSpares();
  for (auto* member : members_) {
    if (member->fd >= 0) {
      close(member->fd);
      member->fd = -1;
    }
    member->session = nullptr;
  }
}

void WriteSession::Fail(PendingMember& member, int error, const std::string& what, int zipError) {
  if (member.failureErrno == 0 && member.failure.empty()) {
    member.failureErrno = error;
    member.failure = what;
  }
  zip_error_set(&member.error, zipError, error);
}

bool WriteSession::EnsureOpen(PendingMember& member) {
  if (member.opened) return member.fd >= 0;
  member.opened = true;
  const int fd = open(member.hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Fail(member, errno, {}, ZIP_ER_OPEN);
    return false;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = errno;
    close(fd);
    if (S_ISDIR(info.st_mode))
      Fail(member, 0, "it is a folder, not a file", ZIP_ER_OPEN);
    else
      Fail(member, error, {}, ZIP_ER_OPEN);
    return false;
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  member.fd = fd;
  member.size = static_cast<std::uint64_t>(info.st_size);
  member.mtime = info.st_mtime;
  // The progress total counted the size seen when the file was added.
  progress_.BytesTotal = progress_.BytesTotal - member.expectedSize + member.size;
  member.expectedSize = member.size;
  return true;
}

bool WriteSession::Open(PendingMember& member) {
  if (member.whole) return OpenWhole(member);
  if (!EnsureOpen(member)) {
    if (member.failureErrno == 0 && member.failure.empty()) Fail(member, EIO, {}, ZIP_ER_OPEN);
    return false;
  }
  return true;
}

// A whole member's size is what its worker read.
bool WriteSession::OpenWhole(PendingMember& member) {
  if (member.opened) return member.failureErrno == 0 && member.failure.empty();
  Job* job = nullptr;
  for (std::size_t limit = maxInFlight_;; limit += maxInFlight_) {
    TopUp(limit);
    // Normally the front job, or the one after the current member's.
    for (const auto& candidate : shared_->inFlight)
      if (candidate->member == &member) {
        job = candidate.get();
        break;
      }
    if (job != nullptr || nextMember_ >= members_.size()) break;
    // Only a member that is not next to be written could be missing.
    if (std::find(members_.begin(), members_.begin() + static_cast<std::ptrdiff_t>(nextMember_),
                  &member) != members_.begin() + static_cast<std::ptrdiff_t>(nextMember_))
      break;
  }
  member.opened = true;
  if (job == nullptr) {
    Fail(member, 0, "the archive was written out of order", ZIP_ER_INTERNAL);
    return false;
  }
  Wait(*job);
  if (job->error != 0) {
    Fail(member, job->error, {}, ZIP_ER_OPEN);
    return false;
  }
  if (job->grew) {
    Fail(member, 0, "the file changed while it was being archived", ZIP_ER_READ);
    return false;
  }
  member.size = job->length;
  // The progress total counted the size seen when the file was added.
  progress_.BytesTotal = progress_.BytesTotal - member.expectedSize + member.size;
  member.expectedSize = member.size;
  return true;
}

namespace {

// A recycled buffer is kept for a job that needs about as much; one much
// larger would hold room that the budget does not count.
void KeepIfClose(std::vector<unsigned char>& buffer, std::size_t need) {
  if (buffer.capacity() > need + need / 4 + 16384) std::vector<unsigned char>().swap(buffer);
}

}  // namespace

// A job with room for `inBytes` and `outBytes`: a spare one whose buffers
// come close, or a new one. `held` is what its buffers will take.
std::unique_ptr<WriteSession::Job> WriteSession::NewJob(std::size_t inBytes, std::size_t outBytes,
                                                        std::size_t& held) {
  std::unique_ptr<Job> job;
  if (shared_->spare.empty()) {
    job = std::make_unique<Job>();
  } else {
    job = std::move(shared_->spare.back());
    shared_->spare.pop_back();
    const std::size_t kept = job->out.capacity();
    shared_->spareBytes -= kept;
    shared_->pool->Release(kept);
    auto out = std::move(job->out);
    *job = Job{};
    KeepIfClose(out, outBytes);
    job->out = std::move(out);
  }
  held = inBytes + std::max(job->out.capacity(), outBytes);
  return job;
}

// A job handed on or given up: its bytes leave the budget, but for the
// buffers it keeps as a spare; buffers that a large whole member made large
// are not kept.
void WriteSession::Drop(std::unique_ptr<Job> job) {
  if (job->copy) --copiesInFlight_;
  const std::size_t keep = 2 * blockSize_ + 65536;
  if (job->out.capacity() > keep) std::vector<unsigned char>().swap(job->out);
  std::size_t kept = job->out.capacity();
  if (kept > job->reserved) {
    // A whole member that grew since it was added; not kept.
    std::vector<unsigned char>().swap(job->out);
    kept = 0;
  }
  shared_->pool->Release(job->reserved - kept);
  job->reserved = 0;
  shared_->spareBytes += kept;
  shared_->spare.push_back(std::move(job));
}

// Gives the spare jobs' buffers back, and their room in the budget.
void WriteSession::FreeSpares() {
  shared_->pool->Release(shared_->spareBytes);
  shared_->spareBytes = 0;
  shared_->spare.clear();
}

void WriteSession::TopUp(std::size_t limit, bool batched) {
  // Jobs go out in batches, a quarter of the limit at a time, so that the
  // workers are woken once for many small members rather than for each.
  const std::size_t batch = batched ? std::max<std::size_t>(1, limit / 4) : 1;
  if (!shared_->inFlight.empty() && shared_->inFlight.size() + batch > limit) return;
  std::vector<Job*>& submit = shared_->submit;
  submit.clear();
  // Small whole members are chained into batches of up to kBatchMembers or
  // kBatchBytes, so that a worker takes, and the pool's lock sees, one
  // batch rather than each member.
  const bool batching = batched && shared_->pool->Workers() > 0;
  Job* batchTail = nullptr;
  std::size_t batchMembers = 0;
  std::size_t batchBytes = 0;
  while (shared_->inFlight.size() < limit && nextMember_ < members_.size()) {
    PendingMember& member = *members_[nextMember_];
    if ((!member.deflate && !member.copyAhead) || (!member.whole && !EnsureOpen(member))) {
      ++nextMember_;
      nextOffset_ = 0;
      continue;
    }
    if (member.copyAhead && copiesInFlight_ >= kCopiesAhead) break;
    const std::size_t length = static_cast<std::size_t>(
        member.whole ? member.expectedSize
                     : std::min<std::uint64_t>(blockSize_, member.size - nextOffset_));
    // What the worker sizes its buffers to; a copy reads into its output
    // alone.
    const std::size_t inBytes = member.copyAhead ? 0
                                : member.whole   ? WholeInBytes(length)
                                                 : BlockInBytes(length);
    const std::size_t outBytes = member.copyAhead || member.whole ? length : BlockOutBytes(length);
    std::size_t bytes = 0;
    auto job = NewJob(inBytes, outBytes, bytes);
    bool reserved = shared_->pool->Reserve(bytes, shared_->inFlight.empty());
    if (!reserved && !shared_->spare.empty()) {
      // Room kept for spare jobs is worth more to jobs in flight.
      FreeSpares();
      reserved = shared_->pool->Reserve(bytes, false);
    }
    if (!reserved) break;
    // A small member's output is made here, so that the workers, side by
    // side, do not take turns at the allocator for it; a larger one's, made
    // here, would only be freed by its worker when it shrinks to fit.
    if (member.whole && outBytes <= kMadeHereBytes && job->out.capacity() < outBytes) {
      std::vector<unsigned char>().swap(job->out);
      job->out.reserve(outBytes);
    }
    job->member = &member;
    job->whole = member.whole;
    job->copy = member.copyAhead;
    if (job->copy) ++copiesInFlight_;
    job->hostPath = member.hostPath.c_str();
    job->fd = member.fd;
    job->level = member.level;
    job->offset = nextOffset_;
    job->length = length;
    job->last = member.whole || nextOffset_ + length == member.size;
    job->reserved = bytes;
    Job* raw = job.get();
    shared_->inFlight.push_back(std::move(job));
    if (batching && raw->whole && batchTail != nullptr && batchMembers < kBatchMembers &&
        batchBytes + length <= kBatchBytes) {
      batchTail->nextInBatch = raw;
      ++batchMembers;
      batchBytes += length;
    } else {
      submit.push_back(raw);
      batchMembers = 1;
      batchBytes = length;
    }
    batchTail = batching && raw->whole ? raw : nullptr;
    if (raw->last) {
      ++nextMember_;
      nextOffset_ = 0;
    } else {
      nextOffset_ += raw->length;
    }
  }
  shared_->pool->Submit(submit);
}

void WriteSession::Wait(Job& job) { shared_->pool->Wait(job, shared_->inlineDeflater); }

bool WriteSession::Report(PendingMember& member) {
  if (handler_ == nullptr || !*handler_) return true;
  progress_.Member = member.name;
  for (char& c : progress_.Member)
    if (c == '/') c = '\\';
  if (!(*handler_)(progress_)) {
    cancelled_ = true;
    zip_error_set(&member.error, ZIP_ER_CANCELLED, 0);
    return false;
  }
  return true;
}

// A file that grew or shrank while it was read would not match what was
// planned with its size; refuse it rather than store a mix.
bool WriteSession::CheckUnchanged(PendingMember& member) {
  struct stat info {};
  if (fstat(member.fd, &info) != 0) {
    Fail(member, errno, {}, ZIP_ER_READ);
    return false;
  }
  if (static_cast<std::uint64_t>(info.st_size) != member.size) {
    Fail(member, 0, "the file changed while it was being archived", ZIP_ER_READ);
    return false;
  }
  return true;
}

zip_int64_t WriteSession::Read(PendingMember& member, unsigned char* data, std::size_t length) {
  if (member.finished) return 0;
  if (!member.deflate && !member.whole && !member.copyAhead) {
    // Keep the workers busy with the members that follow.
    if (shared_->current == nullptr) TopUp(maxInFlight_);
    const std::uint64_t left = member.size - member.consumed;
    if (left == 0) {
      if (!CheckUnchanged(member)) return -1;
      member.finished = true;
      ++progress_.MembersDone;
      return 0;
    }
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, length));
    ssize_t got;
    do {
      got = read(member.fd, data, want);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      Fail(member, errno, {}, ZIP_ER_READ);
      return -1;
    }
    if (got == 0) {
      Fail(member, 0, "the file changed while it was being archived", ZIP_ER_READ);
      return -1;
    }
    if (member.storedInstead) member.crc = Crc32(member.crc, data, static_cast<std::size_t>(got));
    member.consumed += static_cast<std::uint64_t>(got);
    progress_.BytesDone += static_cast<std::uint64_t>(got);
    if (!Report(member)) return -1;
    return got;
  }

  if (!member.whole && !member.copyAhead && !member.decided && member.consumed == 0 &&
      shared_->current == nullptr) {
    member.decided = true;
    if (DeflatingGainsNothing(member)) {
      StoreInstead(member);
      return Read(member, data, length);
    }
  }

  for (;;) {
    Job* job = shared_->current;
    if (job == nullptr) {
      TopUp(maxInFlight_);
      if (shared_->inFlight.empty() || shared_->inFlight.front()->member != &member) {
        Fail(member, 0, "the archive was written out of order", ZIP_ER_INTERNAL);
        return -1;
      }
      job = shared_->inFlight.front().get();
      Wait(*job);
      if (job->error != 0 || job->shortRead || job->grew) {
        if (job->error == 0)
          Fail(member, 0, "the file changed while it was being archived", ZIP_ER_READ);
        else
          Fail(member, job->error, {}, ZIP_ER_READ);
        return -1;
      }
      if (job->deflateFailed) {
        Fail(member, 0, "the data could not be compressed", ZIP_ER_INTERNAL);
        return -1;
      }
      if (job->whole && job->gainsNothing) {
        // Handed on as it was read; libzip is told "stored" at the end.
        member.deflate = false;
        member.storedInstead = true;
      }
      member.crc = member.consumed == 0
                       ? job->crc
                       : static_cast<std::uint32_t>(crc32_combine(
                             member.crc, job->crc, static_cast<z_off_t>(job->length)));
      member.consumed += job->length;
      progress_.BytesDone += job->length;
      shared_->current = job;
      if (!Report(member)) return -1;
    }
    if (job->drained < job->outSize) {
      const std::size_t n = std::min(length, job->outSize - job->drained);
      std::memcpy(data, job->out.data() + job->drained, n);
      job->drained += n;
      return static_cast<zip_int64_t>(n);
    }
    const bool last = job->last;
    const bool whole = job->whole;
    shared_->current = nullptr;
    Drop(std::move(shared_->inFlight.front()));
    shared_->inFlight.pop_front();
    if (last) {
      // A whole member's worker saw its end already.
      if (!whole && !CheckUnchanged(member)) return -1;
      member.finished = true;
      ++progress_.MembersDone;
      return 0;
    }
  }
}

// Compresses the member's first blocks (all of them when it fits in the
// window) and weighs them. A failed block says nothing: the ordinary path
// then reports it.
bool WriteSession::DeflatingGainsNothing(PendingMember& member) {
  TopUp(std::max(maxInFlight_, decisionBlocks_), false);
  std::uint64_t in = 0;
  std::uint64_t out = 0;
  bool whole = false;
  for (const auto& job : shared_->inFlight) {
    if (job->member != &member) break;
    Wait(*job);
    if (job->error != 0 || job->shortRead || job->deflateFailed) return false;
    in += job->length;
    out += job->outSize;
    if (job->last) {
      whole = true;
      break;
    }
    if (in >= kDecisionBytes) break;
  }
  if (in == 0) return false;
  return out >= (whole ? member.size : in);
}

// Drops the member's compressed blocks (each waited for, so no worker still
// holds one) and hands its data on as it is.
void WriteSession::StoreInstead(PendingMember& member) {
  while (!shared_->inFlight.empty() && shared_->inFlight.front()->member == &member) {
    Wait(*shared_->inFlight.front());
    Drop(std::move(shared_->inFlight.front()));
    shared_->inFlight.pop_front();
  }
  if (nextMember_ < members_.size() && members_[nextMember_] == &member) {
    ++nextMember_;
    nextOffset_ = 0;
  }
  member.deflate = false;
  member.storedInstead = true;
  member.crc = 0;
}

void WriteSession::CloseMember(PendingMember& member) {
  // Blocks of this member may still be in a worker's hands after a failure;
  // its file is then closed when the session ends.
  if (!member.finished) return;
  if (member.fd >= 0) {
    close(member.fd);
    member.fd = -1;
  }
}

}  // namespace LqsPackage2::ArchiveComponent
