#include "platform/archive/CentralDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace LqsPackage2::ArchiveComponent::CentralDirectory {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEntrySignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kDescriptorSignature = 0x08074b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kEntrySize = 46;
constexpr std::size_t kLocalSize = 30;
// A data descriptor: CRC and two sizes of 4 bytes without its signature, of
// 8 bytes with it.
constexpr std::size_t kShortestDescriptor = 12;
constexpr std::size_t kLongestDescriptor = 24;
constexpr std::uint16_t kDescriptorFlag = 0x0008;
constexpr std::uint16_t kUnicodePathField = 0x7075;
constexpr std::uint16_t kZip64Field = 0x0001;
// What the checks of the local headers read at once to cover several
// members, at most; and what they read beyond what they need.
constexpr std::uint64_t kWindowBytes = std::uint64_t{64} << 10;
constexpr std::uint64_t kSlackBytes = 512;

std::uint64_t Little(std::string_view bytes, std::size_t at, int width) {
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

std::optional<Directory> Read(const std::uint64_t fileSize, const ByteReader& read) {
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
  const auto directory = file.Read(offset, size);
  if (!directory) return std::nullopt;
  Directory result;
  result.offset = offset;
  // Each entry takes 46 bytes at least: a count beyond that is no count.
  if (count > directory->size() / kEntrySize) return std::nullopt;
  result.entries.reserve(static_cast<std::size_t>(count));
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (directory->size() - at < kEntrySize || Little(*directory, at, 4) != kEntrySignature) return std::nullopt;
    const std::size_t nameLength = Little(*directory, at + 28, 2);
    const std::size_t extraLength = Little(*directory, at + 30, 2);
    const std::size_t commentLength = Little(*directory, at + 32, 2);
    const std::size_t next = at + kEntrySize + nameLength + extraLength + commentLength;
    if (next > directory->size()) return std::nullopt;
    Entry entry;
    entry.flags = static_cast<std::uint16_t>(Little(*directory, at + 8, 2));
    entry.method = static_cast<std::uint16_t>(Little(*directory, at + 10, 2));
    entry.crc = static_cast<std::uint32_t>(Little(*directory, at + 16, 4));
    entry.compressedSize = Little(*directory, at + 20, 4);
    entry.size = Little(*directory, at + 24, 4);
    entry.localOffset = Little(*directory, at + 42, 4);
    const bool startDisk = Little(*directory, at + 34, 2) == 0xFFFF;
    entry.name.stored = directory->substr(at + kEntrySize, nameLength);
    for (std::size_t field = at + kEntrySize + nameLength, fieldsEnd = field + extraLength; field + 4 <= fieldsEnd;) {
      const std::uint64_t id = Little(*directory, field, 2);
      const std::size_t fieldLength = Little(*directory, field + 2, 2);
      if (field + 4 + fieldLength > fieldsEnd) break;
      // Version (1 byte) and the CRC of the stored name (4) come first.
      if (id == kUnicodePathField && fieldLength >= 5)
        entry.name.unicode = directory->substr(field + 9, fieldLength - 5);
      // The values whose own fields are all ones, in this order.
      if (id == kZip64Field) {
        std::size_t value = field + 4;
        const std::size_t valuesEnd = field + 4 + fieldLength;
        for (std::uint64_t* target : {&entry.size, &entry.compressedSize, &entry.localOffset}) {
          if (*target != 0xFFFFFFFF) continue;
          if (value + 8 > valuesEnd) return std::nullopt;
          *target = Little(*directory, value, 8);
          value += 8;
        }
        if (startDisk && value + 4 > valuesEnd) return std::nullopt;
      }
      field += 4 + fieldLength;
    }
    result.entries.push_back(std::move(entry));
    at = next;
  }
  return result;
}

namespace {

// Bytes of an archive read in windows, in file order. A read that the
// window holds costs nothing. One that it does not reads on over the
// members that follow as long as each whole (header, data, descriptor) ends
// within kWindowBytes, so that small members cost one read between many of
// them and a large one is not read through.
class Window {
 public:
  // `reach[k]`: where the k-th member in file order ends at the latest.
  Window(std::uint64_t size, const ByteReader& read, std::vector<std::uint64_t> reach)
      : size_(size), read_(read), reach_(std::move(reach)) {}

