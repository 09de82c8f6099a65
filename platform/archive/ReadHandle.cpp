/*
 * Reads archive data by position from one shared file descriptor, and opens zip archives either
 * directly or nested as a stored member of another archive. An open ArchiveBytes is a window onto
 * the file, and slicing it shares the descriptor with new bounds. ReadHandle::Open uses such a
 * window, when the source carries one, through a callback source that serves libzip's small reads
 * from a cached block; otherwise it reads the member through the outer archive. ReadStoredMember
 * instead bypasses libzip's reading: it splits the data into ranges, checksums them on several
 * threads and joins the results in file order.
 */
#include "platform/archive/ReadHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace LqsPackage2::ArchiveComponent {

// Sole owner of the descriptor. Copying is disabled because a second owner would close the same
// number twice; the windows share one instance through a shared_ptr instead.
struct ArchiveBytes::File {
  explicit File(int fd) : descriptor(fd) {}
  ~File() { close(descriptor); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int descriptor;
};

ArchiveBytes ArchiveBytes::Open(const std::string& host) {
  ArchiveBytes bytes;
  const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  struct stat st {};
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!regular) {
    // The code is picked before close(), which may itself change errno, and is put back afterwards
    // for the caller.
    const int error = S_ISDIR(st.st_mode) ? EISDIR : errno != 0 ? errno : EINVAL;
    close(fd);
    errno = error;
    return bytes;
  }
  // Until the File exists nothing owns the descriptor, so a failed allocation has to close it
  // here.
  try {
    bytes.file_ = std::make_shared<const File>(fd);
  } catch (...) {
    close(fd);
    throw;
  }
  bytes.size_ = static_cast<std::uint64_t>(st.st_size);
  return bytes;
}

// Both bounds are clamped to this window, so a slice never reaches beyond its parent. With size_
// 100, Slice(90, 20) yields 10 bytes and Slice(150, 5) an empty window at the end. The start is
// relative to this window, so slices of slices add up.
ArchiveBytes ArchiveBytes::Slice(std::uint64_t start, std::uint64_t length) const {
  ArchiveBytes slice = *this;
  slice.start_ = start_ + std::min(start, size_);
  slice.size_ = std::min(length, size_ - std::min(start, size_));
  return slice;
}

// Repeats pread until the request is met, since one call may return less than asked or be
// interrupted by a signal. An error gives -1 even if earlier rounds already filled part of the
// buffer.
ssize_t ArchiveBytes::Read(std::uint64_t offset, void* data, std::size_t length) const {
  if (file_ == nullptr) {
    errno = EBADF;
    return -1;
  }
  // This check also keeps size_ - offset below from wrapping around.
  if (offset >= size_) return 0;
  length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size_ - offset));
  std::size_t done = 0;
  auto* out = static_cast<unsigned char*>(data);
  while (done < length) {
    const ssize_t got = pread(file_->descriptor, out + done, length - done, static_cast<off_t>(start_ + offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;  // the file is shorter than it was
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

std::optional<std::string> ArchiveBytes::ReadExactly(std::uint64_t offset, std::uint64_t length) const {
  // Written as a subtraction because offset + length could overflow; the first test makes the
  // subtraction valid. It also bounds the allocation below by the window's size.
  if (offset > size_ || length > size_ - offset) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(length), '\0');
  const ssize_t got = Read(offset, bytes.data(), bytes.size());
  if (got < 0 || static_cast<std::uint64_t>(got) != length) return std::nullopt;
  return bytes;
}

namespace {

// A range of a stored member is worth a thread of its own from this size.
constexpr std::uint64_t kRangeBytes = std::uint64_t{4} << 20;
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

struct RangeResult {
  std::uint64_t total = 0;
  std::uint32_t crc = 0;
  int systemError = 0;
};

// Reads `length` bytes of the data from `start` on.
void ReadRange(const ArchiveBytes& bytes, std::uint64_t start, std::uint64_t length, RangeResult& result) {
  std::vector<unsigned char> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, std::max<std::uint64_t>(length, 1))));
  while (result.total < length) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), length - result.total));
    const ssize_t n = bytes.Read(start + result.total, chunk.data(), wanted);
    if (n < 0) {
      // errno belongs to the thread that made the call, so it is stored in the result for the
      // thread that collects the ranges.
      result.systemError = errno != 0 ? errno : EIO;
      return;
    }
    if (n == 0) return;  // shorter than declared: the caller sees the total
    // The running CRC is fed back in for each chunk; the initial 0 is the CRC of no bytes.
    result.crc = static_cast<std::uint32_t>(libdeflate_crc32(result.crc, chunk.data(), static_cast<std::size_t>(n)));
    result.total += static_cast<std::uint64_t>(n);
  }
}

}  // namespace

