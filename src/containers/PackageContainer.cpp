/*
 * Binds one container to its manifest element and guards what may be done with it afterwards. A
 * container starts unbound; SetXmlLog, ReadFromPackage or ReadFromXml binds it once, for create,
 * import or info use, and the later calls branch on that use. Language, name, type and network
 * path live in the element's attributes, so reads and writes go straight to the manifest. The base
 * folder is kept here in create use but in the archive object in import use, and a change is
 * passed down to the files.
 */
#include "src/containers/PackageContainer.h"

#include "platform/automation/AutomationError.h"
#include "src/containers/PackageContainerInternal.h"
#include "src/containers/PackageContainers.h"
#include "src/containers/PackageContainersInternal.h"
#include "src/files/IInternalFile.h"
#include "src/support/modConstants.h"
#include "src/support/modPackageErrors.h"

namespace LqsPackage2 {

namespace {

namespace Attr = modConstants::Attribute;
namespace Txt = modConstants::Text;

constexpr const char* kClassSource = "LqsPackage2.PackageContainer.";

// Builds the error source from a member name: "LangId[Get]" gives
// "LqsPackage2.PackageContainer.LangId[Get]". The Python module picks some exception kinds by
// prefixes of this form, so the class part should not change lightly.
std::string SourceOf(const char* member) { return std::string(kClassSource) + member; }

}  // namespace

// The constructor is private, which rules out make_shared. The parent can be set only after the
// shared_ptr exists, hence the separate steps.
std::shared_ptr<PackageContainer> PackageContainer::Create() {
  std::shared_ptr<PackageContainer> container(new PackageContainer());
  container->files_ = Files::Create();
  container->files_->SetParent(container);
  return container;
}

// The files are detached before the element they work on leaves the manifest, because a host may
// still hold the Files object after the container is gone.
PackageContainer::~PackageContainer() {
  try {
    archive_.reset();
    if (files_) {
      files_->SetParent(nullptr);
      files_.reset();
    }
    if (element_) {
      // A container that Clear already detached has no parent node any more.
      if (LqsXml::NodePtr parent = element_->ParentNode()) parent->RemoveChild(element_);
    }
    element_.reset();
  } catch (...) {
    // A destructor never throws; the manifest keeps what could not be removed.
  }
}

// The member name only feeds the error source. The result refers to the container's own field, so
// it is valid only as long as the container.
const LqsXml::ElementPtr& PackageContainer::BoundElement(const char* member) const {
  if (!element_)
    RaisePlatformError(PlatformError::ObjectNotSet, SourceOf(member),
                       std::string("the container is not bound to a \"") +
                           modConstants::Element::kContainer + "\" element of a manifest");
  return element_;
}

// ---- Public members, in slot order ---------------------------------------

std::string PackageContainer::BaseFolder() const {
  switch (use_) {
    case qsPackageUseCreate:
      return baseFolder_;
    case qsPackageUseImport:
      // The extraction folder is the one place the folder is kept.
      return archive_->ExtractionFolder();
    default:
      // Unbound and info use both end here. RaiseForUse does not return, so no value is needed
      // after it.
      modPackageErrors::RaiseForUse("");
  }
}

void PackageContainer::SetBaseFolder(const std::string& strBaseFolder) {
  switch (use_) {
    case qsPackageUseCreate:
      baseFolder_ = strBaseFolder;
      break;
    case qsPackageUseImport:
      // baseFolder_ stays untouched in import use; BaseFolder reads the folder back from the
      // archive.
      archive_->SetExtractionFolder(strBaseFolder);
      // What was checked for the old folder says nothing of the new one.
      checked_.reset();
      // The extraction check covers every container of the package, so the collection must drop
      // its result too, or the next extraction would rely on a check made for the old folder. The
      // collection may already be gone, in which case there is nothing to forget.
      if (const std::shared_ptr<PackageContainers> collection = Parent())
        PackageContainersAccess::ForgetExtractionCheck(*collection);
      break;
    default:
      modPackageErrors::RaiseForUse("");
  }
  files_->SetBaseFolder(strBaseFolder);
  // Item counts from 1, so the loop runs from 1 to Count inclusive.
  for (std::int32_t i = 1, n = files_->Count(); i <= n; ++i)
    AsInternalFile(files_->Item(i))->SetBaseFolder(strBaseFolder);
}

qsContainerType PackageContainer::ContainerType() const {
  // Anything but the network text counts as a file container, including a missing or unknown
  // value.
  const std::string text = BoundElement("ContainerType[Get]")->GetAttribute(Attr::kType);
  return text == Txt::kContainerTypeNetwork ? qsContainerTypeNetwork : qsContainerTypeFile;
}

// ExtractAll, ExtractFileGroup and ExtractSingleFile are in
// PackageContainerExtract.cpp.

FilesPtr PackageContainer::Files() const { return files_; }

std::string PackageContainer::LangId() const {
  return BoundElement("LangId[Get]")->GetAttribute(Attr::kLanguageId);
}

void PackageContainer::SetLangId(std::string value) {
  BoundElement("LangId[Let]")->SetAttribute(Attr::kLanguageId, value);
}

std::string PackageContainer::Name() const {
  return BoundElement("Name[Get]")->GetAttribute(Attr::kName);
}

std::string PackageContainer::NetworkPath() const {
  // The path is optional: a failure to read it means there is none.
  try {
    // An unbound container gives an empty path here, where the other attribute getters raise 91.
    return element_ ? element_->GetAttribute(Attr::kNetworkPath) : std::string();
  } catch (const AutomationError&) {
    return {};
  }
}

// The use is tested first, so an unbound container fails with the use error, not with 91 from
// ContainerType. Once create use is confirmed the element is known to be set, which is why it is
// used directly below.
void PackageContainer::SetNetworkPath(const std::string& strNetworkPath) {
  const std::string source = SourceOf("NetworkPath[Let]");
  if (use_ != qsPackageUseCreate) modPackageErrors::RaiseForUse(source);
  if (ContainerType() != qsContainerTypeNetwork)
    modPackageErrors::RaisePackageError(qsPackageErrorInvalidOperationForFileContainer, source);
  element_->SetAttribute(Attr::kNetworkPath, strNetworkPath);
}

std::shared_ptr<PackageContainers> PackageContainer::Parent() const { return parent_.lock(); }

// ---- Internal members ------------------------------------------------------
// BuildContainer and PublishToNetwork (and the public
// HasDifferentPublishLocation) are in PackageContainerBuild.cpp.

void PackageContainer::SetContainerType(std::int32_t lngType) {
  // A number that is neither type writes an empty text, which ContainerType then reads back as a
  // file container.
  const char* text = "";
  if (lngType == qsContainerTypeFile)
    text = Txt::kContainerTypeFile;
  else if (lngType == qsContainerTypeNetwork)
    text = Txt::kContainerTypeNetwork;
  BoundElement("ContainerType[Let]")->SetAttribute(Attr::kType, text);
}

PackageContainer::GuardPtr PackageContainer::LqsGuardObject() const { return guard_; }

void PackageContainer::SetLqsGuardObject(const GuardPtr& guard) { guard_ = guard; }

LqsDb::PackageDataPtr PackageContainer::PackageData() const { return packageData_; }

void PackageContainer::SetPackageData(const LqsDb::PackageDataPtr& packageData) {
  packageData_ = packageData;
}

void PackageContainer::SetParent(const std::shared_ptr<PackageContainers>& parent) {
  parent_ = parent;
}

void PackageContainer::ReadFromPackage(const std::string& strArchivePath,
                                       const LqsXml::ElementPtr& element) {
  // The archive is read only when a file is extracted; until the host sets
  // BaseFolder its extraction folder is empty, and extraction fails with 76.
  auto archive = ArchiveComponent::Archive::Create();
  archive->SetArchiveFilePath(strArchivePath);
  ReadFromPackage(archive, element);
}

// The use, the element and the archive are all tested before anything changes, so a refused call
// leaves the container as it was.
void PackageContainer::ReadFromPackage(const ArchiveComponent::ArchivePtr& archive,
                                       const LqsXml::ElementPtr& element) {
  if (use_ != qsPackageUseUnInit) modPackageErrors::RaiseForUse("");
  if (!element)
    RaisePlatformError(PlatformError::ObjectNotSet, SourceOf("ReadFromPackage"), "no element");
  if (!archive)
    RaisePlatformError(PlatformError::ObjectNotSet, SourceOf("ReadFromPackage"), "no archive");
  // The files are read first because this step can fail. If it throws, the element, archive and
  // use are still unset, so the container remains unbound and its destructor will not remove the
  // element from the manifest.
  files_->ReadFromXml(element);
  element_ = element;
  archive_ = archive;
  use_ = qsPackageUseImport;
}

// No archive is kept in this use, so the files can be looked at but BaseFolder and extraction are
// refused.
void PackageContainer::ReadFromXml(const LqsXml::ElementPtr& element) {
  if (use_ != qsPackageUseUnInit) modPackageErrors::RaiseForUse("");
  if (!element)
    RaisePlatformError(PlatformError::ObjectNotSet, SourceOf("ReadFromXml"), "no element");
  files_->ReadFromXml(element);
  element_ = element;
  use_ = qsPackageUseInfo;
}

qsPackageUse PackageContainer::Use() const { return use_; }

LqsXml::ElementPtr PackageContainer::XmlLog() const { return element_; }

void PackageContainer::SetXmlLog(const LqsXml::ElementPtr& element) {
  if (use_ != qsPackageUseUnInit) modPackageErrors::RaiseForUse("");
  if (!element)
    RaisePlatformError(PlatformError::ObjectNotSet, SourceOf("XmlLog[Set]"), "no element");
  // As in the two readers, the use changes last, after the files have accepted the element.
  files_->SetXmlLog(element);
  element_ = element;
  use_ = qsPackageUseCreate;
}

}  // namespace LqsPackage2
