// A host's first package: a workspace with one project of two documents for
// German (1031), a request package with one file container, built into a
// folder given on the command line. It shows the calls a host makes and that
// the installed headers and library fit together. Built with CMake
// (CMakeLists.txt beside it) or with a plain compiler line:
//
//   c++ -std=c++20 main.cpp $(pkg-config --cflags --libs lqspackage2) -o lqs-consumer
//   lqs-consumer <host folder to work in>

#include <cstdio>
#include <fstream>
#include <string>

#include <LqsPackage2/AutomationError.h>
#include <LqsPackage2/Files.h>
#include <LqsPackage2/IFile.h>
#include <LqsPackage2/Package.h>
#include <LqsPackage2/PackageContainer.h>
#include <LqsPackage2/PackageContainers.h>
#include <LqsPackage2/PathMapping.h>
#include <LqsPackage2/Version.h>
#include <LqsPackage2/Workspace.h>
#include <LqsPackage2/modGeneral.h>

static_assert(LQSPACKAGE2_VERSION_AT_LEAST(5, 5, 0), "this host needs LqsPackage2 5.5 or later");

using namespace LqsPackage2;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  try {
    modGeneral::Main();
    // The library speaks Windows path texts; host paths are seen through Z:.
    const std::string folder = PathMapping::FromHost(argv[1]);
    const std::string german = folder + "\\1031";
    std::ofstream(std::string(argv[1]) + "/1031/readme.txt") << "Hallo\n";
    std::ofstream(std::string(argv[1]) + "/1031/guide.html") << "<p>Anleitung</p>\n";

    // The workspace and the project, through the database's host API.
    auto workspace = LqsDb::Workspace::Open(":memory:");
    workspace->SetUser("Pat Manager", "pat@example.org");
    LqsDb::ProjectSpec definition;
    definition.name = "Manuals";
    definition.folder = folder;
    definition.sourceLanguageId = 1033;
    definition.targetLanguages.push_back({1031, german, "", {}, {}, {}});
    definition.projectFiles.push_back({"README", 1, "readme.txt", "\\readme.txt", {}, 0, ""});
    definition.projectFiles.push_back({"GUIDE", 2, "guide.html", "\\guide.html", {}, 0, ""});
    auto project = workspace->CreateProject(definition);

    // The package: one file container per language, one file per document.
    auto package = Package::Create();
    // The library loaded at run time must be the one the headers describe.
    if (package->PackageDllVersion() != LQSPACKAGE2_VERSION_STRING) {
      std::fprintf(stderr, "built against LqsPackage2 %s, running with %s\n",
                   LQSPACKAGE2_VERSION_STRING, package->PackageDllVersion().c_str());
      return 1;
    }
    package->SetSystemDb(workspace->SystemDb());
    package->SetUserData(workspace->UserData());
    package->CreatePackage(project);
    package->SetPackageName("First request");
    auto container = package->Containers()->Add(qsContainerTypeFile);
    container->SetLangId("1031");
    container->SetBaseFolder(german);
    for (const char* id : {"README", "GUIDE"})
      container->Files()->Add(qsPackageFileTypeFile)->SetFileData(
          workspace->ProjectFile(project->ProjectId(), id));

    package->BuildPackage(folder + "\\out\\first.lqp", folder + "\\out\\Contents.xml");
    std::printf("%s: %s package %s for %s from %s\n", package->PackageFileName().c_str(),
                package->PackageType() == qsPackageTypeRequest ? "request" : "other",
                package->PackageId().c_str(), package->ProjectName().c_str(),
                package->SenderName().c_str());
    return 0;
  } catch (const AutomationError& e) {
    std::fprintf(stderr, "error %d: %s (%s)\n", e.Number(), e.Description().c_str(),
                 e.Source().c_str());
    return 1;
  }
}
