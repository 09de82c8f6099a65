#pragma once
// Inflating members for extraction, on the calling thread or ahead of it on
// worker threads.
//
// InflateMember reads a member's raw data and hands its inflated bytes on in
// pieces, stopping at the first piece that goes past the declared size, so a
// lying header never makes it hand on more than that, nor hold more than
// one piece beyond it. It checks nothing else: the caller compares the total and the CRC
// with what the archive declares before it renames anything into place.
//
// ReadAhead runs InflateMember for a list of members, in that order, on
// worker threads that read the archive's bytes through one shared
// descriptor, where the checked central directory says each member's data
// lies: no worker opens the archive or parses its directory. The
// calling thread claims the members one after another and takes their
// pieces in order; it alone writes files, so writes (and whatever the caller
// does before each, such as recording the old file) keep their order. The
// inflated bytes held at any time are capped (kReadAheadBytes, plus what the
// member being taken may hold), so a large member streams through a few
// pieces and memory does not grow with the archive. Workers never raise an
// error: an outcome is recorded, and the calling thread turns it into one
// when it reaches that member.
//
// Ownership: a ReadAhead owns its threads and shares the archive's bytes; its destructor
// stops the workers (at their next piece) and joins them.

#include <zip.h>

#include "platform/archive/ReadHandle.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

struct libdeflate_decompressor;

namespace LqsPackage2::ArchiveComponent {

// Members up to this size are inflated in one call into one buffer; larger
// ones are streamed in pieces of this size.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
constexpr std::size_t kWholeInflateBytes = kPieceBytes;
// Buffers come in three sizes and are reused, so that small members do not
// each take a large one and large ones do not fault in fresh pages.
constexpr std::size_t kSmallPieceBytes = std::size_t{64} << 10;
constexpr std::size_t kMediumPieceBytes = std::size_t{256} << 10;
// Buffer bytes the workers may hold ahead of the calling thread; buffers
// kept for reuse count too, beyond this and kHeadBytes they are freed.
constexpr std::size_t kReadAheadBytes = std::size_t{16} << 20;
// What the member the calling thread is taking may hold, whatever the rest
// holds: it always makes progress.
constexpr std::size_t kHeadBytes = std::size_t{4} << 20;
// Workers waiting for room are woken once this much is free again, not at
// every buffer the calling thread gives back.
constexpr std::size_t kWakeBytes = std::size_t{4} << 20;

// A buffer of inflated bytes: `size` of its `capacity` hold data. Not
// zeroed when made.
class Piece {
 public:
  Piece() = default;
  explicit Piece(std::size_t capacity);
  ~Piece();
  Piece(Piece&& other) noexcept;
  Piece& operator=(Piece&& other) noexcept;
  Piece(const Piece&) = delete;
  Piece& operator=(const Piece&) = delete;

  unsigned char* data() { return buffer_; }
  const unsigned char* data() const { return buffer_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  void resize(std::size_t size) { size_ = size; }  // at most the capacity

 private:
  unsigned char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// A member's data as the central directory declares it.
struct MemberData {
  zip_uint64_t index = 0;
  zip_uint64_t size = 0;
  zip_uint64_t compressedSize = 0;
  std::uint64_t dataOffset = 0;  // in the archive's bytes
  bool deflated = false;  // else stored
};

// How inflating one member ended.
struct Inflation {
  enum class Outcome { Complete, Longer, Damaged, ReadFailed, NoMemory, Stopped };
  Outcome outcome = Outcome::Complete;
  std::uint64_t total = 0;  // bytes handed on
  std::uint32_t crc = 0;    // of those bytes
  int zipError = 0;         // ReadFailed: the libzip error code that stands for it
  int systemError = 0;      // ReadFailed: the system's, if any
  std::string detail;       // Damaged: the decoder's words
};

// Where InflateMember puts its pieces. Reserve hands out an empty buffer of
// at least `bytes` (at most kPieceBytes); Take receives it back filled (or
// empty, when the inflation ends without using it). Either returns false to
// stop the inflation.
class PieceSink {
 public:
  virtual bool Reserve(std::size_t bytes, Piece& piece) = 0;
  virtual bool Take(Piece&& piece) = 0;

 protected:
  ~PieceSink() = default;
};

// Buffers one thread reuses from member to member.
class InflateScratch {
 public:
  InflateScratch();
  ~InflateScratch();
  InflateScratch(const InflateScratch&) = delete;
  InflateScratch& operator=(const InflateScratch&) = delete;

  libdeflate_decompressor* Decompressor() const { return decompressor_; }
  std::vector<unsigned char>& Input() { return input_; }

 private:
  libdeflate_decompressor* decompressor_ = nullptr;
  std::vector<unsigned char> input_;
};

// Inflates one member of `archive`. Exceptions from the sink come out
// unchanged. Any thread may call it.
Inflation InflateMember(const ArchiveBytes& archive, const MemberData& member, InflateScratch& scratch,
                        PieceSink& sink);

class ReadAhead {
 public:
  // Starts `threads` workers (at least one) on `members`, in that order.
  ReadAhead(ArchiveBytes archive, std::vector<MemberData> members, int threads);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Makes member `index` the one Next hands out, when it lies ahead in the
  // list; the members before it are dropped. False when it does not (it was
  // claimed already or was never in the list): the caller inflates it itself.
  bool Claim(zip_uint64_t index);
  // Whether Claim would take member `index`.
  bool Holds(zip_uint64_t index);
  // The next piece of the claimed member; false once all were taken. Each
  // piece goes back by Recycle once written.
  bool Next(Piece& piece);
  void Recycle(Piece&& piece);
  // How the claimed member's inflation ended; valid once Next gave false.
  Inflation Result();
  // Done with the claimed member (also after a failure part way).
  void Release();

 private:
  struct Job {
    MemberData member;
    std::deque<Piece> pieces;
    std::size_t held = 0;  // capacity of its pieces, taken or booked
    bool finished = false;
    bool dropped = false;
    bool waiting = false;  // its worker waits for room
    Inflation result;
  };
  class JobSink;

  void Work();
  // With the lock held.
  void Drop(std::size_t position);
  void Free(Job* job, std::size_t bytes);
  void WakeHead();  // when the head's worker waits for room
  Piece Buffer(std::size_t capacity);
  void Keep(Piece&& piece);

  ArchiveBytes archive_;
  std::vector<Job> jobs_;
  std::unordered_map<zip_uint64_t, std::size_t> positions_;
  std::mutex mutex_;
  std::condition_variable room_;   // workers: memory freed, the head moved, stop
  std::condition_variable ready_;  // the calling thread: a piece or an end
  std::size_t waiting_ = 0;        // workers waiting for room
  std::size_t nextJob_ = 0;        // the next one a worker takes
  std::size_t head_ = 0;           // the one the calling thread takes (or will)
  std::size_t claimed_ = SIZE_MAX;
  std::size_t held_ = 0;           // capacity of every piece not in the pool
  std::size_t handedOut_ = 0;      // of those, with the calling thread
  std::size_t allocated_ = 0;       // capacity of every buffer, pooled or not
  std::vector<Piece> pools_[3];     // by size: small, medium, large
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace LqsPackage2::ArchiveComponent
