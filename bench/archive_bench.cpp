// Archiving a generated project with the archive component, next to
// `zip -r -q -6` on the same files, in the same run.
//
// Case 1: about 2,000 files / 300 MB in several language folders (text-like
// documents that compress, plus some incompressible files). Our side builds
// what a package build builds: one container archive per language folder
// (members under their relative paths), then the package archive that stores
// those container archives with a small manifest. zip archives the same
// folders into one file.
// Case 2: one file of 1 GB.
// Case 3 (only with --only 3; about 9 GB of disk and several minutes): zip64.
// One text file of 4.5 GiB, and one incompressible file just below the size
// at which libzip plans zip64 sizes for a deflated member (its block seams
// push it over 4 GiB compressed), in one container archive of more than
// 4 GiB. Both archives are then checked with `unzip -tq`.
//
// Each archiving run happens in a child process, so that its peak resident
// memory (wait4) is its own. Reports times, sizes, their ratios and peak
// memory; asserts nothing.
//
// Usage: archive_bench [--scale F] [--keep] [--threads N] [--only 1|2|3]
//   --scale F   multiplies the data sizes (default 1.0)
//   --keep      keeps the generated data (printed folder)
//   --threads N worker threads for deflate (default: one per processor)

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/automation/AutomationError.h"
#include "platform/filesystem/PathMapping.h"
#include "src/external/ArchiveComponent.h"

namespace {

namespace fs = std::filesystem;
using LqsPackage2::ArchiveComponent::Archive;

struct Options {
  double scale = 1.0;
  bool keep = false;
  int threads = 0;
  int only = 0;
};

// A vocabulary of pseudo-words with a skewed choice, so documents deflate
// roughly as real prose does (about 3:1), not as a repeated phrase would.
class TextGenerator {
 public:
  explicit TextGenerator(unsigned seed) : random_(seed) {
    std::uniform_int_distribution<int> length(2, 11);
    std::uniform_int_distribution<int> letter('a', 'z');
    for (int i = 0; i < 5000; ++i) {
      std::string word;
      const int n = length(random_);
      for (int j = 0; j < n; ++j) word += static_cast<char>(letter(random_));
      words_.push_back(word);
    }
  }

  void Fill(std::string& buffer, std::size_t bytes) {
    buffer.clear();
    std::geometric_distribution<std::size_t> pick(0.004);
    while (buffer.size() < bytes) {
      buffer += words_[pick(random_) % words_.size()];
      const auto r = random_() % 16;
      buffer += r == 0 ? ".\r\n" : r == 1 ? ", " : " ";
    }
    buffer.resize(bytes);
  }

  void FillRandom(std::string& buffer, std::size_t bytes) {
    buffer.resize(bytes);
    for (std::size_t i = 0; i + 4 <= bytes; i += 4) {
      const auto value = static_cast<std::uint32_t>(random_());
      std::memcpy(&buffer[i], &value, 4);
    }
  }

  std::mt19937& Random() { return random_; }

 private:
  std::mt19937 random_;
  std::vector<std::string> words_;
};

void WriteFile(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(data.data(), 1, data.size(), file) != data.size()) {
    std::perror(path.c_str());
    std::exit(2);
  }
  std::fclose(file);
}

// Writes `bytes` made by `fill` (text or noise) in chunks, never holding the
// whole file.
void WriteLarge(const fs::path& path, std::uint64_t bytes,
                const std::function<void(std::string&, std::size_t)>& fill) {
  fs::create_directories(path.parent_path());
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::perror(path.c_str());
    std::exit(2);
  }
  std::string chunk;
  std::uint64_t written = 0;
  while (written < bytes) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(8u << 20, bytes - written));
    fill(chunk, n);
    std::fwrite(chunk.data(), 1, chunk.size(), file);
    written += n;
  }
  std::fclose(file);
}

void WriteLargeText(const fs::path& path, std::uint64_t bytes, TextGenerator& generator) {
  WriteLarge(path, bytes, [&](std::string& chunk, std::size_t n) { generator.Fill(chunk, n); });
}

void WriteLargeRandom(const fs::path& path, std::uint64_t bytes, TextGenerator& generator) {
  WriteLarge(path, bytes, [&](std::string& chunk, std::size_t n) { generator.FillRandom(chunk, n); });
}

