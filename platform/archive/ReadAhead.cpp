#include "platform/archive/ReadAhead.h"

#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <new>
#include <utility>

#include "platform/archive/TemporaryFile.h"
#include "platform/filesystem/FaultInjection.h"

namespace LqsPackage2::ArchiveComponent {
namespace {

// Raw data read per call when a member is streamed.
constexpr std::size_t kInputBytes = 256 * 1024;

struct StreamEnder {
  z_stream* stream;
  ~StreamEnder() {
    if (stream != nullptr) inflateEnd(stream);
  }
};

// A member's raw data, read in order from where the checked directory says
// it lies, never past its declared compressed size.
class RawData {
 public:
  RawData(const ArchiveBytes& bytes, const MemberData& member)
      : bytes_(bytes), offset_(member.dataOffset), remaining_(member.compressedSize) {}

  // Up to `length` bytes, 0 at the end; -1 with errno set on failure.
  ssize_t Read(unsigned char* data, std::size_t length) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length, remaining_));
    if (wanted == 0) return 0;
    const ssize_t n = bytes_.Read(offset_, data, wanted);
    if (n > 0) {
      offset_ += static_cast<std::uint64_t>(n);
      remaining_ -= static_cast<std::uint64_t>(n);
    } else if (n == 0) {
      remaining_ = 0;  // the file ends early: the total tells
    }
    return n;
  }

 private:
  const ArchiveBytes& bytes_;
  std::uint64_t offset_;
  std::uint64_t remaining_;
};

Inflation ReadFailure(int error) {
  Inflation result;
  result.outcome = Inflation::Outcome::ReadFailed;
  result.zipError = ZIP_ER_READ;
  result.systemError = error != 0 ? error : EIO;
  return result;
}

// Gives a reserved buffer back unused and ends the inflation so.
Inflation Unused(PieceSink& sink, Piece& piece, Inflation result, Inflation::Outcome outcome) {
  piece.resize(0);
  sink.Take(std::move(piece));
  result.outcome = outcome;
  return result;
}

