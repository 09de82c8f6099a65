/*
 * Shows what a package holds without importing it, either from a bare manifest file or from a full
 * package compared with a workspace. RunOpen loads a Package object by one of these two routes,
 * then either fills Report() or prints text, and returns. With a package file, the databases are
 * attached before OpenPackage, and the project, the request and the language lists are asked for
 * after it. The JSON container list comes from ManifestJson, the text one from walking the Package
 * object in PrintContainers. Values that cannot be known, such as earlier imports without a
 * workspace, are reported as null or "unknown".
 */
#include "tools/korvel/OpenCommand.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "lqsdb/Workspace.h"
#include "platform/automation/AutomationError.h"
#include "platform/automation/Conversions.h"
#include "src/containers/PackageContainer.h"
#include "src/containers/PackageContainers.h"
#include "src/files/Files.h"
#include "src/files/IFile.h"
#include "src/files/RealFile.h"
#include "src/files/RealFiles.h"
#include "src/package/Package.h"
#include "tools/korvel/HostPaths.h"
#include "tools/korvel/Json.h"
#include "tools/korvel/ListCommand.h"
#include "tools/korvel/ReceiveSupport.h"
#include "tools/korvel/WorkspaceLocation.h"

namespace fs = std::filesystem;
using namespace LqsPackage2;

namespace Korvel {

namespace {

constexpr const char* kSource = "korvel.Open";

std::string WindowsPath(const fs::path& host) { return Korvel::WindowsPath(host, kSource); }

// The distinct language texts of the containers, in container order: what
// a manifest alone tells of the package's languages.
std::string ContainerLanguages(const Package& package) {
  // Keyed by the language text itself, so a repeat is found with Exists: containers with 1031,
  // 1036 and 1031 leave two entries, in the order first met.
  auto languages = std::make_shared<KeyedCollection<std::string>>();
  const auto containers = package.Containers();
  for (std::int32_t c = 1; c <= containers->Count(); ++c) {
    const std::string id = containers->Item(c)->LangId();
    if (!id.empty() && !languages->Exists(id)) languages->Add(id, id);
  }
  return LanguageList(languages);
}

// The Package collections count from 1 to Count(), unlike the XML node lists, which start at 0.
// Each physical file gets a line, so a file object with two real files adds 2 to the container's
// count.
void PrintContainers(const Package& package) {
  const auto containers = package.Containers();
  for (std::int32_t c = 1; c <= containers->Count(); ++c) {
    const auto container = containers->Item(c);
    const FilesPtr files = container->Files();
    std::int32_t count = 0;
    for (std::int32_t f = 1; f <= files->Count(); ++f)
      count += files->Item(f)->RealFiles()->Count();
    // Decides both the word printed and its source: a network container shows its path, any other
    // its archive name or a placeholder.
    const bool network = container->ContainerType() == qsContainerTypeNetwork;
    const std::string language = container->LangId().empty() ? "(none)" : container->LangId();
    std::printf("Container %d: language %s, %s, %s, %d file%s\n", c, language.c_str(),
                network ? "Network" : "Normal",
                network
                    ? container->NetworkPath().c_str()
                    : (container->Name().empty() ? "(no archive name)" : container->Name().c_str()),
                count, count == 1 ? "" : "s");
    for (std::int32_t f = 1; f <= files->Count(); ++f) {
      const RealFilesPtr realFiles = files->Item(f)->RealFiles();
      for (std::int32_t r = 1; r <= realFiles->Count(); ++r) {
        const RealFilePtr realFile = realFiles->Item(r);
        std::printf("  %s%s\n", realFile->Path().c_str(),
                    realFile->Include() ? "" : "  (not included)");
      }
    }
  }
}

// The package, its sender and the containers, as --json reports them.
void ReportPackage(const Package& package, const fs::path* file) {
  // Fills only "package" and "sender"; the caller adds "containers" from ManifestJson. A null
  // `file` means that just a manifest was opened, and then path and size are null.
  Json& report = Report();
  Json& details = report.Set("package", Json::MakeObject());
  details.Set("path", file ? Json(file->string()) : Json());
  std::error_code error;
  details.Set("size", file ? Json(fs::file_size(*file, error)) : Json());
  details.Set("name", package.PackageName());
  details.Set("type", PackageTypeText(package.PackageType()));
  details.Set("id", package.PackageId());
  details.Set("created", IsoDate(package.PackageCreated()));
  Json& sender = report.Set("sender", Json::MakeObject());
  sender.Set("name", package.SenderName());
  sender.Set("email", package.SenderEmail());
}

// "1031, 1036" as a JSON array of the language texts.
Json LanguageArray(const std::string& list) {
  // Undoes the text form that ContainerLanguages returns. For "1031, 1036" the first comma is at
  // 4, giving "1031"; the rest, " 1036", is trimmed, and start moves to 11, past the length of 10,
  // which ends the loop.
  Json array = Json::MakeArray();
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t comma = list.find(',', start);
    // The last item has no comma after it, so it runs to the end of the text.
    if (comma == std::string::npos) comma = list.size();
    std::string item = list.substr(start, comma - start);
    while (!item.empty() && item.front() == ' ') item.erase(0, 1);
    while (!item.empty() && item.back() == ' ') item.pop_back();
    // The word "none" is not a language, so a list consisting of it gives an empty array.
    if (!item.empty() && item != "none") array.Push(item);
    start = comma + 1;
  }
  return array;
}

// Takes the collection directly, so unlike LanguageArray it has no text to split.
Json LanguagesJson(const Package::LanguagesPtr& languages) {
  Json array = Json::MakeArray();
  for (std::int32_t i = 1; i <= languages->Count(); ++i) array.Push(languages->Item(i));
  return array;
}

void PrintHeading(const Package& package) {
  std::printf("Package \"%s\" (%s), id %s, created %s\n", package.PackageName().c_str(),
              PackageTypeText(package.PackageType()), package.PackageId().c_str(),
              DateToText(package.PackageCreated()).c_str());
  std::printf("Sender: \"%s\" <%s>\n", package.SenderName().c_str(), package.SenderEmail().c_str());
}

}  // namespace

