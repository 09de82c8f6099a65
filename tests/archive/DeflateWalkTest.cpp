// The walk that finds a deflate stream's final block: on what libdeflate
// and zlib emit (dynamic, fixed and stored blocks, flushes midway), the bit
// it names is the final mark, clearing it joins the stream to the next one,
// and streams cut short or made up wrong are refused without reading past
// their end.

#include "platform/archive/DeflateWalk.h"

#include <libdeflate.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using LqsPackage2::ArchiveComponent::DeflateEnd;
using LqsPackage2::ArchiveComponent::DeflateWalker;
using Bytes = std::vector<unsigned char>;

Bytes Text(std::size_t size, unsigned seed) {
  static const char* words[] = {"deflate", "block", "seam", "window", "match", "literal",
                                "stored", "final", "code", "length", "distance", "tree"};
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) {
    text += words[random() % 12];
    text += random() % 9 == 0 ? ".\n" : " ";
    if (random() % 50 == 0) text += std::to_string(random());
  }
  text.resize(size);
  return Bytes(text.begin(), text.end());
}

Bytes Noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes data(size);
  for (auto& byte : data) byte = static_cast<unsigned char>(random());
  return data;
}

Bytes Libdeflate(const Bytes& data, int level) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  Bytes out(libdeflate_deflate_compress_bound(compressor, data.size()));
  out.resize(libdeflate_deflate_compress(compressor, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(compressor);
  return out;
}

// zlib with a strategy, and a flush after each `flushEvery` bytes of input
// (non-final blocks, empty stored ones after sync and full flushes).
Bytes Zlib(const Bytes& data, int level, int strategy, std::size_t flushEvery, int flush) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
  Bytes out(deflateBound(&z, data.size()) + 64 * (data.size() / flushEvery + 1));
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  std::size_t at = 0;
  do {
    const std::size_t n = std::min(flushEvery, data.size() - at);
    z.next_in = const_cast<unsigned char*>(data.data() + at);
    z.avail_in = static_cast<uInt>(n);
    at += n;
    const int result = deflate(&z, at == data.size() ? Z_FINISH : flush);
    EXPECT_TRUE(result == Z_OK || result == Z_STREAM_END);
  } while (at < data.size());
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Inflates a raw stream whole; empty when it is not one stream that ends
// exactly at its last byte.
Bytes Inflate(const Bytes& stream, std::size_t expected) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  Bytes out(expected + 1);
  z.next_in = const_cast<unsigned char*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&z, Z_FINISH);
  const bool ended = result == Z_STREAM_END && z.avail_in == 0;
  out.resize(z.total_out);
  inflateEnd(&z);
  return ended ? out : Bytes{};
}

struct Case {
  const char* name;
  Bytes data;
  Bytes stream;
};

std::vector<Case> Cases() {
  const Bytes text = Text(700000, 1);
  const Bytes noise = Noise(300000, 2);
  Bytes mixed = Text(200000, 3);
  const Bytes more = Noise(100000, 4);
  mixed.insert(mixed.end(), more.begin(), more.end());
  mixed.insert(mixed.end(), 150000, 'a');
  const Bytes tiny = {'x'};
  std::vector<Case> cases;
  for (const int level : {1, 6, 12}) {
    const std::string suffix = " libdeflate " + std::to_string(level);
    cases.push_back({"text", text, Libdeflate(text, level)});
    cases.push_back({"noise", noise, Libdeflate(noise, level)});
    cases.push_back({"mixed", mixed, Libdeflate(mixed, level)});
    cases.push_back({"one byte", tiny, Libdeflate(tiny, level)});
  }
  cases.push_back({"nothing, libdeflate", {}, Libdeflate({}, 6)});
  cases.push_back({"text, zlib fixed codes", text, Zlib(text, 6, Z_FIXED, 1 << 30, Z_NO_FLUSH)});
  cases.push_back({"text, zlib stored", text, Zlib(text, 0, Z_DEFAULT_STRATEGY, 1 << 30, Z_NO_FLUSH)});
  cases.push_back({"text, zlib literals only", text, Zlib(text, 6, Z_HUFFMAN_ONLY, 1 << 30, Z_NO_FLUSH)});
  cases.push_back({"mixed, zlib sync flushes", mixed, Zlib(mixed, 6, Z_DEFAULT_STRATEGY, 30001, Z_SYNC_FLUSH)});
  cases.push_back({"text, zlib full flushes", text, Zlib(text, 9, Z_DEFAULT_STRATEGY, 65536, Z_FULL_FLUSH)});
  cases.push_back({"nothing, zlib", {}, Zlib({}, 6, Z_DEFAULT_STRATEGY, 1 << 30, Z_NO_FLUSH)});
  return cases;
}

