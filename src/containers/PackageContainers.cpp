#include "src/containers/PackageContainers.h"

#include <cstddef>
#include <vector>

#include "platform/automation/AutomationError.h"
#include "platform/automation/Conversions.h"
#include "platform/automation/Text.h"
#include "src/containers/PackageContainer.h"
#include "src/containers/PackageContainerInternal.h"
#include "src/files/Files.h"
#include "src/support/modConstants.h"
#include "src/support/modPackageErrors.h"

namespace LqsPackage2 {

namespace {

using Access = PackageContainerAccess;

// The type filter of the lookups: network containers when asked for them,
// every other container otherwise.
bool IsWanted(const PackageContainer& container, bool blnNetwork) {
  return (container.ContainerType() == qsContainerTypeNetwork) == blnNetwork;
}

// Removes a container's element from wherever it sits in the manifest.
void DetachElement(const PackageContainer& container) {
  if (LqsXml::ElementPtr element = Access::XmlLog(container))
    if (LqsXml::NodePtr parent = element->ParentNode()) parent->RemoveChild(element);
}

}  // namespace

std::shared_ptr<PackageContainers> PackageContainers::Create() {
  return std::shared_ptr<PackageContainers>(new PackageContainers());
}

PackageContainers::~PackageContainers() {
  try {
    for (const ContainerPtr& container : containers_) Access::SetParent(*container, nullptr);
    containers_.Clear();
    if (element_) {
      if (LqsXml::NodePtr parent = element_->ParentNode()) parent->RemoveChild(element_);
    }
    element_.reset();
  } catch (...) {
    // A destructor never throws; the manifest keeps what could not be removed.
  }
}

// ---- Public members, in slot order ---------------------------------------

PackageContainers::ContainerPtr PackageContainers::Add(qsContainerType lngType,
                                                       const std::string& strKey) {
  if (use_ != qsPackageUseCreate) modPackageErrors::RaiseForUse("LqsPackage2.PackageContainers.Add");
  // Until it is in the collection, the new container is held only here: if
  // any step below fails, releasing it takes its element out again.
  ContainerPtr container = Access::Create();
  Access::SetParent(*container, shared_from_this());
  LqsXml::ElementPtr element =
      element_->OwnerDocument()->CreateElement(modConstants::Element::kContainer);
  element_->AppendChild(element);
  Access::SetXmlLog(*container, element);
  Access::SetContainerType(*container, lngType);
  containers_.Add(container, strKey);
  return container;
}

void PackageContainers::Clear() {
  for (const ContainerPtr& container : containers_) DetachElement(*container);
  // Containers a host still holds stay alive, detached, with this collection
  // as their Parent.
  containers_.Clear();
}

PackageContainers::ContainerPtr PackageContainers::GetContainerFromLangId(std::int32_t lngLangId,
                                                                          bool blnNetwork) const {
  for (const ContainerPtr& container : containers_) {
    if (!IsWanted(*container, blnNetwork)) continue;
    // A container without a language (one made for a resource of the
    // project as a whole) is simply not the one looked for.
    const std::string langId = container->LangId();
    if (langId.empty()) continue;
    if (CLngFromText(langId) == lngLangId) return container;
  }
  return nullptr;
}

PackageContainers::ContainerPtr PackageContainers::GetContainerFromBaseFolder(
    const std::string& strBaseFolder, bool blnNetwork) const {
  for (const ContainerPtr& container : containers_) {
    if (!IsWanted(*container, blnNetwork)) continue;
    if (EqualsNoCase(container->BaseFolder(), strBaseFolder)) return container;
  }
  return nullptr;
}

std::int32_t PackageContainers::Count() const { return containers_.Count(); }

PackageContainers::ContainerPtr PackageContainers::Item(const KeyOrIndex& vntKeyOrIndex) const {
  return containers_.Item(vntKeyOrIndex);
}

void PackageContainers::SetNetworkLocation(const std::string& value) {
  if (!element_)
    RaisePlatformError(PlatformError::ObjectNotSet,
                       "LqsPackage2.PackageContainers.NetworkLocation[Let]",
                       std::string("the collection is not bound to a \"") +
                           modConstants::Element::kContainers + "\" element of a manifest");
  element_->SetAttribute(modConstants::Attribute::kNetworkPath, value);
}

Enumerator<PackageContainers::ContainerPtr> PackageContainers::NewEnum() const {
  return containers_.NewEnum();
}

std::shared_ptr<Package> PackageContainers::Parent() const { return parent_.lock(); }

// ---- Internal members ------------------------------------------------------

void PackageContainers::AddDirect(const ContainerPtr& container, const std::string& key) {
  if (use_ != qsPackageUseImport) modPackageErrors::RaiseForUse("LqsPackage2.PackageContainers.AddDirect");
  containers_.Add(container, key);
}

void PackageContainers::RemoveEmptyContainers() {
  for (std::int32_t i = containers_.Count(); i >= 1; --i) {
    const FilesPtr files = containers_.Item(i)->Files();
    files->RemoveEmptyFiles();
    if (files->Count() == 0) {
      // Pruning is final: the element leaves the manifest now, also while a
      // host still holds the container.
      const ContainerPtr& container = containers_.Item(i);
      DetachElement(*container);
      Access::SetParent(*container, nullptr);
      containers_.Remove(i);
    }
  }
}

std::shared_ptr<KeyedCollection<std::string>> PackageContainers::GetLanguageIds() const {
  auto ids = std::make_shared<KeyedCollection<std::string>>();
  for (const ContainerPtr& container : containers_) {
    // A container that cannot tell its language, or a language already
    // listed (the key is in use), is simply passed over.
    try {
      const std::string id = container->LangId();
      if (!id.empty()) ids->Add(id, id);
    } catch (const AutomationError&) {
    }
  }
  return ids;
}

void PackageContainers::CheckExtraction(const LqsDb::ProjectPtr& project) {
  if (extractionRefused_) modPackageErrors::RaiseForUse("");
  if (extractionChecked_ && checkedProject_.lock() == project) return;
  std::vector<ContainerPtr> containers;
  containers.reserve(static_cast<std::size_t>(containers_.Count()));
  for (const ContainerPtr& container : containers_) containers.push_back(container);
  Access::CheckForExtraction(containers, project);
  extractionChecked_ = true;
  checkedProject_ = project;
}

void PackageContainers::ForgetExtractionCheck() { extractionChecked_ = false; }

void PackageContainers::RefuseExtraction() { extractionRefused_ = true; }

void PackageContainers::SetParent(const std::shared_ptr<Package>& parent) { parent_ = parent; }

void PackageContainers::SetProject(const LqsDb::ProjectPtr& project) { project_ = project; }

LqsDb::ProjectPtr PackageContainers::Project() const { return parent_.expired() ? nullptr : project_.lock(); }

void PackageContainers::ReadFromXml(const LqsXml::ElementPtr& element) {
  if (use_ != qsPackageUseUnInit) modPackageErrors::RaiseForUse("");
  element_ = element;
  use_ = qsPackageUseImport;
}

void PackageContainers::SetXmlLog(const LqsXml::ElementPtr& element) {
  if (use_ != qsPackageUseUnInit) modPackageErrors::RaiseForUse("");
  element_ = element;
  use_ = qsPackageUseCreate;
}

LqsXml::ElementPtr PackageContainers::XmlLog() const { return element_; }

qsPackageUse PackageContainers::Use() const { return use_; }

}  // namespace LqsPackage2
