// Creates a package for a project of an in-memory workspace and prints its
// manifest values: enough to show that the installed headers and libraries
// fit together.
#include <cstdio>

#include "lqsdb/Workspace.h"
#include "platform/automation/AutomationError.h"
#include "src/package/Package.h"
#include "src/support/PackageErrors.h"

using namespace LqsPackage2;

int main() {
  try {
    auto workspace = LqsDb::Workspace::Open(":memory:");
    workspace->SetUser("Host", "host@example.org");
    LqsDb::ProjectSpec definition;
    definition.projectId = "{CONSUMER}";
    definition.name = "Consumer project";
    definition.folder = "Z:\\tmp";
    auto project = workspace->CreateProject(definition);

    auto package = Package::Create();
    package->SetUserData(workspace->UserData());
    package->CreatePackage(project);
    std::printf("%s %s for %s from %s\n", package->PackageDllVersion().c_str(),
                package->PackageType() == qsPackageTypeRequest ? "request" : "other",
                package->ProjectName().c_str(), package->SenderName().c_str());
    std::printf("%s\n", PackageErrors::Create()->PackageErrorDescription(qsPackageErrorFileNotFound).c_str());
    return 0;
  } catch (const AutomationError& e) {
    std::fprintf(stderr, "error %d: %s\n", e.Number(), e.Description().c_str());
    return 1;
  }
}
