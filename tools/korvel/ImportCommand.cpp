#include "tools/korvel/ImportCommand.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lqsdb/Workspace.h"
#include "platform/automation/AutomationError.h"
#include "platform/automation/Conversions.h"
#include "platform/automation/Text.h"
#include "platform/progress/Progress.h"
#include "src/containers/PackageContainer.h"
#include "src/containers/PackageContainers.h"
#include "src/containers/clsNetworkMapping.h"
#include "src/containers/clsNetworkMappings.h"
#include "src/containers/clsNetworkMappingsInternal.h"
#include "src/external/LqsGuard.h"
#include "src/files/Files.h"
#include "src/files/IFile.h"
#include "src/files/RealFile.h"
#include "src/files/RealFiles.h"
#include "src/package/Package.h"
#include "tools/korvel/Console.h"
#include "tools/korvel/DryRun.h"
#include "tools/korvel/HostPaths.h"
#include "tools/korvel/Json.h"
#include "tools/korvel/Options.h"
#include "tools/korvel/ReceiveSupport.h"
#include "tools/korvel/UndoHistory.h"
#include "tools/korvel/WorkspaceLocation.h"

namespace fs = std::filesystem;
using namespace LqsPackage2;

namespace Korvel {

namespace {

constexpr const char* kSource = "korvel.Import";

std::string WindowsPath(const fs::path& host) { return Korvel::WindowsPath(host, kSource); }

// Only a count of 1 stays singular: 0 gives "0 files".
std::string Plural(std::size_t count, const char* word) {
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// Resolves symbolic links in the part of a path that exists, so that two
// spellings of one folder compare equal.
fs::path Canonical(const fs::path& path) {
  // Accepts a path whose last parts do not exist yet, such as a project folder still to be
  // created. On an error the path is compared as spelled.
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(path, error);
  return error ? path : resolved;
}

void CreateFolder(const fs::path& folder) {
  std::error_code error;
  // A folder that is already there is no error. Failures other than a denied permission are
  // reported as a path not found.
  fs::create_directories(folder, error);
  if (error)
    RaisePlatformError(error == std::errc::permission_denied ? PlatformError::PermissionDenied
                                                             : PlatformError::PathNotFound,
                       kSource, folder.string() + " (" + error.message() + ")");
}

// A project created for the package has its language folders, but the
// containers were opened before it existed: point each container at its
// language's folder the way opening does for a known project (a container
// without a language gets the project's folder, one whose language the
// project lacks keeps none).
void PointContainersAtProject(const Package& package, const LqsDb::ProjectPtr& project) {
  // The library's collections count from 1, so the loops in this file run up to and including
  // Count().
  const auto containers = package.Containers();
  const LqsDb::TargetLanguagesPtr languages = project->TargetLanguages();
  for (std::int32_t c = 1; c <= containers->Count(); ++c) {
    const auto container = containers->Item(c);
    const std::string id = container->LangId();
    if (id.empty()) {
      container->SetBaseFolder(project->Folder());
      continue;
    }
    std::string folder;
    // A failed lookup must not stop the import: the container stays without a folder, and
    // ExtractEverything later skips it with a warning.
    try {
      folder = languages->ItemByLanguageId(CLngFromText(id))->Folder();
    } catch (const AutomationError&) {
      continue;
    }
    container->SetBaseFolder(folder);
  }
}

// Binds the workspace's project of the package, or creates it at
// --project-folder when the workspace does not know it.
void BindProject(Package& package, const ImportOptions& options, LqsDb::ProjectPtr& project) {
  // A return answers a request of this workspace: it goes back into that
  // project and nowhere else.
  if (package.PackageType() == qsPackageTypeReturn) {
    // A null project means that the workspace does not know it. Both checks come before the
    // creation below, so a return package can never create a project.
    if (!project)
      RaisePlatformError(PlatformError::InvalidArgument, kSource,
                         "the workspace does not have the project \"" + package.ProjectName() +
                             "\" that this return package answers; import it into the "
                             "workspace that built the request");
    if (!package.OriginalPackageData())
      RaisePlatformError(PlatformError::InvalidArgument, kSource,
                         "the workspace has no request with the package id " +
                             package.PackageData()->RequestId() + " in the project \"" +
                             package.ProjectName() + "\"; this return package answers it");
  }
  if (project) {
    // For a known project the option can only confirm the folder, not move the project. Both sides
    // are resolved first, so a symbolic link to the project's folder is accepted.
    const fs::path folder = HostText(project->Folder());
    if (!options.projectFolder.empty() &&
        Canonical(AbsolutePath(options.projectFolder)) != Canonical(folder))
      throw UsageError("the workspace keeps the project \"" + package.ProjectName() + "\" in " +
                           folder.string() + "; --project-folder " + options.projectFolder +
                           " names another folder",
                       "import");
    return;
  }
  if (options.projectFolder.empty())
    throw UsageError("the workspace does not have the project \"" + package.ProjectName() +
                         "\" of this package yet; give --project-folder <folder> to create it",
                     "import");
  package.CreateProjectInstance(WindowsPath(AbsolutePath(options.projectFolder)));
  // Hands the new project back through the reference, since the caller's pointer was null until
  // now and is needed for the report.
  project = package.Project();
  PointContainersAtProject(package, project);
}

// One physical file the import is to write, as planned before anything is.
struct Planned {
  std::string target;    // host path it is written to; empty: no place for it
  std::string location;  // a network file's location, else empty
  bool network = false;
  bool replaced = false;  // something was at the target when it was written
};

// What the import writes, container by container, file group by file group,
// in the order extraction takes them. A package may hold a million files:
// a container keeps its planned files in one list, and each group is a
// view of its part of it.
struct Plan {
  using File = std::pair<RealFilePtr, Planned>;
  struct Group {
    std::span<File> realFiles;
  };
  struct Container {
    Container() = default;
    Container(Container&&) = default;  // the groups keep viewing `files`
    Container& operator=(Container&&) = default;
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

    std::shared_ptr<PackageContainer> container;
    bool network = false;
    bool skipped = false;  // a file container without a folder in the project
    std::vector<File> files;
    std::vector<Group> groups;
  };
  std::vector<Container> containers;
  std::size_t placed = 0;
  std::size_t unplaced = 0;

  // Lets go of the library's objects, so that releasing the package ends
  // everything it holds; what was planned and done stays.
  void Release() {
    for (Container& c : containers) {
      c.container.reset();
      for (File& file : c.files) file.first.reset();
    }
  }

  // Hands each planned target to `take`, in order.
  void EachTarget(const std::function<void(const std::string&)>& take) const {
    for (const Container& c : containers)
      for (const File& file : c.files)
        if (!file.second.target.empty()) take(file.second.target);
  }
};

// The folder of the network location, which the sender published to.
std::string NetworkFolder(const std::string& location) {
  const std::size_t separator = location.find_last_of("\\/");
  return separator == std::string::npos ? location : location.substr(0, separator);
}

// Finds where every included file goes: a file container's into its folder
// in the project. A network container's files are placed by PlaceNetworkFiles.
Plan MakePlan(const Package& package) {
  Plan plan;
  const auto containers = package.Containers();
  for (std::int32_t c = 1; c <= containers->Count(); ++c) {
    Plan::Container entry;
    entry.container = containers->Item(c);
    entry.network = entry.container->ContainerType() == qsContainerTypeNetwork;
    entry.skipped = !entry.network && entry.container->BaseFolder().empty();
    const FilesPtr files = entry.container->Files();
    // Where each group's files end in the container's list.
    std::vector<std::size_t> ends;
    for (std::int32_t f = 1; f <= files->Count() && !entry.skipped; ++f) {
      const RealFilesPtr realFiles = files->Item(f)->RealFiles();
      for (std::int32_t r = 1; r <= realFiles->Count(); ++r) {
        const RealFilePtr realFile = realFiles->Item(r);
        if (!realFile->Include()) continue;
        Planned planned;
        planned.network = entry.network;
        if (entry.network) {
          planned.location = realFile->NetworkLocation();
        } else {
          planned.target = Normal(HostText(realFile->FullFilePath()));
          ++plan.placed;
        }
        entry.files.emplace_back(realFile, std::move(planned));
      }
      if (entry.files.size() > (ends.empty() ? 0 : ends.back())) ends.push_back(entry.files.size());
    }
    entry.files.shrink_to_fit();
    entry.groups.reserve(ends.size());
    std::size_t begin = 0;
    for (const std::size_t end : ends) {
      entry.groups.push_back({std::span<Plan::File>(entry.files).subspan(begin, end - begin)});
      begin = end;
    }
    plan.containers.push_back(std::move(entry));
  }
  return plan;
}

// A network file goes to the local path that a mapping of the project gives
// its location, looked up as extraction looks it up. The library passes
// over a file that no mapping names without a word; here it has no place,
// is not fetched, and the import says so.
void PlaceNetworkFiles(Plan& plan, const LqsDb::ProjectPtr& project) {
  NetworkMappingsPtr mappings;
  for (Plan::Container& entry : plan.containers) {
    if (!entry.network) continue;
    for (Plan::Group& group : entry.groups)
      for (auto& [realFile, planned] : group.realFiles) {
        if (!mappings) {
          mappings = clsNetworkMappings::Create();
          mappings->SetProject(project);
        }
        if (const NetworkMappingPtr mapping = mappings->MappingFromNetwork(planned.location))
          planned.target = Normal(HostText(mapping->LocalPath()));
        ++(planned.target.empty() ? plan.unplaced : plan.placed);
      }
  }
  if (mappings) mappings->Close();
}

bool IsInside(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

// A folder of the project on the way to a target (a language folder, or one
// below it) that is a symbolic link leading out of the project folder would
// make the import write outside it, where undo cannot follow: refused
// before anything is written, as a build refuses to read through one. With
// `followLinks` a language folder may lead elsewhere; a folder below it
// must still stay inside the project or that language folder, as the
// extraction itself requires.
void RefuseLinksOutside(const Plan& plan, const std::string& projectFolder, bool followLinks) {
  const fs::path project(projectFolder);
  std::error_code error;
  const fs::path real = fs::weakly_canonical(project, error);
  if (error) return;
  std::set<std::string> languageFolders;
  for (const Plan::Container& c : plan.containers)
    if (!c.network && !c.skipped)
      languageFolders.insert(Normal(HostText(c.container->BaseFolder())));
  const auto within = [](const fs::path& path, const fs::path& root) {
    return path == root || IsInside(path, root);
  };
  // Each folder the targets lie in is walked once, however many files go
  // there.
  std::set<std::string> targetFolders;
  for (const Plan::Container& c : plan.containers)
    for (const Plan::Group& g : c.groups)
      for (const auto& [realFile, planned] : g.realFiles)
        if (!planned.target.empty()) {
          const std::size_t slash = planned.target.rfind('/');
          targetFolders.insert(slash == std::string::npos ? std::string() : planned.target.substr(0, slash));
        }
  std::set<std::string> seen;
  for (const std::string& targetFolder : targetFolders) {
    const fs::path parent(targetFolder);
    if (!IsInside(parent / "f", project)) continue;
    fs::path folder = project;
    fs::path language;  // the language folder on the way, once passed
    for (const fs::path& part : parent.lexically_relative(project)) {
      folder /= part;
      const bool isLanguage = languageFolders.count(folder.string()) != 0;
      const fs::path root = language;
      if (isLanguage) language = folder;
      if (!seen.insert(folder.string()).second) continue;
      struct stat info {};
      if (lstat(folder.c_str(), &info) != 0) break;  // made by the import
      if (!S_ISLNK(info.st_mode) || (isLanguage && followLinks)) continue;
      const fs::path leads = fs::weakly_canonical(folder, error);
      if (!error && (within(leads, real) ||
                     (!root.empty() && within(leads, fs::weakly_canonical(root, error)))))
        continue;
      RaisePlatformError(
          PlatformError::PathFileAccess, kSource,
          Shown(folder) + " (a link to " + Shown(error ? fs::read_symlink(folder, error) : leads) +
              ", outside the project folder; " +
              (isLanguage ? "--follow-links writes where it leads)"
                          : "the import writes through no such link below a language folder)"));
    }
  }
}

// The import's description, but for the time at which it began.
void Describe(ImportRecord& record, const Package& package, const fs::path& packageFile,
              const WorkspaceLocation& workspace, const LqsDb::ProjectPtr& project) {
  record.package = packageFile.string();
  record.packageId = package.PackageId();
  record.workspace = workspace.Shown();
  record.projectName = package.ProjectName();
  record.projectFolder = HostText(project->Folder());
  if (const auto guard = package.LqsGuard()) record.recordingId = guard->Inspect().recordingId;
}

// What stands in the folders the import writes to, each folder read once
// (rather than a look at every target), and what the import has written
// there since: whether writing a target replaces something.
class PresentNames {
 public:
  // Whether something is at `target` now (a file, a link, anything); then
  // it is, as the import is about to write it.
  bool TakeReplaced(const std::string& target) {
    const fs::path path(target);
    Folder& folder = Read(path.parent_path().string());
    if (!folder.listed) {
      std::error_code error;
      return fs::exists(fs::symlink_status(path, error));
    }
    return !folder.names.insert(path.filename().string()).second;
  }

 private:
  struct Folder {
    bool listed = false;  // else each target is looked at on its own
    std::unordered_set<std::string> names;
  };

  Folder& Read(const std::string& host) {
    const auto [entry, added] = folders_.try_emplace(host);
    if (!added) return entry->second;
    Folder& folder = entry->second;
    std::error_code error;
    const fs::file_status status = fs::status(host, error);
    if (error && (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)) {
      folder.listed = true;  // made by the import, empty
      return folder;
    }
    if (error || !fs::is_directory(status)) return folder;
    fs::directory_iterator names(host, error);
    for (; !error && names != fs::directory_iterator(); names.increment(error))
      folder.names.insert(names->path().filename().string());
    folder.listed = !error;
    if (error) folder.names.clear();
    return folder;
  }

  std::unordered_map<std::string, Folder> folders_;
};

// Extracts the planned files, a file container in one call and a network
// container's files one by one (a network file that has no place is left
// out), and notes which ones replaced a file.
void ExtractEverything(Plan& plan, Console& console) {
  const std::size_t total = plan.placed;
  std::size_t done = 0;
  const std::size_t count = plan.containers.size();
  PresentNames present;
  for (std::size_t c = 0; c < count; ++c) {
    Plan::Container& entry = plan.containers[c];
    const std::string language =
        entry.container->LangId().empty() ? "(none)" : entry.container->LangId();
    if (entry.skipped) {
      console.Warning("container " + std::to_string(c + 1) + " (language " + language +
                      ") has no folder in the project: the project lacks that language; its "
                      "files are not extracted");
      continue;
    }
    const std::size_t before = done;
    for (Plan::Group& group : entry.groups)
      for (auto& [realFile, planned] : group.realFiles)
        if (!planned.target.empty()) planned.replaced = present.TakeReplaced(planned.target);
    console.Progress("extracting files", done, total, false);
    if (!entry.network) {
      // The library reports every file it writes; shown against the whole
      // import's total.
      if (!console.Quiet())
        SetProgressObserver([&console, before, total](const ProgressEvent& event) {
          console.Progress("extracting files", before + event.Done, total, false);
        });
      try {
        entry.container->ExtractAll();
      } catch (...) {
        SetProgressObserver({});
        throw;
      }
      SetProgressObserver({});
      for (const Plan::Group& group : entry.groups) {
        done += group.realFiles.size();
        if (console.Verbose())
          for (const auto& [realFile, planned] : group.realFiles)
            console.Detail("extracted " + Shown(planned.target));
      }
    } else {
      for (Plan::Group& group : entry.groups) {
        console.Progress("extracting files", done, total, false);
        for (auto& [realFile, planned] : group.realFiles) {
          if (planned.target.empty()) continue;
          entry.container->ExtractSingleFile(realFile, std::string());
          ++done;
        }
      }
    }
    console.Milestone("extracted container " + std::to_string(c + 1) + " of " +
                      std::to_string(count) + " (language " + language +
                      "): " + Plural(done - before, "file"));
  }
}

// What this run made before the import committed anything, and takes away
// again when it fails before then: a workspace file, the folders made for
// it, the undo record. Whatever existed before the run is never touched.
// (A server's workspace has no file here: `workspace` is empty, and what
// the import wrote into it is one transaction the server undoes.)
struct Made {
  fs::path workspace;
  bool workspaceExisted = true;
  std::vector<fs::path> folders;  // made by this run, innermost last
  fs::path record;                // the record's folder
  bool historyCreated = false;
  bool committed = false;

  // The missing folders of `folder`, outermost first, then made.
  void CreateFolders(const fs::path& folder) {
    std::vector<fs::path> missing;
    std::error_code error;
    for (fs::path at = folder; !at.empty() && !fs::exists(fs::symlink_status(at, error));
         at = at.parent_path()) {
      missing.insert(missing.begin(), at);
      if (at == at.parent_path()) break;
    }
    CreateFolder(folder);
    folders.insert(folders.end(), missing.begin(), missing.end());
  }

  void Remove() const {
    if (committed) return;
    std::error_code ignored;
    if (!record.empty()) {
      fs::remove(record / kRecordFileName, ignored);
      fs::remove(record, ignored);  // only when empty: a journal left is kept
      if (historyCreated) fs::remove(record.parent_path(), ignored);
    }
    if (!workspaceExisted && !workspace.empty()) {
      for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        fs::path file = workspace;
        file += suffix;
        fs::remove(file, ignored);
      }
    }
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
      fs::remove(*folder, ignored);  // only when empty
  }
};

struct Outcome : ReceivedPackage {
  std::string answers;
  Plan plan;
};

Outcome Import(const ImportOptions& options, Console& console, const fs::path& packageFile,
               const WorkspaceLocation& workspacePath, ImportRecord& record, Made& made) {
  console.Status("opening the workspace " + workspacePath.Shown());
  const LqsDb::WorkspacePtr workspace = OpenWorkspace(workspacePath, false, kSource);
  std::shared_ptr<Package> package;
  // Until extraction begins nothing is recorded: a failure before it takes
  // its empty recording with it.
  const auto discardRecording = [&] {
    try {
      bool discard = true;
      if (const auto guard = package->LqsGuard(); guard && guard->IsActive()) guard->End(discard);
    } catch (const AutomationError&) {
      // The journal stays; it holds nothing to restore.
    }
  };
  Outcome outcome;
  LqsDb::ProjectPtr project;
  for (int attempt = 1;; ++attempt) {
    package = Package::Create();
    package->SetSystemDb(workspace->SystemDb());
    package->SetUserData(workspace->UserData());
    console.Status("opening " + packageFile.string());
    try {
      package->OpenPackage(WindowsPath(packageFile), WindowsPath(record.journal));
    } catch (const AutomationError& error) {
      discardRecording();
      // The guard never replaces a recording that can still be undone (a
      // killed or interrupted import, or one whose files are not put back):
      // say how to deal with it.
      if (error.Number() != static_cast<std::int32_t>(PlatformError::FileExists) ||
          error.Source().rfind("LqsGuard", 0) != 0)
        throw;
      throw AutomationError(
          error.Number(), error.Source(),
          error.Description() + "; run \"korvel undo --backup " + record.journal.string() +
              "\" to put back the files it recorded, or delete that file to keep them "
              "as they are");
    }

    project = package->Project();
    outcome.created = !project;
    try {
      // A project created for the package and the package data go in
      // together, after every check: a refused package leaves the
      // workspace as it was.
      LqsDb::Workspace::Batch batch = workspace->BeginBatch();
      BindProject(*package, options, project);
      // Links are looked at before the network mappings are read, which
      // writes them back; korvel's own look first, for its advice on
      // --follow-links.
      const std::string projectFolder = Normal(HostText(project->Folder()));
      outcome.plan = MakePlan(*package);
      RefuseLinksOutside(outcome.plan, projectFolder, options.followLinks);
      // Every member of every container is checked before anything of the
      // package is written or imported.
      package->CheckExtraction();
      PlaceNetworkFiles(outcome.plan, project);
      RefuseLinksOutside(outcome.plan, projectFolder, options.followLinks);
      Describe(record, *package, packageFile, workspacePath, project);
      // The targets go from the plan into the record's file, not through a
      // copy of their list.
      WriteRecord(record, [&outcome](const std::function<void(const std::string&)>& take) {
        outcome.plan.EachTarget(take);
      });
      if (package->AlreadyImported())
        console.Milestone(
            "the workspace imported this package before; its files are written again");
      package->ImportData();
      batch.Commit();
      made.committed = true;
      break;
    } catch (const AutomationError& error) {
      discardRecording();
      // Another import into this workspace may have created the project
      // since the open looked for it: opened again, the package finds it.
      if (attempt == 1 && outcome.created &&
          error.Number() == static_cast<std::int32_t>(PlatformError::KeyInUse) &&
          error.Source() == "LqsDb.UserData.CreateProject")
        continue;
      throw;
    } catch (...) {
      discardRecording();
      throw;
    }
  }
  console.Milestone(std::string(outcome.created ? "created" : "found") + " the project \"" +
                    package->ProjectName() + "\" in " + HostText(project->Folder()) +
                    "; imported the package data");
  outcome.isReturn = package->PackageType() == qsPackageTypeReturn;
  if (outcome.isReturn) {
    const LqsDb::PackageDataPtr request = package->OriginalPackageData();
    outcome.answers =
        "the request \"" + request->PackageName() + "\" (" + request->PackageId() + ")";
    outcome.answersId = request->PackageId();
    outcome.answersName = request->PackageName();
    console.Milestone("the return answers " + outcome.answers);
  }

  try {
    ExtractEverything(outcome.plan, console);
  } catch (...) {
    console.Warning("the import stopped part way; \"korvel undo --backup " +
                    record.journal.string() + "\" puts back the files it replaced");
    throw;
  }
  outcome.projectName = package->ProjectName();
  outcome.projectFolder = HostText(project->Folder());
  outcome.containers = package->Containers()->Count();
  outcome.packageId = package->PackageId();
  outcome.packageName = package->PackageName();
  // Releasing the package closes the undo record and deletes the unpacked
  // package.
  outcome.plan.Release();
  package.reset();
  return outcome;
}

std::string MappingsFile(const std::string& projectFolder) {
  return (fs::path(projectFolder) / "Mappings.lnm").string();
}

}  // namespace

void ReportReceived(Json& report, const std::string& packagePath, const std::string& workspace,
                    const ReceivedPackage& received) {
  Json& package = report.Set("package", Json::MakeObject());
  package.Set("path", packagePath);
  package.Set("id", received.packageId);
  package.Set("name", received.packageName);
  package.Set("type", received.isReturn ? "Return" : "Request");
  report.Set("workspace", workspace);
  Json& about = report.Set("project", Json::MakeObject());
  about.Set("name", received.projectName);
  about.Set("folder", received.projectFolder);
  about.Set("new", received.created);
  if (received.isReturn) {
    Json& answers = report.Set("answers", Json::MakeObject());
    answers.Set("id", received.answersId);
    answers.Set("name", received.answersName);
  }
}

int RunImport(const ImportOptions& options, Console& console) {
  const auto started = std::chrono::steady_clock::now();
  const fs::path packageFile = AbsolutePath(options.package);
  const WorkspaceLocation workspacePath(options.workspace);
  const fs::path chosen = options.backup.empty() ? fs::path() : AbsolutePath(options.backup);
  if (!chosen.empty() &&
      ((!workspacePath.IsServer() && Canonical(chosen) == Canonical(workspacePath.File())) ||
       Canonical(chosen) == Canonical(packageFile)))
    throw UsageError("--backup must name a file of its own, not the workspace or the package",
                     "import");
  RequireRegularFile(packageFile, "package file", kSource);

  Made made;
  made.workspace = workspacePath.File();
  std::error_code missing;
  made.workspaceExisted =
      workspacePath.IsServer() || fs::exists(fs::symlink_status(workspacePath.File(), missing));
  Outcome outcome;
  ImportRecord record;
  try {
    const fs::path history = workspacePath.History(kSource);
    made.CreateFolders(history.parent_path());
    // Every import keeps a record of its own in the workspace's history;
    // --backup only moves its journal and copies elsewhere.
    record = CreateRecord(history, packageFile, made.historyCreated);
    record.time = LocalTimeText();
    made.record = record.folder;
    if (!chosen.empty()) {
      record.journal = chosen;
      made.CreateFolders(chosen.parent_path());
    }
    outcome = Import(options, console, packageFile, workspacePath, record, made);
  } catch (...) {
    made.Remove();
    throw;
  }
  console.ClearStatus();

  const Plan& plan = outcome.plan;
  const int status = plan.unplaced > 0 && !options.allowUnplaced ? kUnplacedStatus : 0;
  std::size_t replaced = 0;
  for (const auto& c : plan.containers)
    for (const auto& g : c.groups)
      for (const auto& [realFile, planned] : g.realFiles)
        if (planned.replaced) ++replaced;
  const std::string hint =
      "a network file is fetched to the local path that a mapping of the project gives its "
      "location: add one to the project's mappings file " +
      MappingsFile(outcome.projectFolder) +
      " (an Item element with the attributes Local, the file's path in the project, Network, "
      "its location, and RefCount=\"1\"; the file is hidden and read-only) and import again" +
      (options.allowUnplaced ? std::string()
                             : ", or give --allow-unplaced to accept the import without them");
  if (plan.unplaced > 0)
    console.Warning(Plural(plan.unplaced, "file") + " of the package " +
                    (plan.unplaced == 1 ? "was" : "were") + " not fetched: " + hint);

  if (JsonOutput()) {
    Json& report = Report();
    ReportReceived(report, packageFile.string(), workspacePath.Shown(), outcome);
    report.Set("backup", record.journal.string());
    report.Set("record", record.folder.string());
    std::size_t fetchedCount = 0;
    Json& files = report.Set("files", Json::MakeArray());
    for (const auto& c : plan.containers)
      for (const auto& g : c.groups)
        for (const auto& [realFile, planned] : g.realFiles) {
          Json item = Json::MakeObject();
          if (planned.target.empty()) {
            item.Set("path", Json());
            item.Set("from", planned.location);
            item.Set("action", "not fetched");
            item.Set("reason", "no mapping of the project names the share " +
                                   NetworkFolder(planned.location));
          } else {
            item.Set("path", planned.target);
            if (planned.network) {
              item.Set("from", planned.location);
              ++fetchedCount;
            }
            item.Set("action", planned.network ? "fetched" : planned.replaced ? "replaced" : "new");
          }
          files.Push(std::move(item));
        }
    Json& counts = report.Set("counts", Json::MakeObject());
    counts.Set("containers", outcome.containers);
    counts.Set("written", plan.placed);
    counts.Set("replaced", replaced);
    counts.Set("fetched", fetchedCount);
    counts.Set("notFetched", plan.unplaced);
    report.Set("seconds",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return status;
  }
  if (console.Quiet()) return status;
  for (const auto& c : plan.containers)
    for (const auto& g : c.groups)
      for (const auto& [realFile, planned] : g.realFiles) {
        if (planned.target.empty())
          std::printf("  not fetched %s: no mapping of the project names the share %s\n",
                      Shown(planned.location).c_str(),
                      Shown(NetworkFolder(planned.location)).c_str());
        else if (planned.network)
          std::printf("  %-9s %s (from %s)\n", "fetched", planned.target.c_str(),
                      planned.location.c_str());
        else
          std::printf("  %-9s %s\n", planned.replaced ? "replaced" : "new", planned.target.c_str());
      }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf(
      "korvel: imported %s into the %s project \"%s\" in %s: %s written (%zu replaced)%s "
      "from %s in %.1f s\n",
      packageFile.c_str(), outcome.created ? "new" : "known", outcome.projectName.c_str(),
      outcome.projectFolder.c_str(), Plural(plan.placed, "file").c_str(), replaced,
      plan.unplaced > 0 ? (", " + std::to_string(plan.unplaced) + " not fetched").c_str() : "",
      Plural(static_cast<std::size_t>(outcome.containers), "container").c_str(), seconds);
  if (outcome.isReturn) std::printf("korvel: the return answers %s\n", outcome.answers.c_str());
  std::printf(
      "korvel: undo record %s (korvel undo --workspace %s undoes the newest import; "
      "korvel undo --backup %s this one)\n",
      record.journal.c_str(), workspacePath.Typable().c_str(), record.journal.c_str());
  std::fflush(stdout);
  return status;
}

// ---- korvel import --dry-run ----------------------------------------------
// The same open, binding and checks as an import, then the plan reported
// instead of carried out. Everything the library writes into the workspace
// on the way joins one batch that is never committed; the guard's journal
// lies in the private temporary folder and is discarded; the network
// mappings are read without the use that would write them back.

namespace {

void PlaceNetworkFilesReadOnly(Plan& plan, const LqsDb::ProjectPtr& project) {
  std::optional<std::vector<MappedPath>> mappings;
  for (Plan::Container& entry : plan.containers) {
    if (!entry.network) continue;
    for (Plan::Group& group : entry.groups)
      for (auto& [realFile, planned] : group.realFiles) {
        if (!mappings) mappings = ReadMappedPaths(project);
        // The first mapping whose network path matches without regard to
        // case, as MappingFromNetwork takes it.
        const std::string wanted = FoldCase(planned.location);
        for (const MappedPath& mapping : *mappings)
          if (FoldCase(mapping.network) == wanted) {
            planned.target = Normal(HostText(mapping.local));
            break;
          }
        ++(planned.target.empty() ? plan.unplaced : plan.placed);
      }
  }
}

}  // namespace

int RunImportDryRun(const ImportOptions& options, Console& console, const fs::path& tempFolder) {
  ImportPreview preview;
  preview.started = std::chrono::steady_clock::now();
  preview.package = AbsolutePath(options.package);
  preview.workspace = WorkspaceLocation(options.workspace);
  const fs::path chosen = options.backup.empty() ? fs::path() : AbsolutePath(options.backup);
  if (!chosen.empty() && ((!preview.workspace.IsServer() &&
                           Canonical(chosen) == Canonical(preview.workspace.File())) ||
                          Canonical(chosen) == Canonical(preview.package)))
    throw UsageError("--backup must name a file of its own, not the workspace or the package",
                     "import");
  RequireRegularFile(preview.package, "package file", kSource);
  std::error_code missing;
  preview.workspaceExists = preview.workspace.IsServer() ||
                            fs::exists(fs::symlink_status(preview.workspace.File(), missing));

  console.Status("opening the workspace " + Shown(preview.workspace.Shown()));
  const LqsDb::WorkspacePtr workspace = OpenDryRunWorkspace(preview.workspace, kSource);
  const LqsDb::Workspace::Batch batch = workspace->BeginBatch();
  std::shared_ptr<Package> package = Package::Create();
  package->SetSystemDb(workspace->SystemDb());
  package->SetUserData(workspace->UserData());
  console.Status("opening " + preview.package.string());
  package->OpenPackage(WindowsPath(preview.package), WindowsPath(tempFolder / "dry-run.journal"));
  struct Discard {
    Package& package;
    ~Discard() {
      try {
        bool discard = true;
        if (const auto guard = package.LqsGuard(); guard && guard->IsActive()) guard->End(discard);
      } catch (const AutomationError&) {
        // The journal goes with the temporary folder.
      }
    }
  } discard{*package};

  LqsDb::ProjectPtr project = package->Project();
  preview.created = !project;
  BindProject(*package, options, project);
  const std::string projectFolder = Normal(HostText(project->Folder()));
  Plan plan = MakePlan(*package);
  RefuseLinksOutside(plan, projectFolder, options.followLinks);
  package->CheckExtraction();
  PlaceNetworkFilesReadOnly(plan, project);
  RefuseLinksOutside(plan, projectFolder, options.followLinks);
  preview.alreadyImported = package->AlreadyImported();
  // Refuses what the import's would; its records go with the batch.
  package->ImportData();
  console.ClearStatus();

  preview.isReturn = package->PackageType() == qsPackageTypeReturn;
  if (preview.isReturn) {
    const LqsDb::PackageDataPtr request = package->OriginalPackageData();
    preview.answersId = request->PackageId();
    preview.answersName = request->PackageName();
  }
  for (std::size_t c = 0; c < plan.containers.size(); ++c) {
    const Plan::Container& entry = plan.containers[c];
    if (entry.skipped) {
      const std::string language =
          entry.container->LangId().empty() ? "(none)" : entry.container->LangId();
      console.Warning("container " + std::to_string(c + 1) + " (language " + language +
                      ") has no folder in the project: the project lacks that language; its "
                      "files would not be extracted");
      continue;
    }
    for (const Plan::Group& group : entry.groups)
      for (const auto& [realFile, planned] : group.realFiles) {
        PreviewFile file;
        file.target = planned.target;
        file.location = planned.location;
        file.share = NetworkFolder(planned.location);
        file.network = planned.network;
        // As the extraction finds it just before it writes.
        std::error_code error;
        file.replaced =
            !planned.target.empty() && fs::exists(fs::symlink_status(planned.target, error));
        preview.files.push_back(std::move(file));
      }
  }
  preview.projectName = package->ProjectName();
  preview.projectFolder = HostText(project->Folder());
  preview.containers = package->Containers()->Count();
  preview.packageId = package->PackageId();
  preview.packageName = package->PackageName();
  plan.Release();
  return ReportImportDryRun(preview, options, console);
}

}  // namespace Korvel
