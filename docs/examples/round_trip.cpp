// The whole exchange in one program, as the guide walks through it: the
// project manager builds a request package, the translator opens it in a
// workspace of their own, imports it, extracts its files over a file of
// their own and undoes that. Every step a host takes is here; the checks
// only show what each step leaves behind.
//
//   round_trip <empty host folder to work in>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <LqsPackage2/AutomationError.h>
#include <LqsPackage2/Files.h>
#include <LqsPackage2/IFile.h>
#include <LqsPackage2/Package.h>
#include <LqsPackage2/PackageContainer.h>
#include <LqsPackage2/PackageContainers.h>
#include <LqsPackage2/PathMapping.h>
#include <LqsPackage2/RealFile.h>
#include <LqsPackage2/RealFiles.h>
#include <LqsPackage2/Workspace.h>
#include <LqsPackage2/modGeneral.h>

using namespace LqsPackage2;
namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool Check(bool ok, const char* what) {
  if (!ok) std::fprintf(stderr, "round_trip: %s\n", what);
  return ok;
}

// [manager]
// The manager's side: a workspace, a project of one document for German,
// and a request package built from it. Returns the package file's Windows
// path text.
std::string BuildRequest(const fs::path& root) {
  fs::create_directories(root / "manager/1031");
  std::ofstream(root / "manager/1031/readme.txt") << "Hallo\n";
  // The library speaks Windows path texts; by default Z: is the host's /.
  const std::string project = PathMapping::FromHost((root / "manager").string());

  auto workspace = LqsDb::Workspace::Open(":memory:");
  workspace->SetUser("Pat Manager", "pat@example.org");
  LqsDb::ProjectSpec definition;
  definition.name = "Manuals";
  definition.folder = project;
  definition.sourceLanguageId = 1033;
  // Definitions are plain structs: set the fields by name, the rest keep their defaults.
  LqsDb::TargetLanguageSpec german;
  german.languageId = 1031;
  german.folder = project + "\\1031";  // a Windows path text, as every folder
  definition.targetLanguages.push_back(german);
  LqsDb::ProjectFileSpec readme;  // one document, below each language's folder
  readme.identifier = "README";
  readme.secondKey = 1;
  readme.displayName = "readme.txt";
  readme.path = "\\readme.txt";  // relative to the language's folder
  definition.projectFiles.push_back(readme);
  const LqsDb::ProjectPtr created = workspace->CreateProject(definition);

  // The Package is the only object a host creates; the rest it hands out.
  auto package = Package::Create();                // use state 0
  package->SetSystemDb(workspace->SystemDb());
  package->SetUserData(workspace->UserData());     // the sender
  package->CreatePackage(created);                 // use state 1: create
  auto container = package->Containers()->Add(qsContainerTypeFile);
  container->SetLangId("1031");
  container->SetBaseFolder(project + "\\1031");
  container->Files()->Add(qsPackageFileTypeFile)
      ->SetFileData(workspace->ProjectFile(created->ProjectId(), "README"));
  const std::string packageFile = project + "\\out\\request.lqp";
  package->BuildPackage(packageFile, project + "\\out\\Contents.xml");
  return packageFile;
  // Releasing the package releases its containers and files with it; the
  // workspace lives on in the package record the build added to it.
}
// [manager]

// [translator]
// The translator's side: opens the package in a workspace of their own,
// creates the project in a folder of theirs, imports the package data and
// extracts every container, over a file they already had; then undoes
// the extraction, which puts that file back.
bool ReceiveAndUndo(const fs::path& root, const std::string& packageFile) {
  fs::create_directories(root / "translator/undo");
  const std::string mine = PathMapping::FromHost((root / "translator").string());

  auto workspace = LqsDb::Workspace::Open(mine + "\\workspace.lqsdb");
  auto package = Package::Create();
  package->SetSystemDb(workspace->SystemDb());
  package->SetUserData(workspace->UserData());
  // The undo record: extraction first copies every file it overwrites here.
  package->OpenPackage(packageFile, mine + "\\undo\\undo.journal");  // use state -1

  const auto containers = package->Containers();
  if (!package->Project()) {
    // New to this workspace: create the project, then point each container
    // at its language's folder (opening does this for a project it knows).
    package->CreateProjectInstance(mine + "\\Manuals");
    const auto languages = package->Project()->TargetLanguages();
    for (std::int32_t c = 1; c <= containers->Count(); ++c) {
      const auto container = containers->Item(c);
      container->SetBaseFolder(
          languages->ItemByLanguageId(std::stoi(container->LangId()))->Folder());
    }
  }
  // Every member is checked where it would land before anything is imported.
  package->CheckExtraction();
  package->ImportData();

  // A file of the translator's own, where the package's readme.txt goes.
  const auto german = containers->Item(1);
  const fs::path folder = *PathMapping::ToHost(german->BaseFolder());
  fs::create_directories(folder);
  std::ofstream(folder / "readme.txt") << "mine\n";

  for (std::int32_t c = 1; c <= containers->Count(); ++c) containers->Item(c)->ExtractAll();
  if (!Check(Slurp(folder / "readme.txt") == "Hallo\n", "readme.txt was not extracted"))
    return false;

  package->UndoContainerExportOperations();
  return Check(Slurp(folder / "readme.txt") == "mine\n", "undo did not put readme.txt back");
  // Releasing the package ends the undo record and deletes the folder the
  // package was unpacked into.
}
// [translator]

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <empty folder>\n", argv[0]);
    return 2;
  }
  try {
    modGeneral::Main();
    const fs::path root = fs::absolute(argv[1]);
    const std::string packageFile = BuildRequest(root);
    if (!Check(fs::is_regular_file(root / "manager/out/request.lqp"), "no package file")) return 1;
    return ReceiveAndUndo(root, packageFile) ? 0 : 1;
  } catch (const AutomationError& e) {
    std::fprintf(stderr, "error %d: %s (%s)\n", e.Number(), e.Description().c_str(),
                 e.Source().c_str());
    return 1;
  }
}
