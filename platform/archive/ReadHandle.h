#pragma once
// Reading handles of an archive: the archive file itself, or an archive that
// is stored, uncompressed, as one member of another archive file and is read
// where it lies. A package file holds its container archives that way, so
// opening a package need not copy each of them out before its files are
// extracted.
//
// libzip reads the inner archive through the outer handle, so the inner one
// is closed first. A handle is used by one thread; every thread that reads
// opens one of its own.

#include <zip.h>

#include <cstdint>
#include <string>

namespace LqsPackage2::ArchiveComponent {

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

// How reading a stored member's data through went.
struct StoredData {
  std::uint64_t total = 0;  // bytes read
  std::uint32_t crc = 0;    // of those bytes
  bool failed = false;      // a read failed; `error` says why
  zip_error_t error{};      // to be released by the caller when `failed`
};

// Reads the data of the stored member `index` of the archive file at `host`,
// `size` bytes as declared, in ranges on up to `threads` threads (each with a
// handle of its own), and gives its length and CRC-32.
StoredData ReadStoredMember(const std::string& host, zip_uint64_t index, std::uint64_t size, int threads);

}  // namespace LqsPackage2::ArchiveComponent