const std::vector<std::string> kLanguages = {"de-DE", "fr-FR", "ja-JP", "es-ES", "it-IT"};

// Case 1's project: returns the language folders made below `root`.
std::uint64_t GenerateProject(const fs::path& root, double scale) {
  TextGenerator generator(42);
  std::string buffer;
  std::uint64_t total = 0;
  const int filesPerLanguage = 400;
  const char* extensions[] = {".doc", ".rtf", ".xml", ".htm", ".txt", ".xls", ".ppt"};
  for (std::size_t l = 0; l < kLanguages.size(); ++l) {
    for (int i = 0; i < filesPerLanguage; ++i) {
      const fs::path folder = root / kLanguages[l] / ("chapter" + std::to_string(i % 12));
      // One file in ten is incompressible (images, archives named as data).
      if (i % 10 == 9) {
        const auto bytes = static_cast<std::size_t>(scale * double(40 + generator.Random()() % 200) * 1024);
        generator.FillRandom(buffer, bytes);
        WriteFile(folder / ("figure" + std::to_string(i) + ".bin"), buffer);
        total += bytes;
        continue;
      }
      const auto bytes = static_cast<std::size_t>(scale * double(20 + generator.Random()() % 250) * 1024);
      generator.Fill(buffer, bytes);
      WriteFile(folder / ("document" + std::to_string(i) + extensions[i % 7]), buffer);
      total += bytes;
    }
  }
  return total;
}

std::string Windows(const fs::path& host) { return LqsPackage2::PathMapping::FromHost(host.string()); }

struct RunResult {
  double seconds = 0;
  long peakKiB = 0;
  int status = 0;
};

// Runs `work` in a child process; its time and peak resident memory.
RunResult InChild(const std::function<int()>& work) {
  std::fflush(nullptr);  // or the child would print the parent's buffer again
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    int status = 1;
    try {
      status = work();
    } catch (const LqsPackage2::AutomationError& error) {
      std::fprintf(stderr, "error %d in %s: %s\n", error.Number(), error.Source().c_str(),
                   error.Description().c_str());
    }
    std::fflush(nullptr);
    _exit(status);
  }
  int status = 0;
  struct rusage usage {};
  wait4(child, &status, 0, &usage);
  RunResult result;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.peakKiB = usage.ru_maxrss;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

RunResult RunZip(const fs::path& root, const fs::path& output, const std::vector<std::string>& items) {
  return InChild([&] {
    if (chdir(root.c_str()) != 0) return 2;
    std::vector<std::string> args = {"zip", "-r", "-q", "-6", output.string()};
    args.insert(args.end(), items.begin(), items.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execvp("zip", argv.data());
    return 127;
  });
}

// What a package build does with the archive component: one container
// archive per folder, then the package archive over them.
RunResult RunOurs(const fs::path& root, const fs::path& work, const fs::path& output,
                  const std::vector<std::string>& folders, int threads) {
  return InChild([&] {
    fs::create_directories(work);
    auto package = Archive::Create();
    package->SetKeepRelativeFolderStructure(false);
    package->SetThreads(threads);
    package->SetArchiveFilePath(Windows(output));
    int n = 0;
    for (const auto& folder : folders) {
      const fs::path container = work / ("PackageData" + std::to_string(++n) + ".lqpc");
      auto archive = Archive::Create();
      archive->SetThreads(threads);
      archive->SetArchiveFilePath(Windows(container));
      archive->SetKeepRelativeFolderStructure(true);
      archive->SetBaseFolder(Windows(root / folder));
      if (fs::is_regular_file(root / folder)) {
        archive->SetBaseFolder(Windows(root));
        archive->SetFilesToProcess(folder);
        archive->Add();
      } else {
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
          if (!entry.is_regular_file()) continue;
          std::string relative = fs::relative(entry.path(), root / folder).string();
          for (char& c : relative)
            if (c == '/') c = '\\';
          archive->SetFilesToProcess(relative);
          archive->Add();
        }
      }
      archive->Close();
      package->SetFilesToProcess(Windows(container));
      package->Add();
    }
    WriteFile(work / "Contents.xml", std::string(20000, ' ') + "<Package/>");
    package->SetFilesToProcess(Windows(work / "Contents.xml"));
    package->Add();
    package->Close();
    return 0;
  });
}

std::uint64_t FileSize(const fs::path& path) { return fs::exists(path) ? fs::file_size(path) : 0; }

