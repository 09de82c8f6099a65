#include "platform/archive/Deflate.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace LqsPackage2::ArchiveComponent {
namespace {

constexpr std::size_t kWindow = 32768;  // deflate's history window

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

}  // namespace

std::size_t WholeInBytes(std::size_t length) { return length + 1; }

std::size_t BlockInBytes(std::uint64_t offset, std::size_t length) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, offset)) + length;
}

// zlib's bound for its default memory and window (length plus about a
// 3,000th) and room for the sync flush's empty stored block.
std::size_t BlockOutBytes(std::size_t length) {
  return length + (length >> 12) + (length >> 14) + (length >> 25) + 32;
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

struct Deflater::Stream {
  z_stream z{};
};

Deflater::Deflater() = default;

Deflater::~Deflater() {
  if (stream_ != nullptr) {
    if (streamLevel_ >= 0) deflateEnd(&stream_->z);
    delete stream_;
  }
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

void Deflater::Shed(DeflateJob& job) noexcept {
  if (job.copy || job.error != 0 || job.shortRead || job.grew || job.deflateFailed) return;
  if (job.whole && job.gainsNothing) {
    // Handed on as it was read.
    std::vector<unsigned char>().swap(job.out);
    return;
  }
  std::vector<unsigned char>().swap(job.in);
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
// since it was added shows without another look at the file.
void Deflater::Whole(DeflateJob& job) {
  const int fd = open(job.hostPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    job.error = errno;
    return;
  }
  SizeBuffer(job.in, WholeInBytes(job.length));
  ssize_t got = ReadUpTo(fd, job.in.data(), job.in.size(), 0);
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
      SizeBuffer(job.in, WholeInBytes(job.length));
      got = ReadUpTo(fd, job.in.data(), job.in.size(), 0);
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
  job.crc = Crc32(0, job.in.data(), job.length);
  if (job.length == 0) {
    job.gainsNothing = true;
    return;
  }
  const int level = std::clamp(job.level, 1, 12);
  if (compressors_[level] == nullptr) {
    compressors_[level] = libdeflate_alloc_compressor(level);
    if (compressors_[level] == nullptr) throw std::bad_alloc();
  }
  // Room for one byte less than the data: what does not fit would not
  // shrink it, and libdeflate then reports 0.
  SizeBuffer(job.out, job.length);
  job.outSize = libdeflate_deflate_compress(compressors_[level], job.in.data(), job.length,
                                            job.out.data(), job.length - 1);
  job.gainsNothing = job.outSize == 0;
}

void Deflater::Block(DeflateJob& job) {
  const std::size_t dictionary =
      static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, job.offset));
  SizeBuffer(job.in, BlockInBytes(job.offset, job.length));
  const ssize_t got = ReadUpTo(job.fd, job.in.data(), job.in.size(), job.offset - dictionary);
  if (got < 0) {
    job.error = errno;
    return;
  }
  if (static_cast<std::size_t>(got) < job.in.size()) {
    job.shortRead = true;
    return;
  }
  const unsigned char* data = job.in.data() + dictionary;
  job.crc = Crc32(0, data, job.length);
  if (!PrepareStream(job.level)) {
    job.deflateFailed = true;
    return;
  }
  z_stream& z = stream_->z;
  if (dictionary > 0 &&
      deflateSetDictionary(&z, job.in.data(), static_cast<uInt>(dictionary)) != Z_OK) {
    job.deflateFailed = true;
    return;
  }
  SizeBuffer(job.out, BlockOutBytes(job.length));
  z.next_in = const_cast<unsigned char*>(data);
  z.avail_in = static_cast<uInt>(job.length);
  const int flush = job.last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    z.next_out = job.out.data() + z.total_out;
    z.avail_out = static_cast<uInt>(job.out.size() - z.total_out);
    const int result = deflate(&z, flush);
    if (result == Z_STREAM_ERROR) {
      job.deflateFailed = true;
      return;
    }
    const bool complete = job.last ? result == Z_STREAM_END : z.avail_in == 0 && z.avail_out > 0;
    if (complete) break;
    job.out.resize(job.out.size() * 2);
  }
  job.outSize = static_cast<std::size_t>(z.total_out);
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

bool Deflater::PrepareStream(int level) {
  if (stream_ == nullptr) stream_ = new Stream;
  if (streamLevel_ == level) return deflateReset(&stream_->z) == Z_OK;
  if (streamLevel_ >= 0) deflateEnd(&stream_->z);
  streamLevel_ = -1;
  std::memset(&stream_->z, 0, sizeof stream_->z);
  // Raw deflate: the ZIP entry carries no zlib header.
  if (deflateInit2(&stream_->z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  streamLevel_ = level;
  return true;
}

}  // namespace LqsPackage2::ArchiveComponent
