#pragma once
// The member names of a ZIP archive exactly as its central directory holds
// them. The archive library hands out names as C strings and turns a NUL
// inside a name into a space, so a name that other readers cut short at the
// NUL ("guide.doc\0evil" read as "guide.doc") cannot be seen through it.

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

// The names of every central directory entry of the archive at `host`, in
// directory order (the archive library's index order); ZIP64 records are
// followed. nullopt when no central directory can be found or it runs past
// the end of the file.
std::optional<std::vector<RawName>> ReadNames(const std::string& host);

// `length` bytes at `offset` of an archive's bytes, or nullopt when they
// cannot be read.
using ByteReader = std::function<std::optional<std::string>(std::uint64_t offset, std::uint64_t length)>;

// The same for an archive of `size` bytes read through `read`, such as one
// stored as a member of another archive file.
std::optional<std::vector<RawName>> ReadNames(std::uint64_t size, const ByteReader& read);

// The first byte below 0x20 (or 0x7F) in `name`, which no Windows file name
// may hold, or nullopt.
std::optional<unsigned char> ForbiddenControl(const std::string& name);

// `name` with each control byte written as \xNN, for an error text.
std::string Visible(const std::string& name);

}  // namespace LqsPackage2::ArchiveComponent::CentralDirectory
