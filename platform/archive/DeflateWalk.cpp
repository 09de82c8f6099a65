#include "platform/archive/DeflateWalk.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace LqsPackage2::ArchiveComponent {
namespace {

constexpr int kMaxCodeBits = 15;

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
    RefillAtEnd();
  }
  [[gnu::noinline]] void RefillAtEnd() {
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
  // The next bits under a mask made once for many reads.
  std::size_t Masked(std::uint64_t mask) const { return static_cast<std::size_t>(bits_ & mask); }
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

// A table entry: the code's length, with its extra bits (a length or a
// distance), what it adds (a literal 1, a length or distance its base) and
// what kind of symbol it is; 0 for a pattern that no code starts.
constexpr std::uint32_t kValid = 1u << 10;
constexpr std::uint32_t kMatch = 1u << 11;  // a length: a distance follows
constexpr std::uint32_t kEnd = 1u << 12;    // the end of the block
constexpr std::uint32_t Entry(unsigned base, unsigned extraBits, std::uint32_t kind) {
  return base << 16 | extraBits << 5 | kind | kValid;
}
constexpr unsigned CodeBits(std::uint32_t entry) { return entry & 31u; }
constexpr unsigned AllBits(std::uint32_t entry) { return CodeBits(entry) + (entry >> 5 & 31u); }
constexpr unsigned Base(std::uint32_t entry) { return entry >> 16; }

// What each symbol of the literal/length code stands for; the two symbols
// beyond 285 (of the fixed code) stand for nothing.
constexpr std::array<std::uint32_t, 288> LiteralEntries() {
  std::array<std::uint32_t, 288> entries{};
  for (unsigned i = 0; i < 256; ++i) entries[i] = Entry(1, 0, 0);
  entries[256] = Entry(0, 0, kEnd);
  for (unsigned i = 0; i < kLengthBase.size(); ++i)
    entries[257 + i] = Entry(kLengthBase[i], kLengthExtra[i], kMatch);
  return entries;
}
constexpr std::array<std::uint32_t, 32> DistanceEntries() {
  std::array<std::uint32_t, 32> entries{};
  for (unsigned i = 0; i < kDistanceBase.size(); ++i)
    entries[i] = Entry(kDistanceBase[i], kDistanceExtra[i], 0);
  return entries;
}
constexpr std::array<std::uint32_t, 19> LengthCodeEntries() {
  std::array<std::uint32_t, 19> entries{};
  for (unsigned i = 0; i < 19; ++i) entries[i] = Entry(i, 0, 0);
  return entries;
}
constexpr auto kLiteralEntries = LiteralEntries();
constexpr auto kDistanceEntries = DistanceEntries();
constexpr auto kLengthCodeEntries = LengthCodeEntries();

// A link from the first table to a second one, for codes longer than the
// first table's bits: Base is where it starts, the extra bits field how
// many more bits index it.
constexpr std::uint32_t kLink = 1u << 13;

// A canonical code as a table of the patterns of up to RootBits bits, each
// holding the entry of the symbol whose code it starts with, or a link to a
// table of the longer codes that start with it. The first table stays small
// enough for the processor's nearest cache; longer codes are the rarer
// symbols.
template <unsigned RootBits>
struct Code {
  // The first table, and after it the second ones: at most one entry for
  // each pattern of the longest code.
  std::array<std::uint32_t, (std::size_t{1} << kMaxCodeBits) + (std::size_t{1} << RootBits)> table;
  unsigned bits = 0;      // the longest code's length
  unsigned rootBits = 0;  // the first table's
  bool complete = false;  // every pattern starts a code

  // False for lengths that oversubscribe the code, leave it incomplete (but
  // for a code of one symbol of one bit, as inflate allows) or give no code
  // at all.
  bool Build(const std::uint8_t* lengths, unsigned count, const std::uint32_t* entries) {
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
    complete = left == 0;
    rootBits = std::min(bits, RootBits);
    std::array<std::uint16_t, kMaxCodeBits + 2> nextCode{};
    for (unsigned length = 1; length <= kMaxCodeBits; ++length)
      nextCode[length + 1] = static_cast<std::uint16_t>((nextCode[length] + perLength[length]) << 1);
    // Each symbol's code, bit-reversed (deflate sends a code's first bit
    // first, and the tables are indexed by the bits as they come).
    std::array<std::uint16_t, 288> reversedCodes{};
    std::array<std::uint8_t, std::size_t{1} << RootBits> longest{};  // of the codes after each root pattern
    const std::size_t rootSize = std::size_t{1} << rootBits;
    for (unsigned symbol = 0; symbol < count; ++symbol) {
      const unsigned length = lengths[symbol];
      if (length == 0) continue;
      unsigned code = nextCode[length]++;
      unsigned reversed = 0;
      for (unsigned i = 0; i < length; ++i, code >>= 1) reversed = (reversed << 1) | (code & 1);
      reversedCodes[symbol] = static_cast<std::uint16_t>(reversed);
      if (length > rootBits) {
        std::uint8_t& most = longest[reversed & (rootSize - 1)];
        most = std::max(most, static_cast<std::uint8_t>(length));
      }
    }
    std::fill(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(rootSize), std::uint32_t{0});
    std::size_t next = rootSize;
    for (std::size_t pattern = 0; pattern < rootSize; ++pattern) {
      if (longest[pattern] == 0) continue;
      const unsigned more = longest[pattern] - rootBits;
      table[pattern] = static_cast<std::uint32_t>(next) << 16 | more << 5 | kLink;
      std::fill(table.begin() + static_cast<std::ptrdiff_t>(next),
                table.begin() + static_cast<std::ptrdiff_t>(next + (std::size_t{1} << more)), std::uint32_t{0});
      next += std::size_t{1} << more;
    }
    for (unsigned symbol = 0; symbol < count; ++symbol) {
      const unsigned length = lengths[symbol];
      if (length == 0) continue;
      const std::uint32_t entry = entries[symbol] == 0 ? 0 : entries[symbol] | length;
      const unsigned reversed = reversedCodes[symbol];
      if (length <= rootBits) {
        for (std::size_t i = reversed; i < rootSize; i += std::size_t{1} << length) table[i] = entry;
        continue;
      }
      const std::uint32_t link = table[reversed & (rootSize - 1)];
      const std::size_t size = std::size_t{1} << (link >> 5 & 31u);
      std::uint32_t* const second = table.data() + Base(link);
      for (std::size_t i = reversed >> rootBits; i < size; i += std::size_t{1} << (length - rootBits))
        second[i] = entry;
    }
    return true;
  }
  // No symbol at all: every pattern decodes as an error.
  void Empty() {
    bits = 0;
    rootBits = 0;
    table[0] = 0;
  }
  // The entry of the code that `bits` start with (at least the longest
  // code's length of them), not taken; 0 when no code starts there.
  std::uint32_t Look(std::uint64_t next) const {
    const std::uint32_t entry = table[next & ((std::uint64_t{1} << rootBits) - 1)];
    if ((entry & kLink) == 0) [[likely]]
      return entry;
    return table[Base(entry) + ((next >> rootBits) & ((std::uint64_t{1} << (entry >> 5 & 31u)) - 1))];
  }
  // The entry of the next code, taken.
  std::uint32_t Decode(BitReader& in) const {
    const std::uint32_t entry = Look(in.Masked(~std::uint64_t{0}));
    in.Skip(CodeBits(entry));
    return entry;
  }
};

}  // namespace

