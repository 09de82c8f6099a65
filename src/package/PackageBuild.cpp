// Building a created package: the include rule, the reply lookup and saving
// the manifest of an opened package.

#include "platform/automation/AutomationError.h"
#include "platform/automation/Text.h"
#include "src/containers/PackageContainerInternal.h"
#include "src/package/Package.h"
#include "src/support/modPackageErrors.h"

namespace LqsPackage2 {

void Package::ApplyIncludeFromFileTypes() {
  // Applies ApplyFileTypeIncludes with includeFileTypes_ once the rule exists.
  RaiseNotAvailable("LqsPackage2.Package.ApplyIncludeFromFileTypes", "ApplyIncludeFromFileTypes");
}

LqsDb::PackageDataPtr Package::FindReplyPackage(const LqsDb::PackageDataPtr& objPackageData) const {
  const std::string source = "LqsPackage2.Package.FindReplyPackage";
  if (!project_)
    RaisePlatformError(PlatformError::ObjectNotSet, source,
                       "the package has no project whose packages could be searched");
  if (!objPackageData)
    RaisePlatformError(PlatformError::ObjectNotSet, source, "no request package record given");
  const std::string requestId = objPackageData->PackageId();
  const LqsDb::PackageListPtr packages = project_->Packages();
  for (const LqsDb::PackageDataPtr& record : *packages)
    if (record->Kind() == LqsDb::kKindReply && EqualsNoCase(record->RequestId(), requestId))
      return record;
  return nullptr;
}

void Package::BuildPackage(const std::string& /*strPackage*/,
                           const std::string& /*strSaveContentsFileTo*/) {
  if (use_ != qsPackageUseCreate)
    modPackageErrors::RaisePackageError(qsPackageErrorInvalidOperationForUse, "");
  RaiseNotAvailable("LqsPackage2.Package.BuildPackage", "BuildPackage");
}

void Package::SaveContentsFile(std::string /*strContents*/) {
  if (use_ != qsPackageUseImport) return;
  RaiseNotAvailable("LqsPackage2.Package.SaveContentsFile", "SaveContentsFile");
}

void Package::ApplyFileTypeIncludes(const std::string& /*strFileTypes*/) {
  RaiseNotAvailable("LqsPackage2.Package.ApplyFileTypeIncludes", "ApplyFileTypeIncludes");
}

}  // namespace LqsPackage2
