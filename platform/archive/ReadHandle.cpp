/*
 * Opens an archive, either a file on disk or one stored as a member of another, and reads a stored
 * member's bytes in parallel to get their length and CRC. A nested archive needs both handles
 * open, as the inner one reads through the outer. The parallel read gives each range its own
 * libzip handle and result slot, then joins the threads and merges the slots in order of position.
 */
#include "platform/archive/ReadHandle.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace LqsPackage2::ArchiveComponent {
namespace {

// A range of a stored member is worth a thread of its own from this size.
constexpr std::uint64_t kRangeBytes = std::uint64_t{4} << 20;
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

// Written by the one thread that reads the range and looked at after the join, so it needs no
// lock. A zipError other than 0 marks failure.
struct RangeResult {
  std::uint64_t total = 0;
  std::uint32_t crc = 0;
  int zipError = 0;
  int systemError = 0;
};

void SetFrom(RangeResult& result, zip_error_t* error) {
  result.zipError = zip_error_code_zip(error);
  result.systemError = zip_error_code_system(error);
  // The merge takes ZIP_ER_OK for success, so a failure that carries no code must be given one.
  if (result.zipError == ZIP_ER_OK) result.zipError = ZIP_ER_INTERNAL;
}

// Reads `length` bytes of the member's data from `start` on.
void ReadRange(const std::string& host, zip_uint64_t index, std::uint64_t start, std::uint64_t length,
               RangeResult& result) {
  int code = 0;
  zip_t* archive = zip_open(host.c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) {
    result.zipError = code;
    result.systemError = errno;
    return;
  }
  zip_file_t* file = zip_fopen_index(archive, index, ZIP_FL_COMPRESSED);
  if (file == nullptr) {
    SetFrom(result, zip_get_error(archive));
    zip_discard(archive);
    return;
  }
  std::vector<unsigned char> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, std::max<std::uint64_t>(length, 1))));
  if (start > 0 && zip_fseek(file, static_cast<zip_int64_t>(start), SEEK_SET) != 0) {
    SetFrom(result, zip_file_get_error(file));
  } else {
    while (result.total < length) {
      const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), length - result.total));
      const zip_int64_t n = zip_fread(file, chunk.data(), wanted);
      if (n < 0) {
        SetFrom(result, zip_file_get_error(file));
        break;
      }
      if (n == 0) break;  // shorter than declared: the caller sees the total
      result.crc = static_cast<std::uint32_t>(libdeflate_crc32(result.crc, chunk.data(), static_cast<std::size_t>(n)));
      result.total += static_cast<std::uint64_t>(n);
    }
  }
  zip_fclose(file);
  zip_discard(archive);
}

}  // namespace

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
  outer_ = zip_open(source.host.c_str(), ZIP_RDONLY, &code);
  if (outer_ == nullptr) {
    zip_error_init_with_code(&error, code);
    return false;
  }
  // The member's raw bytes, which for a stored member are the inner archive.
  zip_source_t* bytes = zip_source_zip(outer_, outer_, static_cast<zip_uint64_t>(source.member), 0, 0, -1);
  if (bytes == nullptr) {
    // The code is read before Close, which discards the archive that holds the error.
    zip_error_init_with_code(&error, zip_error_code_zip(zip_get_error(outer_)));
    Close();
    return false;
  }
  zip_error_init(&error);
  // On success the inner archive owns the source. On failure it does not, so the source is freed
  // here, before Close discards the outer archive it reads from. The error is then left filled for
  // the caller to finish.
  inner_ = zip_open_from_source(bytes, ZIP_RDONLY | flags, &error);
  if (inner_ == nullptr) {
    zip_source_free(bytes);
    Close();
    return false;
  }
  zip_error_fini(&error);
  return true;
}

// The inner archive goes first because its source reads from the outer one. Clearing the pointers
// makes a second call harmless.
void ReadHandle::Close() noexcept {
  if (inner_ != nullptr) zip_discard(inner_);
  inner_ = nullptr;
  if (outer_ != nullptr) zip_discard(outer_);
  outer_ = nullptr;
}

StoredData ReadStoredMember(const std::string& host, zip_uint64_t index, std::uint64_t size, int threads) {
  // One range per started 4 MiB, limited by threads and never fewer than one. For 10 MiB and 8
  // threads that is 3 ranges with a step of 3,495,254 bytes; the last starts at 6,990,508 and asks
  // for 3,495,253, one byte past the end.
  const std::uint64_t wanted = std::max<std::uint64_t>(1, std::min<std::uint64_t>(
                                                            static_cast<std::uint64_t>(std::max(threads, 1)),
                                                            (size + kRangeBytes - 1) / kRangeBytes));
  const auto count = static_cast<std::size_t>(wanted);
  const std::uint64_t step = (size + count - 1) / std::max<std::size_t>(count, 1);
  std::vector<RangeResult> results(count);
  std::vector<std::uint64_t> lengths(count);
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t start = std::min(size, step * i);
    // The last range reads on to the end, so data longer than declared shows.
    lengths[i] = i + 1 == count ? size - start + 1 : std::min(step, size - start);
    if (i + 1 == count) {
      ReadRange(host, index, start, lengths[i], results[i]);
      break;
    }
    // When no thread can be started, the calling thread reads the range itself into the same slot.
    // The references passed stay valid because both vectors have their final size and the threads
    // are joined before returning.
    try {
      workers.emplace_back(ReadRange, std::cref(host), index, start, lengths[i], std::ref(results[i]));
    } catch (const std::system_error&) {
      ReadRange(host, index, start, lengths[i], results[i]);
    }
  }
  for (std::thread& worker : workers) worker.join();

  StoredData data;
  for (std::size_t i = 0; i < count; ++i) {
    const RangeResult& range = results[i];
    // The failure reported is the first by position, not by time.
    if (range.zipError != ZIP_ER_OK) {
      data.failed = true;
      zip_error_init(&data.error);
      zip_error_set(&data.error, range.zipError, range.systemError);
      return data;
    }
    // Combining needs the length of the second part, so it takes the bytes actually read, not
    // those asked for.
    data.crc = static_cast<std::uint32_t>(
        crc32_combine64(data.crc, range.crc, static_cast<z_off64_t>(range.total)));
    data.total += range.total;
    // A range cut short leaves the rest unread: the total then shows it.
    if (i + 1 < count && range.total != lengths[i]) break;
  }
  return data;
}

}  // namespace LqsPackage2::ArchiveComponent
