#include "tools/korvel/BuildCommand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "lqsdb/Workspace.h"
#include "platform/automation/AutomationError.h"
#include "platform/automation/Text.h"
#include "src/containers/PackageContainer.h"
#include "src/containers/PackageContainers.h"
#include "src/files/DeferredLooks.h"
#include "src/files/Files.h"
#include "src/files/IFile.h"
#include "src/files/RealFile.h"
#include "src/files/RealFiles.h"
#include "src/package/Package.h"
#include "tools/korvel/DryRun.h"
#include "tools/korvel/HostPaths.h"
#include "tools/korvel/Json.h"
#include "tools/korvel/ListCommand.h"
#include "tools/korvel/ProjectScan.h"

namespace fs = std::filesystem;
using namespace LqsPackage2;

namespace Korvel {

namespace {

constexpr const char* kSource = "korvel.Build";

std::string WindowsPath(const fs::path& host) { return Korvel::WindowsPath(host, kSource); }

fs::path Absolute(const std::string& text) {
  std::error_code error;
  fs::path path = fs::absolute(text, error).lexically_normal();
  if (!path.has_filename()) path = path.parent_path();
  return path;
}

// Resolves symbolic links in the part of a path that exists, so that two
// spellings of one place compare equal.
fs::path Canonical(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(path, error);
  return error ? path : resolved;
}

bool IsInside(const fs::path& path, const fs::path& folder) {
  const fs::path relative = Canonical(path).lexically_relative(Canonical(folder));
  return !relative.empty() && *relative.begin() != "..";
}

// The library replaces an output by renaming a new file over it, which
// would put a regular file where a device, FIFO or socket was.
void RequireReplaceable(const fs::path& path, const char* what) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return;
  const bool link = S_ISLNK(info.st_mode);
  if (link && stat(path.c_str(), &info) != 0) return;  // a dangling link is replaced
  const mode_t type = info.st_mode & S_IFMT;
  if (type != S_IFREG) {
    const char* kind = type == S_IFDIR                      ? "a folder"
                       : type == S_IFIFO                    ? "a FIFO"
                       : type == S_IFSOCK                   ? "a socket"
                       : type == S_IFCHR || type == S_IFBLK ? "a device"
                                                            : "no regular file";
    RaisePlatformError(PlatformError::PathFileAccess, kSource,
                       Shown(path) + " (the " + what + " path names " + (link ? "a link to " : "") +
                           kind + ", not a regular file)");
  }
  // The file system treats a file without write permission bits as
  // read-only, also for a privileged user; refuse it before the long build.
  if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
    RaisePlatformError(PlatformError::PermissionDenied, kSource,
                       Shown(path) + " (the " + what + " is read-only)");
}

std::string Plural(std::size_t count, const char* word) {
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// A language's translation memories (a *.tmx file, with the companions of
// its stem that the file model registers itself) and termbases (*.tbx).
struct Resources {
  std::vector<Document> memories;
  std::vector<Document> termbases;
};

// A document's extension, folded, taken once: the split asks about several.
std::string FoldedExtension(const Document& document) {
  // As a path's extension: from the last dot of the name, unless the name
  // begins there.
  const std::string& path = document.hostPath;
  const std::size_t name = path.rfind('/') + 1;
  const std::size_t dot = path.rfind('.');
  return dot == std::string::npos || dot <= name ? std::string() : FoldCase(path.substr(dot));
}

// The folded relative path without its extension.
std::string FoldedStem(const Document& document) {
  return FoldCase(fs::path(document.relativePath).replace_extension().string());
}

// Takes the translation memories and termbases out of the documents: they
// travel as resources of the language, not as project files.
std::vector<Resources> SplitResources(ProjectFolder& project) {
  static const std::set<std::string> kCompanions = {".zva", ".zvb", ".zvc", ".zvd"};
  std::vector<Resources> resources(project.languages.size());
  for (std::size_t l = 0; l < project.languages.size(); ++l) {
    std::vector<Document>& documents = project.languages[l].documents;
    std::vector<std::string> extensions;
    extensions.reserve(documents.size());
    std::set<std::string> stems;  // folded relative paths without extension
    for (const Document& document : documents) {
      extensions.push_back(FoldedExtension(document));
      if (extensions.back() == ".tmx") stems.insert(FoldedStem(document));
    }
    std::vector<Document> kept;
    for (std::size_t d = 0; d < documents.size(); ++d) {
      Document& document = documents[d];
      const std::string& extension = extensions[d];
      if (extension == ".tmx") {
        resources[l].memories.push_back(std::move(document));
      } else if (extension == ".tbx") {
        resources[l].termbases.push_back(std::move(document));
      } else if (kCompanions.count(extension) == 0 || stems.empty() ||
                 stems.count(FoldedStem(document)) == 0) {
        // The stem is looked up only for a companion, and only when there
        // is a memory it could belong to.
        kept.push_back(std::move(document));
        continue;
      }
      --project.documentCount;
    }
    documents = std::move(kept);
  }
  return resources;
}

// The project's files: one per distinct relative path, with an identifier
// that is the path itself, or for paths that differ from an earlier one
// only in letter case (identifiers do not) the path with a numbered suffix.
struct ProjectFileTable {
  std::vector<LqsDb::ProjectFileSpec> specs;  // sorted by relative path
  // Only the identifiers that are not their path: the add phase asks for
  // one per document, and a table of all of them would hold every path
  // once more while the manifest grows.
  std::map<std::string, std::string> renamed;

  const std::string& Identifier(const std::string& relativePath) const {
    const auto it = renamed.find(relativePath);
    return it == renamed.end() ? relativePath : it->second;
  }
};

ProjectFileTable ProjectFiles(const ProjectFolder& project) {
  // Each language's documents are sorted by relative path, so a path that
  // an earlier language holds too is found by walking those lists alongside,
  // and the table comes out sorted by merging the languages' runs.
  const std::vector<LanguageFolder>& languages = project.languages;
  std::size_t total = 0;
  for (const LanguageFolder& language : languages) total += language.documents.size();
  std::vector<const Document*> unique;  // in the order met, language by language
  std::vector<std::size_t> runs;        // where each language's run ends in it
  unique.reserve(total);
  for (std::size_t l = 0; l < languages.size(); ++l) {
    std::vector<std::size_t> at(l, 0);
    const std::string* previous = nullptr;
    for (const Document& document : languages[l].documents) {
      const std::string& path = document.relativePath;
      bool seen = previous != nullptr && *previous == path;
      previous = &path;
      for (std::size_t e = 0; e < l && !seen; ++e) {
        const std::vector<Document>& earlier = languages[e].documents;
        while (at[e] < earlier.size() && earlier[at[e]].relativePath < path) ++at[e];
        seen = at[e] < earlier.size() && earlier[at[e]].relativePath == path;
      }
      if (!seen) unique.push_back(&document);
    }
    runs.push_back(unique.size());
  }

  // Two distinct paths can only fold alike when one of them changes in
  // folding: unless one that changes meets another path's folding, every
  // identifier is its path and no table of all foldings is needed.
  bool alike = false;
  {
    std::unordered_set<std::string> changed;  // the foldings that differ from their paths
    std::vector<bool> unchanged(unique.size(), false);
    for (std::size_t i = 0; i < unique.size() && !alike; ++i) {
      std::string folded = FoldCase(unique[i]->relativePath);
      if (folded == unique[i]->relativePath)
        unchanged[i] = true;
      else
        alike = !changed.insert(std::move(folded)).second;
    }
    for (std::size_t i = 0; i < unique.size() && !alike && !changed.empty(); ++i)
      alike = unchanged[i] && changed.count(unique[i]->relativePath) != 0;
  }

  ProjectFileTable table;
  std::vector<LqsDb::ProjectFileSpec> specs(unique.size());
  std::unordered_set<std::string> taken;
  if (alike) taken.reserve(unique.size());
  for (std::size_t i = 0; i < unique.size(); ++i) {
    const Document& document = *unique[i];
    LqsDb::ProjectFileSpec& definition = specs[i];
    definition.identifier = document.relativePath;
    for (int n = 2; alike && !taken.insert(FoldCase(definition.identifier)).second; ++n)
      definition.identifier = document.relativePath + "#" + std::to_string(n);
    if (definition.identifier != document.relativePath)
      table.renamed.emplace(document.relativePath, definition.identifier);
    const std::string& host = document.hostPath;
    definition.displayName = host.substr(host.rfind('/') + 1);
    definition.path = document.relativePath;
  }

  // The languages' runs merged: the smallest head path next, each time.
  std::vector<std::pair<std::size_t, std::size_t>> heads;  // [next, end) of each run
  for (std::size_t r = 0, begin = 0; r < runs.size(); begin = runs[r], ++r)
    if (begin < runs[r]) heads.emplace_back(begin, runs[r]);
  table.specs.reserve(specs.size());
  while (!heads.empty()) {
    std::size_t best = 0;
    for (std::size_t h = 1; h < heads.size(); ++h)
      if (specs[heads[h].first].path < specs[heads[best].first].path) best = h;
    table.specs.push_back(std::move(specs[heads[best].first]));
    if (++heads[best].first == heads[best].second)
      heads.erase(heads.begin() + static_cast<std::ptrdiff_t>(best));
  }
  return table;
}

}  // namespace

void BuildAndCommit(Package& package, const fs::path& out, const fs::path& contents,
                    Console& console, Background& background, LqsDb::Workspace::Batch& batch,
                    BuildUndo& undo) {
  const ShownProgress shown(console);
  try {
    package.BuildPackage(WindowsPath(out), WindowsPath(contents));
    const std::lock_guard hold(background.Critical());
    batch.Commit();
    undo.Committed();
    background.IgnoreInterrupts();
  } catch (...) {
    console.ClearStatus();
    throw;
  }
  console.ClearStatus();
}

std::pair<std::size_t, std::size_t> CountShipped(Package& package) {
  // The build pruned the tree to what it saved, so the tree's elements are
  // the saved manifest's; the "Include" texts are read as it wrote them.
  const std::shared_ptr<PackageContainers> containers = package.Containers();
  std::pair counts{static_cast<std::size_t>(containers->Count()), std::size_t{0}};
  for (std::int32_t c = 1; c <= containers->Count(); ++c) {
    const FilesPtr files = containers->Item(c)->Files();
    for (std::int32_t f = 1; f <= files->Count(); ++f) {
      const RealFilesPtr realFiles = files->Item(f)->RealFiles();
      for (std::int32_t r = 1; r <= realFiles->Count(); ++r)
        if (realFiles->Item(r)->XmlLog()->GetAttribute("Include") != "False") ++counts.second;
    }
  }
  return counts;
}

BuildPaths ResolvePaths(const BuildOptions& options) {
  BuildPaths paths;
  paths.out = Absolute(options.out);
  const std::string stem = paths.out.stem().string();
  paths.workspace = WorkspaceLocation(options.workspace.empty()
                                          ? (paths.out.parent_path() / (stem + ".lqsdb")).string()
                                          : options.workspace);
  paths.contents = options.contents.empty() ? paths.out.parent_path() / (stem + ".Contents.xml")
                                            : Absolute(options.contents);
  return paths;
}

namespace {

KeptFile Keep(const fs::path& path, bool backup) {
  KeptFile kept;
  kept.path = path;
  struct stat info {};
  kept.existed = lstat(path.c_str(), &info) == 0;
  if (!kept.existed || !backup || !(S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))) return kept;
  // A second name keeps the old file when the build renames a new one over
  // it; it takes no copy and no space.
  const fs::path second = path.parent_path() / ("." + path.filename().string() + ".korvel-" +
                                                std::to_string(getpid()));
  std::error_code error;
  fs::remove(second, error);
  if (link(path.c_str(), second.c_str()) == 0) kept.backup = second;
  return kept;
}

void PutBack(const KeptFile& kept) {
  std::error_code error;
  if (!kept.backup.empty()) {
    // Both names may still be the same file; rename leaves both then.
    if (rename(kept.backup.c_str(), kept.path.c_str()) != 0 || fs::exists(kept.backup, error))
      fs::remove(kept.backup, error);
  } else if (!kept.existed) {
    fs::remove(kept.path, error);
  }
}

}  // namespace

