// The deflate limit of a build: how long libdeflate at level 6 alone takes
// for the data of a folder (or one file) on n threads, the floor under any
// archive writer that deflates it at that level. Files are read and
// deflated as the archive component does: whole up to 2 MiB, in blocks of
// 512 KiB above; files whose first 32 KiB do not shrink at level 1 (what the
// writer stores without deflating) are left out. The files are read once
// before the clock starts, so the figure is deflate alone, not the disk.
//
// Run it under the same pinning as the build it is the floor for:
//   taskset -c 0-7 deflate_limit_bench <folder or file> 8 [<runs>]
// Prints the median wall time of the runs, MB deflated and MB/s per thread.
// Holds the data in memory: the 4 GB file of the build benchmark needs as
// much free memory.
// Asserts nothing.

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kWhole = 2 << 20;
constexpr std::size_t kBlock = 512 << 10;

struct Piece {
  const unsigned char* data;
  std::size_t length;
};

std::vector<unsigned char> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: deflate_limit_bench <folder or file> <threads> [<runs>]\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const int threads = std::max(1, std::atoi(argv[2]));
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;

  std::vector<std::filesystem::path> paths;
  if (std::filesystem::is_directory(root)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
      if (entry.is_regular_file()) paths.push_back(entry.path());
  } else {
    paths.push_back(root);
  }
  std::sort(paths.begin(), paths.end());
  libdeflate_compressor* probe = libdeflate_alloc_compressor(1);
  std::vector<unsigned char> probeOut(32 << 10);
  std::vector<std::vector<unsigned char>> files;
  std::vector<Piece> pieces;
  std::size_t total = 0;
  for (const auto& path : paths) {
    std::vector<unsigned char> data = ReadFile(path);
    const std::size_t window = std::min<std::size_t>(data.size(), 32 << 10);
    if (data.size() >= (64 << 10) &&
        libdeflate_deflate_compress(probe, data.data(), window, probeOut.data(), window - 1) == 0)
      continue;
    total += data.size();
    files.push_back(std::move(data));
  }
  libdeflate_free_compressor(probe);
  for (const auto& data : files) {
    if (data.size() <= kWhole) {
      pieces.push_back({data.data(), data.size()});
      continue;
    }
    for (std::size_t at = 0; at < data.size(); at += kBlock)
      pieces.push_back({data.data() + at, std::min(kBlock, data.size() - at)});
  }

  std::vector<double> seconds;
  for (int run = 0; run < runs; ++run) {
    std::atomic<std::size_t> next{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
        std::vector<unsigned char> out(libdeflate_deflate_compress_bound(compressor, kWhole));
        for (std::size_t i = next++; i < pieces.size(); i = next++) {
          libdeflate_crc32(0, pieces[i].data, pieces[i].length);
          libdeflate_deflate_compress(compressor, pieces[i].data, pieces[i].length, out.data(), out.size());
        }
        libdeflate_free_compressor(compressor);
      });
    }
    for (auto& worker : workers) worker.join();
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  const double median = seconds[seconds.size() / 2];
  std::printf("deflate limit, %d thread(s): %.3f s (median of %d) for %.1f MB, %.1f MB/s per thread\n",
              threads, median, runs, static_cast<double>(total) / 1e6,
              static_cast<double>(total) / median / threads / 1e6);
  return 0;
}
