#pragma once
// Internal: not installed; only the archive component's own files include it.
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
// Writing ahead. Given a WriteAhead, a worker that has inflated a small
// member whole, found it as long as declared and matching its CRC, also
// writes it to a file without a name in its target's folder, so that the
// calling thread has only to check it and link it into place: until then
// nothing of it is seen in the folder, nor left by a failure or a crash.
// It does so only in a folder that the calling thread has made or found
// for a member of this list, which the host checked before it asked for it
// (FolderReady): nothing is written ahead into a folder that no checked
// member led to, and no folder is made ahead. Whatever fails there, or is
// not allowed, leaves the member's pieces for the calling thread to write
// itself; it decides everything, and refuses as it would otherwise. Files
// that are not taken are closed, and so gone, when their member is
// dropped, when an extraction fails (StopWritingAhead), and at the latest
// by the destructor; at most kWriteAheadFiles are open at a time. On a file
// system without unnamed files nothing is written ahead.
//
// Placing ahead. A member given a place (MemberData::placeAt, the host
// path where extraction puts it, which the caller found free) is, once
// written ahead, also linked there by the worker, but only while nothing is
// at that path: a link never replaces anything, and whatever stands there
// by then leaves the member to the calling thread. It then takes the member
// with TakePlaced instead of extracting it. A failed extraction stops this
// with the rest of writing ahead; what was placed stays, whole.
//
// Ownership: a ReadAhead owns its threads and the unnamed files they wrote,
// and shares the archive's bytes; its destructor stops the workers (at
// their next piece), joins them and closes the files left.

#include <pthread.h>
#include <zip.h>

#include "platform/archive/ReadHandle.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct libdeflate_decompressor;

namespace LqsPackage2::ArchiveComponent {

// Members up to this size are inflated in one call into one buffer; larger
// ones are streamed in pieces of this size.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
constexpr std::size_t kWholeInflateBytes = kPieceBytes;
// Buffers come in four sizes and are reused, so that small members do not
// each take a large one and large ones do not fault in fresh pages.
constexpr std::size_t kTinyPieceBytes = std::size_t{8} << 10;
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
// Files written ahead and not yet taken, at most (each holds a descriptor).
constexpr std::size_t kWriteAheadFiles = 64;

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

// A job's pieces in order. The first is held inline and the storage of
// the others is kept when emptied: a member of one piece costs no
// allocation, and a deque would give a block back to the thread that made
// it at every member, so the threads would wait on each other's heap.
class PieceQueue {
 public:
  bool empty() const { return front_ == size_; }
  void push_back(Piece&& piece) {
    if (size_ == 0)
      one_ = std::move(piece);
    else
      more_.push_back(std::move(piece));
    ++size_;
  }
  Piece take_front() {
    Piece piece = std::move(At(front_++));
    if (empty()) clear();
    return piece;
  }
  void clear() {
    one_ = Piece();
    more_.clear();
    size_ = front_ = 0;
  }
  void swap(PieceQueue& other) noexcept {
    std::swap(one_, other.one_);
    more_.swap(other.more_);
    std::swap(size_, other.size_);
    std::swap(front_, other.front_);
  }
  // Calls `visit` with each piece not taken, in order.
  template <typename Visit>
  void ForEach(Visit visit) {
    for (std::size_t i = front_; i < size_; ++i) visit(At(i));
  }
  template <typename Visit>
  void ForEach(Visit visit) const {
    for (std::size_t i = front_; i < size_; ++i) visit(i == 0 ? one_ : more_[i - 1]);
  }

 private:
  Piece& At(std::size_t i) { return i == 0 ? one_ : more_[i - 1]; }
  Piece one_;
  std::vector<Piece> more_;
  std::size_t size_ = 0;
  std::size_t front_ = 0;
};

// A member's data as the central directory declares it.
struct MemberData {
  zip_uint64_t index = 0;
  zip_uint64_t size = 0;
  zip_uint64_t compressedSize = 0;
  std::uint64_t dataOffset = 0;  // in the archive's bytes
  bool deflated = false;  // else stored
  // For writing ahead: the declared CRC, the stored name, whether the
  // member is a plain file (no folder, no link), and its time, if any.
  std::uint32_t crc = 0;
  std::string name;
  bool plainFile = false;
  std::optional<std::int64_t> mtime;
  // Not empty: where the member may be placed ahead (see above).
  std::string placeAt;
};

// Where members are written ahead: below the extraction folder, as
// extraction would put them, each file with mode 0644.
struct WriteAhead {
  std::string folderHost;  // the extraction folder
  bool keepFolders = true;
  std::optional<mode_t> umask;
};

// A member written ahead to a file without a name.
struct Prewritten {
  int descriptor = -1;  // the file, open; -1: none
  std::string target;   // host path
  mode_t mode = 0;      // the file's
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

// A mutex that spins a little before it sleeps: the workers and the
// calling thread hold the read-ahead's lock only briefly, but take it a few
// times for every small member, and sleeping and waking each other there
// cost more than the work.
class SpinningMutex {
 public:
  SpinningMutex() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  ~SpinningMutex() { pthread_mutex_destroy(&mutex_); }
  SpinningMutex(const SpinningMutex&) = delete;
  SpinningMutex& operator=(const SpinningMutex&) = delete;
  void lock() { pthread_mutex_lock(&mutex_); }
  void unlock() { pthread_mutex_unlock(&mutex_); }
  bool try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }

