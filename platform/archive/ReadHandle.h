#pragma once
// Internal: not installed; only the archive component's own files include it.
// Reading handles of an archive: the archive file itself, or an archive that
// is stored, uncompressed, as one member of another archive file and is read
// where it lies. A package file holds its container archives that way, so
// opening a package need not copy each of them out before its files are
// extracted.
//
// libzip reads the inner archive through the outer handle, so the inner one
// is closed first. A handle is used by one thread. Threads that only read
// members' data share one ArchiveBytes instead: one descriptor of the file,
// read with pread where the checked central directory says the data lies,
// so no thread opens the archive again or parses its directory again.

#include <zip.h>

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace LqsPackage2::ArchiveComponent {

class ArchiveBytes;

// Where an archive's bytes are.
struct ArchiveSource {
  ArchiveSource() = default;
  // The archive file itself at `archiveHost`.
  ArchiveSource(std::string archiveHost) : host(std::move(archiveHost)) {}  // NOLINT: a file is a source
  ArchiveSource(std::string archiveHost, std::int64_t memberIndex)
      : host(std::move(archiveHost)), member(memberIndex) {}

  std::string host;
  // The index in `host` of the stored member that is the archive; -1: the
  // file is the archive.
  std::int64_t member = -1;
  // The member's data, once checked: when open, the inner archive is read
  // from it through a cache rather than through the outer handle, whose
  // reads seek the file again for every few bytes of the directory.
  std::shared_ptr<const ArchiveBytes> bytes;
};

class ReadHandle {
 public:
  ReadHandle() = default;
  ~ReadHandle() { Close(); }
  ReadHandle(const ReadHandle&) = delete;
  ReadHandle& operator=(const ReadHandle&) = delete;

  // Opens `source` read-only with libzip's `flags` (ZIP_RDONLY is added).
  // False, with `error` set, when it cannot be opened.
  bool Open(const ArchiveSource& source, int flags, zip_error_t& error);
  // The archive; nullptr until opened.
  zip_t* get() const { return inner_ != nullptr ? inner_ : outer_; }
  // The file's own archive (the outer one of a member source).
  zip_t* file() const { return outer_; }
  void Close() noexcept;

 private:
  zip_t* outer_ = nullptr;
  zip_t* inner_ = nullptr;
};

// An archive's bytes in an open file: the whole file, or the stored data of
// one of its members. Copies share the descriptor, which is closed with the
// last of them; any thread may read through one at any time.
class ArchiveBytes {
 public:
  ArchiveBytes() = default;
  // The file at `host`, opened read-only; an empty object with errno set
  // when it cannot be opened or is not a regular file.
  static ArchiveBytes Open(const std::string& host);
  // `length` bytes from `start` of this one, as an archive of their own.
  ArchiveBytes Slice(std::uint64_t start, std::uint64_t length) const;

  bool IsOpen() const { return file_ != nullptr; }
  std::uint64_t Size() const { return size_; }
  // Reads up to `length` bytes at `offset`, fewer only at the end; -1 with
  // errno set when a read fails.
  ssize_t Read(std::uint64_t offset, void* data, std::size_t length) const;
  // Exactly `length` bytes at `offset`, or nullopt.
  std::optional<std::string> ReadExactly(std::uint64_t offset, std::uint64_t length) const;

 private:
  struct File;
  std::shared_ptr<const File> file_;
  std::uint64_t start_ = 0;
  std::uint64_t size_ = 0;
};

// How reading a stored member's data through went.
struct StoredData {
  std::uint64_t total = 0;  // bytes read
  std::uint32_t crc = 0;    // of those bytes
  bool failed = false;      // a read failed; `error` says why
  zip_error_t error{};      // to be released by the caller when `failed`
};

// Reads the data of a stored member, `size` bytes as declared from
// `dataOffset` of `bytes`, in ranges on up to `threads` threads, and gives
// the length read (short where the file ends early) and its CRC-32.
StoredData ReadStoredMember(const ArchiveBytes& bytes, std::uint64_t dataOffset, std::uint64_t size, int threads);

}  // namespace LqsPackage2::ArchiveComponent