void Report(const char* label, std::uint64_t input, const RunResult& ours, std::uint64_t oursSize,
            const RunResult& zip, std::uint64_t zipSize) {
  std::printf("\n%s: %.1f MB of input\n", label, double(input) / 1e6);
  std::printf("  %-22s %9s %12s %10s %8s\n", "", "time s", "size bytes", "peak MB", "status");
  std::printf("  %-22s %9.2f %12llu %10.1f %8d\n", "archive component", ours.seconds,
              static_cast<unsigned long long>(oursSize), double(ours.peakKiB) / 1024.0, ours.status);
  std::printf("  %-22s %9.2f %12llu %10.1f %8d\n", "zip -r -q -6", zip.seconds,
              static_cast<unsigned long long>(zipSize), double(zip.peakKiB) / 1024.0, zip.status);
  std::printf("  time ratio %.3f (target <= 1.0), size ratio %.4f (target <= 1.01), peak %.1f MB (target < 100)\n",
              ours.seconds / zip.seconds, double(oursSize) / double(zipSize), double(ours.peakKiB) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--scale" && i + 1 < argc) {
      options.scale = std::atof(argv[++i]);
    } else if (arg == "--keep") {
      options.keep = true;
    } else if (arg == "--threads" && i + 1 < argc) {
      options.threads = std::atoi(argv[++i]);
    } else if (arg == "--only" && i + 1 < argc) {
      options.only = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--scale F] [--keep] [--threads N] [--only 1|2|3]\n", argv[0]);
      return 2;
    }
  }
  std::string pattern = (fs::temp_directory_path() / "archive_bench.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  const fs::path base = pattern;
  std::printf("data in %s; %u processors\n", base.c_str(), std::thread::hardware_concurrency());

  if (options.only == 0 || options.only == 1) {
    const fs::path root = base / "project";
    const std::uint64_t input = GenerateProject(root, options.scale);
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) files += entry.is_regular_file();
    std::printf("case 1: %zu files in %zu language folders\n", files, kLanguages.size());
    const auto ours = RunOurs(root, base / "work1", base / "ours1.lqp", kLanguages, options.threads);
    const auto zip = RunZip(root, base / "zip1.zip", kLanguages);
    Report("case 1 (project)", input, ours, FileSize(base / "ours1.lqp"), zip, FileSize(base / "zip1.zip"));
    if (!options.keep) fs::remove_all(root);
  }
  if (options.only == 0 || options.only == 2) {
    const fs::path root = base / "large";
    TextGenerator generator(7);
    const auto bytes = static_cast<std::uint64_t>(options.scale * 1024.0 * 1024.0 * 1024.0);
    WriteLargeText(root / "huge.txt", bytes, generator);
    const auto ours = RunOurs(root, base / "work2", base / "ours2.lqp", {"huge.txt"}, options.threads);
    const auto zip = RunZip(root, base / "zip2.zip", {"huge.txt"});
    Report("case 2 (one 1 GB file)", bytes, ours, FileSize(base / "ours2.lqp"), zip, FileSize(base / "zip2.zip"));
  }
  if (options.only == 3) {
    const fs::path root = base / "zip64";
    TextGenerator generator(11);
    const std::uint64_t text = std::uint64_t{9} << 29;  // 4.5 GiB
    const std::uint64_t noise = 4'293'600'000;         // just below libzip's limit
    WriteLargeText(root / "members" / "large.txt", text, generator);
    WriteLargeRandom(root / "members" / "noise.dat", noise, generator);
    const auto ours = RunOurs(root, base / "work3", base / "ours3.lqp", {"members"}, options.threads);
    const auto zip = RunZip(root, base / "zip3.zip", {"members"});
    Report("case 3 (zip64: 4.5 GiB text, 4.29 GB noise)", text + noise, ours, FileSize(base / "ours3.lqp"), zip,
           FileSize(base / "zip3.zip"));
    std::fflush(stdout);  // before unzip's own output
    for (const fs::path& archive : {base / "work3" / "PackageData1.lqpc", base / "ours3.lqp"}) {
      const std::string command = "unzip -tq '" + archive.string() + "'";
      std::printf("  %s: %s\n", command.c_str(), std::system(command.c_str()) == 0 ? "passed" : "FAILED");
    }
  }
  if (!options.keep) fs::remove_all(base);
  return 0;
}
