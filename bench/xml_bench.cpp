// Memory and time of loading manifests with the XML component, next to
// `xmllint --noout` on the same files, in the same run.
//
// Case 1: manifests shaped as a package build writes them (UTF-16 with a
// byte-order mark, one File and one RealFile element with three attributes
// each per document), for 10,000 and 100,000 documents. Reports the file
// size, the load time, the peak memory and the memory per document.
// Case 2: hostile documents near the size cap: 256 MiB of empty elements and
// of attribute-dense elements (refused at the element and node limits), and
// the largest document that is accepted (just under both limits, padded
// with text to 256 MiB of UTF-16).
//
// Case 3: the same manifest built through the API as a package build builds
// it, for 100,000 documents: the heap in use per document (mallinfo2, after
// building, less before), with the File and RealFile wrappers dropped and
// with them held (as the file objects of a build hold them), and the time
// to build, to serialise (WriteXml) and to free it.
//
// Every load runs in a child process, so its peak resident memory (wait4) is
// its own; the memory per document is the child's peak above its peak before
// loading. Asserts nothing.
//
// Usage: xml_bench [--keep] [--only 1|2|3]

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/AutomationError.h"
#include "platform/filesystem/PathMapping.h"
#include "src/external/LqsXml.h"

namespace {

namespace fs = std::filesystem;
using LqsPackage2::LqsXml::Document;
using LqsPackage2::LqsXml::ElementPtr;

std::string Utf16(const std::string& ascii) {
  std::string bytes = "\xFF\xFE";
  bytes.reserve(2 + ascii.size() * 2);
  for (char c : ascii) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A manifest as a build of `documents` documents in two languages writes it.
std::string Manifest(std::uint64_t documents) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"yes\"?>\r\n";
  text += "<Package><PackageDetails Name=\"bench\" Type=\"Request\"/><Containers>";
  for (int language = 0; language < 2; ++language) {
    text += "<Container Type=\"Normal\" Language=\"" + std::to_string(1031 + language) +
            "\" Name=\"PackageData" + std::to_string(language + 1) + ".lqpc\">";
    for (std::uint64_t i = 0; i < documents / 2; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "document_%06llu", static_cast<unsigned long long>(i));
      const std::string folder = "dir" + std::to_string(i / 500);
      text += "<File Type=\"Normal File\" Name=\"";
      text += name;
      text += ".txt\" Status=\"Read/Write\"><RealFile Include=\"True\" Name=\"";
      text += name;
      text += "\" Path=\"" + folder + "\\";
      text += name;
      text += ".txt\"/></File>";
    }
    text += "</Container>";
  }
  return text + "</Containers></Package>";
}

struct Outcome {
  bool ok = false;
  double seconds = 0;
  long peakKiB = 0;   // the child's peak resident memory
  long deltaKiB = 0;  // its growth over the peak before the work
  std::string error;
};

// Runs `work` in a child; the child reports its peak before the work and
// whether the work succeeded through a pipe.
Outcome InChild(const std::function<void()>& work) {
  int channel[2];
  if (pipe(channel) != 0) std::exit(1);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    std::string message;
    try {
      work();
      message = "ok";
    } catch (const LqsPackage2::AutomationError& error) {
      message = "error " + std::to_string(error.Number()) + ": " + error.Description();
    }
    const std::string report = std::to_string(before.ru_maxrss) + "\n" + message.substr(0, 300);
    if (write(channel[1], report.data(), report.size()) < 0) _exit(2);
    _exit(0);
  }
  close(channel[1]);
  std::string report;
  char buffer[512];
  for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(got));
  close(channel[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  Outcome outcome;
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  outcome.peakKiB = usage.ru_maxrss;
  const auto newline = report.find('\n');
  const long before = newline == std::string::npos ? 0 : std::atol(report.substr(0, newline).c_str());
  outcome.deltaKiB = usage.ru_maxrss - before;
  outcome.error = newline == std::string::npos ? "no report" : report.substr(newline + 1);
  outcome.ok = outcome.error == "ok";
  return outcome;
}

Outcome Xmllint(const fs::path& file) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    execlp("xmllint", "xmllint", "--noout", "--huge", file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  Outcome outcome;
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  outcome.peakKiB = usage.ru_maxrss;
  outcome.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) outcome.error = "xmllint not found";
  return outcome;
}

std::string Windows(const fs::path& host) { return LqsPackage2::PathMapping::FromHost(host.string()); }

void Report(const char* what, const fs::path& file, const Outcome& ours, const Outcome& lint,
            std::uint64_t documents) {
  const double mib = static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0);
  std::printf("%-34s %8.1f MiB  LqsXml %6.2f s  peak %7.1f MiB (+%7.1f)", what, mib, ours.seconds,
              static_cast<double>(ours.peakKiB) / 1024.0, static_cast<double>(ours.deltaKiB) / 1024.0);
  if (documents > 0) {
    std::printf("  %5.0f B/document", static_cast<double>(ours.deltaKiB) * 1024.0 / static_cast<double>(documents));
  }
  std::printf("  | xmllint %6.2f s  peak %7.1f MiB%s\n", lint.seconds, static_cast<double>(lint.peakKiB) / 1024.0,
              lint.error.empty() ? "" : (" (" + lint.error + ")").c_str());
  if (!ours.ok) std::printf("%34s refused: %s\n", "", ours.error.c_str());
}

void Load(const fs::path& file) {
  auto doc = Document::Create();
  doc->Load(Windows(file));
}