namespace {

// libzip reads an archive's directory a few bytes at a time: served from
// blocks of this size, read with one pread each.
constexpr std::size_t kSourceBlockBytes = std::size_t{256} << 10;

struct CachedBytes {
  explicit CachedBytes(const ArchiveBytes& from) : bytes(from) { zip_error_init(&error); }
  ~CachedBytes() { zip_error_fini(&error); }
  CachedBytes(const CachedBytes&) = delete;
  CachedBytes& operator=(const CachedBytes&) = delete;

  ArchiveBytes bytes;
  std::uint64_t offset = 0;
  std::vector<unsigned char> block;
  // The block holds the bytes from blockStart up to blockStart + block.size(). An empty block
  // matches no position, so the first read always misses.
  std::uint64_t blockStart = 0;
  zip_error_t error;

  // Copies what the block covers and refills or bypasses it for the rest. With a block over the
  // first 256 KiB, a read of 400 KiB at 200 KiB takes 56 KiB from the block and reads the other
  // 344 KiB directly. The position moves only at the end, so a failed read leaves it where it was.
  zip_int64_t Read(unsigned char* data, std::uint64_t length) {
    length = std::min(length, bytes.Size() - std::min(offset, bytes.Size()));
    std::uint64_t done = 0;
    while (done < length) {
      const std::uint64_t at = offset + done;
      if (at < blockStart || at >= blockStart + block.size()) {
        // A long read goes straight to the caller's buffer.
        if (length - done >= kSourceBlockBytes) {
          const ssize_t n = bytes.Read(at, data + done, static_cast<std::size_t>(length - done));
          if (n < 0) return Failed(errno);
          if (n == 0) break;
          done += static_cast<std::uint64_t>(n);
          continue;
        }
        block.resize(kSourceBlockBytes);
        const ssize_t n = bytes.Read(at, block.data(), block.size());
        if (n < 0) {
          // The resized block holds no valid data after a failure; emptying it stops a later read
          // from taking it for cached bytes.
          block.clear();
          return Failed(errno);
        }
        block.resize(static_cast<std::size_t>(n));
        blockStart = at;
        if (n == 0) break;
      }
      const auto from = static_cast<std::size_t>(at - blockStart);
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, block.size() - from));
      std::copy_n(block.data() + from, count, data + done);
      done += count;
    }
    offset += done;
    return static_cast<zip_int64_t>(done);
  }

  zip_int64_t Failed(int systemError) {
    zip_error_set(&error, ZIP_ER_READ, systemError != 0 ? systemError : EIO);
    return -1;
  }
};

// Answers libzip's commands on a CachedBytes. A failing command leaves its reason in the state's
// error, which libzip then fetches with ZIP_SOURCE_ERROR. ZIP_SOURCE_FREE ends the state's life,
// so nothing may use it afterwards.
zip_int64_t CachedCallback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* source = static_cast<CachedBytes*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      source->offset = 0;
      return 0;
    case ZIP_SOURCE_READ:
      return source->Read(static_cast<unsigned char*>(data), length);
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source->error);
      if (stat == nullptr) return -1;
      zip_stat_init(stat);
      stat->size = source->bytes.Size();
      stat->valid |= ZIP_STAT_SIZE;
      return sizeof(*stat);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_FREE:
      delete source;
      return 0;
    case ZIP_SOURCE_SEEK: {
      // The helper resolves the seek origin and rejects a target outside 0 to Size(), so the
      // stored offset stays within the window.
      const zip_int64_t offset =
          zip_source_seek_compute_offset(source->offset, source->bytes.Size(), data, length, &source->error);
      if (offset < 0) return -1;
      source->offset = static_cast<std::uint64_t>(offset);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(source->offset);
    case ZIP_SOURCE_SUPPORTS:
      // Seek and tell are announced because libzip needs a seekable source to open an archive from
      // it; no write commands are listed, which makes it read-only. The -1 ends the argument list.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_SUPPORTS, -1);
    default:
      zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// A read-only libzip source of `bytes`; nullptr with `error` set when none
// can be made.
zip_source_t* CachedSource(const ArchiveBytes& bytes, zip_error_t& error) {
  auto state = std::make_unique<CachedBytes>(bytes);
  zip_source_t* source = zip_source_function_create(CachedCallback, state.get(), &error);
  // Released only on success: if creation fails, libzip has not taken the state and the unique_ptr
  // frees it.
  if (source != nullptr) state.release();  // the source's own now, freed with it
  return source;
}

}  // namespace

