// The receiving side of a package: opening a package file or a manifest,
// binding the local project, importing the package data, undoing what
// extraction overwrote, and ending the guard at teardown.
//
// A received package file is outside input. What its manifest says decides
// which entries are taken from the package archive, so the names are checked
// before anything is extracted: a container archive must be a bare entry
// name, the manifest may not inflate beyond what the XML component would
// load anyway, and the package data file not beyond what its reader reads.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "platform/automation/AutomationError.h"
#include "platform/automation/Conversions.h"
#include "platform/automation/Text.h"
#include "platform/filesystem/FileSystem.h"
#include "src/containers/PackageContainer.h"
#include "src/containers/PackageContainerInternal.h"
#include "src/containers/PackageContainers.h"
#include "src/containers/PackageContainersInternal.h"
#include "src/external/ArchiveComponent.h"
#include "src/external/LqsGuard.h"
#include "src/package/Package.h"
#include "src/package/PackageLimits.h"
#include "src/support/modConstants.h"
#include "src/support/modFileOperations.h"
#include "src/support/modPackageErrors.h"

namespace LqsPackage2 {

namespace {

namespace El = modConstants::Element;
namespace Attr = modConstants::Attribute;

constexpr const char* kOpenSource = "LqsPackage2.Package.OpenPackage";

LqsXml::ElementPtr ElementAt(const LqsXml::NodeListPtr& list, std::int32_t index) {
  return std::dynamic_pointer_cast<LqsXml::Element>(list->Item(index));
}

// The first element of a tag anywhere in the manifest; nullptr when there is
// none (a manifest without it fails later, where the element is read).
LqsXml::ElementPtr FirstElement(const LqsXml::DocumentPtr& document, const char* tag) {
  return ElementAt(document->GetElementsByTagName(tag), 0);
}

// A container archive is an entry at the top level of the package archive.
// Anything that could name another place (a folder part, a drive, "..") or
// no entry at all is refused before the package archive is touched again.
void CheckContainerArchiveName(const std::string& name, std::int32_t position) {
  std::string fault;
  if (name.empty())
    fault = "is empty";
  else if (name.find_first_of("\\/") != std::string::npos)
    fault = "holds a folder separator";
  else if (name.find(':') != std::string::npos)
    fault = "holds a drive or stream separator \":\"";
  else if (name == "." || name.find("..") != std::string::npos)
    fault = "holds \"..\" or is \".\"";
  else
    for (const char c : name)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
        fault = "holds a control character";
        break;
      }
  if (fault.empty()) return;
  const std::string shown = modPackageErrors::ControlsSpelledOut(name);
  RaisePlatformError(PlatformError::PathFileAccess, kOpenSource,
                     "the manifest names the archive of container " +
                         std::to_string(position) + " \"" + shown + "\", which " + fault +
                         "; a container archive must be a bare entry name of the package file");
}

// Whether the package file holds the container archive `name` deflated, so
// that it cannot be read where it lies and is extracted first. The archive
// finds a member by its exact name, else without regard to case.
bool HeldDeflated(const std::vector<ArchiveComponent::MemberInfo>& members, const std::string& name) {
  for (const auto& member : members)
    if (member.Name == name) return member.Deflated;
  for (const auto& member : members)
    if (EqualsNoCase(member.Name, name)) return member.Deflated;
  return false;
}

// Extracts one entry of the package file into its temporary folder,
// inflating no more than `limit` bytes: the archive counts the bytes it
// actually inflates, whatever the entry declares, and removes what it wrote
// once the limit is passed.
void ExtractEntry(ArchiveComponent::Archive& archive, const char* name, std::uint64_t limit) {
  archive.SetMaxMemberBytes(limit);
  archive.SetFilesToProcess(name);
  archive.Extract();
  archive.SetMaxMemberBytes(ArchiveComponent::Archive::kDefaultMaxMemberBytes);
}

// Step 5 of both open members: the group elements and the containers element.
struct ManifestGroups {
  LqsXml::ElementPtr packageDetails;
  LqsXml::ElementPtr project;
  LqsXml::ElementPtr sender;
  LqsXml::ElementPtr containers;
};

ManifestGroups ReadGroups(const LqsXml::DocumentPtr& document) {
  ManifestGroups groups;
  groups.packageDetails = FirstElement(document, El::kPackageDetails);
  groups.project = FirstElement(document, El::kProject);
  groups.sender = FirstElement(document, El::kSender);
  groups.containers = FirstElement(document, El::kContainers);
  return groups;
}

}  // namespace

bool Package::AlreadyImported() const {
  const std::string source = "LqsPackage2.Package.AlreadyImported";
  if (use_ != qsPackageUseImport) modPackageErrors::RaiseForUse(source);
  if (!project_) return false;
  const std::int32_t kind = packageData_->Kind();
  if (kind != LqsDb::kKindReceivedRequest && kind != LqsDb::kKindReceivedReply) return false;
  const std::string packageId = packageData_->PackageId();
  // Ids are compared exactly here, although the database looks them up
  // without regard to case: only the very package counts as imported.
  const LqsDb::PackageListPtr records = project_->Packages();
  for (const LqsDb::PackageDataPtr& record : records)
    if (record->PackageId() == packageId && record->Kind() == kind) return true;
  return false;
}

