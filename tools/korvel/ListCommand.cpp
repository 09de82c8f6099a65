/*
 * Lists a package file: first the archive's entries, then what its manifest, Contents.xml, says
 * about containers and files. RunList reads the entry table, extracts only the manifest into a
 * temporary folder and passes it on with size limits derived from the archive. From there the
 * output splits: PrintManifest writes text, while ManifestJson builds a tree that is merged into
 * Report(). ManifestJson can also be called by itself on any manifest file. Both parse the
 * manifest and walk it in the same order: container, File element, RealFile element.
 */
#include "tools/korvel/ListCommand.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/automation/AutomationError.h"
#include "src/external/ArchiveComponent.h"
#include "src/external/LqsXml.h"
#include "tools/korvel/HostPaths.h"
#include "tools/korvel/Json.h"

namespace fs = std::filesystem;
using namespace LqsPackage2;

namespace Korvel {

namespace {

constexpr const char* kSource = "korvel.List";

std::string WindowsPath(const fs::path& host) { return Korvel::WindowsPath(host, kSource); }

// Indexes start at 0. Callers pass lists from GetElementsByTagName and an index below Length(),
// and use the result without a null test.
LqsXml::ElementPtr ElementAt(const LqsXml::NodeListPtr& list, std::int32_t index) {
  return std::dynamic_pointer_cast<LqsXml::Element>(list->Item(index));
}

// Reads the "Value" attribute of the first `tag` element inside the first `group` element. A
// missing group or tag gives an empty string, so callers cannot tell absent from empty.
std::string ValueOf(const LqsXml::Document& manifest, const char* group, const char* tag) {
  const auto groups = manifest.GetElementsByTagName(group);
  if (groups->Length() == 0) return {};
  const auto items = ElementAt(groups, 0)->GetElementsByTagName(tag);
  return items->Length() == 0 ? std::string() : ElementAt(items, 0)->GetAttribute("Value");
}

}  // namespace

Json ManifestJson(const fs::path& file, const LqsXml::Limits& limits) {
  const auto manifest = LqsXml::Document::Create();
  manifest->Load(WindowsPath(file), limits);
  Json report = Json::MakeObject();
  // This reference points into the report's member vector, so the package is filled completely
  // before "sender" is added, which may move the members.
  Json& package = report.Set("package", Json::MakeObject());
  package.Set("name", ValueOf(*manifest, "PackageDetails", "PackageName"));
  package.Set("type", ValueOf(*manifest, "PackageDetails", "Type"));
  package.Set("id", ValueOf(*manifest, "PackageDetails", "PackageId"));
  package.Set("created", IsoDate(ValueOf(*manifest, "PackageDetails", "CreatedOn")));
  Json& sender = report.Set("sender", Json::MakeObject());
  sender.Set("name", ValueOf(*manifest, "Sender", "Name"));
  sender.Set("email", ValueOf(*manifest, "Sender", "Email"));
  report.Set("project", Json::MakeObject()).Set("name", ValueOf(*manifest, "Project", "Name"));
  Json& list = report.Set("containers", Json::MakeArray());
  std::size_t fileCount = 0;
  const auto containers = manifest->GetElementsByTagName("Container");
  for (std::int32_t c = 0; c < containers->Length(); ++c) {
    const auto container = ElementAt(containers, c);
    Json entry = Json::MakeObject();
    // Numbered from 1, as PrintManifest numbers them, although the node list counts from 0.
    entry.Set("index", c + 1);
    entry.Set("language", container->GetAttribute("LanguageId"));
    const std::string type = container->GetAttribute("Type");
    entry.Set("type", type);
    // A network container is described by its path, any other by the name of its archive, so an
    // entry has one of the two keys and not both.
    if (type == "Network")
      entry.Set("networkPath", container->GetAttribute("NetworkPath"));
    else
      entry.Set("archive", container->GetAttribute("File"));
    // Stays valid through the loops because nothing more is set on the entry until it is moved
    // into the list.
    Json& files = entry.Set("files", Json::MakeArray());
    const auto fileElements = container->GetElementsByTagName("File");
    for (std::int32_t f = 0; f < fileElements->Length(); ++f) {
      // One File element can hold several RealFile elements, and each becomes an item of its own.
      // A File without any adds nothing to the list or the count.
      const auto realFiles = ElementAt(fileElements, f)->GetElementsByTagName("RealFile");
      for (std::int32_t r = 0; r < realFiles->Length(); ++r) {
        const auto realFile = ElementAt(realFiles, r);
        Json item = Json::MakeObject();
        item.Set("path", realFile->GetAttribute("Path"));
        // The status belongs to the File element, so its real files all repeat it.
        item.Set("fileStatus", ElementAt(fileElements, f)->GetAttribute("Status"));
        // Only the exact text "False" excludes a file; any other value counts as included.
        item.Set("included", realFile->GetAttribute("Include") != "False");
        files.Push(std::move(item));
        ++fileCount;
      }
    }
    list.Push(std::move(entry));
  }
  // The totals cover the whole manifest: two containers with 2 and 3 real files give
  // containerCount 2 and fileCount 5.
  report.Set("containerCount", static_cast<std::size_t>(containers->Length()));
  report.Set("fileCount", fileCount);
  return report;
}

namespace {

void PrintManifest(const fs::path& file, const LqsXml::Limits& limits) {
  const auto manifest = LqsXml::Document::Create();
  manifest->Load(WindowsPath(file), limits);
  std::printf("\nPackage \"%s\" (%s), id %s, created %s\n",
              ValueOf(*manifest, "PackageDetails", "PackageName").c_str(),
              ValueOf(*manifest, "PackageDetails", "Type").c_str(),
              ValueOf(*manifest, "PackageDetails", "PackageId").c_str(),
              ValueOf(*manifest, "PackageDetails", "CreatedOn").c_str());
  const std::string sender = ValueOf(*manifest, "Sender", "Name");
  const std::string email = ValueOf(*manifest, "Sender", "Email");
  // The sender part is dropped only when both values are empty; with just an email, the name
  // prints as an empty pair of quotes.
  const std::string from =
      sender.empty() && email.empty() ? "" : "; sender \"" + sender + "\" <" + email + ">";
  std::printf("Project \"%s\"%s\n", ValueOf(*manifest, "Project", "Name").c_str(), from.c_str());
  const auto containers = manifest->GetElementsByTagName("Container");
  for (std::int32_t c = 0; c < containers->Length(); ++c) {
    const auto container = ElementAt(containers, c);
    const auto files = container->GetElementsByTagName("File");
    const std::string type = container->GetAttribute("Type");
    // Counted as the lines below list them: one per physical file, so a
    // memory and its companion files count as what they are on disk.
    std::int32_t count = 0;
    // A pass of its own, because the total belongs in the container's heading, which is printed
    // before its files.
    for (std::int32_t f = 0; f < files->Length(); ++f)
      count += ElementAt(files, f)->GetElementsByTagName("RealFile")->Length();
    std::printf("Container %d: language %s, %s, %s, %d file%s\n", c + 1,
                container->GetAttribute("LanguageId").c_str(), type.c_str(),
                type == "Network" ? container->GetAttribute("NetworkPath").c_str()
                                  : container->GetAttribute("File").c_str(),
                count, count == 1 ? "" : "s");
    for (std::int32_t f = 0; f < files->Length(); ++f) {
      const auto realFiles = ElementAt(files, f)->GetElementsByTagName("RealFile");
      for (std::int32_t r = 0; r < realFiles->Length(); ++r) {
        const auto realFile = ElementAt(realFiles, r);
        std::printf("  %-12s %s\n", ElementAt(files, f)->GetAttribute("Status").c_str(),
                    realFile->GetAttribute("Path").c_str());
      }
    }
  }
}

}  // namespace

// The entries are reported before the manifest is touched, so an archive without one still gets a
// complete listing and a normal return.
void RunList(const ListOptions& options) {
  const fs::path package = ExistingPackageFile(options.package, kSource);
  std::error_code error;
  const auto archive = ArchiveComponent::Archive::Create();
  archive->SetArchiveFilePath(WindowsPath(package));
  const auto members = archive->Members();
  bool hasManifest = false;
  // The comparison is exact, including case and any folder in the entry's name.
  for (const auto& member : members)
    if (member.Name == "Contents.xml") hasManifest = true;
  if (JsonOutput()) {
    // The keys set to null here fix their presence and order; the merge further down replaces the
    // values in place.
    Json& about = Report().Set("package", Json::MakeObject());
    about.Set("path", package.string());
    about.Set("size", fs::file_size(package, error));
    // Known from the manifest, if the file has one.
    for (const char* key : {"name", "type", "id", "created"}) about.Set(key, Json());
    Json& entries = Report().Set("entries", Json::MakeArray());
    for (const auto& member : members) {
      Json entry = Json::MakeObject();
      entry.Set("name", member.Name);
      entry.Set("size", static_cast<std::uintmax_t>(member.Size));
      entry.Set("stored", static_cast<std::uintmax_t>(member.CompressedSize));
      entry.Set("method", member.Deflated ? "deflate" : "store");
      entries.Push(std::move(entry));
    }
    Report().Set("entryCount", members.size());
    // Stays null when there is no manifest, so the key is present either way.
    Report().Set("manifest", Json());
  }
  if (!JsonOutput())
    std::printf("%s: %zu entr%s\n", AsTyped(package.string()).c_str(), members.size(),
                members.size() == 1 ? "y" : "ies");
  if (!JsonOutput()) {
    // The column widths match those of the rows below; change them together.
    std::printf("%14s %14s  %-7s  %s\n", "Size", "Stored", "Method", "Name");
    for (const auto& member : members)
      std::printf("%14ju %14ju  %-7s  %s\n", static_cast<std::uintmax_t>(member.Size),
                  static_cast<std::uintmax_t>(member.CompressedSize),
                  member.Deflated ? "deflate" : "store", member.Name.c_str());
    // Puts the entries out before the manifest is extracted and parsed, so they are already
    // written if either step fails.
    std::fflush(stdout);
  }
  if (!hasManifest) {
    if (!JsonOutput()) std::printf("\n(no \"Contents.xml\": not a package file of this kind)\n");
    return;
  }
  // The manifest is read from a copy in the private temporary folder.
  const fs::path folder = fs::temp_directory_path(error) / "list";
  fs::create_directories(folder, error);
  archive->SetExtractionFolder(WindowsPath(folder));
  // Restricts the extraction to the manifest; the package's other entries are not unpacked.
  archive->SetFilesToProcess("Contents.xml");
  // A manifest over what the package's container archives allow (as an
  // import counts it) is refused while it is inflated, before it can fill
  // the temporary folder.
  const LqsXml::Limits limits = PackageLimits::ManifestLimits(PackageLimits::ArchivedFileCount(*archive));
  // Has to be set before Extract, which does the inflating. The same limits go to the parser
  // afterwards.
  archive->SetMaxMemberBytes(limits.bytes);
  archive->Extract();
  if (JsonOutput()) {
    Json manifest = ManifestJson(folder / "Contents.xml", limits);
    // Take removes "package" from the manifest tree, so those details appear once, beside the path
    // and size. Find cannot return null here, because the earlier JSON branch has set "package".
    Report().Find("package")->Merge(manifest.Take("package"));
    Report().Set("manifest", std::move(manifest));
    return;
  }
  PrintManifest(folder / "Contents.xml", limits);
  std::fflush(stdout);
}

}  // namespace Korvel