// On failure `error` is left initialised for the caller to release, and the handle is closed
// again. On success the caller has nothing to release.
bool ReadHandle::Open(const ArchiveSource& source, int flags, zip_error_t& error) {
  Close();
  int code = 0;
  if (source.member < 0) {
    outer_ = zip_open(source.host.c_str(), ZIP_RDONLY | flags, &code);
    if (outer_ == nullptr) {
      zip_error_init_with_code(&error, code);
      return false;
    }
    return true;
  }
  // The member's raw bytes, which for a stored member are the inner archive:
  // from its checked bytes when they are open (the package's own directory
  // is then not needed), else through the package's handle.
  const bool cached = source.bytes && source.bytes->IsOpen();
  if (!cached) {
    outer_ = zip_open(source.host.c_str(), ZIP_RDONLY, &code);
    if (outer_ == nullptr) {
      zip_error_init_with_code(&error, code);
      return false;
    }
  }
  zip_error_init(&error);
  zip_source_t* bytes = cached ? CachedSource(*source.bytes, error)
                               : zip_source_zip(outer_, outer_, static_cast<zip_uint64_t>(source.member), 0, 0, -1);
  if (bytes == nullptr) {
    if (!cached) {
      zip_error_fini(&error);
      // zip_source_zip reports its failure in the outer archive, not in `error`, so the code must
      // be fetched before Close() discards that archive.
      zip_error_init_with_code(&error, zip_error_code_zip(zip_get_error(outer_)));
    }
    Close();
    return false;
  }
  inner_ = zip_open_from_source(bytes, ZIP_RDONLY | flags, &error);
  if (inner_ == nullptr) {
    // A successful open takes over the source, but a failed one leaves it with the caller. It is
    // freed before Close() because it may still refer to the outer archive.
    zip_source_free(bytes);
    Close();
    return false;
  }
  zip_error_fini(&error);
  return true;
}

// zip_discard frees an archive without writing anything back. Clearing the pointers lets Open and
// the destructor call this on a handle that is already closed.
void ReadHandle::Close() noexcept {
  if (inner_ != nullptr) zip_discard(inner_);
  inner_ = nullptr;
  if (outer_ != nullptr) zip_discard(outer_);
  outer_ = nullptr;
}

// The number of ranges is the size in 4 MiB units, rounded up, limited by `threads` and at least
// one. For 10 MiB and 8 threads that is 3 ranges with a step of 3495254 bytes, the last one taking
// the remaining 3495252.
StoredData ReadStoredMember(const ArchiveBytes& bytes, std::uint64_t dataOffset, std::uint64_t size, int threads) {
  const std::uint64_t wanted = std::max<std::uint64_t>(1, std::min<std::uint64_t>(
                                                            static_cast<std::uint64_t>(std::max(threads, 1)),
                                                            (size + kRangeBytes - 1) / kRangeBytes));
  const auto count = static_cast<std::size_t>(wanted);
  const std::uint64_t step = (size + count - 1) / std::max<std::size_t>(count, 1);
  // Sized before any thread starts, because each worker keeps a reference to its own element and
  // growth would move them. No element is shared between workers, so no lock is needed.
  std::vector<RangeResult> results(count);
  std::vector<std::uint64_t> lengths(count);
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t start = std::min(size, step * i);
    lengths[i] = i + 1 == count ? size - start : std::min(step, size - start);
    // The calling thread reads the last range itself, so 3 ranges start at most 2 threads.
    if (i + 1 == count) {
      ReadRange(bytes, dataOffset + start, lengths[i], results[i]);
      break;
    }
    try {
      workers.emplace_back(ReadRange, std::cref(bytes), dataOffset + start, lengths[i], std::ref(results[i]));
    } catch (const std::system_error&) {
      // When the system refuses another thread, the range is read here instead: slower, but with
      // the same result.
      ReadRange(bytes, dataOffset + start, lengths[i], results[i]);
    }
  }
  // The results may be read only after every worker has finished writing them.
  for (std::thread& worker : workers) worker.join();

  StoredData data;
  for (std::size_t i = 0; i < count; ++i) {
    const RangeResult& range = results[i];
    // Ranges are examined in file order, so a failure behind a range that came up short is not
    // reported; the short total is.
    if (range.systemError != 0) {
      data.failed = true;
      zip_error_init(&data.error);
      zip_error_set(&data.error, ZIP_ER_READ, range.systemError);
      return data;
    }
    // Joins the CRC of the bytes so far with that of the next range, using only the range's
    // length, so nothing is read again. The order matters: the ranges must be joined as they lie
    // in the file.
    data.crc = static_cast<std::uint32_t>(
        crc32_combine64(data.crc, range.crc, static_cast<z_off64_t>(range.total)));
    data.total += range.total;
    // A range cut short leaves the rest unread: the total then shows it.
    if (range.total != lengths[i]) break;
  }
  return data;
}

}  // namespace LqsPackage2::ArchiveComponent