std::size_t HeapInUse() { return mallinfo2().uordblks; }

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Builds the manifest of `documents` documents through the API; the File
// and RealFile elements go to `held` when it is given.
std::shared_ptr<Document> BuildManifest(std::uint64_t documents, std::vector<ElementPtr>* held) {
  auto doc = Document::Create();
  auto package = doc->CreateElement("Package");
  doc->AppendChild(package);
  auto details = doc->CreateElement("PackageDetails");
  details->SetAttribute("Name", "bench");
  details->SetAttribute("Type", "Request");
  package->AppendChild(details);
  auto containers = doc->CreateElement("Containers");
  package->AppendChild(containers);
  for (int language = 0; language < 2; ++language) {
    auto container = doc->CreateElement("Container");
    container->SetAttribute("Type", "Normal");
    container->SetAttribute("Language", std::to_string(1031 + language));
    container->SetAttribute("Name", "PackageData" + std::to_string(language + 1) + ".lqpc");
    containers->AppendChild(container);
    for (std::uint64_t i = 0; i < documents / 2; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "document_%06llu", static_cast<unsigned long long>(i));
      auto file = doc->CreateElement("File");
      container->AppendChild(file);
      file->SetAttribute("Type", "Normal File");
      file->SetAttribute("Name", std::string(name) + ".txt");
      file->SetAttribute("Status", "Read/Write");
      auto real = doc->CreateElement("RealFile");
      file->AppendChild(real);
      real->SetAttribute("Include", "True");
      real->SetAttribute("Name", name);
      real->SetAttribute("Path", "dir" + std::to_string(i / 500) + "\\" + name + ".txt");
      if (held != nullptr) {
        held->push_back(file);
        held->push_back(real);
      }
    }
  }
  return doc;
}

void BuiltManifest(std::uint64_t documents) {
  for (const bool holding : {false, true}) {
    const Outcome outcome = InChild([&] {
      std::vector<ElementPtr> held;
      if (holding) held.reserve(2 * documents);
      const std::size_t before = HeapInUse();
      auto start = std::chrono::steady_clock::now();
      auto doc = BuildManifest(documents, holding ? &held : nullptr);
      const double build = Since(start);
      const std::size_t after = HeapInUse();
      start = std::chrono::steady_clock::now();
      std::size_t bytes = 0;
      doc->WriteXml([&bytes](std::string_view piece) { bytes += piece.size(); });
      const double serialise = Since(start);
      start = std::chrono::steady_clock::now();
      held.clear();
      doc.reset();
      const double release = Since(start);
      std::printf("built manifest of %llu documents%-16s %6.0f B/document  build %5.2f s  serialise %5.2f s "
                  "(%5.1f MiB)  free %5.2f s\n",
                  static_cast<unsigned long long>(documents), holding ? ", wrappers held" : "",
                  static_cast<double>(after - before) / static_cast<double>(documents), build, serialise,
                  static_cast<double>(bytes) / (1024.0 * 1024.0), release);
      std::fflush(stdout);
    });
    if (!outcome.ok) std::printf("built manifest failed: %s\n", outcome.error.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool keep = false;
  int only = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--keep") == 0) {
      keep = true;
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: xml_bench [--keep] [--only 1|2|3]\n");
      return 2;
    }
  }
  const char* tmp = std::getenv("TMPDIR");
  const fs::path work = fs::path(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") /
                        ("xml-bench-" + std::to_string(getpid()));
  fs::create_directories(work);

  if (only == 0 || only == 1) {
    for (const std::uint64_t documents : {std::uint64_t{10'000}, std::uint64_t{100'000}}) {
      const fs::path file = work / ("manifest-" + std::to_string(documents) + ".xml");
      WriteBytes(file, Utf16(Manifest(documents)));
      const Outcome ours = InChild([&] { Load(file); });
      const std::string what = "manifest of " + std::to_string(documents) + " documents";
      Report(what.c_str(), file, ours, Xmllint(file), documents);
    }
  }
  if (only == 0 || only == 2) {
    const std::size_t cap = LqsPackage2::LqsXml::kMaxDocumentBytes;
    const auto fill = [&](const std::string& unit, std::size_t bytes) {
      std::string text = "<r>";
      text.reserve(bytes + 16);
      while (text.size() + unit.size() + 4 <= bytes) text += unit;
      return text + "</r>";
    };
    {
      const fs::path file = work / "empty-elements.xml";
      WriteBytes(file, fill("<a/>", cap - 16));
      Report("256 MiB of empty elements", file, InChild([&] { Load(file); }), Xmllint(file), 0);
    }
    {
      const fs::path file = work / "attributes.xml";
      WriteBytes(file, fill("<a b=\"\" c=\"\" d=\"\" e=\"\" f=\"\" g=\"\" h=\"\" i=\"\"/>", cap - 16));
      Report("256 MiB of attribute-dense tags", file, InChild([&] { Load(file); }), Xmllint(file), 0);
    }
    {
      // Just under both limits, padded with text to the cap in UTF-16.
      const std::uint64_t elements = LqsPackage2::LqsXml::kMaxDocumentNodes / 2 - 16;
      std::string text = "<r>";
      for (std::uint64_t i = 0; i < elements; ++i) text += "x<a/>";
      text += std::string(cap / 2 - text.size() - 64, 'x');
      text += "</r>";
      const fs::path file = work / "largest-accepted.xml";
      WriteBytes(file, Utf16(text));
      Report("largest accepted (UTF-16)", file, InChild([&] { Load(file); }), Xmllint(file), 0);
    }
  }
  if (only == 0 || only == 3) BuiltManifest(100'000);
  if (keep) {
    std::printf("data kept in %s\n", work.c_str());
  } else {
    fs::remove_all(work);
  }
  return 0;
}