// What the writer does with the walk: clear the final mark, end with an
// empty stored block, and go on with the next stream.
TEST(DeflateWalkTest, TheFinalMarkFoundJoinsTheStreamToTheNext) {
  DeflateWalker walker;
  const Bytes next = Text(5000, 9);
  const Bytes nextStream = Libdeflate(next, 6);
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    DeflateEnd end;
    ASSERT_TRUE(walker.FindEnd(c.stream.data(), c.stream.size(), end));
    EXPECT_EQ(end.length, c.data.size());
    EXPECT_EQ((end.endBit + 7) / 8, c.stream.size());
    ASSERT_NE(c.stream[end.finalBit / 8] & (1u << (end.finalBit % 8)), 0u);
    Bytes joined = c.stream;
    joined[end.finalBit / 8] &= static_cast<unsigned char>(~(1u << (end.finalBit % 8)));
    if (end.endBit % 8 == 0 || end.endBit % 8 > 5) joined.push_back(0);
    for (const unsigned byte : {0x00u, 0x00u, 0xFFu, 0xFFu}) joined.push_back(static_cast<unsigned char>(byte));
    joined.insert(joined.end(), nextStream.begin(), nextStream.end());
    Bytes expected = c.data;
    expected.insert(expected.end(), next.begin(), next.end());
    EXPECT_TRUE(Inflate(joined, expected.size()) == expected);
  }
}

// Bits written least significant first; a Huffman code most significant
// first, as deflate packs them.
struct BitWriter {
  Bytes bytes;
  unsigned used = 0;
  void Bits(unsigned value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      if (used % 8 == 0) bytes.push_back(0);
      bytes.back() |= static_cast<unsigned char>(((value >> i) & 1) << (used % 8));
      ++used;
    }
  }
  void Code(unsigned code, unsigned length) {
    for (unsigned i = length; i-- > 0;) Bits((code >> i) & 1, 1);
  }
};

// A final block of fixed codes: literal 'a' when asked, a match of length 3
// at distance 1, the end of block.
Bytes FixedBlock(bool literalFirst) {
  BitWriter out;
  out.Bits(1, 1);
  out.Bits(1, 2);
  if (literalFirst) out.Code(0x30 + 'a', 8);
  out.Code(1, 7);  // length 3
  out.Code(0, 5);  // distance 1
  out.Code(0, 7);  // end of block
  return out.bytes;
}

TEST(DeflateWalkTest, StreamsCutShortOrMadeUpWrongAreRefused) {
  DeflateWalker walker;
  DeflateEnd end;
  const Bytes valid = FixedBlock(true);
  ASSERT_TRUE(walker.FindEnd(valid.data(), valid.size(), end));
  EXPECT_EQ(end.length, 4u);
  const std::vector<std::pair<const char*, Bytes>> wrong = {
      {"a match before any data", FixedBlock(false)},
      {"block type 3", {0x07}},
      {"stored lengths that disagree", {0x01, 0x05, 0x00, 0xFB, 0xFE, 'a', 'b', 'c', 'd', 'e'}},
      {"stored data cut short", {0x01, 0x05, 0x00, 0xFA, 0xFF, 'a', 'b'}},
      {"no final block", {0x00, 0x00, 0x00, 0xFF, 0xFF}},
      {"nothing", {}},
  };
  for (const auto& [name, stream] : wrong) {
    SCOPED_TRACE(name);
    // Copied to a buffer of its own size, so that a read past it shows
    // under the address sanitizer.
    const std::unique_ptr<unsigned char[]> exact(new unsigned char[std::max<std::size_t>(1, stream.size())]);
    std::copy(stream.begin(), stream.end(), exact.get());
    EXPECT_FALSE(walker.FindEnd(exact.get(), stream.size(), end));
  }
  // Every cut of a stream of several blocks of each kind.
  for (const Case& c : Cases()) {
    if (c.stream.size() > 200000 || c.data.size() < 2) continue;
    SCOPED_TRACE(c.name);
    for (std::size_t cut = 0; cut < c.stream.size(); cut += 1 + cut / 64) {
      const std::unique_ptr<unsigned char[]> exact(new unsigned char[std::max<std::size_t>(1, cut)]);
      std::copy(c.stream.begin(), c.stream.begin() + static_cast<std::ptrdiff_t>(cut), exact.get());
      ASSERT_FALSE(walker.FindEnd(exact.get(), cut, end)) << "cut at " << cut;
    }
  }
}

// Damaged streams are read no further than their end, and one the walk
// accepts is one that inflate reads to the length it reports.
TEST(DeflateWalkTest, DamagedStreamsAreEitherRefusedOrReadByInflateAsWalked) {
  DeflateWalker walker;
  const Bytes data = Text(60000, 5);
  const Bytes stream = Libdeflate(data, 6);
  std::mt19937 random(11);
  for (int i = 0; i < 3000; ++i) {
    Bytes damaged = stream;
    for (int flips = 1 + static_cast<int>(random() % 3); flips > 0; --flips)
      damaged[random() % damaged.size()] ^= static_cast<unsigned char>(1u << (random() % 8));
    const std::unique_ptr<unsigned char[]> exact(new unsigned char[damaged.size()]);
    std::copy(damaged.begin(), damaged.end(), exact.get());
    DeflateEnd end;
    if (!walker.FindEnd(exact.get(), damaged.size(), end)) continue;
    const Bytes walked(damaged.begin(), damaged.begin() + static_cast<std::ptrdiff_t>((end.endBit + 7) / 8));
    EXPECT_EQ(Inflate(walked, end.length).size(), end.length) << "damage " << i;
  }
}

}  // namespace