// A member small enough to be held whole: one read, one call to inflate.
Inflation InflateWhole(RawData& file, const MemberData& member, InflateScratch& scratch,
                       PieceSink& sink) {
  Inflation result;
  std::vector<unsigned char>& input = scratch.Input();
  if (input.size() < member.compressedSize) input.resize(static_cast<std::size_t>(member.compressedSize));
  const auto wanted = static_cast<std::size_t>(member.compressedSize);
  std::size_t got = 0;
  while (got < wanted) {
    const ssize_t n = file.Read(input.data() + got, wanted - got);
    if (n < 0) return ReadFailure(errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  const auto size = static_cast<std::size_t>(member.size);
  Piece output;
  if (!sink.Reserve(size, output)) {
    result.outcome = Inflation::Outcome::Stopped;
    return result;
  }
  std::size_t produced = 0;
  if (member.deflated) {
    std::size_t consumed = 0;
    const libdeflate_result status = libdeflate_deflate_decompress_ex(
        scratch.Decompressor(), input.data(), got, output.data(), size, &consumed, &produced);
    if (status == LIBDEFLATE_INSUFFICIENT_SPACE) return Unused(sink, output, result, Inflation::Outcome::Longer);
    if (status != LIBDEFLATE_SUCCESS) {
      result.detail = "invalid deflate data";
      return Unused(sink, output, result, Inflation::Outcome::Damaged);
    }
  } else {
    if (got > size) return Unused(sink, output, result, Inflation::Outcome::Longer);
    std::copy(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(got), output.data());
    produced = got;
  }
  output.resize(produced);
  result.total = produced;
  result.crc = static_cast<std::uint32_t>(libdeflate_crc32(0, output.data(), produced));
  if (!sink.Take(std::move(output))) result.outcome = Inflation::Outcome::Stopped;
  return result;
}

// A large or suspicious member: raw data in pieces through zlib, never more
// than a piece beyond the declared size.
Inflation InflateStreamed(RawData& file, const MemberData& member, InflateScratch& scratch,
                          PieceSink& sink) {
  Inflation result;
  const auto stopped = [&result](Inflation::Outcome outcome) {
    result.outcome = outcome;
    return result;
  };
  if (!member.deflated) {
    for (;;) {
      Piece piece;
      if (!sink.Reserve(kPieceBytes, piece)) return stopped(Inflation::Outcome::Stopped);
      const ssize_t n = file.Read(piece.data(), kPieceBytes);
      if (n < 0) {
        const int error = errno;
        Unused(sink, piece, result, Inflation::Outcome::ReadFailed);
        return ReadFailure(error);
      }
      if (result.total + static_cast<std::uint64_t>(n) > member.size)
        return Unused(sink, piece, result, Inflation::Outcome::Longer);
      if (n == 0) return Unused(sink, piece, result, Inflation::Outcome::Complete);
      piece.resize(static_cast<std::size_t>(n));
      result.total += piece.size();
      result.crc = static_cast<std::uint32_t>(libdeflate_crc32(result.crc, piece.data(), piece.size()));
      if (!sink.Take(std::move(piece))) return stopped(Inflation::Outcome::Stopped);
    }
  }

  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return stopped(Inflation::Outcome::NoMemory);
  StreamEnder ender{&stream};
  std::vector<unsigned char>& input = scratch.Input();
  if (input.size() < kInputBytes) input.resize(kInputBytes);
  bool inputDone = false;
  for (;;) {
    if (stream.avail_in == 0 && !inputDone) {
      const ssize_t n = file.Read(input.data(), kInputBytes);
      if (n < 0) return ReadFailure(errno);
      inputDone = n == 0;
      stream.next_in = input.data();
      stream.avail_in = static_cast<uInt>(n);
    }
    Piece piece;
    if (!sink.Reserve(kPieceBytes, piece)) return stopped(Inflation::Outcome::Stopped);
    stream.next_out = piece.data();
    stream.avail_out = static_cast<uInt>(kPieceBytes);
    const int status = inflate(&stream, Z_NO_FLUSH);
    piece.resize(kPieceBytes - stream.avail_out);
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
      result.detail = stream.msg != nullptr ? stream.msg : "invalid deflate data";
      return Unused(sink, piece, result,
                    status == Z_MEM_ERROR ? Inflation::Outcome::NoMemory : Inflation::Outcome::Damaged);
    }
    if (result.total + piece.size() > member.size) return Unused(sink, piece, result, Inflation::Outcome::Longer);
    // Out of raw data before the end of the stream: the total tells.
    const bool end = status == Z_STREAM_END || (status == Z_BUF_ERROR && inputDone && piece.empty());
    result.total += piece.size();
    result.crc = static_cast<std::uint32_t>(libdeflate_crc32(result.crc, piece.data(), piece.size()));
    if (!sink.Take(std::move(piece))) return stopped(Inflation::Outcome::Stopped);
    if (end) return result;
  }
}

}  // namespace

Piece::Piece(std::size_t capacity) : buffer_(capacity == 0 ? nullptr : new unsigned char[capacity]), capacity_(capacity) {}

Piece::~Piece() { delete[] buffer_; }

