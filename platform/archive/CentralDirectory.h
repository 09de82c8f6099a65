#pragma once
// Internal: not installed; only the archive component's own files include it.
// A ZIP archive's central directory exactly as it is stored, and its check
// against the local headers and data descriptors.
//
// The archive library hands out names as C strings and turns a NUL inside a
// name into a space, so a name that other readers cut short at the NUL
// ("guide.doc\0evil" read as "guide.doc") cannot be seen through it.
//
// Its own check of the local headers is also stricter than the format: it
// refuses a local header that sets the data-descriptor flag and gives one of
// the sizes but not the others, which is how bsdtar writes every member. So
// archives are opened without it and checked here instead, on what decides
// which bytes a reader takes for a member: the name, the method, the CRC and
// sizes, where the data lies and the data descriptor after it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace LqsPackage2::ArchiveComponent::CentralDirectory {

// One entry's name bytes: the stored name, and the UTF-8 name of an
// Info-ZIP Unicode Path extra field when the entry carries one.
struct RawName {
  std::string stored;
  std::optional<std::string> unicode;
};

// One central directory entry, ZIP64 values resolved.
struct Entry {
  RawName name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  std::uint64_t localOffset = 0;
  // Where the member's data starts, past its local header; set by
  // CheckEntries.
  std::uint64_t dataOffset = 0;
};

struct Directory {
  std::uint64_t offset = 0;  // where the directory starts: every member's data lies before it
  std::vector<Entry> entries;  // in directory order (the archive library's index order)
};

// `length` bytes at `offset` of an archive's bytes, or nullopt when they
// cannot be read.
using ByteReader = std::function<std::optional<std::string>(std::uint64_t offset, std::uint64_t length)>;

// The central directory of an archive of `size` bytes read through `read`,
// such as one stored as a member of another archive file; ZIP64 records are
// followed. nullopt when none can be found or it runs past the end.
std::optional<Directory> Read(std::uint64_t size, const ByteReader& read);

// An entry that disagrees with the bytes it stands for, and how.
struct Disagreement {
  std::size_t entry = 0;  // its index in the directory
  std::string why;
};

// Checks each entry of `directory` against the archive's bytes: its local
// header is there, names the same member with the same method, CRC and sizes
// (a header with the data-descriptor flag may leave each of them 0); its
// data ends before the directory; the data descriptor that the flag
// announces follows the data and agrees with the directory; and no two
// members' headers, data and descriptors overlap. The first entry (in file
// order) that fails, or nullopt; each entry that passes gets its
// dataOffset. Reads in windows, in file order, so that small members cost
// one read between many of them.
std::optional<Disagreement> CheckEntries(Directory& directory, std::uint64_t size, const ByteReader& read);

// An archive file's directory and what its check found.
struct FileCheck {
  std::optional<Directory> directory;
  std::optional<Disagreement> disagreement;  // only with a directory
};

// The first byte below 0x20 (or 0x7F) in `name`, which no Windows file name
// may hold, or nullopt.
std::optional<unsigned char> ForbiddenControl(const std::string& name);

// `name` with each control byte written as \xNN, for an error text.
std::string Visible(const std::string& name);

}  // namespace LqsPackage2::ArchiveComponent::CentralDirectory