  // `length` bytes at `offset`, read for the member at `position` in file
  // order; nullopt when the archive has not as many there or they cannot
  // be read. Valid until the next call.
  std::optional<std::string_view> Get(std::uint64_t offset, std::uint64_t length, std::size_t position) {
    if (offset > size_ || length > size_ - offset) return std::nullopt;
    if (offset < start_ || offset + length > start_ + bytes_.size()) {
      std::uint64_t until = offset + length + kSlackBytes;
      for (std::size_t k = position; k < reach_.size() && reach_[k] <= offset + kWindowBytes; ++k)
        until = std::max(until, reach_[k]);
      auto bytes = read_(offset, std::min(until, size_) - offset);
      if (!bytes || bytes->size() < length) return std::nullopt;
      bytes_ = std::move(*bytes);
      start_ = offset;
    }
    return std::string_view(bytes_).substr(static_cast<std::size_t>(offset - start_), static_cast<std::size_t>(length));
  }

 private:
  std::uint64_t size_;
  const ByteReader& read_;
  std::vector<std::uint64_t> reach_;
  std::uint64_t start_ = 0;
  std::string bytes_;
};

// A local header's CRC and sizes, the sizes taken from its ZIP64 field where
// its own fields are all ones.
struct LocalValues {
  std::uint32_t crc = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  bool compressedKnown = true;  // false: all ones, and no ZIP64 field gives it
  bool sizeKnown = true;
  bool zip64 = false;  // the header has a ZIP64 field: a descriptor then has 8-byte sizes
};

LocalValues ReadLocalValues(std::string_view header, std::string_view extra) {
  LocalValues values;
  values.crc = static_cast<std::uint32_t>(Little(header, 14, 4));
  values.compressedSize = Little(header, 18, 4);
  values.size = Little(header, 22, 4);
  bool compressedGiven = false;
  bool sizeGiven = false;
  for (std::size_t field = 0; field + 4 <= extra.size();) {
    const std::size_t fieldLength = Little(extra, field + 2, 2);
    if (field + 4 + fieldLength > extra.size()) break;
    if (Little(extra, field, 2) == kZip64Field) {
      values.zip64 = true;
      const std::string_view data = extra.substr(field + 4, fieldLength);
      // Both sizes, as the format asks for in a local header; a writer that
      // gives only the one that is all ones is read that way too.
      const bool both = data.size() >= 16;
      if (values.size == 0xFFFFFFFF && data.size() >= 8) {
        values.size = Little(data, 0, 8);
        sizeGiven = true;
      }
      if (values.compressedSize == 0xFFFFFFFF && (both || (!sizeGiven && data.size() >= 8))) {
        values.compressedSize = Little(data, both ? 8 : 0, 8);
        compressedGiven = true;
      }
    }
    field += 4 + fieldLength;
  }
  values.compressedKnown = compressedGiven || values.compressedSize != 0xFFFFFFFF;
  values.sizeKnown = sizeGiven || values.size != 0xFFFFFFFF;
  return values;
}

// A value of the local header against the directory's. With the
// data-descriptor flag the header may leave it 0 (or all ones, in ZIP64
// form) for the descriptor to give.
bool Agrees(std::uint64_t local, bool known, std::uint64_t central, bool descriptor) {
  if (local == central) return true;
  return descriptor && (local == 0 || !known);
}

// The length of the data descriptor at the start of `bytes` that gives the
// entry's CRC and sizes, with or without its signature, with 4- or 8-byte
// sizes (the latter first when the local header has a ZIP64 field); 0 when
// there is none.
std::size_t DescriptorLength(std::string_view bytes, const Entry& entry, bool zip64First) {
  for (const bool wide : {zip64First, !zip64First}) {
    for (const bool signed_ : {true, false}) {
      const std::size_t at = signed_ ? 4 : 0;
      const int width = wide ? 8 : 4;
      const std::size_t length = at + 4 + 2 * static_cast<std::size_t>(width);
      if (bytes.size() < length) continue;
      if (signed_ && Little(bytes, 0, 4) != kDescriptorSignature) continue;
      if (Little(bytes, at, 4) == entry.crc && Little(bytes, at + 4, width) == entry.compressedSize &&
          Little(bytes, at + 4 + static_cast<std::size_t>(width), width) == entry.size)
        return length;
    }
  }
  return 0;
}

}  // namespace

