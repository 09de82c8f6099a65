#include "platform/guard/Journal.h"

#include <zlib.h>

#include <charconv>
#include <cstdio>

namespace LqsPackage2::LqsGuard::Journal {
namespace {

constexpr char kHex[] = "0123456789abcdef";

std::string Escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // '%' is escaped too, or a path holding a literal "%41" would come back as "A". A tab becomes
    // "%09"; bytes from 0x80 up pass unchanged, so UTF-8 text stays readable.
    if (byte < 0x20 || byte == 0x7F || c == '%') {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Unescape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: "%4" has size 2, so 0 + 2 >= 2 rejects it, while "%41"
    // passes.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexDigit(text[i + 1]);
    const int low = HexDigit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::string Crc(const std::string& text) {
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(text.data()),
                          static_cast<uInt>(text.size()));
  // Eight hex digits and the terminating null. The zero padding keeps the width fixed, which
  // matters because Unseal compares checksums as text.
  char buffer[9];
  std::snprintf(buffer, sizeof buffer, "%08lx", static_cast<unsigned long>(crc));
  return buffer;
}

// The checksum covers the body only, not the tab that sets it apart.
std::string Seal(const std::string& body) { return body + "\t" + Crc(body) + "\n"; }

// Keeps empty fields, so n tabs give n + 1 fields and an empty text gives one empty field. Parse
// relies on this when it checks field counts.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

template <class Number>
bool ReadNumber(const std::string& text, Number& value, int base = 10) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The whole text must be consumed, so "12x" fails as surely as an overflow or an empty field.
  return error == std::errc() && end == text.data() + text.size();
}

bool IsSha256(const std::string& text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A copy name is a bare file name inside the backup folder.
bool IsBareName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("\\/:") == std::string::npos;
}

// The fields of a line whose checksum holds, without the checksum.
std::optional<std::vector<std::string>> Unseal(const std::string& line) {
  // The last tab is the one Seal added; earlier ones separate fields of the body.
  const std::size_t tab = line.rfind('\t');
  if (tab == std::string::npos) return std::nullopt;
  const std::string body = line.substr(0, tab);
  if (line.substr(tab + 1) != Crc(body)) return std::nullopt;
  return Split(body);
}

}  // namespace

std::string HeaderLine(const std::string& recordingId, const std::string& backupFolder) {
  return Seal(std::string(kMagic) + "\t" + std::to_string(kFormatVersion) + "\t" +
              Escape(recordingId) + "\t" + Escape(backupFolder));
}

std::string ProtectLine(const Protected& record) {
  // A 32-bit value needs at most 11 octal digits, so the buffer always suffices. Mode 420 is
  // written as "644", and Parse reads it back in base 8.
  char mode[16];
  std::snprintf(mode, sizeof mode, "%o", record.mode);
  return Seal("P\t" + Escape(record.path) + "\t" + Escape(record.copyName) + "\t" +
              std::to_string(record.size) + "\t" + record.sha256 + "\t" + mode);
}

std::string UndoneLine() { return Seal("U"); }
std::string ClosingLine() { return Seal("E"); }

bool IsTornHeader(const std::string& bytes) {
  if (bytes.empty() || bytes.find('\n') != std::string::npos) return false;
  const std::string magic = std::string(kMagic) + "\t";
  return bytes.size() <= magic.size() ? magic.compare(0, bytes.size(), bytes) == 0
                                      : bytes.compare(0, magic.size(), magic) == 0;
}

Parsed Parse(const std::string& bytes) {
  Parsed parsed;
  std::vector<std::string> lines;
  std::vector<std::size_t> offsets;
  std::size_t start = 0;
  // Text after the last line end is a torn append and is left out.
  for (std::size_t end = bytes.find('\n'); end != std::string::npos; end = bytes.find('\n', start)) {
    offsets.push_back(start);
    lines.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  if (lines.empty()) return parsed;

  const auto header = Unseal(lines[0]);
  if (!header || header->size() != 4 || (*header)[0] != kMagic ||
      !ReadNumber((*header)[1], parsed.version)) {
    return parsed;
  }
  parsed.isJournal = true;
  // With another version only isJournal and version are set; validLength stays 0 and no record is
  // read, since the layout of the rest is known for this version alone.
  if (parsed.version != kFormatVersion) return parsed;
  const auto id = Unescape((*header)[2]);
  const auto folder = Unescape((*header)[3]);
  if (!id || !folder || id->empty() ||
      id->find_first_not_of("0123456789abcdef") != std::string::npos) {
    parsed.isJournal = false;
    return parsed;
  }
  parsed.recordingId = *id;
  // The added 1 is the line feed, which was cut off when the lines were split.
  parsed.validLength = lines[0].size() + 1;
  parsed.backupFolder = *folder;

  // Invalid lines wait here until a later valid line proves them damage; those still waiting at
  // the end are dropped as the torn tail.
  std::vector<std::size_t> invalid;
  for (std::size_t n = 1; n < lines.size(); ++n) {
    const auto fields = Unseal(lines[n]);
    bool valid = false;
    if (fields && !fields->empty()) {
      const std::string& kind = (*fields)[0];
      if (kind == "P" && fields->size() == 6) {
        Protected record;
        const auto path = Unescape((*fields)[1]);
        const auto copy = Unescape((*fields)[2]);
        if (path && copy && IsBareName(*copy) && ReadNumber((*fields)[3], record.size) &&
            IsSha256((*fields)[4]) && ReadNumber((*fields)[5], record.mode, 8)) {
          record.path = *path;
          record.copyName = *copy;
          record.sha256 = (*fields)[4];
          parsed.all.push_back(std::move(record));
          valid = true;
        }
      } else if (kind == "U" && fields->size() == 1) {
        // Earlier records stay in the list and only the index moves: P, P, U, P gives firstLive 2
        // with three records. With no P after the U, it equals the list's size.
        parsed.firstLive = parsed.all.size();
        valid = true;
      } else if (kind == "E" && fields->size() == 1) {
        parsed.closed = true;
        valid = true;
      }
    }
    if (!valid) {
      // n counts from 0 with the header, hence the 1 added for line numbers.
      invalid.push_back(n + 1);
      continue;
    }
    parsed.validLength = offsets[n] + lines[n].size() + 1;
    // An invalid line before this valid one was not the torn last append.
    parsed.damagedLines.insert(parsed.damagedLines.end(), invalid.begin(), invalid.end());
    invalid.clear();
  }
  return parsed;
}

}  // namespace LqsPackage2::LqsGuard::Journal