struct DeflateWalker::Codes {
  Code<10> literals;
  Code<8> distances;
  Code<7> lengths;  // the code of the code lengths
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
  // The code of the code lengths must be complete, as inflate has it.
  if (!codes.lengths.Build(lengthLengths.data(), 19, kLengthCodeEntries.data()) || !codes.lengths.complete)
    return false;
  std::array<std::uint8_t, 286 + 30> lengths{};
  const unsigned total = literalCount + distanceCount;
  for (unsigned i = 0; i < total;) {
    in.Refill();
    const std::uint32_t entry = codes.lengths.Decode(in);
    if (entry == 0) return false;
    const unsigned symbol = Base(entry);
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
  if (!codes.literals.Build(lengths.data(), literalCount, kLiteralEntries.data())) return false;
  // A block of literals alone may have no distance code at all.
  bool anyDistance = false;
  for (unsigned i = 0; i < distanceCount; ++i) anyDistance |= lengths[literalCount + i] != 0;
  if (!anyDistance) {
    codes.distances.Empty();
    return true;
  }
  return codes.distances.Build(lengths.data() + literalCount, distanceCount, kDistanceEntries.data());
}

void FixedCodes(Codes& codes) {
  std::array<std::uint8_t, 288 + 32> lengths{};
  std::fill(lengths.begin(), lengths.begin() + 144, std::uint8_t{8});
  std::fill(lengths.begin() + 144, lengths.begin() + 256, std::uint8_t{9});
  std::fill(lengths.begin() + 256, lengths.begin() + 280, std::uint8_t{7});
  std::fill(lengths.begin() + 280, lengths.begin() + 288, std::uint8_t{8});
  std::fill(lengths.begin() + 288, lengths.end(), std::uint8_t{5});
  codes.literals.Build(lengths.data(), 288, kLiteralEntries.data());
  codes.distances.Build(lengths.data() + 288, 32, kDistanceEntries.data());
}

// The symbols of one Huffman-coded block up to its end of block; `length`
// grows by the bytes they stand for. The hot loop of the walk, without a
// branch on the kind of symbol (literals and matches come in no order a
// processor could predict): a distance is looked up after every symbol and
// counts only after a length. It works on a copy of the reader, which the
// compiler keeps in registers.
bool WalkCodedBlock(BitReader& reader, const Codes& codes, std::uint64_t& length) {
  BitReader in = reader;
  std::uint64_t produced = length;
  std::uint32_t entry = 0;
  for (;;) {
    // Enough for the longest literal/length code and its extra bits, and
    // the longest distance code and its extra bits: 15 + 5 + 15 + 13.
    in.Refill();
    const std::uint64_t bits = in.Masked(~std::uint64_t{0});
    entry = codes.literals.Look(bits);
    const unsigned symbolBits = AllBits(entry);
    const std::uint64_t value =
        Base(entry) + ((bits >> CodeBits(entry)) & ((std::uint64_t{1} << (symbolBits - CodeBits(entry))) - 1));
    const std::uint64_t after = bits >> symbolBits;
    const std::uint32_t distanceEntry = codes.distances.Look(after);
    const std::uint64_t distance =
        Base(distanceEntry) +
        ((after >> CodeBits(distanceEntry)) &
         ((std::uint64_t{1} << (AllBits(distanceEntry) - CodeBits(distanceEntry))) - 1));
    const std::uint64_t match = (entry & kMatch) != 0 ? 1 : 0;
    const bool wrongDistance = ((distanceEntry == 0) | (distance > produced)) & (match != 0);
    in.Skip(symbolBits + (AllBits(distanceEntry) & static_cast<unsigned>(0 - match)));
    produced += value;
    if ((entry & (kValid | kEnd)) != kValid || wrongDistance || in.Exhausted()) break;
  }
  reader = in;
  length = produced;
  return (entry & kEnd) != 0 && !reader.PastEnd();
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