// The moved-from piece is left with capacity 0, which Keep ignores and whose destructor frees
// nothing.
Piece::Piece(Piece&& other) noexcept
    : buffer_(std::exchange(other.buffer_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Piece& Piece::operator=(Piece&& other) noexcept {
  if (this != &other) {
    delete[] buffer_;
    buffer_ = std::exchange(other.buffer_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

InflateScratch::InflateScratch() : decompressor_(libdeflate_alloc_decompressor()) {
  if (decompressor_ == nullptr) throw std::bad_alloc();
}

InflateScratch::~InflateScratch() { libdeflate_free_decompressor(decompressor_); }

Inflation InflateMember(const ArchiveBytes& archive, const MemberData& member, InflateScratch& scratch,
                        PieceSink& sink) {
  RawData file(archive, member);
  // Deflate never grows data by more than a few bytes per block, so raw
  // data much longer than the declared size goes the streamed way, which
  // holds no more of it than a piece at a time.
  const bool whole = member.size <= kWholeInflateBytes &&
                     member.compressedSize <= member.size + member.size / 8 + 1024;
  return whole ? InflateWhole(file, member, scratch, sink) : InflateStreamed(file, member, scratch, sink);
}

// Hands a worker's pieces to its job, within the memory cap.
class ReadAhead::JobSink final : public PieceSink {
 public:
  JobSink(ReadAhead& owner, std::size_t position) : owner_(owner), position_(position) {}

  bool Reserve(std::size_t bytes, Piece& piece) override {
    const std::size_t capacity = bytes <= kTinyPieceBytes     ? kTinyPieceBytes
                                 : bytes <= kSmallPieceBytes  ? kSmallPieceBytes
                                 : bytes <= kMediumPieceBytes ? kMediumPieceBytes
                                                              : kPieceBytes;
    std::unique_lock lock(owner_.mutex_);
    Job& job = owner_.jobs_[position_];
    const auto room = [&] {
      if (owner_.stop_ || job.dropped) return true;
      if (position_ == owner_.head_ && (job.held == 0 || job.held + capacity <= kHeadBytes)) return true;
      return owner_.held_ + capacity <= kReadAheadBytes;
    };
    while (!room()) {
      // Waiting for room, it writes ahead what may be, which makes room.
      if (!owner_.writable_.empty()) {
        const std::size_t ready = owner_.writable_.front();
        owner_.writable_.pop_front();
        owner_.WriteAheadIfAllowed(lock, ready);
        continue;
      }
      ++owner_.waiting_;
      job.waiting = true;
      owner_.room_.wait(lock, [&] { return room() || !owner_.writable_.empty(); });
      job.waiting = false;
      --owner_.waiting_;
    }
    if (owner_.stop_ || job.dropped) return false;
    job.held += capacity;
    owner_.held_ += capacity;
    piece = owner_.Buffer(capacity);
    return true;
  }

  bool Take(Piece&& piece) override {
    std::lock_guard lock(owner_.mutex_);
    Job& job = owner_.jobs_[position_];
    // An empty piece goes back to the pool instead of the queue. For a live job this still returns
    // true, so a streamed member continues after a round of inflate that produced nothing.
    if (job.dropped || piece.empty()) {
      owner_.Free(&job, piece.capacity());
      owner_.Keep(std::move(piece));
      return !job.dropped;
    }
    job.pieces.push_back(std::move(piece));
    if (position_ == owner_.claimed_) owner_.ready_.notify_one();
    return true;
  }

 private:
  ReadAhead& owner_;
  std::size_t position_;
};

ReadAhead::ReadAhead(ArchiveBytes archive, std::vector<MemberData> members, int threads,
                     std::optional<WriteAhead> writeAhead)
    : archive_(std::move(archive)), writeAhead_(std::move(writeAhead)), writingAllowed_(writeAhead_.has_value()),
      jobs_(members.size()) {
  for (std::size_t i = 0; i < members.size(); ++i) {
    // Moved, not copied: a list of 100,000 members would be held twice.
    jobs_[i].member = std::move(members[i]);
    // Only what is written ahead whole is placed ahead: a larger member
    // streams through the calling thread, which must not wait for it here.
    MemberData& member = jobs_[i].member;
    if (!member.plainFile || member.size > kWholeInflateBytes || !writeAhead_) member.placeAt.clear();
    positions_.emplace(member.index, i);  // a member listed twice is read once
  }
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), jobs_.size());
  try {
    for (std::size_t i = 0; i < count; ++i) workers_.emplace_back([this] { Work(); });
  } catch (...) {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    room_.notify_all();
    for (auto& worker : workers_) worker.join();
    throw;
  }
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  room_.notify_all();
  for (auto& worker : workers_) worker.join();
  for (const int fd : closing_) close(fd);
  if (writtenAhead_ == 0) return;
  for (Job& job : jobs_)
    if (job.written.descriptor >= 0) close(job.written.descriptor);
}

namespace {

std::size_t PoolOf(std::size_t capacity) {
  return capacity == kTinyPieceBytes ? 0 : capacity == kSmallPieceBytes ? 1 : capacity == kMediumPieceBytes ? 2 : 3;
}

}  // namespace

// Reuses the buffer last returned to the pool of that size. If there is none, idle buffers of
// other sizes are deleted until the new one fits in 16 + 4 = 20 MiB; when the pools run dry first,
// it is allocated all the same.
Piece ReadAhead::Buffer(std::size_t capacity) {
  std::vector<Piece>& pool = pools_[PoolOf(capacity)];
  if (!pool.empty()) {
    Piece piece = std::move(pool.back());
    pool.pop_back();
    piece.resize(0);
    return piece;
  }
  // Buffers of the other sizes that are not needed now make room.
  for (std::vector<Piece>& other : pools_) {
    while (!other.empty() && allocated_ + capacity > kReadAheadBytes + kHeadBytes) {
      allocated_ -= other.back().capacity();
      other.pop_back();
    }
  }
  allocated_ += capacity;
  return Piece(capacity);
}

void ReadAhead::Keep(Piece&& piece) {
  if (piece.capacity() == 0) return;
  pools_[PoolOf(piece.capacity())].push_back(std::move(piece));
}

void ReadAhead::Free(Job* job, std::size_t bytes) {
  if (job != nullptr) job->held -= bytes;
  // True when this release takes held_ from above 12 MiB to 12 MiB or less: 12.5 less 1 wakes the
  // waiters, 15 less 1 does not. Buffers are at most 1 MiB, so a wait for the cap begins with more
  // than 15 MiB held, and the way down passes this mark.
  const bool crossed = held_ + kWakeBytes > kReadAheadBytes && held_ - bytes + kWakeBytes <= kReadAheadBytes;
  held_ -= bytes;
  if (crossed && waiting_ > 0) room_.notify_all();
}

// The workers share room_, so notify_one might pick one that is not the head's, which would go
// back to sleep and use up the wake-up.
void ReadAhead::WakeHead() {
  if (head_ < jobs_.size() && jobs_[head_].waiting) room_.notify_all();
}

void ReadAhead::Drop(std::size_t position) {
  Job& job = jobs_[position];
  job.dropped = true;
  if (job.written.descriptor >= 0) CloseWritten(job);
  job.pieces.ForEach([&](Piece& piece) {
    Free(&job, piece.capacity());
    Keep(std::move(piece));
  });
  job.pieces.clear();
  if (job.waiting) room_.notify_all();  // its worker stops
}

void ReadAhead::Work() {
  std::unique_ptr<InflateScratch> scratch;
  for (;;) {
    std::size_t position = 0;
    {
      std::unique_lock lock(mutex_);
      // Members already inflated whose folder is now allowed come first:
      // writing them frees their pieces.
      CloseCommitted(lock);
      while (!writable_.empty() && !stop_) {
        const std::size_t ready = writable_.front();
        writable_.pop_front();
        WriteAheadIfAllowed(lock, ready);
      }
      while (nextJob_ < jobs_.size() && jobs_[nextJob_].dropped) ++nextJob_;
      if (stop_ || nextJob_ >= jobs_.size()) break;
      position = nextJob_++;
    }
    Inflation result;
    try {
      if (!scratch) scratch = std::make_unique<InflateScratch>();
      JobSink sink(*this, position);
      result = InflateMember(archive_, jobs_[position].member, *scratch, sink);
    } catch (const std::bad_alloc&) {
      result = Inflation{};
      result.outcome = Inflation::Outcome::NoMemory;
    } catch (...) {
      result = Inflation{};
      result.outcome = Inflation::Outcome::Stopped;
    }
    if (writeAhead_) AheadTarget(jobs_[position], result);
    std::unique_lock lock(mutex_);
    Job& job = jobs_[position];
    job.result = std::move(result);
    job.finished = true;
    if (job.folderLength > 0) WriteAheadIfAllowed(lock, position);
    if (position == claimed_ || position == awaited_) ready_.notify_all();
  }
}

namespace {

// Whether `name` is a plain relative stored name: parts neither empty nor
// "." or "..", and no backslash, colon or control character. Others are
// left to the calling thread.
bool PlainName(std::string_view name) {
  if (name.empty()) return false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/') {
      const std::string_view part = name.substr(start, i - start);
      if (part.empty() || part == "." || part == "..") return false;
      start = i + 1;
      continue;
    }
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || c == '\\' || c == ':') return false;
  }
  return true;
}

}  // namespace

