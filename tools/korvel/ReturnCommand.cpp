/*
 * Builds the return package that answers a request held in a workspace. RunReturn checks the
 * output paths first, then turns the request text into a package id, finds the request's record
 * and an earlier reply, and only then creates the output folder and begins the batch of workspace
 * writes. The package is created within that batch and handed over with it to BuildAndCommit; no
 * call before that one commits the batch. The closing report, as JSON or as one printed line, uses
 * texts and counts taken before the package is released.
 */
#include "tools/korvel/ReturnCommand.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "lqsdb/Workspace.h"
#include "platform/automation/AutomationError.h"
#include "platform/automation/Text.h"
#include "src/containers/PackageContainer.h"
#include "src/containers/PackageContainers.h"
#include "src/files/Files.h"
#include "src/files/IFile.h"
#include "src/files/RealFile.h"
#include "src/files/RealFiles.h"
#include "src/package/Package.h"
#include "tools/korvel/BuildCommand.h"
#include "tools/korvel/HostPaths.h"
#include "tools/korvel/Json.h"
#include "tools/korvel/ListCommand.h"
#include "tools/korvel/Options.h"
#include "tools/korvel/ReceiveSupport.h"
#include "tools/korvel/WorkspaceLocation.h"

namespace fs = std::filesystem;
using namespace LqsPackage2;

