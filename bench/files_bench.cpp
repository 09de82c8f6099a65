// Adding physical files to one logical file: a normal file whose project
// file record lists N dependent files, assigned through FileData. Each
// addition appends a "RealFile" element, checks the file on disk and keys it
// by its path (a hashed key), so the total grows linearly with the number of
// files. The second benchmark looks every file up again by its key. The
// third looks up an item of a long descriptor string, the worst case being a
// name that is not there, so the whole text is searched; its peak memory is
// read from the process's high-water mark.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/filesystem/FileSystem.h"
#include "src/external/LqsDb.h"
#include "src/files/clsDescriptor.h"
#include "src/external/LqsXml.h"
#include "src/files/IInternalFile.h"
#include "src/files/NormalFile.h"
#include "src/files/RealFile.h"
#include "src/files/RealFiles.h"
#include "src/support/modGeneral.h"

namespace {

using namespace LqsPackage2;

class Entry : public LqsDb::FileEntry {
 public:
  explicit Entry(std::string path) : path_(std::move(path)) {}
  std::string Path() const override { return path_; }

 private:
  std::string path_;
};

class Dependents : public LqsDb::DependentFiles {
 public:
  explicit Dependents(std::vector<LqsDb::FileEntryPtr> entries) : entries_(std::move(entries)) {}
  std::int32_t Count() const override { return static_cast<std::int32_t>(entries_.size()); }
  LqsDb::FileEntryPtr Item(std::int32_t index) const override {
    return entries_.at(static_cast<std::size_t>(index - 1));
  }

 private:
  std::vector<LqsDb::FileEntryPtr> entries_;
};

class Record : public LqsDb::FileData {
 public:
  explicit Record(std::int32_t dependents) {
    std::vector<LqsDb::FileEntryPtr> entries;
    entries.reserve(static_cast<std::size_t>(dependents));
    for (std::int32_t i = 0; i < dependents; ++i)
      entries.push_back(std::make_shared<Entry>("\\dep\\" + std::to_string(i / 1000) + "\\file" +
                                                std::to_string(i) + ".xml"));
    dependents_ = std::make_shared<Dependents>(std::move(entries));
  }
  std::string Identifier() const override { return "Bench"; }
  std::int32_t SecondKey() const override { return 1; }
  std::string DisplayName() const override { return "bench.doc"; }
  std::string Path() const override { return "\\bench.doc"; }
  LqsDb::DependentFilesPtr DependentFiles() const override { return dependents_; }
  std::int32_t PackageState() const override { return 0; }
  const Dependents& List() const { return *dependents_; }

 private:
  std::shared_ptr<Dependents> dependents_;
};

// A normal file bound to a fresh "File" element, below a base folder that
// does not exist (every file is then checked on disk and found missing).
std::shared_ptr<NormalFile> BoundFile(const LqsXml::DocumentPtr& document) {
  const auto element = document->CreateElement("File");
  document->AppendChild(element);
  std::shared_ptr<NormalFile> file = NormalFile::Create();
  file->SetXmlLog(element);
  file->SetBaseFolder(ThreadFileSystem().BuildPath(ThreadFileSystem().GetTempFolder(),
                                                   "lqs-files-bench-absent"));
  return file;
}

void AddPhysicalFiles(benchmark::State& state) {
  modGeneral::Main();
  const auto count = static_cast<std::int32_t>(state.range(0));
  const auto record = std::make_shared<Record>(count - 1);
  for (auto _ : state) {
    state.PauseTiming();
    const LqsXml::DocumentPtr document = LqsXml::Document::Create();
    std::shared_ptr<NormalFile> file = BoundFile(document);
    state.ResumeTiming();

    file->SetFileData(record);
    benchmark::DoNotOptimize(file->RealFiles()->Count());

    state.PauseTiming();
    file.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["time_per_file"] = benchmark::Counter(
      static_cast<double>(state.iterations() * count),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void FindByKey(benchmark::State& state) {
  modGeneral::Main();
  const auto count = static_cast<std::int32_t>(state.range(0));
  const auto record = std::make_shared<Record>(count - 1);
  const LqsXml::DocumentPtr document = LqsXml::Document::Create();
  const std::shared_ptr<NormalFile> file = BoundFile(document);
  file->SetFileData(record);
  const RealFilesPtr reals = file->RealFiles();
  std::vector<std::string> keys;
  for (const LqsDb::FileEntryPtr& entry : record->List()) keys.push_back(entry->Path());
  for (auto _ : state) {
    for (const std::string& key : keys) benchmark::DoNotOptimize(reals->Item(key));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(keys.size()));
}

// A descriptor of `bytes` bytes: short items, with a non-ASCII letter in
// every tenth one, so the case-folding path is taken too; or, with
// `nonAscii`, items whose names and values are Greek letters only.
std::string LongDescriptor(std::size_t bytes, bool nonAscii) {
  std::string text;
  text.reserve(bytes + 64);
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    if (nonAscii)
      text += "<\xCE\x91\xCE\xB2\xCE\x93=\xCE\xB4\xCE\x95\xCE\xB6\xCE\x97>";
    else
      text += (i % 10 == 0 ? "<Ort\xC3\x9C" : "<Item") + std::to_string(i) + "=value>";
  }
  return text;
}

// range(0): the descriptor's length in bytes; range(1): 1 for Greek text.
void DescriptorLookup(benchmark::State& state) {
  modGeneral::Main();
  const std::shared_ptr<clsDescriptor> descriptor = clsDescriptor::Create();
  descriptor->SetDescriptor(
      LongDescriptor(static_cast<std::size_t>(state.range(0)), state.range(1) != 0));
  for (auto _ : state) benchmark::DoNotOptimize(descriptor->ValueByName("Missing"));
  state.SetBytesProcessed(state.iterations() * state.range(0));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

BENCHMARK(AddPhysicalFiles)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(FindByKey)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(DescriptorLookup)
    ->Args({1 << 20, 0})
    ->Args({16 << 20, 0})
    ->Args({16 << 20, 1})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