void ReadAhead::AheadTarget(Job& job, const Inflation& result) const {
  const MemberData& member = job.member;
  if (!member.plainFile || member.size > kWholeInflateBytes || result.outcome != Inflation::Outcome::Complete ||
      result.total != member.size || result.crc != member.crc || !PlainName(member.name))
    return;
  // Where extraction puts it, as far as can be told here; the calling
  // thread takes it only where it puts the member itself.
  const std::string& folder = writeAhead_->folderHost;
  const std::string_view name = member.name;
  const std::string_view relative = writeAhead_->keepFolders ? name : name.substr(name.rfind('/') + 1);
  std::string& target = job.written.target;
  target.reserve(folder.size() + 1 + relative.size());
  target.assign(folder);
  if (target.empty() || target.back() != '/') target += '/';
  target += relative;
  // Only the worker that inflated the job sets these, before it is
  // finished; the others read them once it is.
  job.folderLength = target.rfind('/');
}

bool ReadAhead::FolderAllowed(const Job& job) const {
  return job.folderLength > 0 &&
         folders_.find(std::string_view(job.written.target).substr(0, job.folderLength)) != folders_.end();
}

void ReadAhead::WriteAheadIfAllowed(std::unique_lock<SpinningMutex>& lock, std::size_t position, bool here) {
  Job& job = jobs_[position];
  if (!writingAllowed_ || job.dropped || job.writing || job.placed || position == claimed_ || position < head_ ||
      job.written.descriptor >= 0 || job.pieces.empty() || !FolderAllowed(job) || !unnamedFiles_)
    return;
  if (writtenAhead_ >= kWriteAheadFiles && !here) {
    full_.push_back(position);  // until a file written ahead goes
    return;
  }
  job.writing = true;
  ++writtenAhead_;
  ++writingAhead_;
  PieceQueue pieces;
  pieces.swap(job.pieces);
  // Read under the lock: a place is revoked only while nothing writes it.
  const bool place = !job.member.placeAt.empty() && !job.placeRevoked && job.member.placeAt == job.written.target;
  lock.unlock();
  mode_t mode = 0;
  const int descriptor = Write(job, pieces, mode);
  lock.lock();
  job.writing = false;
  --writingAhead_;
  const auto giveBack = [&] {
    pieces.ForEach([&](Piece& piece) {
      Free(&job, piece.capacity());
      Keep(std::move(piece));
    });
    pieces.clear();
    job.pieces.swap(pieces);  // its storage stays with the job
  };
  if (descriptor >= 0 && place && !job.dropped && writingAllowed_) {
    // To be linked by the thread that links into its folder now, or by
    // this one; it is still being written until then.
    job.writing = true;
    ++writingAhead_;
    job.linkDescriptor = descriptor;
    job.written.mode = mode;
    giveBack();
    const std::string_view folder = std::string_view(job.written.target).substr(0, job.folderLength);
    auto queue = linking_.find(folder);
    if (queue != linking_.end()) {
      queue->second.push_back(position);
      return;
    }
    const std::string key(folder);
    linking_[key].push_back(position);
    LinkQueued(lock, key);
    return;
  }
  if (descriptor >= 0 && !job.dropped && writingAllowed_) {
    job.written.descriptor = descriptor;
    job.written.mode = mode;
    giveBack();
  } else {
    if (descriptor >= 0) close(descriptor);
    --writtenAhead_;
    Refill();
    if (job.dropped)
      giveBack();
    else
      job.pieces.swap(pieces);  // the calling thread writes them itself
  }
  if (position == claimed_ || position == awaited_ || !writingAllowed_) ready_.notify_all();
}

