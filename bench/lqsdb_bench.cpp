// The project database with large package records: writing the package data
// file of a record, reading it back, importing it into another workspace,
// and what a build does: reading every file record of a request and adding
// files one by one, alone and inside one host batch. Workspaces are database
// files in a temporary folder, as on a user's machine.
//
//   lqsdb_bench --benchmark_filter='Write|Read|Import'
//   lqsdb_bench --benchmark_filter=ReadFileRecords

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "lqsdb/Workspace.h"
#include "platform/filesystem/PathMapping.h"

namespace {

using namespace LqsPackage2;
using namespace LqsPackage2::LqsDb;

namespace fs = std::filesystem;

// A temporary host folder, seen as a Windows path, removed at exit.
struct TempFolder {
  fs::path host;
  std::string windows;
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "lqsdb-bench-XXXXXX").string();
    host = mkdtemp(pattern.data());
    windows = PathMapping::FromHost(host.string());
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(host, ignored);
  }
  std::string Path(const std::string& name) const { return windows + "\\" + name; }
};

TempFolder& Temp() {
  static TempFolder folder;
  return folder;
}

ProjectSpec Project(std::int64_t files) {
  ProjectSpec p;
  p.projectId = "{BENCH-PROJECT}";
  p.name = "Bench";
  p.folder = "C:\\Bench";
  p.sourceLanguageId = 9;
  TargetLanguageSpec de;
  de.languageId = 7;
  de.folder = "C:\\Bench\\de";
  de.fileGroups = {FileGroupSpec{"G", {}, {}}};
  p.targetLanguages = {de};
  for (std::int64_t i = 0; i < files; ++i) {
    const std::string n = std::to_string(i);
    p.projectFiles.push_back(ProjectFileSpec{"F-" + n, static_cast<std::int32_t>(i), "File " + n,
                                             "\\de\\docs\\file" + n + ".doc",
                                             {"\\de\\docs\\file" + n + ".png"}, 0, "G"});
  }
  return p;
}

// A manager workspace holding one request of n files, and its data file.
struct Sender {
  WorkspacePtr workspace;
  PackageDataPtr record;
  std::string dataFile;
};

Sender& SenderOf(std::int64_t files) {
  // The folder first, so that it outlives the workspaces in it.
  const TempFolder& temp = Temp();
  static std::map<std::int64_t, Sender> senders;
  auto found = senders.find(files);
  if (found != senders.end()) return found->second;
  Sender s;
  s.workspace = Workspace::Open(temp.Path("manager" + std::to_string(files) + ".lqdb"));
  s.workspace->CreateProject(Project(files));
  PackageRecordSpec definition;
  definition.packageName = "Bench";
  for (std::int64_t i = 0; i < files; ++i)
    definition.files.push_back(PackageFileSpec{7, "F-" + std::to_string(i), false});
  s.record = s.workspace->AddPackageRecord("{BENCH-PROJECT}", definition);
  s.dataFile = temp.Path("request" + std::to_string(files) + ".lqpd");
  s.record->WritePackageDataFile(s.dataFile);
  return senders.emplace(files, std::move(s)).first->second;
}

void BM_WritePackageDataFile(benchmark::State& state) {
  Sender& s = SenderOf(state.range(0));
  const std::string target = Temp().Path("written.lqpd");
  for (auto _ : state) s.record->WritePackageDataFile(target);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ReadPackageDataFile(benchmark::State& state) {
  Sender& s = SenderOf(state.range(0));
  for (auto _ : state) {
    auto record = s.workspace->SystemDb()->ReadPackageDataFile(s.dataFile);
    benchmark::DoNotOptimize(record->Files()->Count());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Import(benchmark::State& state) {
  Sender& s = SenderOf(state.range(0));
  static int round = 0;  // a new workspace file for every iteration of every size
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = Temp().Path("translator" + std::to_string(round++) + ".lqdb");
    auto workspace = Workspace::Open(path);
    auto project = workspace->UserData()->CreateProject(Temp().Path("Work"), s.dataFile);
    auto received = workspace->SystemDb()->ReadPackageDataFile(s.dataFile);
    state.ResumeTiming();
    project->Packages()->Import(received);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// What a build does: one Add per normal file, each its own write.
void BM_AddFilesOneByOne(benchmark::State& state) {
  Sender& s = SenderOf(state.range(0));
  auto project = s.workspace->UserData()->OpenProject("{BENCH-PROJECT}");
  for (auto _ : state) {
    auto record = project->Packages()->AddRecord("Build", 1);
    auto files = record->Files();
    for (std::int64_t i = 0; i < state.range(0); ++i) files->Add(7, "F-" + std::to_string(i), false);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same inside one host batch: one commit for the whole build.
void BM_AddFilesInBatch(benchmark::State& state) {
  Sender& s = SenderOf(state.range(0));
  auto project = s.workspace->UserData()->OpenProject("{BENCH-PROJECT}");
  for (auto _ : state) {
    auto batch = s.workspace->BeginBatch();
    auto record = project->Packages()->AddRecord("Build", 1);
    auto files = record->Files();
    for (std::int64_t i = 0; i < state.range(0); ++i) files->Add(7, "F-" + std::to_string(i), false);
    batch.Commit();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// What a build asks of each file record of a stored request: its path, its
// dependent files, its name and its package state twice (each a read of the
// stored row, so that a checkout after the record was handed out counts);
// the second argument 1 runs it inside a host batch, as korvel's build does.
void BM_ReadFileRecords(benchmark::State& state) {
  Sender& s = SenderOf(state.range(0));
  for (auto _ : state) {
    std::optional<Workspace::Batch> batch;
    if (state.range(1) != 0) batch.emplace(s.workspace->BeginBatch());
    std::int64_t checkedOut = 0;
    for (const auto& file : s.record->Files()) {
      const auto data = file->FileData();
      benchmark::DoNotOptimize(data->Path());
      for (const auto& dependent : data->DependentFiles()) benchmark::DoNotOptimize(dependent->Path());
      benchmark::DoNotOptimize(data->DisplayName());
      checkedOut += data->PackageState() != 0 && data->PackageState() != 3;
    }
    benchmark::DoNotOptimize(checkedOut);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_WritePackageDataFile)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPackageDataFile)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFileRecords)
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Import)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddFilesOneByOne)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AddFilesInBatch)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
