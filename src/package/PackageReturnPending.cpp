// Stand-ins for the resource steps of a return package until their real
// versions are merged; this file goes with that merge. Each fails the way
// an unavailable member does, which CreateReturnPackage reports as error 3.

#include "src/containers/PackageContainerInternal.h"
#include "src/package/Package.h"

namespace LqsPackage2 {

void Package::AddTranslationMemories() {
  RaiseNotAvailable("LqsPackage2.Package.AddTranslationMemories", "AddTranslationMemories");
}
void Package::AddTermbases() {
  RaiseNotAvailable("LqsPackage2.Package.AddTermbases", "AddTermbases");
}
void Package::AddReferenceFiles() {
  RaiseNotAvailable("LqsPackage2.Package.AddReferenceFiles", "AddReferenceFiles");
}
void Package::AddDtdSettingsFiles() {
  RaiseNotAvailable("LqsPackage2.Package.AddDtdSettingsFiles", "AddDtdSettingsFiles");
}

}  // namespace LqsPackage2