void ReadAhead::LinkQueued(std::unique_lock<SpinningMutex>& lock, const std::string& folder) {
  std::vector<std::size_t> batch;
  std::vector<char> linked;
  for (;;) {
    const auto queue = linking_.find(folder);
    if (queue->second.empty()) {
      linking_.erase(queue);
      return;
    }
    batch.clear();
    batch.swap(queue->second);
    // 1: to be linked; a member dropped meanwhile, or every member once an
    // extraction failed, is not.
    linked.assign(batch.size(), 0);
    for (std::size_t i = 0; i < batch.size(); ++i) linked[i] = writingAllowed_ && !jobs_[batch[i]].dropped ? 1 : 0;
    lock.unlock();
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (linked[i] == 0) continue;
      const Job& job = jobs_[batch[i]];
      linked[i] = LinkNew(job.linkDescriptor, job.member.placeAt) ? 1 : 0;
      if (linked[i] != 0) close(job.linkDescriptor);
    }
    lock.lock();
    bool wake = !writingAllowed_;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      Job& job = jobs_[batch[i]];
      const int descriptor = std::exchange(job.linkDescriptor, -1);
      job.writing = false;
      --writingAhead_;
      if (linked[i] != 0) {
        job.placed = true;
        --writtenAhead_;
        Refill();
      } else if (job.dropped || !writingAllowed_) {
        close(descriptor);
        --writtenAhead_;
        Refill();
      } else {
        // Something is at its place: the calling thread decides, as for
        // any member written ahead.
        job.written.descriptor = descriptor;
      }
      wake = wake || batch[i] == claimed_ || batch[i] == awaited_;
    }
    if (wake) ready_.notify_all();
  }
}