void Package::CreateProjectInstance(std::string strProjectPath) {
  const std::string source = "LqsPackage2.Package.CreateProjectInstance";
  if (use_ != qsPackageUseImport) modPackageErrors::RaiseForUse(source);
  if (project_) modPackageErrors::RaisePackageError(qsPackageErrorInvalidProjectAlreadySet, source);
  if (!userData_)
    RaisePlatformError(PlatformError::ObjectNotSet, source,
                       "the package has no user data (UserData) to create the project with");
  project_ = userData_->CreateProject(strProjectPath, packageDataFile_);
  PackageContainersAccess::SetProject(*containers_, project_);
}

void Package::ImportData() {
  const std::string source = "LqsPackage2.Package.ImportData";
  if (use_ != qsPackageUseImport) modPackageErrors::RaiseForUse(source);
  if (!project_) modPackageErrors::RaisePackageError(qsPackageErrorProjectNotSet, source);
  project_->Packages()->Import(packageData_);
}

void Package::LoadManifest(const std::string& path, const LqsXml::Limits& limits) {
  document_ = LqsXml::Document::Create();
  document_->Load(path, limits);
  const ManifestGroups groups = ReadGroups(document_);
  packageDetails_ = groups.packageDetails;
  projectElement_ = groups.project;
  sender_ = groups.sender;
  PackageContainersAccess::ReadFromXml(*containers_, groups.containers);
}

void Package::OpenContentsFile(const std::string& strContentsFile) {
  const std::string source = "LqsPackage2.Package.OpenContentsFile";
  if (use_ != qsPackageUseUnInit) modPackageErrors::RaiseForUse(source);

  // A manifest on its own has no archives to size it by: it may be as large
  // as that of the largest package.
  LoadManifest(strContentsFile, PackageLimits::ManifestLimits(PackageLimits::kMaxPackageFiles));

  const LqsXml::NodeListPtr elements = document_->GetElementsByTagName(El::kContainer);
  const std::int32_t count = elements->Length();
  for (std::int32_t i = 0; i < count; ++i) {
    const auto container = PackageContainerAccess::Create();
    PackageContainerAccess::SetParent(*container, containers_);
    PackageContainerAccess::ReadFromXml(*container, ElementAt(elements, i));
    PackageContainersAccess::AddDirect(*containers_, container, "");
  }
  use_ = qsPackageUseInfo;
}

void Package::OpenPackage(const std::string& strPackageFile, const std::string& strBackupFile) {
  if (use_ != qsPackageUseUnInit) modPackageErrors::RaiseForUse("");
  // An attempt that failed after handing the manifest's containers to the
  // collection cannot be repeated (the collection is bound once). The new
  // one is refused before anything of the first is ended: its recording
  // stays the backup file's, as it was, until the package is released.
  if (PackageContainersAccess::Use(*containers_) != qsPackageUseUnInit)
    modPackageErrors::RaiseForUse("");
  FileSystem& fs = ThreadFileSystem();
  // An attempt that failed earlier left no containers, so nothing could be
  // extracted through it: its recording, which holds nothing, is closed (the
  // backup file takes a new one) and its temporary folder is deleted rather
  // than left behind.
  EndGuard();
  DeleteTemporaryFolder();

  // The copies go to the guard's default, the backup file's own folder.
  guard_ = LqsGuard::Guard::Create();
  guard_->SetBackupFile(strBackupFile);
  guard_->Start();

  archive_ = ArchiveComponent::Archive::Create();
  archive_->SetArchiveFilePath(strPackageFile);
  const std::string tempFolder = modFileOperations::GetTempFilePath("");
  archive_->SetExtractionFolder(tempFolder);
  // The manifest may be as large as the files the container archives hold
  // give reason for, inflated and loaded no further.
  const LqsXml::Limits limits =
      PackageLimits::ManifestLimits(PackageLimits::ArchivedFileCount(*archive_));
  ExtractEntry(*archive_, modConstants::kContentsFileName, limits.bytes);

  LoadManifest(fs.BuildPath(tempFolder, modConstants::kContentsFileName), limits);
  try {
    OpenContainersAndData(strPackageFile, tempFolder);
  } catch (...) {
    // The containers are the collection's now, and the package stays
    // unopened: none of them may write anything.
    PackageContainersAccess::RefuseExtraction(*containers_);
    throw;
  }
  use_ = qsPackageUseImport;
}

