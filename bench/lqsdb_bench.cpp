// The project database with large package records: writing the package data
// file of a record, reading it back, importing it into another workspace,
// and what a build does: reading every file record of a request and adding
// files one by one, alone and inside one host batch. Workspaces are database
// files in a temporary folder, as on a user's machine; with LQS_BENCH_SERVER
// set to a PostgreSQL connection text (scripts/pg-server start prints one),
// each workspace is a new database on that server instead.
//
//   lqsdb_bench --benchmark_filter='Write|Read|Import'
//   lqsdb_bench --benchmark_filter=ReadFileRecords
//   lqsdb_bench --benchmark_filter=BuildPath

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <libpq-fe.h>
#include <unistd.h>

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

// The workspace of this name: a file in the temporary folder, or a new
// database on the server of LQS_BENCH_SERVER (left there: the server is a
// throwaway one).
std::string WorkspaceLocation(const std::string& name) {
  const char* server = std::getenv("LQS_BENCH_SERVER");
  if (server == nullptr || *server == '\0') return Temp().Path(name);
  static int databases = 0;
  const std::string database = "lqsbench_" + std::to_string(::getpid()) + "_" + std::to_string(databases++);
  PGconn* conn = PQconnectdb(server);
  PQclear(PQexec(conn, ("CREATE DATABASE " + database).c_str()));
  PQfinish(conn);
  return std::string(server) + " dbname=" + database;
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
  s.workspace = Workspace::Open(WorkspaceLocation("manager" + std::to_string(files) + ".lqdb"));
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
    const std::string path = WorkspaceLocation("translator" + std::to_string(round++) + ".lqdb");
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


// What korvel's build asks of the workspace for a project of n small
// documents, inside one host batch: the project created with all its files,
// one file record looked up per document, each record's identifier read,
// and the request's entries added in one list. Each step's share is a
// counter (seconds per iteration).
void BM_BuildPath(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  ProjectSpec definition;
  definition.projectId = "{BUILD-PROJECT}";
  definition.name = "Build";
  definition.folder = "C:\\Build";
  definition.sourceLanguageId = 1033;
  TargetLanguageSpec de;
  de.languageId = 1031;
  de.folder = "C:\\Build\\1031";
  definition.targetLanguages = {de};
  for (std::int64_t i = 0; i < n; ++i) {
    char path[64];
    std::snprintf(path, sizeof path, "\\topic%03d\\doc%06d.txt", static_cast<int>(i % 200),
                  static_cast<int>(i));
    definition.projectFiles.push_back(ProjectFileSpec{path, 0, path + 10, path, {}, 0, ""});
  }
  using Clock = std::chrono::steady_clock;
  double create = 0, lookup = 0, identifier = 0, add = 0;
  static int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = WorkspaceLocation("build" + std::to_string(round++) + ".lqdb");
    auto workspace = Workspace::Open(path);
    state.ResumeTiming();
    auto batch = workspace->BeginBatch();
    auto t0 = Clock::now();
    auto project = workspace->CreateProject(definition);
    auto t1 = Clock::now();
    std::vector<FileDataPtr> records;
    records.reserve(static_cast<std::size_t>(n));
    for (const auto& f : definition.projectFiles)
      records.push_back(workspace->ProjectFile(definition.projectId, f.identifier));
    auto t2 = Clock::now();
    std::vector<PackageFiles::Addition> entries;
    entries.reserve(records.size());
    for (const auto& r : records) entries.push_back({r->Identifier(), false});
    auto t3 = Clock::now();
    auto record = project->Packages()->AddRecord("Build", 1);
    record->Files()->AddFiles(1031, entries);
    auto t4 = Clock::now();
    batch.Commit();
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    create += seconds(t1 - t0);
    lookup += seconds(t2 - t1);
    identifier += seconds(t3 - t2);
    add += seconds(t4 - t3);
    state.PauseTiming();
    records.clear();
    record.reset();
    project.reset();
    workspace.reset();
    std::error_code ignored;
    if (!Workspace::IsServerLocation(path)) fs::remove(PathMapping::ToHost(path).value_or(""), ignored);
    state.ResumeTiming();
  }
  const double k = 1.0 / static_cast<double>(state.iterations());
  state.counters["create_s"] = create * k;
  state.counters["lookup_s"] = lookup * k;
  state.counters["identifier_s"] = identifier * k;
  state.counters["add_s"] = add * k;
  state.SetItemsProcessed(state.iterations() * n);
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
BENCHMARK(BM_BuildPath)->Arg(2000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