// When a manifest is named it takes precedence and options.package is not looked at. The JSON
// branches only fill Report(); writing the document is left to the caller.
void RunOpen(const OpenOptions& options, const TempArea& tempArea) {
  const std::shared_ptr<Package> package = Package::Create();
  if (!options.contents.empty()) {
    const fs::path contents = AbsolutePath(options.contents);
    RequireRegularFile(contents, "manifest", kSource);
    package->OpenContentsFile(WindowsPath(contents));
    if (JsonOutput()) {
      Report().Set("contents", contents.string());
      ReportPackage(*package, nullptr);
      // Both members are set before anything else is added to the report, since a further Set
      // there could invalidate this reference.
      Json& project = Report().Set("project", Json::MakeObject());
      project.Set("name", package->ProjectName());
      project.Set("rootId", package->ProjectRootId());
      Report().Set("languages", LanguageArray(ContainerLanguages(*package)));
      // Null rather than an empty array or false: the manifest cannot answer these two questions,
      // and an empty array would read as "none required".
      Report().Set("requiredLanguages", Json());
      Report().Set("importedBefore", Json());
      // The manifest is parsed a second time here, so that the containers have the same shape as
      // in the list command; only that member of the result is kept.
      Report().Set("containers", ManifestJson(contents).Take("containers"));
      return;
    }
    std::printf("%s: manifest only\n", AsTyped(contents.string()).c_str());
    PrintHeading(*package);
    std::printf("Project: \"%s\", root project id %s\n", package->ProjectName().c_str(),
                package->ProjectRootId().c_str());
    std::printf("Languages: %s\n", ContainerLanguages(*package).c_str());
    std::printf("Required languages: unknown (a manifest alone carries no package data)\n");
    std::printf("Imported before: unknown\n");
    PrintContainers(*package);
    std::fflush(stdout);
    return;
  }

  const fs::path file = AbsolutePath(options.package);
  RequireRegularFile(file, "package file", kSource);
  // Without a workspace the package is compared with an empty one: its
  // project is unknown and every language is required.
  const LqsDb::WorkspacePtr workspace =
      options.workspace.empty() ? LqsDb::Workspace::Open(":memory:")
                                : OpenWorkspace(WorkspaceLocation(options.workspace), true, kSource);
  package->SetSystemDb(workspace->SystemDb());
  package->SetUserData(workspace->UserData());
  // Opening starts an undo record; nothing is extracted here, so it goes
  // into the temporary area with everything else.
  package->OpenPackage(WindowsPath(file), WindowsPath(tempArea.Path() / "open" / "undo.journal"));

  // Null when the workspace has no such project, so each use below tests it first.
  const LqsDb::ProjectPtr project = package->Project();
  if (JsonOutput()) {
    ReportPackage(*package, &file);
    Json& about = Report().Set("project", Json::MakeObject());
    about.Set("name", package->ProjectName());
    about.Set("id", package->PackageData()->ProjectId());
    // Three outcomes: null when no workspace was given, otherwise true or false for whether the
    // project was found there.
    about.Set("inWorkspace", options.workspace.empty() ? Json() : Json(project != nullptr));
    about.Set("folder", project ? Json(HostText(project->Folder())) : Json());
    // Only a return has an "answers" member. The request's id travels in the package itself and is
    // reported even when the request is not found; its name comes from the workspace's record and
    // is null without one.
    if (package->PackageType() == qsPackageTypeReturn) {
      const LqsDb::PackageDataPtr request = package->OriginalPackageData();
      Json& answers = Report().Set("answers", Json::MakeObject());
      answers.Set("id", package->PackageData()->RequestId());
      answers.Set("name", request ? Json(request->PackageName()) : Json());
      answers.Set("inWorkspace", options.workspace.empty() ? Json() : Json(request != nullptr));
    }
    Report().Set("languages", LanguagesJson(package->GetAllLanguages()));
    Report().Set("requiredLanguages", LanguagesJson(package->GetRequiredLanguages()));
    Report().Set("importedBefore",
                 options.workspace.empty() ? Json() : Json(package->AlreadyImported()));
    // The containers as the manifest names them, as build and list show them.
    const fs::path manifest = tempArea.Path() / "open" / "Contents.xml";
    package->SaveContentsFile(WindowsPath(manifest));
    // The manifest was just written from the opened package into the temporary area; reading it
    // back gives this command the same container entries as the list command.
    Report().Set("containers", ManifestJson(manifest).Take("containers"));
    return;
  }
  std::printf("%s\n", AsTyped(file.string()).c_str());
  PrintHeading(*package);
  // Tests for a missing workspace first, because the project is also unknown then and would
  // otherwise be described as not in the workspace.
  std::string where;
  if (options.workspace.empty())
    where = "no workspace given";
  else if (project)
    where = "in the workspace at " + HostText(project->Folder());
  else
    where = "not in the workspace";
  std::printf("Project: \"%s\", id %s; %s\n", package->ProjectName().c_str(),
              package->PackageData()->ProjectId().c_str(), where.c_str());
  if (package->PackageType() == qsPackageTypeReturn) {
    // A return answers a request that the manager's workspace holds.
    const LqsDb::PackageDataPtr request = package->OriginalPackageData();
    const std::string requestId = package->PackageData()->RequestId();
    // The request's name can be printed only when its record was found. Otherwise the id stands
    // alone, followed by the reason: no workspace to search, or one that lacks the request.
    if (request)
      std::printf("Answers: the request \"%s\" (%s), in the workspace\n",
                  request->PackageName().c_str(), requestId.c_str());
    else
      std::printf("Answers: the request %s; %s\n", requestId.c_str(),
                  options.workspace.empty() ? "no workspace given"
                                            : "the workspace does not have it");
  }
  std::printf("Languages: %s\n", LanguageList(package->GetAllLanguages()).c_str());
  std::printf("Required languages: %s\n", LanguageList(package->GetRequiredLanguages()).c_str());
  // The workspace test comes first here too, so AlreadyImported is asked only when there is a real
  // workspace to compare with.
  std::printf("Imported before: %s\n", options.workspace.empty()    ? "unknown (no workspace given)"
                                       : package->AlreadyImported() ? "yes"
                                                                    : "no");
  PrintContainers(*package);
  std::fflush(stdout);
}

}  // namespace Korvel
