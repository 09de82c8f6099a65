// The receiving side of a package: opening a package file or a manifest,
// importing its data, and ending the guard at teardown.

#include "platform/automation/AutomationError.h"
#include "src/containers/PackageContainerInternal.h"
#include "src/package/Package.h"
#include "src/support/modPackageErrors.h"

namespace LqsPackage2 {

bool Package::AlreadyImported() const {
  const std::string source = "LqsPackage2.Package.AlreadyImported";
  if (use_ != qsPackageUseImport) modPackageErrors::RaiseForUse(source);
  RaiseNotAvailable(source, "AlreadyImported");
}

void Package::CreateProjectInstance(std::string /*strProjectPath*/) {
  const std::string source = "LqsPackage2.Package.CreateProjectInstance";
  if (use_ != qsPackageUseImport) modPackageErrors::RaiseForUse(source);
  if (project_) modPackageErrors::RaisePackageError(qsPackageErrorInvalidProjectAlreadySet, source);
  RaiseNotAvailable(source, "CreateProjectInstance");
}

void Package::ImportData() {
  const std::string source = "LqsPackage2.Package.ImportData";
  if (use_ != qsPackageUseImport) modPackageErrors::RaiseForUse(source);
  if (!project_) modPackageErrors::RaisePackageError(qsPackageErrorProjectNotSet, source);
  RaiseNotAvailable(source, "ImportData");
}

void Package::OpenContentsFile(const std::string& /*strContentsFile*/) {
  const std::string source = "LqsPackage2.Package.OpenContentsFile";
  if (use_ != qsPackageUseUnInit) modPackageErrors::RaiseForUse(source);
  RaiseNotAvailable(source, "OpenContentsFile");
}

void Package::OpenPackage(const std::string& /*strPackageFile*/,
                          const std::string& /*strBackupFile*/) {
  if (use_ != qsPackageUseUnInit) modPackageErrors::RaiseForUse("");
  RaiseNotAvailable("LqsPackage2.Package.OpenPackage", "OpenPackage");
}

void Package::UndoContainerExportOperations() {
  const std::string source = "LqsPackage2.Package.UndoContainerExportOperations";
  if (!guard_)
    RaisePlatformError(PlatformError::ObjectNotSet, source,
                       "the package has no guard object; only OpenPackage creates one");
  RaiseNotAvailable(source, "UndoContainerExportOperations");
}

// Only OpenPackage creates a guard, and it does not run in this build: at
// teardown there is no guard to end yet.
void Package::EndGuardAtTeardown() noexcept {}

}  // namespace LqsPackage2
