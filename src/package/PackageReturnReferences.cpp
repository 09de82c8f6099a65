// The reference file sets and DTD settings files a return package carries
// back, looked up at the levels the request's files touch.

#include "src/package/Package.h"

namespace LqsPackage2 {

void Package::AddReferenceFiles() {}

void Package::AddDtdSettingsFiles() {}

}  // namespace LqsPackage2
