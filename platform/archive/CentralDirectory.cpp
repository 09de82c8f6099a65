/*
 * Finds a ZIP's end record by scanning the tail of the archive backwards, takes the directory's
 * count, size and offset from it or from its ZIP64 counterpart, then walks the entries. The
 * overload for a host path wraps a File and passes its reads to the callback overload, so both
 * share one parser. An entry that does not parse makes the whole result nullopt, not a partial
 * list. The two functions at the end find control bytes in a name and make them printable.
 */
#include "platform/archive/CentralDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace LqsPackage2::ArchiveComponent::CentralDirectory {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEntrySignature = 0x02014b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kEntrySize = 46;
constexpr std::uint16_t kUnicodePathField = 0x7075;

// Least significant byte first: 50 4B 05 06 gives 0x06054b50. There is no bounds check, so the
// caller must know that `width` bytes exist at `at`.
std::uint64_t Little(const std::string& bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

class File {
 public:
  // O_NONBLOCK keeps open from waiting on a FIFO without a writer. When the open fails or the path
  // is no regular file, size_ stays 0 and ReadNames gives nullopt.
  explicit File(const std::string& host) : descriptor_(open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
    struct stat st {};
    if (descriptor_ >= 0 && fstat(descriptor_, &st) == 0 && S_ISREG(st.st_mode))
      size_ = static_cast<std::uint64_t>(st.st_size);
  }
  ~File() {
    if (descriptor_ >= 0) close(descriptor_);
  }
  // A copy would close the same descriptor a second time.
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  std::uint64_t Size() const { return size_; }

  std::optional<std::string> Read(std::uint64_t offset, std::uint64_t length) const {
    // Testing offset first keeps the subtraction from wrapping; offset + length could overflow
    // with 64-bit values taken from the archive.
    if (descriptor_ < 0 || offset > size_ || length > size_ - offset) return std::nullopt;
    std::string bytes(length, '\0');
    std::size_t done = 0;
    while (done < length) {
      // pread may deliver less than asked, hence the loop. A result of 0 means the file has become
      // shorter since it was measured, which counts as failure.
      const ssize_t got = pread(descriptor_, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
      if (got <= 0) return std::nullopt;
      done += static_cast<std::size_t>(got);
    }
    return bytes;
  }

 private:
  int descriptor_;
  std::uint64_t size_ = 0;
};

}  // namespace

std::optional<std::vector<RawName>> ReadNames(const std::string& host) {
  const File file(host);
  return ReadNames(file.Size(), [&](std::uint64_t offset, std::uint64_t length) { return file.Read(offset, length); });
}

std::optional<std::vector<RawName>> ReadNames(const std::uint64_t fileSize, const ByteReader& read) {
  struct {
    std::uint64_t size;
    const ByteReader& reader;
    std::uint64_t Size() const { return size; }
    std::optional<std::string> Read(std::uint64_t offset, std::uint64_t length) const {
      if (offset > size || length > size - offset) return std::nullopt;
      return reader(offset, length);
    }
  } const file{fileSize, read};
  if (file.Size() < kEndSize) return std::nullopt;
  // The end record sits in the last 64 KiB + 22 bytes (its comment is at
  // most 65535 bytes); the one whose comment reaches the end of the file is
  // taken, else the last one found.
  const std::uint64_t tailSize = std::min<std::uint64_t>(file.Size(), kEndSize + 0xFFFF);
  const std::uint64_t tailStart = file.Size() - tailSize;
  const auto tail = file.Read(tailStart, tailSize);
  if (!tail) return std::nullopt;
  std::optional<std::size_t> end;
  // The index is unsigned and is decremented in the test, so position 0 is still tried: a 22-byte
  // file starts with at = 1 and runs the body once with at = 0.
  for (std::size_t at = tail->size() - kEndSize + 1; at-- > 0;) {
    if (Little(*tail, at, 4) != kEndSignature) continue;
    if (!end) end = at;
    if (at + kEndSize + Little(*tail, at + 20, 2) == tail->size()) {
      end = at;
      break;
    }
  }
  if (!end) return std::nullopt;
  std::uint64_t count = Little(*tail, *end + 10, 2);
  std::uint64_t size = Little(*tail, *end + 12, 4);
  std::uint64_t offset = Little(*tail, *end + 16, 4);
  const std::uint64_t endOffset = tailStart + *end;
  // A field with all bits set says that the real value is in the ZIP64 record, whose 20-byte
  // locator sits directly before the end record. If no locator is there, the short values stand,
  // so exactly 65535 entries remain readable.
  if ((count == 0xFFFF || size == 0xFFFFFFFF || offset == 0xFFFFFFFF) && endOffset >= 20) {
    const auto locator = file.Read(endOffset - 20, 20);
    if (locator && Little(*locator, 0, 4) == kEnd64LocatorSignature) {
      const auto end64 = file.Read(Little(*locator, 8, 8), 56);
      if (!end64 || Little(*end64, 0, 4) != kEnd64Signature) return std::nullopt;
      count = Little(*end64, 32, 8);
      size = Little(*end64, 40, 8);
      offset = Little(*end64, 48, 8);
    }
  }
  // Read checks the claimed size against the archive's size before asking for the bytes.
  const auto directory = file.Read(offset, size);
  if (!directory) return std::nullopt;
  std::vector<RawName> names;
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    // `at` never passes the directory's end, because `next` is checked below, so the subtraction
    // cannot wrap. A count that is too high fails here once the bytes run out.
    if (directory->size() - at < kEntrySize || Little(*directory, at, 4) != kEntrySignature) return std::nullopt;
    const std::size_t nameLength = Little(*directory, at + 28, 2);
    const std::size_t extraLength = Little(*directory, at + 30, 2);
    const std::size_t commentLength = Little(*directory, at + 32, 2);
    const std::size_t next = at + kEntrySize + nameLength + extraLength + commentLength;
    if (next > directory->size()) return std::nullopt;
    RawName name;
    name.stored = directory->substr(at + kEntrySize, nameLength);
    // A malformed extra field ends this scan but keeps the entry. A Unicode field of length 14
    // holds a 9-byte name at field + 9, after 4 header bytes and 5 of version and CRC; a later
    // such field replaces an earlier one.
    for (std::size_t field = at + kEntrySize + nameLength, fieldsEnd = field + extraLength; field + 4 <= fieldsEnd;) {
      const std::size_t fieldLength = Little(*directory, field + 2, 2);
      if (field + 4 + fieldLength > fieldsEnd) break;
      // Version (1 byte) and the CRC of the stored name (4) come first.
      if (Little(*directory, field, 2) == kUnicodePathField && fieldLength >= 5)
        name.unicode = directory->substr(field + 9, fieldLength - 5);
      field += 4 + fieldLength;
    }
    names.push_back(std::move(name));
    at = next;
  }
  return names;
}

// A NUL is returned as an optional holding 0, so test whether there is a value, not the value
// itself.
std::optional<unsigned char> ForbiddenControl(const std::string& name) {
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return byte;
  }
  return std::nullopt;
}

// Backslashes already in the name are not escaped, so the result cannot be turned back reliably.
std::string Visible(const std::string& name) {
  std::string shown;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      // Four characters, such as \x0A, and the terminator.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace LqsPackage2::ArchiveComponent::CentralDirectory
