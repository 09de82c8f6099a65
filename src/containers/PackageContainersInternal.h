#pragma once
// Internal: not installed; only the library's own files include it.
// The library's door to the internal members of PackageContainers: creation
// by the package, binding to the manifest, the import-side AddDirect and the
// services the package build and queries use. Hosts do not include this.
// Ownership: the access holds nothing; a new collection belongs to the
// caller (the package), its parent is set as a weak back-reference, and the
// project, manifest element and language list it hands out are shared.

#include <cstdint>
#include <memory>
#include <string>

#include "src/containers/PackageContainers.h"

namespace LqsPackage2 {

class PackageContainersAccess {
 public:
  using ContainerPtr = PackageContainers::ContainerPtr;

  static std::shared_ptr<PackageContainers> Create() { return PackageContainers::Create(); }

  static void AddDirect(PackageContainers& containers, const ContainerPtr& container,
                        const std::string& key) {
    containers.AddDirect(container, key);
  }
  static void RemoveEmptyContainers(PackageContainers& containers) {
    containers.RemoveEmptyContainers();
  }
  static std::shared_ptr<KeyedCollection<std::string>> GetLanguageIds(
      const PackageContainers& containers) {
    return containers.GetLanguageIds();
  }
  static void CheckExtraction(PackageContainers& containers, const LqsDb::ProjectPtr& project) {
    containers.CheckExtraction(project);
  }
  static void ForgetExtractionCheck(PackageContainers& containers) {
    containers.ForgetExtractionCheck();
  }
  static void RefuseExtraction(PackageContainers& containers) { containers.RefuseExtraction(); }
  static void SetParent(PackageContainers& containers, const std::shared_ptr<Package>& parent) {
    containers.SetParent(parent);
  }
  static void SetProject(PackageContainers& containers, const LqsDb::ProjectPtr& project) {
    containers.SetProject(project);
  }
  static LqsDb::ProjectPtr Project(const PackageContainers& containers) { return containers.Project(); }
  static void ReadFromXml(PackageContainers& containers, const LqsXml::ElementPtr& element) {
    containers.ReadFromXml(element);
  }
  static void SetXmlLog(PackageContainers& containers, const LqsXml::ElementPtr& element) {
    containers.SetXmlLog(element);
  }
  static LqsXml::ElementPtr XmlLog(const PackageContainers& containers) {
    return containers.XmlLog();
  }
  static qsPackageUse Use(const PackageContainers& containers) { return containers.Use(); }
};

}  // namespace LqsPackage2
