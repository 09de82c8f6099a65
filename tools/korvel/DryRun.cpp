/*
 * Shows what a build or an import would do without carrying it out. One function picks the
 * workspace to work in, and the two report functions take over once the command has filled a
 * preview. Both reports count first and then choose a form: with JSON output they fill the shared
 * Report() document and return early, otherwise they print to standard output, where quiet drops
 * the per-file lines but keeps the closing summary. The build report still has to walk the
 * package, and sets its include flags before it reads them; the import report works from the
 * preview alone and also yields the exit status.
 */
#include "tools/korvel/DryRun.h"

#include <cstdio>
#include <memory>
#include <system_error>

#include "src/containers/PackageContainer.h"
#include "src/containers/PackageContainers.h"
#include "src/files/Files.h"
#include "src/files/IFile.h"
#include "src/files/RealFile.h"
#include "src/files/RealFiles.h"
#include "src/support/modConstants.h"
#include "tools/korvel/HostPaths.h"
#include "tools/korvel/ImportCommand.h"
#include "tools/korvel/Json.h"
#include "tools/korvel/ReceiveSupport.h"

namespace fs = std::filesystem;
using namespace LqsPackage2;

namespace Korvel {

namespace {

// The workspace as the summary line names it: a file as it was typed, a
// server without its password.
std::string WorkspaceText(const WorkspaceLocation& workspace) {
  // The typed spelling is put back before Shown escapes the text: AsTyped compares against the raw
  // remembered paths, which an escaped name would no longer match.
  return Shown(workspace.IsServer() ? workspace.Shown() : AsTyped(workspace.File().string()));
}

// Adds a bare "s", so it suits only words with a regular plural. Zero takes the plural: "0 files",
// "1 file", "2 files".
std::string Plural(std::size_t count, const char* word) {
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

double SecondsSince(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// The "Status" of the "File" element that holds a physical file's element,
// as the manifest a build saves would carry it.
std::string FileStatus(const RealFile& realFile) {
  // Climbs from the physical file's own log node and stops at the nearest "File" element, even if
  // its attribute is empty. Other node kinds on the way are stepped over.
  for (LqsXml::NodePtr node = realFile.XmlLog(); node; node = node->ParentNode())
    if (const auto element = std::dynamic_pointer_cast<LqsXml::Element>(node);
        element && element->TagName() == "File")
      return element->GetAttribute("Status");
  // Reached when there is no log node or no "File" above it; the report then carries an empty
  // status.
  return {};
}

// One physical file of a container as the build would take it.
struct PackedFile {
  std::string path;    // relative to the container's base folder, as the manifest stores it
  std::string source;  // host path it is read from
  std::string status;
  bool included = false;
  bool document = false;  // a normal file, not a translation memory or termbase
};

// Plain copies of what the reports need, gathered in one walk so that the JSON and the text form
// work from the same list.
struct PackedContainer {
  std::int32_t index = 0;  // position in the package after the build's pruning
  std::string archive;
  std::string language;
  std::string folder;
  std::vector<PackedFile> files;
};

}  // namespace

LqsDb::WorkspacePtr OpenDryRunWorkspace(const WorkspaceLocation& location, const char* source) {
  std::error_code error;
  // The server test comes first, so the disk is looked at only for a file workspace. The link
  // itself is examined, not what it leads to: a link whose target is gone counts as present and
  // goes to OpenWorkspace instead of being replaced by an empty workspace in memory.
  if (location.IsServer() || fs::exists(fs::symlink_status(location.File(), error)))
    return OpenWorkspace(location, false, source);
  return LqsDb::Workspace::Open(":memory:");
}

void ReportBuildDryRun(Package& package, const BuildPreview& preview, Console& console) {
  // The build's own include rule: by file type, and in create use a file
  // missing on disk is never included.
  package.ApplyIncludeFromFileTypes();
  std::vector<PackedContainer> containers;
  std::size_t files = 0;
  std::size_t shipped = 0;
  const auto all = package.Containers();
  // The library's collections count from 1, so these loops run up to and including Count().
  for (std::int32_t c = 1; c <= all->Count(); ++c) {
    const auto container = all->Item(c);
    PackedContainer entry;
    // Archives are numbered by the container's place before pruning.
    entry.archive = modConstants::ContainerArchiveName(c);
    entry.language = container->LangId();
    entry.folder = HostText(container->BaseFolder());
    bool any = false;
    const FilesPtr logical = container->Files();
    for (std::int32_t f = 1; f <= logical->Count(); ++f) {
      const IFilePtr file = logical->Item(f);
      const RealFilesPtr realFiles = file->RealFiles();
      for (std::int32_t r = 1; r <= realFiles->Count(); ++r) {
        const RealFilePtr realFile = realFiles->Item(r);
        PackedFile packed;
        packed.path = realFile->Path();
        packed.source = HostText(realFile->FullFilePath());
        packed.status = FileStatus(*realFile);
        packed.included = realFile->Include();
        // The type belongs to the logical file, so its physical files all get the same mark.
        packed.document = file->FileType() == qsPackageFileTypeFile;
        if (packed.included) {
          any = true;
          ++files;
          if (packed.document) ++shipped;
        }
        // Files left out are kept as well, so that a container that ships lists them beside the
        // packed ones.
        entry.files.push_back(std::move(packed));
      }
    }
    // The build drops a container none of whose files goes in.
    if (!any) continue;
    // Counts only the containers kept so far, unlike the archive name. If the second of three
    // containers is dropped, the third gets index 2 but keeps the archive name made from 3. The
    // file totals need no correction, since a dropped container added nothing to them.
    entry.index = static_cast<std::int32_t>(containers.size()) + 1;
    containers.push_back(std::move(entry));
  }

  if (JsonOutput()) {
    Json& report = Report();
    report.Set("dryRun", true);
    // Set hands back the stored value to be filled in place. Each nested object is completed
    // before the next Set on the report, so no reference is used after its parent has grown; keep
    // to that order when adding keys.
    Json& about = report.Set("package", Json::MakeObject());
    about.Set("path", preview.out.string());
    // Nothing was built that could have a size or an id; the keys stay, with an empty value.
    about.Set("size", Json());
    about.Set("id", Json());
    about.Set("name", preview.packageName);
    about.Set("type", "Request");
    report.Set("workspace", preview.workspace.Shown());
    report.Set("contents", preview.contents.string());
    Json& folder = report.Set("project", Json::MakeObject());
    folder.Set("folder", preview.projectFolder.string());
    folder.Set("id", Json());
    report.Set("includeTypes", preview.includeTypes);
    Json& counts = report.Set("counts", Json::MakeObject());
    counts.Set("documents", preview.documents);
    counts.Set("documentsShipped", shipped);
    counts.Set("translationMemories", preview.memories);
    counts.Set("termbases", preview.termbases);
    counts.Set("containers", containers.size());
    counts.Set("files", files);
    counts.Set("excluded", preview.excluded);
    counts.Set("documentBytes", preview.documentBytes);
    report.Set("seconds", SecondsSince(preview.started));
    Json& list = report.Set("containers", Json::MakeArray());
    for (const PackedContainer& container : containers) {
      Json item = Json::MakeObject();
      item.Set("index", container.index);
      item.Set("language", container.language);
      item.Set("type", "Normal");
      item.Set("archive", container.archive);
      item.Set("folder", container.folder);
      Json& members = item.Set("files", Json::MakeArray());
      for (const PackedFile& file : container.files) {
        Json member = Json::MakeObject();
        member.Set("path", file.path);
        member.Set("fileStatus", file.status);
        member.Set("included", file.included);
        members.Push(std::move(member));
      }
      list.Push(std::move(item));
    }
    Json& warnings = report.Set("warnings", Json::MakeArray());
    for (const std::string& warning : preview.warnings) warnings.Push(warning);
    return;
  }

  std::FILE* out = stdout;
  if (!console.Quiet())
    for (const PackedContainer& container : containers) {
      std::fprintf(out, "container %d (language %s): %s from %s\n", container.index,
                   Shown(container.language).c_str(), container.archive.c_str(),
                   Shown(AsTyped(container.folder)).c_str());
      // "left out" is eight characters long and sets the column width, so the paths line up.
      for (const PackedFile& file : container.files)
        std::fprintf(out, "  %-8s %s\n", file.included ? "pack" : "left out",
                     Shown(AsTyped(file.source)).c_str());
    }
  // With 5 documents of which 3 go in, this reads "3 of 5 documents"; when the numbers agree it is
  // just "5 documents".
  const std::string documents =
      shipped == preview.documents ? Plural(preview.documents, "document")
                                   : std::to_string(shipped) + " of " +
                                         Plural(preview.documents, "document");
  // The temporary strings in the argument list live until the call returns, which keeps their
  // c_str() pointers valid. Storing such a pointer in a variable beforehand would leave it
  // dangling.
  std::fprintf(out,
               "korvel: dry run: would build %s: %s, %s in %s, %s of documents; workspace %s%s; "
               "nothing was written\n",
               preview.toStandardOutput ? "the package to standard output"
                                        : Shown(AsTyped(preview.out.string())).c_str(),
               documents.c_str(), Plural(files, "file").c_str(),
               Plural(containers.size(), "container").c_str(),
               HumanSize(preview.documentBytes).c_str(),
               WorkspaceText(preview.workspace).c_str(),
               preview.workspaceExists ? "" : " (would be created)");
  std::fflush(out);
}

int ReportImportDryRun(const ImportPreview& preview, const ImportOptions& options,
                       Console& console) {
  // A file without a target counts only as unplaced. The fetched and replaced counts are both
  // parts of written and may overlap: of five files, one without a place and two from the network,
  // one of those landing on an existing file, written is 4, fetched 2, replaced 1 and unplaced 1.
  std::size_t written = 0, replaced = 0, fetched = 0, unplaced = 0;
  for (const PreviewFile& file : preview.files) {
    if (file.target.empty()) {
      ++unplaced;
      continue;
    }
    ++written;
    if (file.network) ++fetched;
    if (file.replaced) ++replaced;
  }
  // The warning below spells this status out as 3, so the constant and that text have to change
  // together. It is issued ahead of the choice of output form and so accompanies both.
  const int status = unplaced > 0 && !options.allowUnplaced ? kUnplacedStatus : 0;
  if (unplaced > 0)
    console.Warning(Plural(unplaced, "file") + " of the package would not be fetched: no " +
                    "mapping of the project names " + (unplaced == 1 ? "its" : "their") +
                    " location" +
                    (options.allowUnplaced ? std::string()
                                           : "; the import would end with status 3"));

  if (JsonOutput()) {
    Json& report = Report();
    report.Set("dryRun", true);
    // The preview is itself a ReceivedPackage, so the function that serves a real import writes
    // these parts and the two documents keep the same shape.
    ReportReceived(report, preview.package.string(), preview.workspace.Shown(), preview);
    // A dry run keeps no undo record.
    report.Set("backup", Json());
    report.Set("record", Json());
    Json& files = report.Set("files", Json::MakeArray());
    for (const PreviewFile& file : preview.files) {
      Json item = Json::MakeObject();
      item.Set("path", file.target.empty() ? Json() : Json(file.target));
      if (file.network) item.Set("from", file.location);
      // The order of the tests matters: a network file that would overwrite something is "fetched"
      // here, yet it still adds to the replaced count. That count can therefore exceed the number
      // of "replaced" entries.
      item.Set("action", file.target.empty() ? "not fetched"
                         : file.network      ? "fetched"
                         : file.replaced     ? "replaced"
                                             : "new");
      if (file.target.empty())
        item.Set("reason", "no mapping of the project names the share " + file.share);
      files.Push(std::move(item));
    }
    Json& counts = report.Set("counts", Json::MakeObject());
    counts.Set("containers", preview.containers);
    counts.Set("written", written);
    counts.Set("replaced", replaced);
    counts.Set("fetched", fetched);
    counts.Set("notFetched", unplaced);
    report.Set("seconds", SecondsSince(preview.started));
    return status;
  }

  if (!console.Quiet())
    for (const PreviewFile& file : preview.files) {
      // The same precedence as in the JSON form, with "overwrite", nine letters, setting the
      // column width.
      if (file.target.empty())
        std::printf("  not fetched %s: no mapping of the project names the share %s\n",
                    Shown(file.location).c_str(), Shown(file.share).c_str());
      else if (file.network)
        std::printf("  %-9s %s (from %s)\n", "fetch", Shown(file.target).c_str(),
                    Shown(file.location).c_str());
      else
        std::printf("  %-9s %s\n", file.replaced ? "overwrite" : "new", Shown(file.target).c_str());
    }
  // For the counts 4 written, 1 replaced and 1 unplaced out of 2 containers, the middle reads
  // "would write 4 files (1 of them overwritten), 1 not fetched from 2 containers". The "not
  // fetched" part disappears when every file has a place.
  std::printf(
      "korvel: dry run: importing %s into the %s project \"%s\" in %s would write %s (%zu of "
      "them overwritten)%s from %s; workspace %s%s%s; nothing was written\n",
      Shown(AsTyped(preview.package.string())).c_str(), preview.created ? "new" : "known",
      Shown(preview.projectName).c_str(), Shown(preview.projectFolder).c_str(),
      Plural(written, "file").c_str(), replaced,
      unplaced > 0 ? (", " + std::to_string(unplaced) + " not fetched").c_str() : "",
      Plural(static_cast<std::size_t>(preview.containers), "container").c_str(),
      WorkspaceText(preview.workspace).c_str(),
      preview.workspaceExists ? "" : " (would be created)",
      preview.alreadyImported ? ", which imported this package before" : "");
  std::fflush(stdout);
  return status;
}

}  // namespace Korvel
