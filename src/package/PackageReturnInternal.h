#pragma once
// Internal: not installed; only the library's own files include it.
// The library's door to the resource steps of a return package, for the
// code and tests that run them one by one on a package whose project and
// request are set. Hosts do not include this.
// Ownership: the steps hold nothing; they add to the package's own
// containers and manifest, which the package keeps.

#include <string>

#include "platform/automation/AutomationError.h"
#include "src/external/LqsDb.h"
#include "src/package/Package.h"

namespace LqsPackage2 {

// Each resource step of a return needs the local project and the request
// the return answers; without them it fails with 91 from `source`.
inline void RequireReturnState(const LqsDb::ProjectPtr& project, const LqsDb::PackageDataPtr& request,
                               const std::string& source) {
  if (!project)
    RaisePlatformError(PlatformError::ObjectNotSet, source, "the package has no project");
  if (!request)
    RaisePlatformError(PlatformError::ObjectNotSet, source, "the package answers no request");
}

class PackageReturnAccess {
 public:
  // The request a return package answers, as CreateReturnPackage stores it.
  static void SetOriginalPackageData(Package& package, const LqsDb::PackageDataPtr& request) {
    package.originalPackageData_ = request;
  }
  static void AddTranslationMemories(Package& package) { package.AddTranslationMemories(); }
  static void AddTermbases(Package& package) { package.AddTermbases(); }
  static void AddReferenceFiles(Package& package) { package.AddReferenceFiles(); }
  static void AddDtdSettingsFiles(Package& package) { package.AddDtdSettingsFiles(); }
};

}  // namespace LqsPackage2
