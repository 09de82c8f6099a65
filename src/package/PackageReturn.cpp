// Return packages: a package that answers a request package record.

#include "src/containers/PackageContainerInternal.h"
#include "src/package/Package.h"
#include "src/support/modPackageErrors.h"

namespace LqsPackage2 {

void Package::CreateReturnPackage(const LqsDb::PackageDataPtr& /*objPackageData*/) {
  const std::string source = "LqsPackage2.Package.CreateReturnPackage";
  if (use_ != qsPackageUseUnInit)
    modPackageErrors::RaiseForUse(source);
  RaiseNotAvailable(source, "CreateReturnPackage");
}

void Package::ReCreateReturnPackage(const LqsDb::PackageDataPtr& /*objPackageData*/) {
  // The refusal carries CreateReturnPackage's source, as hosts know it.
  const std::string source = "LqsPackage2.Package.CreateReturnPackage";
  if (use_ != qsPackageUseUnInit)
    modPackageErrors::RaiseForUse(source);
  RaiseNotAvailable("LqsPackage2.Package.ReCreateReturnPackage", "ReCreateReturnPackage");
}

}  // namespace LqsPackage2