 private:
  pthread_mutex_t mutex_;
};

class ReadAhead {
 public:
  // Starts `threads` workers (at least one) on `members`, in that order;
  // with `writeAhead`, they write members ahead as described above.
  ReadAhead(ArchiveBytes archive, std::vector<MemberData> members, int threads,
            std::optional<WriteAhead> writeAhead = std::nullopt);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Makes member `index` the one Next hands out, when it lies ahead in the
  // list; the members before it are dropped. False when it does not (it was
  // claimed already or was never in the list): the caller inflates it itself.
  bool Claim(zip_uint64_t index);
  // Whether Claim would take member `index`.
  bool Holds(zip_uint64_t index);
  // Whether every member of the list was claimed or dropped.
  bool Done();
  // Whether member `index`, next in line and given a place, was placed
  // ahead (waiting for its worker, or writing and linking it here when none
  // has yet): then it is taken. False: it will not be placed ahead, and is
  // claimed as any other. `size`: its size, once taken.
  bool TakePlaced(zip_uint64_t index, std::uint64_t& size);
  // Waits until the claimed member is written ahead, or no worker will
  // write it ahead any more: its file, if it was (valid until Release).
  // Result then tells its length and CRC; Committed says the file was
  // linked into place, else Release drops it. Without it, Next gives the
  // pieces.
  const Prewritten* Settle();
  void Committed();
  // The host folder `host` is there for a member of the list that the
  // host asked for: workers may write ahead there.
  void FolderReady(const std::string& host);
  // An extraction failed: nothing more is written ahead, and what was is
  // removed before this returns (members are still inflated ahead).
  void StopWritingAhead();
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
    PieceQueue pieces;
    std::size_t held = 0;  // capacity of its pieces, taken or booked
    bool finished = false;
    bool dropped = false;
    bool waiting = false;  // its worker waits for room
    bool writing = false;  // a worker writes it ahead now (its pieces are out)
    Inflation result;
    // Write ahead: written.target is set, and its first `folderLength`
    // bytes name its folder; 0 when it may not be written ahead.
    std::size_t folderLength = 0;
    Prewritten written;    // once written ahead
    bool placed = false;        // linked at member.placeAt
    bool placeRevoked = false;  // the calling thread places it itself
    int linkDescriptor = -1;    // written, waiting for its folder's linker
  };
  class JobSink;

  void Work();
  // Writes the finished job at `position` ahead if it may be; takes and
  // gives back the lock.
  // `here`: the calling thread writes it, whatever is open.
  void WriteAheadIfAllowed(std::unique_lock<SpinningMutex>& lock, std::size_t position, bool here = false);
  // Writes the pieces to a new unnamed file in the job's target's folder:
  // its descriptor (and its mode), or -1 when that fails.
  int Write(const Job& job, const PieceQueue& pieces, mode_t& mode);
  // Sets where the inflated member of `job` may be written ahead, if it may.
  void AheadTarget(Job& job, const Inflation& result) const;
  bool FolderAllowed(const Job& job) const;
  // Links the jobs waiting in `folder`, and those that come meanwhile, by
  // one thread: links into one folder only wait on each other. Takes and
  // gives back the lock.
  void LinkQueued(std::unique_lock<SpinningMutex>& lock, const std::string& folder);
  // With the lock held.
  void CloseWritten(Job& job);  // its file goes; another may be written
  void Refill();                // room for another file written ahead
  // Closes the files linked into place; takes and gives back the lock.
  void CloseCommitted(std::unique_lock<SpinningMutex>& lock);
  void Drop(std::size_t position);
  void Free(Job* job, std::size_t bytes);
  void WakeHead();  // when the head's worker waits for room
  Piece Buffer(std::size_t capacity);
  void Keep(Piece&& piece);

  ArchiveBytes archive_;
  const std::optional<WriteAhead> writeAhead_;  // read by workers without the lock
  bool writingAllowed_;                          // with the lock: until an extraction fails
  struct FolderHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view folder) const { return std::hash<std::string_view>{}(folder); }
  };
  std::unordered_set<std::string, FolderHash, std::equal_to<>> folders_;  // where writing ahead is allowed
  // Jobs written and waiting to be linked into place, by folder; a folder
  // listed has a thread that links them.
  std::unordered_map<std::string, std::vector<std::size_t>, FolderHash, std::equal_to<>> linking_;
  std::deque<std::size_t> writable_;         // finished jobs whose folder became allowed
  std::deque<std::size_t> full_;             // ones that found kWriteAheadFiles written
  std::size_t writtenAhead_ = 0;             // files written ahead and open
  std::vector<int> closing_;                 // files linked into place, for a worker to close
  std::atomic<bool> unnamedFiles_{true};     // false once the file system has none
  std::size_t writingAhead_ = 0;             // jobs being written ahead now
  std::vector<Job> jobs_;
  std::unordered_map<zip_uint64_t, std::size_t> positions_;
  SpinningMutex mutex_;
  std::condition_variable_any room_;   // workers: memory freed, the head moved, stop
  std::condition_variable_any ready_;  // the calling thread: a piece or an end
  std::size_t waiting_ = 0;        // workers waiting for room
  std::size_t nextJob_ = 0;        // the next one a worker takes
  std::size_t head_ = 0;           // the one the calling thread takes (or will)
  std::size_t claimed_ = SIZE_MAX;
  std::size_t awaited_ = SIZE_MAX;  // the one TakePlaced waits for
  std::size_t held_ = 0;           // capacity of every piece not in the pool
  std::size_t handedOut_ = 0;      // of those, with the calling thread
  std::size_t allocated_ = 0;       // capacity of every buffer, pooled or not
  std::vector<Piece> pools_[4];     // by size: tiny, small, medium, large
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace LqsPackage2::ArchiveComponent
