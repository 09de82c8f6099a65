#include "platform/archive/DeflateWalk.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace LqsPackage2::ArchiveComponent {
namespace {

constexpr int kMaxCodeBits = 15;
constexpr std::uint32_t kWindow = 32768;

constexpr std::array<std::uint16_t, 29> kLengthBase = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131,
    163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,
                                                         4, 4, 5, 5, 6, 6, 7, 7,  8,  8,
                                                         9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// Bits in the order deflate packs them, least significant first. Past the
// end it reads zeros and counts them, so that a stream cut short shows once
// its position passes the end, without a test on every read.
class BitReader {
 public:
  BitReader(const unsigned char* data, std::size_t size) : begin_(data), next_(data), end_(data + size) {}

  // At least 56 bits held afterwards.
  void Refill() {
    if (end_ - next_ >= 8) {
      std::uint64_t word;
      std::memcpy(&word, next_, 8);
      // Little-endian machines only (the word's first byte is its low one);
      // the bits above the whole bytes taken are the stream's next ones,
      // which the next refill ORs in again unchanged.
      bits_ |= word << held_;
      next_ += (63 - held_) >> 3;
      held_ |= 56;
      return;
    }
    while (held_ <= 56) {
      if (next_ < end_)
        bits_ |= static_cast<std::uint64_t>(*next_++) << held_;
      else
        ++pastEnd_;
      held_ += 8;
    }
  }
  std::uint32_t Peek(unsigned count) const {
    return static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << count) - 1));
  }
  void Skip(unsigned count) {
    bits_ >>= count;
    held_ -= count;
  }
  std::uint32_t Take(unsigned count) {
    const std::uint32_t value = Peek(count);
    Skip(count);
    return value;
  }
  // Bits taken from the start of the stream.
  std::uint64_t Position() const {
    return (static_cast<std::uint64_t>(next_ - begin_) + pastEnd_) * 8 - held_;
  }
  // More zeros read past the end than are ever held: bits past the end
  // were taken. Cheaper than PastEnd for a test on every literal.
  bool Exhausted() const { return pastEnd_ > 8; }
  bool PastEnd() const { return Position() > static_cast<std::uint64_t>(end_ - begin_) * 8; }
  // Moves to byte `offset` of the stream, dropping what is held.
  void Seek(std::size_t offset) {
    next_ = begin_ + offset;
    bits_ = 0;
    held_ = 0;
    pastEnd_ = 0;
  }

 private:
  const unsigned char* begin_;
  const unsigned char* next_;
  const unsigned char* end_;
  std::uint64_t bits_ = 0;
  unsigned held_ = 0;
  std::size_t pastEnd_ = 0;
};

// A canonical code as one table of every pattern of its longest code's
// length: entry = symbol << 4 | code length, 0 for a pattern no code starts.
struct Code {
  std::array<std::uint16_t, 1 << kMaxCodeBits> table;
  unsigned bits = 0;

  // False for lengths that oversubscribe the code, leave it incomplete (but
  // for a code of one symbol of one bit, as inflate allows) or give no code
  // at all. Patterns no code starts decode as errors.
  bool Build(const std::uint8_t* lengths, unsigned count) {
    std::array<std::uint16_t, kMaxCodeBits + 1> perLength{};
    for (unsigned i = 0; i < count; ++i) ++perLength[lengths[i]];
    perLength[0] = 0;
    int left = 1;
    bits = 0;
    for (unsigned length = 1; length <= kMaxCodeBits; ++length) {
      left = (left << 1) - perLength[length];
      if (left < 0) return false;
      if (perLength[length] != 0) bits = length;
    }
    if (bits == 0 || (left > 0 && bits != 1)) return false;
    std::array<std::uint16_t, kMaxCodeBits + 2> nextCode{};
    for (unsigned length = 1; length <= kMaxCodeBits; ++length)
      nextCode[length + 1] = static_cast<std::uint16_t>((nextCode[length] + perLength[length]) << 1);
    const std::size_t size = std::size_t{1} << bits;
    std::fill(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(size), std::uint16_t{0});
    for (unsigned symbol = 0; symbol < count; ++symbol) {
      const unsigned length = lengths[symbol];
      if (length == 0) continue;
      unsigned code = nextCode[length]++;
      unsigned reversed = 0;
      for (unsigned i = 0; i < length; ++i, code >>= 1) reversed = (reversed << 1) | (code & 1);
      const auto entry = static_cast<std::uint16_t>(symbol << 4 | length);
      for (std::size_t i = reversed; i < size; i += std::size_t{1} << length) table[i] = entry;
    }
    return true;
  }
  // The symbol, or -1 for a pattern no code starts. Needs `bits` held.
  int Decode(BitReader& in) const {
    const std::uint16_t entry = table[in.Peek(bits)];
    if (entry == 0) return -1;
    in.Skip(entry & 15u);
    return entry >> 4;
  }
};

}  // namespace

struct DeflateWalker::Codes {
  Code literals;
  Code distances;
  Code lengths;  // the code of the code lengths
};