namespace Korvel {

namespace {

constexpr const char* kSource = "korvel.Return";

std::string WindowsPath(const fs::path& host) { return Korvel::WindowsPath(host, kSource); }

// An "s" is added unless the caller gives a plural of its own: 2 with "termbase" gives "2
// termbases", while "translation memory" needs its plural passed in. Zero takes the plural too.
std::string Plural(std::size_t count, const char* word, const char* plural = nullptr) {
  if (count == 1) return "1 " + std::string(word);
  return std::to_string(count) + " " + (plural ? std::string(plural) : word + std::string("s"));
}

// Resolves links so that two spellings of one file compare equal. The weak form accepts a path
// whose last parts do not exist yet, as an output file's may not; on an error the path is compared
// as given.
fs::path Canonical(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(path, error);
  return error ? path : resolved;
}

[[noreturn]] void Refuse(const std::string& description) {
  RaisePlatformError(PlatformError::InvalidArgument, kSource, description);
}

// --request names a package file when something is there or the text looks
// like a path or a package file's name; anything else is a package id.
bool NamesFile(const std::string& text) {
  // symlink_status does not follow links, so a dangling link still counts as a file here. A
  // missing "job.lqp" does too, by its extension, and is then reported as a missing file rather
  // than as an unknown package id.
  std::error_code error;
  return fs::exists(fs::symlink_status(text, error)) || text.find('/') != std::string::npos ||
         EqualsNoCase(fs::path(text).extension().string(), ".lqp");
}

// The package id of a request package file, read through the library.
std::string RequestIdOfFile(const fs::path& file, const TempArea& tempArea) {
  RequireRegularFile(file, "request package file", kSource);
  // The package needs a system database and user data to open with. They come from a separate
  // in-memory workspace, so reading the id does not involve the user's own. It is declared before
  // the package and therefore outlives it.
  const LqsDb::WorkspacePtr empty = LqsDb::Workspace::Open(":memory:");
  const std::shared_ptr<Package> package = Package::Create();
  package->SetSystemDb(empty->SystemDb());
  package->SetUserData(empty->UserData());
  package->OpenPackage(WindowsPath(file),
                       WindowsPath(tempArea.Path() / "request" / "undo.journal"));
  // The type is known only after opening. An update or a return is refused here, before its id is
  // looked up in the workspace.
  if (package->PackageType() != qsPackageTypeRequest)
    Refuse(file.string() + " is no request package (its type is " +
           PackageTypeText(package->PackageType()) + "); a return answers a request");
  return package->PackageId();
}

// Both pointers are set in a result of FindRequest, which raises an error instead of returning an
// empty one.
struct Found {
  LqsDb::ProjectPtr project;
  LqsDb::PackageDataPtr request;
};

// The record of the request in whichever project of the workspace holds it.
Found FindRequest(const LqsDb::Workspace& workspace, const std::string& packageId) {
  for (const std::string& projectId : workspace.ProjectIds()) {
    const LqsDb::ProjectPtr project = workspace.UserData()->OpenProject(projectId);
    for (const LqsDb::PackageDataPtr& record : *project->Packages()) {
      // Package ids are compared without regard to case, so an id may be typed in either.
      if (!EqualsNoCase(record->PackageId(), packageId)) continue;
      if (record->Kind() == LqsDb::kKindReceivedRequest) return {project, record};
      // A request made here has the right id but the wrong direction, so it gets its own message.
      // Records of other kinds are passed over and the search goes on.
      if (record->Kind() == LqsDb::kKindRequest)
        Refuse("the package " + packageId + " is a request this workspace made; a return " +
               "answers a request the workspace imported");
    }
  }
  Refuse("the workspace holds no imported request with the package id " + packageId +
         "; import the request package first (korvel import)");
}

// A reply is tied to its request by the request id it carries, not by its own package id. The
// first match is returned, and nullptr means that no reply is recorded in this project.
LqsDb::PackageDataPtr FindReply(const LqsDb::ProjectPtr& project,
                                const LqsDb::PackageDataPtr& request) {
  for (const LqsDb::PackageDataPtr& record : *project->Packages())
    if (record->Kind() == LqsDb::kKindReply &&
        EqualsNoCase(record->RequestId(), request->PackageId()))
      return record;
  return nullptr;
}

struct Counts {
  std::size_t containers = 0;
  std::size_t documents = 0;
  std::size_t memories = 0;
  std::size_t termbases = 0;
  std::size_t others = 0;
};

// Walks the containers and their files, both counted from 1, and sorts each file by type. One
// container with two documents and a memory gives containers 1, documents 2, memories 1; types
// without a counter of their own go to others.
Counts Count(const Package& package) {
  Counts counts;
  const auto containers = package.Containers();
  counts.containers = static_cast<std::size_t>(containers->Count());
  for (std::int32_t c = 1; c <= containers->Count(); ++c) {
    const FilesPtr files = containers->Item(c)->Files();
    for (std::int32_t f = 1; f <= files->Count(); ++f) {
      switch (files->Item(f)->FileType()) {
        case qsPackageFileTypeFile:
          ++counts.documents;
          break;
        case qsPackageFileTypeTm:
          ++counts.memories;
          break;
        case qsPackageFileTypeTb:
          ++counts.termbases;
          break;
        default:
          ++counts.others;
          break;
      }
    }
  }
  return counts;
}

}  // namespace

BuildPaths ResolvePaths(const ReturnOptions& options) {
  BuildPaths paths;
  paths.out = AbsolutePath(options.out);
  paths.workspace = WorkspaceLocation(options.workspace);
  // stem drops only the last extension: "/x/a.b.lqp" gives "/x/a.b.Contents.xml".
  paths.contents = paths.out.parent_path() / (paths.out.stem().string() + ".Contents.xml");
  return paths;
}

void RunReturn(const ReturnOptions& options, Console& console, Background& background,
               const TempArea& tempArea, BuildUndo& undo) {
  // Taken before any work, so the reported seconds include reading the request and searching the
  // workspace.
  const auto started = std::chrono::steady_clock::now();
  const BuildPaths paths = ResolvePaths(options);
  const WorkspaceLocation& workspacePath = paths.workspace;
  const fs::path& out = paths.out;
  const fs::path& contents = paths.contents;
  // Both output files are compared with the workspace file, since writing either over it would
  // destroy the database. A server workspace has no such file to compare.
  if (!workspacePath.IsServer() && (Canonical(out) == Canonical(workspacePath.File()) ||
                                    Canonical(contents) == Canonical(workspacePath.File())))
    throw UsageError("--out and its manifest copy must not be the workspace", "return");
  std::error_code error;
  // A path where nothing exists yet is the usual case; the error code keeps the test from
  // throwing.
  if (fs::is_directory(out, error))
    RaisePlatformError(PlatformError::PathFileAccess, kSource,
                       out.string() + " (the return package path names a folder)");

  std::string packageId = options.request;
  if (NamesFile(options.request)) {
    console.Status("reading the request package " + AbsolutePath(options.request).string());
    // From here on a request given as a file is treated like one given by its id: the record is
    // looked up in the workspace either way.
    packageId = RequestIdOfFile(AbsolutePath(options.request), tempArea);
  }
  console.Status("opening the workspace " + workspacePath.Shown());
  const LqsDb::WorkspacePtr workspace = OpenWorkspace(workspacePath, true, kSource);
  const Found found = FindRequest(*workspace, packageId);
  const LqsDb::PackageDataPtr reply = FindReply(found.project, found.request);
  // This check also guards the use of reply in the message below, which reads its package id
  // whenever recreate is set.
  if (options.recreate && !reply)
    Refuse("no return was built for the request " + packageId +
           " before, so there is none to build again; leave out --recreate");
  console.Milestone(
      "answering the request \"" + found.request->PackageName() + "\" (" + packageId +
      ") of the project \"" + found.project->Name() + "\" in " + HostText(found.project->Folder()) +
      (options.recreate ? "; building again the return " + reply->PackageId() : std::string()));

  // Done after the lookups, so a refused request leaves no new folder behind. A folder that
  // already exists is not an error.
  fs::create_directories(out.parent_path(), error);
  if (error)
    RaisePlatformError(error == std::errc::permission_denied ? PlatformError::PermissionDenied
                                                             : PlatformError::PathNotFound,
                       kSource, out.parent_path().string() + " (" + error.message() + ")");

  // The reply record appears with the package file or not at all.
  LqsDb::Workspace::Batch batch = workspace->BeginBatch();
  // Runs inside the batch and before the package is created. An option left empty keeps the
  // workspace's present value, so giving only an email leaves the name as it was.
  if (!options.senderName.empty() || !options.senderEmail.empty()) {
    const LqsDb::UserDataPtr user = workspace->UserData();
    workspace->SetUser(options.senderName.empty() ? user->UserName() : options.senderName,
                       options.senderEmail.empty() ? user->UserEmail() : options.senderEmail);
  }
  std::shared_ptr<Package> package = Package::Create();
  package->SetSystemDb(workspace->SystemDb());
  package->SetUserData(workspace->UserData());
  // Both calls start from the request's record; an earlier reply matters here only through the
  // recreate option.
  if (options.recreate)
    package->ReCreateReturnPackage(found.request);
  else
    package->CreateReturnPackage(found.request);
  // Counted before the build, for the progress message; the JSON report uses the same numbers by
  // file type.
  const Counts counts = Count(*package);
  console.Milestone("created the return: " + Plural(counts.documents, "document") + ", " +
                    Plural(counts.memories, "translation memory", "translation memories") + ", " +
                    Plural(counts.termbases, "termbase") +
                    (counts.others ? ", " + Plural(counts.others, "further file") : "") + " in " +
                    Plural(counts.containers, "container"));

  BuildAndCommit(*package, out, contents, console, background, batch, undo);
  // Id, name and shipped counts are read now because the package is released before the report is
  // written.
  const std::string replyId = package->PackageId();
  const std::string replyName = package->PackageName();
  const auto [containerCount, shipped] = CountShipped(*package);
  package.reset();

  if (JsonOutput()) {
    Json& report = Report();
    Json& about = report.Set("package", Json::MakeObject());
    about.Set("path", out.string());
    about.Set("size", fs::file_size(out, error));
    about.Set("id", replyId);
    about.Set("name", replyName);
    about.Set("type", "Return");
    Json& answers = report.Set("answers", Json::MakeObject());
    answers.Set("id", packageId);
    answers.Set("name", found.request->PackageName());
    report.Set("recreated", options.recreate);
    report.Set("workspace", workspacePath.Shown());
    report.Set("contents", contents.string());
    Json& countsJson = report.Set("counts", Json::MakeObject());
    countsJson.Set("documents", counts.documents);
    countsJson.Set("translationMemories", counts.memories);
    countsJson.Set("termbases", counts.termbases);
    countsJson.Set("others", counts.others);
    countsJson.Set("containers", containerCount);
    countsJson.Set("files", shipped);
    report.Set("seconds",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    // The container list is read back from the manifest copy, so this must come after
    // BuildAndCommit.
    Json manifest = ManifestJson(contents);
    report.Set("containers", manifest.Take("containers"));
    return;
  }
  // Tested after the JSON branch: quiet drops the printed line but not the JSON report.
  if (console.Quiet()) return;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf(
      "korvel: built the return %s (%s), package id %s, answering %s: %s in %s, in %.1f s\n",
      out.c_str(), HumanSize(fs::file_size(out, error)).c_str(), replyId.c_str(), packageId.c_str(),
      Plural(shipped, "file").c_str(), Plural(containerCount, "container").c_str(), seconds);
  std::fflush(stdout);
}

}  // namespace Korvel
