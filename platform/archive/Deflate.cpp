#include "platform/archive/Deflate.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <cerrno>
#include <new>

namespace LqsPackage2::ArchiveComponent {
namespace {

// An empty stored block after a byte-aligned end: at most one byte for its
// three header bits, then its lengths 0 and ~0.
constexpr std::size_t kSyncBytes = 5;

// Reads up to `length` bytes at `offset`, stopping early only at the end of
// the file; the count read, or -1 with errno set.
ssize_t ReadUpTo(int fd, unsigned char* data, std::size_t length, std::uint64_t offset) {
  std::size_t total = 0;
  while (total < length) {
    const ssize_t got = pread(fd, data + total, length - total, static_cast<off_t>(offset + total));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(total);
}

// Order-0 entropy, in bits per byte, of the first `sample` bytes: text and
// markup stay well below 7, compressed or random data within a few
// hundredths of 8.
double SampleEntropy(const unsigned char* data, std::size_t sample) {
  std::array<std::uint32_t, 256> counts{};
  for (std::size_t i = 0; i < sample; ++i) ++counts[data[i]];
  double bits = 0;
  const double total = static_cast<double>(sample);
  for (const std::uint32_t count : counts)
    if (count != 0) bits -= count * std::log2(count / total);
  return bits / total;
}

}  // namespace

std::size_t WholeInBytes(std::size_t length) { return length + 1; }

std::size_t BlockInBytes(std::size_t length) { return length; }

// libdeflate's bound for any level, and the empty stored block that ends a
// block but the last.
std::size_t BlockOutBytes(std::size_t length) {
  return libdeflate_deflate_compress_bound(nullptr, length) + kSyncBytes;
}

void SizeBuffer(std::vector<unsigned char>& buffer, std::size_t size) {
  if (buffer.capacity() < size) {
    std::vector<unsigned char>().swap(buffer);
    buffer.reserve(size);
  }
  buffer.resize(size);
}

std::uint32_t Crc32(std::uint32_t crc, const unsigned char* data, std::size_t length) {
  return libdeflate_crc32(crc, data, length);
}

Deflater::Deflater() = default;

Deflater::~Deflater() {
  for (auto* compressor : compressors_) libdeflate_free_compressor(compressor);
}

void Deflater::Run(DeflateJob& job) noexcept {
  try {
    if (job.copy)
      Copy(job);
    else if (job.whole)
      Whole(job);
    else
      Block(job);
  } catch (const std::bad_alloc&) {
    job.error = ENOMEM;
  }
}

void Deflater::Rest() noexcept {
  if (input_.capacity() > kRestingInputBytes) std::vector<unsigned char>().swap(input_);
  std::vector<unsigned char>().swap(output_);
}

void Deflater::Shed(DeflateJob& job) noexcept {
  if (input_.capacity() > kKeptInputBytes) std::vector<unsigned char>().swap(input_);
  if (job.copy || job.error != 0 || job.shortRead || job.grew || job.deflateFailed) return;
  if (!job.whole) return;  // a block's output is just its deflated bytes
  if (job.out.capacity() / 2 > job.outSize + 4096) {
    try {
      std::vector<unsigned char> exact(job.out.begin(),
                                       job.out.begin() + static_cast<std::ptrdiff_t>(job.outSize));
      job.out.swap(exact);
    } catch (const std::bad_alloc&) {
      // Kept as it is.
    }
  }
}

// The file is read with one byte of room beyond its size, so that growth
// since it was added shows without another look at the file. It is read
// into the worker's own buffer, which small members reuse: buffers made and
// freed for each small member, on threads side by side, queue them on the
// allocator's locks. The job's output (sized by the writer) gets the
// deflated data, or the data itself when deflating would not shrink it.
void Deflater::Whole(DeflateJob& job) {
  const int fd = open(job.hostPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    job.error = errno;
    return;
  }
  std::vector<unsigned char>& input = input_;
  SizeBuffer(input, WholeInBytes(job.length));
  ssize_t got = ReadUpTo(fd, input.data(), input.size(), 0);
  if (got >= 0 && static_cast<std::size_t>(got) > job.length) {
    // It grew since it was added: taken as it is now, as a larger member
    // would be, unless it no longer fits a bounded buffer.
    struct stat info {};
    if (fstat(fd, &info) != 0) {
      got = -1;
    } else if (static_cast<std::uint64_t>(info.st_size) >= 2 * kWholeMemberBytes) {
      close(fd);
      job.grew = true;
      return;
    } else {
      job.length = static_cast<std::size_t>(info.st_size);
      SizeBuffer(input, WholeInBytes(job.length));
      got = ReadUpTo(fd, input.data(), input.size(), 0);
      if (got >= 0 && static_cast<std::size_t>(got) > job.length) {
        close(fd);
        job.grew = true;
        return;
      }
    }
  }
  const int readError = errno;
  close(fd);
  if (got < 0) {
    job.error = readError;
    return;
  }
  job.length = static_cast<std::size_t>(got);
  job.crc = Crc32(0, input.data(), job.length);
  SizeBuffer(job.out, job.length);
  if (job.length > 0 && !LooksIncompressible(input.data(), job.length)) {
    // Room for one byte less than the data: what does not fit would not
    // shrink it, and libdeflate then reports 0.
    job.outSize = libdeflate_deflate_compress(&Compressor(job.level), input.data(), job.length,
                                              job.out.data(), job.length - 1);
  }
  job.gainsNothing = job.outSize == 0;
  if (job.gainsNothing) {
    if (job.length > 0) std::memcpy(job.out.data(), input.data(), job.length);
    job.outSize = job.length;
  }
}

// A block is read into, and deflated into, the worker's own buffers, kept
// from block to block (buffers of this size made for each block would cost
// new pages from the system each time); the job's output gets a copy of
// just the deflated bytes, so that a block waiting for the writer holds
// only those.
void Deflater::Block(DeflateJob& job) {
  std::vector<unsigned char>& input = input_;
  SizeBuffer(input, BlockInBytes(job.length));
  const ssize_t got = ReadUpTo(job.fd, input.data(), job.length, job.offset);
  if (got < 0) {
    job.error = errno;
    return;
  }
  if (static_cast<std::size_t>(got) < job.length) {
    job.shortRead = true;
    return;
  }
  job.crc = Crc32(0, input.data(), job.length);
  libdeflate_compressor& compressor = Compressor(job.level);
  SizeBuffer(output_, BlockOutBytes(job.length));
  std::size_t size = libdeflate_deflate_compress(&compressor, input.data(), job.length,
                                                 output_.data(), output_.size() - kSyncBytes);
  if (size == 0 || (!job.last && !EndWithoutFinal(job.length, size))) {
    job.deflateFailed = true;
    return;
  }
  job.out.assign(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(size));
  job.outSize = size;
}

// Compressed or random data (images, archives, media: about a tenth of a
// project's files) costs deflate as much time as text and gains nothing.
// A member whose first bytes look random, and whose first window does not
// shrink even at the fastest level, is stored without deflating the rest.
// Only members of some size are weighed so: a smaller one costs little to
// deflate whole.
bool Deflater::LooksIncompressible(const unsigned char* data, std::size_t length) {
  constexpr std::size_t kWeighedFrom = 64 << 10;
  constexpr std::size_t kSample = 4096;
  constexpr std::size_t kWindow = 32 << 10;
  if (length < kWeighedFrom || SampleEntropy(data, kSample) < 7.8) return false;
  SizeBuffer(probe_, kWindow);
  return libdeflate_deflate_compress(&Compressor(1), data, kWindow, probe_.data(), kWindow - 1) == 0;
}

libdeflate_compressor& Deflater::Compressor(int level) {
  level = std::clamp(level, 1, 12);
  if (compressors_[level] == nullptr) {
    compressors_[level] = libdeflate_alloc_compressor(level);
    if (compressors_[level] == nullptr) throw std::bad_alloc();
  }
  return *compressors_[level];
}

// Turns the block's stream into one that the next block continues: the
// final block's mark is cleared, and after its end an empty stored block
// aligns the end to a byte. The walk that finds them also checks that the
// stream stands for the whole block.
bool Deflater::EndWithoutFinal(std::size_t length, std::size_t& size) {
  if (!walker_) walker_ = std::make_unique<DeflateWalker>();
  DeflateEnd end;
  unsigned char* const stream = output_.data();
  if (!walker_->FindEnd(stream, size, end) || end.length != length || (end.endBit + 7) / 8 != size)
    return false;
  stream[end.finalBit / 8] &= static_cast<unsigned char>(~(1u << (end.finalBit % 8)));
  // The padding bits after the end are libdeflate's zeros: the stored
  // block's three header bits take them when there are enough.
  const auto unused = static_cast<unsigned>((8 - end.endBit % 8) % 8);
  stream[size - 1] &= static_cast<unsigned char>(0xFFu >> unused);
  if (unused < 3) stream[size++] = 0;
  for (const unsigned byte : {0x00u, 0x00u, 0xFFu, 0xFFu}) stream[size++] = static_cast<unsigned char>(byte);
  return true;
}

void Deflater::Copy(DeflateJob& job) {
  SizeBuffer(job.out, job.length);
  const ssize_t got = ReadUpTo(job.fd, job.out.data(), job.length, job.offset);
  if (got < 0) {
    job.error = errno;
    return;
  }
  if (static_cast<std::size_t>(got) < job.length) {
    job.shortRead = true;
    return;
  }
  job.crc = Crc32(0, job.out.data(), job.length);
  job.outSize = job.length;
}

}  // namespace LqsPackage2::ArchiveComponent
