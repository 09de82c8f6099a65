/*
 * Forwards message and number lookups to modPackageErrors and creates the stateless objects that
 * hosts call.
 */
#include "src/support/PackageErrors.h"

#include "src/support/modGeneral.h"
#include "src/support/modPackageErrors.h"

namespace LqsPackage2 {

// Uses plain new because std::make_shared cannot reach the private constructor.
std::shared_ptr<PackageErrors> PackageErrors::Create() {
  modGeneral::Main();
  return std::shared_ptr<PackageErrors>(new PackageErrors());
}

std::string PackageErrors::PackageErrorDescription(qsPackageError intPackageError) const {
  return modPackageErrors::PackageErrorMessage(intPackageError);
}

std::int32_t PackageErrorNumber(qsPackageError intPackageError) {
  return modPackageErrors::PackageErrorNumber(intPackageError);
}

// Initialised on each thread's first call, which also runs modGeneral::Main through Create.
PackageErrors& PackageErrorsApp() {
  thread_local const std::shared_ptr<PackageErrors> app = PackageErrors::Create();
  return *app;
}

}  // namespace LqsPackage2
