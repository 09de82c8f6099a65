#pragma once
// Internal: not installed; only the archive component's own files include it.
// Finding where a raw deflate stream's final block begins and where it ends,
// without producing the data it holds.
//
// A block of a large member comes out of libdeflate as a stream of its own,
// and joining the blocks needs the bit at which its final block starts (to
// clear the final mark) and the bit after that block's end. Nothing in the
// stream says where a block ends, so every block before the last is walked
// symbol by symbol; but the walk only decodes the codes: it copies no
// matches and keeps no window, which costs a fraction of inflating the
// stream. The walk checks what inflate would (valid codes, distances within
// the data so far, nothing read past the end), so a stream it accepts is
// one that inflate reads, and it counts the bytes the stream stands for.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace LqsPackage2::ArchiveComponent {

struct DeflateEnd {
  std::uint64_t finalBit = 0;  // the final block's first header bit
  std::uint64_t endBit = 0;    // the bit after the final block's end
  std::uint64_t length = 0;    // bytes of data the stream stands for
};

// Kept by a worker for its life: the decode tables of the block being
// walked (about 200 KB, built again for each block).
class DeflateWalker {
 public:
  DeflateWalker();
  ~DeflateWalker();
  DeflateWalker(const DeflateWalker&) = delete;
  DeflateWalker& operator=(const DeflateWalker&) = delete;

  // False when the stream is not a valid deflate stream that ends, with its
  // final block, within `size` bytes.
  bool FindEnd(const unsigned char* data, std::size_t size, DeflateEnd& end);

  struct Codes;  // defined where the walk is

 private:
  std::unique_ptr<Codes> codes_;
};

}  // namespace LqsPackage2::ArchiveComponent
