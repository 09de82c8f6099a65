#pragma once
// Internal: not installed; only the archive component's own files include it.
// Compressing the data of members being written, one job at a time.
//
// A member that fits in kWholeMemberBytes is one job: the worker opens its
// file, reads it whole and deflates it in one call of libdeflate, which is
// faster than zlib and compresses better at the same level. A larger member
// is split into blocks of the archive's block size, each deflated alone by
// libdeflate. libdeflate has no streaming interface: every block comes out
// as a stream of its own whose last deflate block is marked final. For each
// block but the member's last, the worker walks the stream's blocks (see
// DeflateWalk.h), clears the final mark and ends the block with an empty
// stored block, as a sync flush does, so that the blocks
// joined in order form one deflate stream that standard tools read. Each
// block starts without the history before it; at the archive's block size
// that costs less than libdeflate gains over zlib.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/archive/DeflateWalk.h"

struct libdeflate_compressor;

namespace LqsPackage2::ArchiveComponent {

struct PendingMember;

// Members up to this size are read and deflated whole by one worker.
constexpr std::size_t kWholeMemberBytes = 2 << 20;

// One piece of work: a whole member, or one block of a larger one.
struct DeflateJob {
  PendingMember* member = nullptr;
  bool whole = false;
  // A block of a stored member, only read (and its CRC taken), so that the
  // writing thread copies it from memory instead of reading the file.
  bool copy = false;
  // A whole member is opened by the worker; a block reads the member's
  // open file.
  const char* hostPath = nullptr;
  int fd = -1;
  int level = 6;
  std::uint64_t offset = 0;
  std::size_t length = 0;  // a whole member: the size it was added with
  bool last = false;
  // Its data is read into its worker's own buffer; `out` gets what the
  // writer hands on.
  std::vector<unsigned char> out;  // deflated, or a stored member's data
  std::size_t outSize = 0;
  std::size_t drained = 0;
  std::uint32_t crc = 0;
  std::size_t reserved = 0;  // bytes counted against the pool's budget
  int error = 0;             // errno of a failed open or read
  bool shortRead = false;    // the file ended before its size
  bool grew = false;  // a whole member outgrew a bounded buffer since it was added
  bool gainsNothing = false;  // a whole member: stored, its data in `out`
  bool deflateFailed = false;
  // Small whole members go to the workers in batches, chained from the
  // first; the pool queues only that one, and a worker takes the chain.
  DeflateJob* nextInBatch = nullptr;
  bool started = false;  // taken by a worker; set under the pool's lock
  // Through std::atomic_ref (see WorkerPool): the job is done; a thread
  // sleeps until it is.
  bool done = false;
  bool awaited = false;
};

// The room a job's buffers take: what a worker sizes them to, and so what
// the pool's budget counts for it. A block's output has room for
// libdeflate's bound and the empty stored block that ends it; a copied
// block reads into its output alone.
std::size_t WholeInBytes(std::size_t length);
std::size_t BlockInBytes(std::size_t length);
std::size_t BlockOutBytes(std::size_t length);

// Sizes `buffer` to `size` bytes. Growing, it allocates exactly `size` (a
// vector's own growth could double it); what it held is not kept.
void SizeBuffer(std::vector<unsigned char>& buffer, std::size_t size);

// CRC-32 of ZIP, continued from `crc`.
std::uint32_t Crc32(std::uint32_t crc, const unsigned char* data, std::size_t length);

// A worker's compressors, kept for its life: libdeflate's, one per level
// used, and the walker that finds a block's final mark.
class Deflater {
 public:
  Deflater();
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  void Run(DeflateJob& job) noexcept;
  // After Run: lets go of what the writer will not read (output room a
  // whole member's data did not take), and of the worker's input buffer
  // when a large member made it large.
  void Shed(DeflateJob& job) noexcept;
  // With no job to do: lets go of the buffers that blocks made large.
  void Rest() noexcept;

 private:
  void Whole(DeflateJob& job);
  void Block(DeflateJob& job);
  static void Copy(DeflateJob& job);
  libdeflate_compressor& Compressor(int level);
  bool LooksIncompressible(const unsigned char* data, std::size_t length);
  // On the block of `length` bytes deflated into output_ (`size` bytes of
  // it), which grows by the stored block.
  bool EndWithoutFinal(std::size_t length, std::size_t& size);

  // What a whole member or a block is read into; kept up to this size
  // from job to job, and while the worker waits for jobs up to the size
  // that small members need.
  static constexpr std::size_t kKeptInputBytes = 512 << 10;
  static constexpr std::size_t kRestingInputBytes = 256 << 10;
  std::vector<unsigned char> input_;
  std::vector<unsigned char> output_;  // a block's, kept until Rest
  std::vector<unsigned char> probe_;  // output of LooksIncompressible
  std::unique_ptr<DeflateWalker> walker_;
  libdeflate_compressor* compressors_[13] = {};
};

}  // namespace LqsPackage2::ArchiveComponent