void ReadAhead::StopWritingAhead() {
  std::unique_lock lock(mutex_);
  if (!writingAllowed_) return;
  writingAllowed_ = false;
  writable_.clear();
  full_.clear();
  ready_.wait(lock, [&] { return writingAhead_ == 0; });
  // Their pieces went when they were written: dropped, they are inflated
  // again by the calling thread if it asks for them.
  for (std::size_t i = 0; i < jobs_.size() && writtenAhead_ > 0; ++i)
    if (jobs_[i].written.descriptor >= 0 && i != claimed_) Drop(i);
}

int ReadAhead::Write(const Job& job, const PieceQueue& pieces, mode_t& mode) {
  constexpr mode_t kMode = 0644;
  const bool modeAtOpen = ModeSurvives(kMode, writeAhead_->umask);
  std::array<char, 4096> folder{};
  if (job.folderLength >= folder.size()) return -1;
  std::copy_n(job.written.target.begin(), job.folderLength, folder.begin());
  const int fd = CreateUnnamed(folder.data(), modeAtOpen ? kMode : 0600);
  if (fd < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) unnamedFiles_ = false;
    return -1;
  }
  bool done = true;
  pieces.ForEach([&](const Piece& piece) {
    const unsigned char* data = piece.data();
    std::size_t length = piece.size();
    while (done && length > 0) {
      const ssize_t n = FaultInjection::Write(fd, data, length);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        done = false;
        break;
      }
      data += n;
      length -= static_cast<std::size_t>(n);
    }
  });
  if (done && !modeAtOpen && fchmod(fd, kMode) != 0) done = false;
  if (done && job.member.mtime) {
    const std::array<timespec, 2> times{timespec{static_cast<time_t>(*job.member.mtime), 0},
                                        timespec{static_cast<time_t>(*job.member.mtime), 0}};
    futimens(fd, times.data());
  }
  if (!done) {
    close(fd);
    return -1;
  }
  mode = kMode;
  return fd;
}

const Prewritten* ReadAhead::Settle() {
  std::unique_lock lock(mutex_);
  Job& job = jobs_[claimed_];
  // Claimed, it is written ahead no more once a worker that writes it now
  // is done.
  ready_.wait(lock, [&] { return (job.finished || !job.pieces.empty()) && !job.writing; });
  if (job.written.descriptor < 0) return nullptr;
  return &job.written;
}

void ReadAhead::Committed() {
  std::lock_guard lock(mutex_);
  Job& job = jobs_[claimed_];
  if (job.written.descriptor < 0) return;
  // Its name is its own now: a worker closes it, unless many wait.
  if (closing_.size() < kWriteAheadFiles) {
    closing_.push_back(job.written.descriptor);
  } else {
    close(job.written.descriptor);
  }
  job.written.descriptor = -1;
  --writtenAhead_;
  Refill();
}

void ReadAhead::CloseCommitted(std::unique_lock<SpinningMutex>& lock) {
  if (closing_.empty()) return;
  std::vector<int> descriptors;
  descriptors.swap(closing_);
  lock.unlock();
  for (const int fd : descriptors) close(fd);
  descriptors.clear();
  lock.lock();
  if (closing_.empty()) closing_.swap(descriptors);  // its storage is kept
}

void ReadAhead::CloseWritten(Job& job) {
  close(job.written.descriptor);
  job.written.descriptor = -1;
  --writtenAhead_;
  Refill();
}

void ReadAhead::Refill() {
  if (full_.empty() || !writingAllowed_) return;
  writable_.push_back(full_.front());
  full_.pop_front();
  room_.notify_one();
}