BuildUndo::BuildUndo(const BuildPaths& paths)
    : packageFile_(Keep(paths.out, true)),
      contents_(Keep(paths.contents, true)),
      workspace_(Keep(paths.workspace.File(), false)) {
  if (pipe2(pipe_, O_CLOEXEC) != 0) pipe_[0] = pipe_[1] = -1;
}

BuildUndo::~BuildUndo() {
  for (const int fd : pipe_)
    if (fd >= 0) close(fd);
}

void BuildUndo::Committed() {
  const char done = 1;
  if (pipe_[1] < 0) return;
  [[maybe_unused]] const auto written = write(pipe_[1], &done, 1);
}

void BuildUndo::Finish(int status) {
  bool committed = false;
  if (pipe_[1] >= 0) {
    close(pipe_[1]);
    pipe_[1] = -1;
    char done = 0;
    committed = read(pipe_[0], &done, 1) == 1;
  }
  std::error_code error;
  if (committed) {
    for (const KeptFile* kept : {&packageFile_, &contents_})
      if (!kept->backup.empty()) fs::remove(kept->backup, error);
    return;
  }
  PutBack(packageFile_);
  PutBack(contents_);
  // A build process killed part way left the library's files in progress
  // beside the outputs; the library knows them by name.
  if (status > 128) {
    try {
      Package::RemoveBuildLeftovers(WindowsPath(packageFile_.path), WindowsPath(contents_.path));
    } catch (const AutomationError&) {
      // An output without a Windows path text was never written.
    }
  }
  // A server's workspace has no file: the database undoes the transaction.
  if (!workspace_.existed && !workspace_.path.empty()) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
      fs::remove(workspace_.path.string() + suffix, error);
  }
}