namespace {

using Codes = DeflateWalker::Codes;

bool ReadDynamicCodes(BitReader& in, Codes& codes) {
  in.Refill();
  const unsigned literalCount = in.Take(5) + 257;
  const unsigned distanceCount = in.Take(5) + 1;
  const unsigned lengthCount = in.Take(4) + 4;
  if (literalCount > 286 || distanceCount > 30) return false;
  std::array<std::uint8_t, 19> lengthLengths{};
  for (unsigned i = 0; i < lengthCount; ++i) {
    if (i % 16 == 0) in.Refill();
    lengthLengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(in.Take(3));
  }
  if (!codes.lengths.Build(lengthLengths.data(), 19)) return false;
  std::array<std::uint8_t, 286 + 30> lengths{};
  const unsigned total = literalCount + distanceCount;
  for (unsigned i = 0; i < total;) {
    in.Refill();
    const int symbol = codes.lengths.Decode(in);
    if (symbol < 0) return false;
    if (symbol < 16) {
      lengths[i++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    std::uint8_t value = 0;
    unsigned repeat = 0;
    if (symbol == 16) {
      if (i == 0) return false;
      value = lengths[i - 1];
      repeat = 3 + in.Take(2);
    } else if (symbol == 17) {
      repeat = 3 + in.Take(3);
    } else {
      repeat = 11 + in.Take(7);
    }
    if (i + repeat > total) return false;
    std::memset(lengths.data() + i, value, repeat);
    i += repeat;
  }
  if (in.PastEnd() || lengths[256] == 0) return false;
  if (!codes.literals.Build(lengths.data(), literalCount)) return false;
  // A block of literals alone may have no distance code at all.
  bool anyDistance = false;
  for (unsigned i = 0; i < distanceCount; ++i) anyDistance |= lengths[literalCount + i] != 0;
  if (!anyDistance) {
    codes.distances.bits = 0;
    return true;
  }
  return codes.distances.Build(lengths.data() + literalCount, distanceCount);
}

void FixedCodes(Codes& codes) {
  std::array<std::uint8_t, 288 + 32> lengths{};
  std::fill(lengths.begin(), lengths.begin() + 144, std::uint8_t{8});
  std::fill(lengths.begin() + 144, lengths.begin() + 256, std::uint8_t{9});
  std::fill(lengths.begin() + 256, lengths.begin() + 280, std::uint8_t{7});
  std::fill(lengths.begin() + 280, lengths.begin() + 288, std::uint8_t{8});
  std::fill(lengths.begin() + 288, lengths.end(), std::uint8_t{5});
  codes.literals.Build(lengths.data(), 288);
  codes.distances.Build(lengths.data() + 288, 32);
}

// The symbols of one Huffman-coded block up to its end of block; `length`
// grows by the bytes they stand for.
bool WalkCodedBlock(BitReader& in, const Codes& codes, std::uint64_t& length) {
  for (;;) {
    // Enough for the longest literal/length code and its extra bits, and
    // the longest distance code and its extra bits: 15 + 5 + 15 + 13.
    in.Refill();
    const int symbol = codes.literals.Decode(in);
    if (symbol < 256) {
      if (symbol < 0 || in.Exhausted()) return false;
      ++length;
      continue;
    }
    if (symbol == 256) return !in.PastEnd();
    const unsigned index = static_cast<unsigned>(symbol) - 257;
    if (index >= kLengthBase.size() || codes.distances.bits == 0) return false;
    const std::uint32_t matchLength = kLengthBase[index] + in.Take(kLengthExtra[index]);
    const int distanceSymbol = codes.distances.Decode(in);
    if (distanceSymbol < 0 || distanceSymbol >= static_cast<int>(kDistanceBase.size())) return false;
    const std::uint32_t distance =
        kDistanceBase[static_cast<unsigned>(distanceSymbol)] +
        in.Take(kDistanceExtra[static_cast<unsigned>(distanceSymbol)]);
    if (distance > length || distance > kWindow) return false;
    length += matchLength;
    if (in.PastEnd()) return false;
  }
}

}  // namespace

DeflateWalker::DeflateWalker() = default;

DeflateWalker::~DeflateWalker() = default;

bool DeflateWalker::FindEnd(const unsigned char* data, std::size_t size, DeflateEnd& end) {
  if (!codes_) codes_ = std::make_unique<Codes>();
  Codes& codes = *codes_;
  BitReader in(data, size);
  std::uint64_t length = 0;
  for (;;) {
    in.Refill();
    const std::uint64_t header = in.Position();
    const bool final = in.Take(1) != 0;
    const std::uint32_t type = in.Take(2);
    if (type == 0) {
      const std::uint64_t at = (in.Position() + 7) / 8;
      if (at + 4 > size) return false;
      const unsigned stored = data[at] | data[at + 1] << 8;
      const unsigned complement = data[at + 2] | data[at + 3] << 8;
      if ((stored ^ complement) != 0xFFFFu || at + 4 + stored > size) return false;
      length += stored;
      in.Seek(static_cast<std::size_t>(at + 4 + stored));
    } else if (type == 1) {
      FixedCodes(codes);
      if (!WalkCodedBlock(in, codes, length)) return false;
    } else if (type == 2) {
      if (!ReadDynamicCodes(in, codes) || !WalkCodedBlock(in, codes, length)) return false;
    } else {
      return false;
    }
    if (final) {
      end.finalBit = header;
      end.endBit = in.Position();
      end.length = length;
      return true;
    }
  }
}

}  // namespace LqsPackage2::ArchiveComponent
