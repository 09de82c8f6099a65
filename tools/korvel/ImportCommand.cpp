#include "tools/korvel/ImportCommand.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "lqsdb/Workspace.h"
#include "platform/automation/AutomationError.h"
#include "platform/automation/Conversions.h"
#include "src/containers/PackageContainer.h"
#include "src/containers/PackageContainers.h"
#include "src/external/LqsGuard.h"
#include "src/files/Files.h"
#include "src/files/IFile.h"
#include "src/files/RealFile.h"
#include "src/files/RealFiles.h"
#include "src/package/Package.h"
#include "tools/korvel/HostPaths.h"
#include "tools/korvel/Json.h"
#include "tools/korvel/Options.h"
#include "tools/korvel/ReceiveSupport.h"

namespace fs = std::filesystem;
using namespace LqsPackage2;

namespace Korvel {

namespace {

constexpr const char* kSource = "korvel.Import";

std::string WindowsPath(const fs::path& host) { return Korvel::WindowsPath(host, kSource); }

std::string Plural(std::size_t count, const char* word) {
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// Resolves symbolic links in the part of a path that exists, so that two
// spellings of one folder compare equal.
fs::path Canonical(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(path, error);
  return error ? path : resolved;
}

void CreateFolder(const fs::path& folder) {
  std::error_code error;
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
  project = package.Project();
  PointContainersAtProject(package, project);
}

struct Written {
  std::string path;  // host path, or the network location it was fetched from
  bool replaced = false;
  bool network = false;
};

std::size_t IncludedFiles(const Package& package) {
  std::size_t total = 0;
  const auto containers = package.Containers();
  for (std::int32_t c = 1; c <= containers->Count(); ++c) {
    const FilesPtr files = containers->Item(c)->Files();
    for (std::int32_t f = 1; f <= files->Count(); ++f) {
      const RealFilesPtr realFiles = files->Item(f)->RealFiles();
      for (std::int32_t r = 1; r <= realFiles->Count(); ++r)
        if (realFiles->Item(r)->Include()) ++total;
    }
  }
  return total;
}

// Extracts every container, one logical file at a time, and returns what
// was written where.
std::vector<Written> ExtractEverything(const Package& package, Console& console) {
  std::vector<Written> written;
  const std::size_t total = IncludedFiles(package);
  const auto containers = package.Containers();
  const std::int32_t count = containers->Count();
  for (std::int32_t c = 1; c <= count; ++c) {
    const auto container = containers->Item(c);
    const bool network = container->ContainerType() == qsContainerTypeNetwork;
    const std::string language = container->LangId().empty() ? "(none)" : container->LangId();
    if (!network && container->BaseFolder().empty()) {
      console.Warning("container " + std::to_string(c) + " (language " + language +
                      ") has no folder in the project: the project lacks that language; its "
                      "files are not extracted");
      continue;
    }
    const std::size_t before = written.size();
    const FilesPtr files = container->Files();
    for (std::int32_t f = 1; f <= files->Count(); ++f) {
      const IFilePtr file = files->Item(f);
      const RealFilesPtr realFiles = file->RealFiles();
      std::vector<Written> group;
      for (std::int32_t r = 1; r <= realFiles->Count(); ++r) {
        const RealFilePtr realFile = realFiles->Item(r);
        if (!realFile->Include()) continue;
        Written entry;
        entry.network = network;
        if (network) {
          entry.path = realFile->NetworkLocation();
        } else {
          entry.path = HostText(realFile->FullFilePath());
          std::error_code error;
          entry.replaced = fs::exists(fs::symlink_status(entry.path, error));
        }
        group.push_back(std::move(entry));
      }
      if (group.empty()) continue;
      console.Progress("extracting files", written.size(), total, false);
      container->ExtractFileGroup(file);
      written.insert(written.end(), group.begin(), group.end());
    }
    console.Milestone("extracted container " + std::to_string(c) + " of " + std::to_string(count) +
                      " (language " + language + "): " + Plural(written.size() - before, "file"));
  }
  return written;
}

}  // namespace

void RunImport(const ImportOptions& options, Console& console) {
  const auto started = std::chrono::steady_clock::now();
  const fs::path packageFile = AbsolutePath(options.package);
  const fs::path workspacePath = AbsolutePath(options.workspace);
  const fs::path backup =
      options.backup.empty()
          ? workspacePath.parent_path() / (packageFile.stem().string() + ".undo") / "undo.journal"
          : AbsolutePath(options.backup);
  if (Canonical(backup) == Canonical(workspacePath) || Canonical(backup) == Canonical(packageFile))
    throw UsageError("--backup must name a file of its own, not the workspace or the package",
                     "import");
  RequireRegularFile(packageFile, "package file", kSource);
  CreateFolder(workspacePath.parent_path());
  std::error_code missing;
  const bool newBackupFolder = !fs::exists(backup.parent_path(), missing);
  CreateFolder(backup.parent_path());

  console.Status("opening the workspace " + workspacePath.string());
  const LqsDb::WorkspacePtr workspace = OpenWorkspace(workspacePath, false, kSource);
  std::shared_ptr<Package> package;
  // Until extraction begins nothing is recorded: a failure before it takes
  // its empty undo record with it.
  const auto discardRecording = [&] {
    try {
      bool discard = true;
      if (const auto guard = package->LqsGuard(); guard && guard->IsActive()) guard->End(discard);
    } catch (const AutomationError&) {
      return;  // the record stays; it holds nothing to restore
    }
    std::error_code ignored;
    if (newBackupFolder) fs::remove(backup.parent_path(), ignored);  // only when empty
  };
  LqsDb::ProjectPtr project;
  bool created = false;
  for (int attempt = 1;; ++attempt) {
    package = Package::Create();
    package->SetSystemDb(workspace->SystemDb());
    package->SetUserData(workspace->UserData());
    console.Status("opening " + packageFile.string());
    try {
      package->OpenPackage(WindowsPath(packageFile), WindowsPath(backup));
    } catch (const AutomationError& error) {
      discardRecording();
      // The guard never replaces a recording that was not finished (a killed
      // or interrupted import): say how to deal with it.
      if (error.Number() != static_cast<std::int32_t>(PlatformError::FileExists) ||
          error.Source().rfind("LqsGuard", 0) != 0)
        throw;
      throw AutomationError(
          error.Number(), error.Source(),
          error.Description() + "; run \"korvel undo --backup " + backup.string() +
              "\" to put back the files it recorded, or delete that file to keep them "
              "as they are");
    }

    project = package->Project();
    created = !project;
    try {
      BindProject(*package, options, project);
      if (package->AlreadyImported())
        console.Milestone("the workspace imported this package before; its files are written again");
      package->CheckExtraction();
      package->ImportData();
      break;
    } catch (const AutomationError& error) {
      discardRecording();
      // Another import into this workspace may have created the project
      // since the open looked for it: opened again, the package finds it.
      if (attempt == 1 && created && error.Number() == static_cast<std::int32_t>(PlatformError::KeyInUse) &&
          error.Source() == "LqsDb.UserData.CreateProject") {
        CreateFolder(backup.parent_path());
        continue;
      }
      throw;
    } catch (...) {
      discardRecording();
      throw;
    }
  }
  console.Milestone(std::string(created ? "created" : "found") + " the project \"" +
                    package->ProjectName() + "\" in " + HostText(project->Folder()) +
                    "; imported the package data");
  const bool isReturn = package->PackageType() == qsPackageTypeReturn;
  std::string answers;
  if (isReturn) {
    const LqsDb::PackageDataPtr request = package->OriginalPackageData();
    answers = "the request \"" + request->PackageName() + "\" (" + request->PackageId() + ")";
    console.Milestone("the return answers " + answers);
  }

  std::vector<Written> written;
  try {
    written = ExtractEverything(*package, console);
  } catch (...) {
    console.Warning("the import stopped part way; \"korvel undo --backup " + backup.string() +
                    "\" puts back the files it replaced");
    throw;
  }
  const std::string projectName = package->ProjectName();
  const std::string projectFolder = HostText(project->Folder());
  const std::int32_t containers = package->Containers()->Count();
  // Releasing the package closes the undo record and deletes the unpacked
  // package.
  const std::string packageId = package->PackageId();
  package.reset();
  console.ClearStatus();

  if (JsonOutput()) {
    Json& report = Report();
    report.Set("package", packageFile.string());
    report.Set("packageId", packageId);
    report.Set("type", isReturn ? "Return" : "Request");
    report.Set("workspace", workspacePath.string());
    Json& about = report.Set("project", Json::MakeObject());
    about.Set("name", projectName);
    about.Set("folder", projectFolder);
    about.Set("created", created);
    if (isReturn) report.Set("answers", answers);
    report.Set("backup", backup.string());
    std::size_t replacedCount = 0;
    std::size_t fetchedCount = 0;
    Json& files = report.Set("files", Json::MakeArray());
    for (const Written& entry : written) {
      const char* action = entry.network ? "fetched" : entry.replaced ? "replaced" : "new";
      if (entry.network) ++fetchedCount;
      if (entry.replaced) ++replacedCount;
      Json item = Json::MakeObject();
      item.Set("path", entry.path);
      item.Set("action", action);
      files.Push(std::move(item));
    }
    Json& counts = report.Set("counts", Json::MakeObject());
    counts.Set("containers", containers);
    counts.Set("written", written.size());
    counts.Set("replaced", replacedCount);
    counts.Set("fetched", fetchedCount);
    report.Set("seconds",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return;
  }
  if (console.Quiet()) return;
  std::size_t replaced = 0;
  for (const Written& entry : written) {
    if (entry.replaced) ++replaced;
    std::printf("  %-9s %s\n",
                entry.network    ? "fetched"
                : entry.replaced ? "replaced"
                                 : "new",
                entry.path.c_str());
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf(
      "korvel: imported %s into the %s project \"%s\" in %s: %s written (%zu replaced) "
      "from %s in %.1f s\n",
      packageFile.c_str(), created ? "new" : "known", projectName.c_str(), projectFolder.c_str(),
      Plural(written.size(), "file").c_str(), replaced,
      Plural(static_cast<std::size_t>(containers), "container").c_str(), seconds);
  if (isReturn) std::printf("korvel: the return answers %s\n", answers.c_str());
  std::printf("korvel: undo record %s (korvel undo --backup %s puts the replaced files back)\n",
              backup.c_str(), backup.c_str());
  std::fflush(stdout);
}

}  // namespace Korvel