std::optional<Disagreement> CheckEntries(Directory& directory, std::uint64_t size, const ByteReader& read) {
  auto& entries = directory.entries;
  // File order: entries are almost always stored in it already.
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto before = [&](std::size_t a, std::size_t b) { return entries[a].localOffset < entries[b].localOffset; };
  if (!std::is_sorted(order.begin(), order.end(), before)) std::stable_sort(order.begin(), order.end(), before);

  // Where each member ends at the latest, guessing its local extra fields
  // to be as long as the slack.
  std::vector<std::uint64_t> reach(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    const Entry& entry = entries[order[k]];
    const std::uint64_t fixed = kLocalSize + entry.name.stored.size() + kSlackBytes + kLongestDescriptor;
    reach[k] = entry.compressedSize > directory.offset || entry.localOffset > directory.offset - entry.compressedSize
                   ? directory.offset
                   : std::min(directory.offset, entry.localOffset + entry.compressedSize + fixed);
  }
  Window window(std::min(size, directory.offset), read, std::move(reach));
  const auto refuse = [](std::size_t entry, std::string why) { return Disagreement{entry, std::move(why)}; };
  std::uint64_t previousEnd = 0;  // where the previous member's descriptor (or data) ends
  std::size_t previous = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::size_t i = order[k];
    Entry& entry = entries[i];
    if (k > 0 && entry.localOffset < previousEnd)
      return refuse(i, "its data overlaps that of \"" + Visible(entries[previous].name.stored) + "\"");
    const auto fixed = window.Get(entry.localOffset, kLocalSize, k);
    if (!fixed || Little(*fixed, 0, 4) != kLocalSignature) return refuse(i, "its local header is missing");
    std::array<char, kLocalSize> header{};
    std::copy(fixed->begin(), fixed->end(), header.begin());  // the next read may move the window
    const std::string_view headerView(header.data(), header.size());
    const std::uint16_t flags = static_cast<std::uint16_t>(Little(headerView, 6, 2));
    const std::uint64_t method = Little(headerView, 8, 2);
    const std::size_t nameLength = Little(headerView, 26, 2);
    const std::size_t extraLength = Little(headerView, 28, 2);
    const auto variable = window.Get(entry.localOffset + kLocalSize, nameLength + extraLength, k);
    if (!variable) return refuse(i, "its local header is missing");
    const std::string_view name = variable->substr(0, nameLength);
    if (name != entry.name.stored)
      return refuse(i, "its local header names another member (\"" + Visible(std::string(name)) + "\")");
    const bool descriptor = (flags & kDescriptorFlag) != 0;
    const LocalValues local = ReadLocalValues(headerView, variable->substr(nameLength));
    if (method != entry.method || !Agrees(local.crc, true, entry.crc, descriptor) ||
        !Agrees(local.compressedSize, local.compressedKnown, entry.compressedSize, descriptor) ||
        !Agrees(local.size, local.sizeKnown, entry.size, descriptor))
      return refuse(i, "its local header disagrees with the central directory");
    const std::uint64_t dataStart = entry.localOffset + kLocalSize + nameLength + extraLength;
    if (entry.compressedSize > directory.offset || dataStart > directory.offset - entry.compressedSize)
      return refuse(i, "its data runs past the start of the central directory");
    entry.dataOffset = dataStart;
    std::uint64_t end = dataStart + entry.compressedSize;
    if (descriptor) {
      const std::uint64_t room = std::min<std::uint64_t>(kLongestDescriptor, directory.offset - end);
      const auto bytes = window.Get(end, room, k);
      const std::size_t length = bytes ? DescriptorLength(*bytes, entry, local.zip64) : 0;
      if (length == 0) {
        const std::uint64_t signature = bytes && bytes->size() >= 4 ? Little(*bytes, 0, 4) : 0;
        if (!bytes || bytes->size() < kShortestDescriptor || signature == kLocalSignature ||
            signature == kEntrySignature)
          return refuse(i, "its data descriptor is missing");
        return refuse(i, "its data descriptor disagrees with the central directory");
      }
      end += length;
    }
    previousEnd = end;
    previous = i;
  }
  return std::nullopt;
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