void Package::OpenContainersAndData(const std::string& strPackageFile, const std::string& tempFolder) {
  FileSystem& fs = ThreadFileSystem();

  const std::vector<ArchiveComponent::MemberInfo> members = archive_->Members();
  const LqsXml::NodeListPtr elements = document_->GetElementsByTagName(El::kContainer);
  const std::int32_t count = elements->Length();
  for (std::int32_t i = 0; i < count; ++i) {
    const auto container = PackageContainerAccess::Create();
    PackageContainerAccess::SetParent(*container, containers_);
    PackageContainerAccess::SetLqsGuard(*container, guard_);
    const LqsXml::ElementPtr element = ElementAt(elements, i);
    const std::string archiveName = element->GetAttribute(Attr::kFile);
    // A network container ships no archive: its files are fetched from the
    // network location at extraction. Selecting its empty name would extract
    // every member of the package.
    const bool network =
        element->GetAttribute(Attr::kType) == modConstants::Text::kContainerTypeNetwork;
    if (network && archiveName.empty()) {
      PackageContainerAccess::ReadFromPackage(*container, std::string(), element);
    } else {
      CheckContainerArchiveName(archiveName, i + 1);
      if (HeldDeflated(members, archiveName)) {
        archive_->SetFilesToProcess(archiveName);
        archive_->Extract();
        PackageContainerAccess::ReadFromPackage(*container, fs.BuildPath(tempFolder, archiveName), element);
      } else {
        // A stored container archive is read inside the package file rather
        // than copied out. Reading its list now checks its size and CRC, so
        // a damaged package fails here, before anything is extracted.
        // The list becomes the container's member index, not listed again.
        // (The reader stays open: opening it again for the extraction would
        // check the whole archive once more, on this one thread.)
        const auto inPlace = ArchiveComponent::Archive::Create();
        inPlace->SetArchiveFilePath(strPackageFile);
        inPlace->SetArchiveMember(archiveName);
        std::vector<ArchiveComponent::MemberInfo> listed = inPlace->Members();
        PackageContainerAccess::ReadFromPackage(*container, inPlace, element);
        PackageContainerAccess::KeepListing(*container, std::move(listed));
      }
    }
    PackageContainersAccess::AddDirect(*containers_, container, "");
  }

  // The package data file may inflate no further than its reader reads.
  ExtractEntry(*archive_, modConstants::kPackageDataFileName, LqsDb::kMaxPackageDataFileBytes);
  packageDataFile_ = fs.BuildPath(tempFolder, modConstants::kPackageDataFileName);
  if (!systemDb_)
    RaisePlatformError(PlatformError::ObjectNotSet, kOpenSource,
                       "the package has no system database (SystemDb) to read " +
                           packageDataFile_ + " with");
  packageData_ = systemDb_->ReadPackageDataFile(packageDataFile_);

  const std::string projectId = packageData_->ProjectId();
  if (systemDb_->ProjectExists(projectId)) BindProject(projectId);
}

void Package::BindProject(const std::string& projectId) {
  if (!userData_)
    RaisePlatformError(PlatformError::ObjectNotSet, kOpenSource,
                       "the package has no user data (UserData) to open project " + projectId +
                           " with");
  try {
    userData_->SetLastProjectId(projectId);
  } catch (const std::exception&) {
    // Only a note of the user's last project; opening does not depend on it.
  }
  project_ = userData_->OpenProject(projectId);
  PackageContainersAccess::SetProject(*containers_, project_);

  const LqsDb::TargetLanguagesPtr languages = project_->TargetLanguages();
  const std::int32_t count = containers_->Count();
  for (std::int32_t i = 1; i <= count; ++i) {
    const PackageContainers::ContainerPtr container = containers_->Item(i);
    const std::string langId = container->LangId();
    if (langId.empty()) {
      container->SetBaseFolder(project_->Folder());
      continue;
    }
    LqsDb::TargetLanguagePtr language;
    try {
      language = languages->ItemByLanguageId(CLngFromText(langId));
    } catch (const AutomationError&) {
      // Not a number, or not a language of this project: the container
      // keeps no base folder and cannot be extracted until the host sets one.
      continue;
    }
    container->SetBaseFolder(language->Folder());
  }

  if (PackageType() == qsPackageTypeReturn) {
    originalPackageData_.reset();
    try {
      originalPackageData_ = project_->Packages()->ItemById(packageData_->RequestId());
    } catch (const AutomationError&) {
      // A reply to a request this workspace does not hold: no original.
    }
  }
}

void Package::CheckExtraction() {
  if (use_ != qsPackageUseImport) modPackageErrors::RaiseForUse("LqsPackage2.Package.CheckExtraction");
  PackageContainersAccess::CheckExtraction(*containers_, project_);
}

void Package::UndoContainerExportOperations() {
  if (!guard_)
    RaisePlatformError(PlatformError::ObjectNotSet,
                       "LqsPackage2.Package.UndoContainerExportOperations",
                       "the package has no guard object; only OpenPackage creates one");
  guard_->Undo(true, true);
}

void Package::EndGuard() noexcept {
  try {
    if (guard_ && guard_->IsActive()) {
      // The recording is closed and kept: the host may still undo from it.
      bool discard = false;
      guard_->End(discard);
    }
  } catch (...) {
    // Best effort; an unclosed journal still undoes.
  }
}

}  // namespace LqsPackage2
