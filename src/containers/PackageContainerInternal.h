#pragma once
// Internal: not installed; only the library's own files include it.
// The library's door to the internal members of PackageContainer: creation,
// binding to the manifest, the container type, the package record and guard
// the package hands in, building and publishing. Hosts do not include this.
// Ownership: the access holds nothing; what it hands out (a new container,
// its guard, package record and manifest element) are shared references
// that the container keeps holding too, and its parent is set as a weak one.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/automation/AutomationError.h"
#include "src/containers/PackageContainer.h"

namespace LqsPackage2 {

class PackageContainerAccess {
 public:
  using ContainerPtr = std::shared_ptr<PackageContainer>;

  static ContainerPtr Create() { return PackageContainer::Create(); }

  static void BuildContainer(PackageContainer& c, const std::string& strArchivePath,
                             const std::function<void()>& beforeClose = nullptr,
                             const std::function<void(bool)>& writing = nullptr) {
    c.BuildContainer(strArchivePath, beforeClose, writing);
  }
  // Writes the archive that BuildContainer left open.
  static void WriteOutArchive(PackageContainer& c) { c.WriteOutArchive(); }
  // The pool whose workers compress the container archive; none: the
  // archive starts its own.
  static void SetBuildPool(PackageContainer& c, ArchiveComponent::WorkerPoolPtr pool) {
    c.buildPool_ = std::move(pool);
  }
  static void SetContainerType(PackageContainer& c, std::int32_t lngType) {
    c.SetContainerType(lngType);
  }
  static PackageContainer::GuardPtr LqsGuard(const PackageContainer& c) {
    return c.LqsGuardObject();
  }
  static void SetLqsGuard(PackageContainer& c, const PackageContainer::GuardPtr& guard) {
    c.SetLqsGuardObject(guard);
  }
  static LqsDb::PackageDataPtr PackageData(const PackageContainer& c) { return c.PackageData(); }
  static void SetPackageData(PackageContainer& c, const LqsDb::PackageDataPtr& packageData) {
    c.SetPackageData(packageData);
  }
  static void SetParent(PackageContainer& c, const std::shared_ptr<PackageContainers>& parent) {
    c.SetParent(parent);
  }
  static void PublishToNetwork(PackageContainer& c, const LqsDb::ProjectPtr& objProject) {
    c.PublishToNetwork(objProject);
  }
  static void ReadFromPackage(PackageContainer& c, const std::string& strArchivePath,
                              const LqsXml::ElementPtr& element) {
    c.ReadFromPackage(strArchivePath, element);
  }
  static void ReadFromPackage(PackageContainer& c, const ArchiveComponent::ArchivePtr& archive,
                              const LqsXml::ElementPtr& element) {
    c.ReadFromPackage(archive, element);
  }
  // The members of the container archive as the caller just listed them:
  // the member index is made of them rather than of a second listing.
  static void KeepListing(PackageContainer& c, std::vector<ArchiveComponent::MemberInfo> members) {
    c.listed_ = std::move(members);
  }
  static void CheckForExtraction(const std::vector<ContainerPtr>& containers,
                                 const LqsDb::ProjectPtr& project) {
    PackageContainer::CheckForExtraction(containers, project);
  }
  static void ReadFromXml(PackageContainer& c, const LqsXml::ElementPtr& element) {
    c.ReadFromXml(element);
  }
  static qsPackageUse Use(const PackageContainer& c) { return c.Use(); }
  static LqsXml::ElementPtr XmlLog(const PackageContainer& c) { return c.XmlLog(); }
  static void SetXmlLog(PackageContainer& c, const LqsXml::ElementPtr& element) {
    c.SetXmlLog(element);
  }
  // The rules of extraction that need no disk, applied to member paths of a
  // container archive whose members are `members`: for each path, the
  // description of the refusal extraction would raise, empty when it passes.
  // `archive` is the archive as the descriptions name it.
  static std::vector<std::string> MemberNameFaults(const std::vector<ArchiveComponent::MemberInfo>& members,
                                                   const std::vector<std::string>& paths,
                                                   const std::string& archive);
};

}  // namespace LqsPackage2

namespace LqsPackage2 {

// Error number of a member whose work this build does not carry out yet:
// automation's "Object doesn't support this action".
inline constexpr std::int32_t kNotAvailableNumber = 445;

// Raises 445 with the member's source text and a description that names the
// member. Members that refuse for their use state do that check first.
[[noreturn]] inline void RaiseNotAvailable(const std::string& source, const std::string& member) {
  throw AutomationError(kNotAvailableNumber, source,
                        "Object doesn't support this action: " + member +
                            " is not available in this build of the library");
}

}  // namespace LqsPackage2