void ReadAhead::FolderReady(const std::string& host) {
  std::lock_guard lock(mutex_);
  if (!writingAllowed_ || !folders_.insert(host).second) return;
  // What was inflated ahead into it waits for a worker.
  bool any = false;
  for (std::size_t i = head_; i < nextJob_ && i < jobs_.size(); ++i) {
    const Job& job = jobs_[i];
    if (i != claimed_ && job.finished && !job.dropped && !job.pieces.empty() && job.folderLength == host.size() &&
        job.written.target.compare(0, host.size(), host) == 0) {
      writable_.push_back(i);
      any = true;
    }
  }
  if (any) room_.notify_all();
}

bool ReadAhead::Claim(zip_uint64_t index) {
  std::lock_guard lock(mutex_);
  const auto found = positions_.find(index);
  if (found == positions_.end() || found->second < head_) return false;
  // Dropped ahead of the head only when what was written ahead of it went.
  if (jobs_[found->second].dropped) return false;
  for (std::size_t i = head_; i < found->second; ++i) Drop(i);
  head_ = found->second;
  claimed_ = head_;
  WakeHead();  // it may go past the cap now
  return true;
}

bool ReadAhead::TakePlaced(zip_uint64_t index, std::uint64_t& size) {
  std::unique_lock lock(mutex_);
  const auto found = positions_.find(index);
  if (found == positions_.end() || found->second < head_ || claimed_ != SIZE_MAX) return false;
  const std::size_t position = found->second;
  Job& job = jobs_[position];
  if (job.dropped || job.member.placeAt.empty() || job.placeRevoked) return false;
  for (std::size_t i = head_; i < position; ++i) Drop(i);
  head_ = position;
  WakeHead();  // it may go past the cap now
  awaited_ = position;
  for (bool tried = false;; tried = true) {
    ready_.wait(lock, [&] { return job.placed || job.dropped || (job.finished && !job.writing); });
    if (job.placed || job.dropped || tried) break;
    // Inflated, and no worker has got round to writing it: done here, the
    // same way, rather than by the longer way of an extraction.
    WriteAheadIfAllowed(lock, position, true);
  }
  awaited_ = SIZE_MAX;
  if (!job.placed) {
    job.placeRevoked = true;
    return false;
  }
  size = job.member.size;
  Drop(position);
  head_ = position + 1;
  if (head_ >= jobs_.size()) {
    for (std::vector<Piece>& pool : pools_) pool.clear();
    allocated_ = held_;
  }
  WakeHead();
  return true;
}

bool ReadAhead::Holds(zip_uint64_t index) {
  std::lock_guard lock(mutex_);
  const auto found = positions_.find(index);
  return found != positions_.end() && found->second >= head_ && !jobs_[found->second].dropped;
}

bool ReadAhead::Done() {
  std::lock_guard lock(mutex_);
  return head_ >= jobs_.size();
}

bool ReadAhead::Next(Piece& piece) {
  std::unique_lock lock(mutex_);
  Job& job = jobs_[claimed_];
  ready_.wait(lock, [&] { return (!job.pieces.empty() || job.finished) && !job.writing; });
  if (job.pieces.empty()) return false;
  piece = job.pieces.take_front();
  // No longer the head's: its allowance is for what is still to come.
  job.held -= piece.capacity();
  handedOut_ += piece.capacity();
  WakeHead();
  return true;
}

void ReadAhead::Recycle(Piece&& piece) {
  std::lock_guard lock(mutex_);
  handedOut_ -= piece.capacity();
  Free(nullptr, piece.capacity());
  Keep(std::move(piece));
}

// Must come before Release, which resets claimed_ and leaves no job to look up.
Inflation ReadAhead::Result() {
  std::lock_guard lock(mutex_);
  return jobs_[claimed_].result;
}

// Does nothing when no member is claimed. Dropping the job also stops a worker still inflating it,
// at its next Reserve or Take.
void ReadAhead::Release() {
  std::lock_guard lock(mutex_);
  if (claimed_ == SIZE_MAX) return;
  Free(nullptr, handedOut_);  // pieces lost to a failed write
  handedOut_ = 0;
  Drop(claimed_);
  head_ = claimed_ + 1;
  claimed_ = SIZE_MAX;
  if (head_ >= jobs_.size()) {
    // Nothing more will be asked for: the buffers go now, not with the
    // archive object that may live on.
    for (std::vector<Piece>& pool : pools_) pool.clear();
    // With the pools empty, the buffers left are those that workers still have booked.
    allocated_ = held_;
  }
  WakeHead();
}

}  // namespace LqsPackage2::ArchiveComponent