void RunBuild(const BuildOptions& options, Console& console, Background& background,
              BuildUndo* undo) {
  const auto started = std::chrono::steady_clock::now();
  const BuildPaths paths = ResolvePaths(options);
  const fs::path& out = paths.out;
  const WorkspaceLocation& workspaceLocation = paths.workspace;
  // Empty for a server's workspace, which no file check concerns.
  const fs::path& workspacePath = workspaceLocation.File();
  const fs::path& contentsPath = paths.contents;
  const std::string packageName = options.name.empty() ? out.stem().string() : options.name;
  if (!IsValidUtf8(packageName))
    RaisePlatformError(PlatformError::BadFileName, kSource,
                       Shown(packageName) + " (the package name" +
                           (options.name.empty() ? " from --out" : " given with --name") +
                           " is not valid UTF-8 text)");
  if ((!workspacePath.empty() && (Canonical(out) == Canonical(workspacePath) ||
                                  Canonical(workspacePath) == Canonical(contentsPath))) ||
      Canonical(out) == Canonical(contentsPath))
    throw UsageError("--out, --workspace and --contents must name three different files", "build");

  ProjectFolder project = ScanProject(options.project, options.followLinks, options.excludes);
  const std::vector<Resources> resources = SplitResources(project);
  for (const auto& [path, what] : {std::pair{out, "--out"}, std::pair{workspacePath, "--workspace"},
                                   std::pair{contentsPath, "--contents"}}) {
    if (!path.empty() && IsInside(path, project.hostPath))
      throw UsageError(
          std::string(what) + " " + Shown(path) +
              " lies inside the project folder, where it would be taken for a document",
          "build");
  }
  // The library owns the checks of its own outputs; the workspace is korvel's.
  const std::string outText = WindowsPath(out);
  Package::CheckBuildTargets(outText, WindowsPath(contentsPath));
  if (!workspacePath.empty()) RequireReplaceable(workspacePath, "workspace");
  // Every output must have a Windows path text before a folder is made for
  // it; a name the mapping refuses would otherwise leave that folder behind.
  for (const fs::path& path : {out, contentsPath, workspacePath})
    if (!path.empty()) WindowsPath(path);

  for (const std::string& name : project.ignored)
    console.Warning(Shown(project.hostPath) + "/" + name +
                    " is not in a language folder and is left out");
  for (const std::string& line : project.skipped) console.Warning(line);
  for (std::size_t l = 0; l < project.languages.size(); ++l) {
    const LanguageFolder& language = project.languages[l];
    if (language.documents.empty() && resources[l].memories.empty() &&
        resources[l].termbases.empty())
      console.Warning("the language folder " + Shown(language.hostPath) +
                      " holds no documents; it gets no container");
    if (language.languageId == options.sourceLanguage)
      RaisePlatformError(PlatformError::InvalidArgument, kSource,
                         Shown(language.hostPath) + " (the language " +
                             std::to_string(language.languageId) +
                             " is the project's source language; choose another with "
                             "--source-language)");
  }

  std::error_code error;
  // A dry run makes no folder and no workspace: a missing file is read as a
  // new workspace in memory.
  const bool workspaceExisted =
      workspaceLocation.IsServer() || fs::exists(fs::symlink_status(workspacePath, error));
  if (!options.dryRun) {
    fs::create_directories(out.parent_path(), error);
    if (error)
      RaisePlatformError(error == std::errc::permission_denied ? PlatformError::PermissionDenied
                                                               : PlatformError::PathNotFound,
                         kSource, Shown(out.parent_path()) + " (" + error.message() + ")");
    if (!options.workspace.empty() && !workspacePath.empty())
      fs::create_directories(workspacePath.parent_path(), error);
  }

  // The workspace and the project.
  console.Status("opening the workspace " + Shown(workspaceLocation.Shown()));
  const LqsDb::WorkspacePtr workspace = options.dryRun
                                            ? OpenDryRunWorkspace(workspaceLocation, kSource)
                                            : OpenWorkspace(workspaceLocation, false, kSource);
  // Everything this build writes into the workspace is one transaction,
  // committed once the package is in place: a failed or interrupted build
  // leaves the workspace as it was.
  LqsDb::Workspace::Batch batch = workspace->BeginBatch();
  if (!options.senderName.empty() || !options.senderEmail.empty()) {
    const LqsDb::UserDataPtr user = workspace->UserData();
    workspace->SetUser(options.senderName.empty() ? user->UserName() : options.senderName,
                       options.senderEmail.empty() ? user->UserEmail() : options.senderEmail);
  }
  ProjectFileTable projectFiles = ProjectFiles(project);
  LqsDb::ProjectSpec definition;
  definition.name = project.hostPath.filename().string();
  definition.folder = WindowsPath(project.hostPath);
  definition.sourceLanguageId = options.sourceLanguage;
  for (const LanguageFolder& language : project.languages) {
    LqsDb::TargetLanguageSpec target;
    target.languageId = language.languageId;
    target.folder = WindowsPath(language.hostPath);
    definition.targetLanguages.push_back(std::move(target));
  }
  definition.projectFiles = std::move(projectFiles.specs);
  // The project keeps its translation memories and termbases where they lie,
  // below a language folder: every request made in it records them, so that
  // the receiving side finds them below its own folders and its return
  // carries them back.
  for (std::size_t l = 0; l < project.languages.size(); ++l) {
    for (const auto& [list, into] : {std::pair{&resources[l].memories, &definition.tms},
                                     std::pair{&resources[l].termbases, &definition.tbs}}) {
      for (const Document& resource : *list) {
        LqsDb::ResourceSpec recorded;
        recorded.languageId = project.languages[l].languageId;
        recorded.locationKind = LqsDb::kLocationLanguage;
        recorded.relativePath = resource.relativePath.substr(1);  // below the language folder
        recorded.path = WindowsPath(resource.hostPath);
        into->push_back(std::move(recorded));
      }
    }
  }
  console.Status("creating the project");
  const LqsDb::ProjectPtr dbProject = workspace->CreateProject(definition);
  // Stored now; its list of 100,000 files need not wait for the build.
  definition = LqsDb::ProjectSpec();
  const std::string projectId = dbProject->ProjectId();  // a database read each time

  // The package, one file container per language with documents.
  std::shared_ptr<Package> package = Package::Create();
  package->SetSystemDb(workspace->SystemDb());
  package->SetUserData(workspace->UserData());
  package->CreatePackage(dbProject);
  package->SetPackageName(packageName);
  if (!options.includeTypes.empty()) package->SetIncludeFileTypeString(options.includeTypes);

  std::size_t added = 0;
  std::size_t containers = 0;
  std::size_t memories = 0;
  std::size_t termbases = 0;
  std::size_t resourceFiles = 0;  // the physical files of both that exist
  for (std::size_t l = 0; l < project.languages.size(); ++l) {
    LanguageFolder& language = project.languages[l];
    if (language.documents.empty() && resources[l].memories.empty() &&
        resources[l].termbases.empty())
      continue;
    const std::string langId = std::to_string(language.languageId);
    const auto container = package->Containers()->Add(qsContainerTypeFile, langId);
    container->SetLangId(langId);
    container->SetBaseFolder(WindowsPath(language.hostPath));
    const FilesPtr files = container->Files();
    // The records read a few thousand at a time: on a server one lookup per
    // document would cost a round trip each, and all of a language's at once
    // would hold every file's values at once while the manifest grows.
    constexpr std::size_t kRecordsPerRead = 4096;
    std::vector<LqsDb::FileDataPtr> records;
    // Each file is looked at on disk when it is added; the looks of one
    // read's files are taken together.
    std::optional<DeferredLooks> looks;
    for (std::size_t d = 0; d < language.documents.size(); ++d) {
      if (d % kRecordsPerRead == 0) {
        looks.reset();
        looks.emplace();
        std::vector<std::string> identifiers;
        const std::size_t end = std::min(language.documents.size(), d + kRecordsPerRead);
        identifiers.reserve(end - d);
        for (std::size_t i = d; i < end; ++i)
          identifiers.push_back(projectFiles.Identifier(language.documents[i].relativePath));
        records = workspace->ProjectFiles(projectId, identifiers);
      }
      const IFilePtr file = files->Add(qsPackageFileTypeFile);
      file->SetFileData(std::move(records[d % kRecordsPerRead]));
      if (++added % 64 == 0 || added == project.documentCount)
        console.Status("adding files: " + std::to_string(added) + " of " +
                       std::to_string(project.documentCount));
    }
    looks.reset();
    for (const auto& [list, type] :
         {std::pair{&resources[l].memories, qsPackageFileTypeTm},
          std::pair{&resources[l].termbases, qsPackageFileTypeTb}}) {
      for (const Document& resource : *list) {
        const IFilePtr file = files->Add(type);
        file->SetBaseFile(WindowsPath(resource.hostPath));
        const RealFilesPtr realFiles = file->RealFiles();
        for (std::int32_t r = 1; r <= realFiles->Count(); ++r)
          if (realFiles->Item(r)->Include()) ++resourceFiles;
        ++(type == qsPackageFileTypeTm ? memories : termbases);
      }
    }
    // The language's scan entries are in its container now; the manifest
    // that grows with the next language has their room.
    std::vector<Document>().swap(language.documents);
    ++containers;
  }
  projectFiles = ProjectFileTable();
  std::string carried;
  if (memories > 0)
    carried += ", " + (memories == 1 ? std::string("1 translation memory")
                                     : std::to_string(memories) + " translation memories");
  if (termbases > 0) carried += ", " + Plural(termbases, "termbase");
  console.Milestone("added " + Plural(added, "document") + carried + " (" +
                    HumanSize(project.totalBytes) + ") in " + Plural(containers, "container"));

  if (options.dryRun) {
    // The batch is never committed: what the run wrote into the workspace
    // goes with it.
    console.ClearStatus();
    BuildPreview preview;
    preview.out = out;
    preview.workspace = workspaceLocation;
    preview.contents = contentsPath;
    preview.projectFolder = project.hostPath;
    preview.workspaceExists = workspaceExisted;
    preview.toStandardOutput = options.toStandardOutput;
    preview.packageName = packageName;
    preview.includeTypes = options.includeTypes;
    preview.documents = added;
    preview.memories = memories;
    preview.termbases = termbases;
    preview.excluded = project.excluded;
    preview.documentBytes = project.totalBytes;
    for (const std::string& name : project.ignored)
      preview.warnings.push_back(Shown(project.hostPath) + "/" + name +
                                 " is not in a language folder and is left out");
    for (const std::string& line : project.skipped) preview.warnings.push_back(line);
    preview.started = started;
    ReportBuildDryRun(*package, preview, console);
    return;
  }

  BuildAndCommit(*package, out, contentsPath, console, background, batch, *undo);

  // Counted from the manifest the build wrote, whatever the project folder
  // holds by now.
  const std::string packageId = package->PackageId();
  const auto [containerCount, shippedFiles] = CountShipped(*package);
  package.reset();
  const std::size_t shipped = shippedFiles - std::min(shippedFiles, resourceFiles);
  if (shipped == 0)
    console.Warning(options.includeTypes.empty()
                        ? std::string("the package holds no documents")
                        : "no document is of a type in --include-types " + options.includeTypes +
                              "; the package holds no documents");

  if (JsonOutput()) {
    Json& report = Report();
    Json& about = report.Set("package", Json::MakeObject());
    about.Set("path", out.string());
    about.Set("size", fs::file_size(out, error));
    about.Set("id", packageId);
    about.Set("name", packageName);
    about.Set("type", "Request");
    report.Set("workspace", workspaceLocation.Shown());
    report.Set("contents", contentsPath.string());
    Json& folder = report.Set("project", Json::MakeObject());
    folder.Set("folder", project.hostPath.string());
    folder.Set("id", projectId);
    report.Set("includeTypes", options.includeTypes);
    Json& counts = report.Set("counts", Json::MakeObject());
    counts.Set("documents", added);
    counts.Set("documentsShipped", shipped);
    counts.Set("translationMemories", memories);
    counts.Set("termbases", termbases);
    counts.Set("containers", containerCount);
    counts.Set("files", shippedFiles);
    counts.Set("excluded", project.excluded);
    counts.Set("documentBytes", project.totalBytes);
    report.Set("seconds",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    // The containers and files as the manifest written names them.
    Json manifest = ManifestJson(contentsPath);
    report.Set("containers", manifest.Take("containers"));
    Json& warnings = report.Set("warnings", Json::MakeArray());
    for (const std::string& name : project.ignored)
      warnings.Push(Shown(project.hostPath) + "/" + name +
                    " is not in a language folder and is left out");
    for (const std::string& line : project.skipped) warnings.Push(line);
  } else if (!console.Quiet()) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::string documents =
        shipped == added ? Plural(added, "document")
                         : std::to_string(shipped) + " of " + Plural(added, "document");
    // Standard output carries the package itself with --out -.
    std::FILE* summary = options.toStandardOutput ? stderr : stdout;
    std::fprintf(summary, "korvel: built %s (%s): %s%s in %s, %s of documents, in %.1f s\n",
                 options.toStandardOutput ? "the package for standard output"
                                          : Shown(AsTyped(out.string())).c_str(),
                 HumanSize(fs::file_size(out, error)).c_str(), documents.c_str(), carried.c_str(),
                 Plural(containerCount, "container").c_str(),
                 HumanSize(project.totalBytes).c_str(), seconds);
    std::fflush(summary);
  }
  if (options.toStandardOutput) CopyToStandardOutput(out);
}

void CopyToStandardOutput(const fs::path& file) {
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (in == nullptr)
    throw std::system_error(errno, std::generic_category(),
                            "cannot read the package built for standard output");
  std::vector<char> buffer(1 << 20);
  bool readFailed = false;
  for (;;) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
    // A reader that went away ends the run as it ends other commands (the
    // failed write is seen when standard output is flushed); any other
    // failure is an error.
    if (n > 0 && std::fwrite(buffer.data(), 1, n, stdout) != n) {
      if (errno == EPIPE) break;
      const int failure = errno;
      std::fclose(in);
      throw std::system_error(failure, std::generic_category(),
                              "cannot write the package to standard output");
    }
    if (n < buffer.size()) {
      readFailed = std::ferror(in) != 0;
      break;
    }
  }
  std::fclose(in);
  if (readFailed)
    throw std::system_error(EIO, std::generic_category(),
                            "cannot read the package built for standard output");
  std::fflush(stdout);
  std::error_code ignored;
  fs::remove(file, ignored);
}

}  // namespace Korvel
