#pragma once
// Internal: not installed; only the library's own files include it.
// The library's door to the private members of Package: the manifest set-up,
// the two ids a build writes, the include rule, the project binding, the
// archive and the manifest document itself. Hosts do not include this.
// Ownership: the access holds nothing; the archive and manifest document it
// hands out stay the package's, shared with the caller while it holds them.

#include <string>

#include "src/containers/PackageContainersInternal.h"
#include "src/external/LqsXml.h"
#include "src/package/Package.h"

namespace LqsPackage2 {

class PackageAccess {
 public:
  static void CreateContents(Package& package, bool blnReturnPackage) {
    package.CreateContents(blnReturnPackage);
  }
  static void SetPackageId(Package& package, const std::string& strId) {
    package.SetPackageId(strId);
  }
  static void SetParentProjectId(Package& package, const std::string& strId) {
    package.SetParentProjectId(strId);
  }
  static void ApplyFileTypeIncludes(Package& package, const std::string& strFileTypes) {
    package.ApplyFileTypeIncludes(strFileTypes);
  }
  // Binds a project without creating a manifest: the return-package code
  // binds the local project before it calls CreateContents.
  static void SetProject(Package& package, const LqsDb::ProjectPtr& project) {
    package.project_ = project;
    PackageContainersAccess::SetProject(*package.containers_, project);
  }
  // The archive of the package file. Tests give a package the archive an
  // opened package holds, to see what its release does.
  static void SetArchive(Package& package, const Package::ArchivePtr& archive) {
    package.archive_ = archive;
  }
  // The manifest document; nullptr before one exists.
  static LqsXml::DocumentPtr Document(const Package& package) { return package.document_; }
};

}  // namespace LqsPackage2
