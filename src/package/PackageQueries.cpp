// Questions a host asks about an opened package: its languages and its
// physical files.

#include "src/containers/PackageContainerInternal.h"
#include "src/package/Package.h"
#include "src/support/modPackageErrors.h"

namespace LqsPackage2 {

Package::LanguagesPtr Package::GetAllLanguages() const {
  const std::string source = "LqsPackage2.Package.GetAllLanguages";
  if (use_ != qsPackageUseImport)
    modPackageErrors::RaiseForUse(source);
  RaiseNotAvailable(source, "GetAllLanguages");
}

std::shared_ptr<RealFiles> Package::GetAllRealFiles() const {
  RaiseNotAvailable("LqsPackage2.Package.GetAllRealFiles", "GetAllRealFiles");
}

Package::LanguagesPtr Package::GetRequiredLanguages() const {
  const std::string source = "LqsPackage2.Package.GetRequiredLanguages";
  if (use_ != qsPackageUseImport)
    modPackageErrors::RaiseForUse(source);
  RaiseNotAvailable(source, "GetRequiredLanguages");
}

}  // namespace LqsPackage2
