// Writes the seed corpora of the fuzz targets, one folder per target below
// the folder named on the command line, from packages the library builds:
// the package files, their container archives, manifests and package data
// files, the mappings file their publishing wrote, the physical files'
// paths, and descriptors the library composes.
//
//   make_seeds <folder>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "fuzz/HostileCases.h"
#include "src/containers/clsNetworkMapping.h"
#include "src/containers/clsNetworkMappings.h"
#include "src/external/ArchiveComponent.h"
#include "src/external/LqsXml.h"
#include "src/files/clsDescriptor.h"

namespace {

namespace stdfs = std::filesystem;
using namespace LqsPackage2;

// Set once by main, before its first Seed call, and only read after that. Seed puts each target's
// folder directly below it.
stdfs::path output;
int written = 0;

// Names must be unique within a target: a second seed of the same name truncates the first file,
// yet still adds to the count. A name must not hold a folder that does not exist yet, since only
// the target's own folder is created here.
void Seed(const std::string& target, const std::string& name, const std::string& bytes) {
  const stdfs::path folder = output / target;
  stdfs::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.good()) LqsFuzz::Fail("make_seeds", "cannot write " + (folder / name).string());
  ++written;
}

// Builds the input that the descriptor target splits again: descriptor, name, value, in that
// order. A NUL stands between parts but not after the last, so {"ab", "c", "d"} gives the six
// bytes ab, NUL, c, NUL, d. The NUL is appended as a character; as a string literal it would add
// nothing.
std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += '\0';
    text += parts[i];
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds <folder>\n");
    return 2;
  }
  output = stdfs::absolute(argv[1]);
  LqsFuzz::Sandbox& sandbox = LqsFuzz::Sandbox::Get();

  for (const LqsFuzz::BuiltPackage& built : LqsFuzz::BuiltPackages()) {
    // ReadMember takes the path on the host, while sandbox.Read and SetArchiveFilePath take the
    // path as the library sees it.
    const std::string host = sandbox.Host(built.packagePath);
    Seed("package", built.name + ".lqp", sandbox.Read(built.packagePath));
    Seed("archive", built.name + ".lqp", sandbox.Read(built.packagePath));
    Seed("manifest", built.name + ".xml", sandbox.Read(built.manifestPath));
    Seed("datafile", built.name + ".lqpd", LqsFuzz::ReadMember(host, "KORVELPackage.lqpd"));
    auto archive = ArchiveComponent::Archive::Create();
    archive->SetArchiveFilePath(built.packagePath);
    // The length test comes first because size() - 5 would wrap around for a shorter name and make
    // substr throw. The suffix must match in letter case too.
    for (const auto& member : archive->Members())
      if (member.Name.size() > 5 && member.Name.substr(member.Name.size() - 5) == ".lqpc")
        Seed("archive", built.name + "-" + member.Name, LqsFuzz::ReadMember(host, member.Name));
    auto manifest = LqsXml::Document::Create();
    manifest->Load(built.manifestPath);
    const auto realFiles = manifest->GetElementsByTagName("RealFile");
    // Item counts from 0, the seed names from 1. The paths themselves hold separators, so they go
    // into the seed's content and a number into its name.
    for (std::int32_t i = 0; i < realFiles->Length(); ++i) {
      const auto element = std::dynamic_pointer_cast<LqsXml::Element>(realFiles->Item(i));
      Seed("extract_path", built.name + "-" + std::to_string(i + 1),
           element->GetAttribute("Path"));
    }
  }
  // Paths a translation memory beside the language folder, or a hostile
  // sender, would give.
  const std::vector<std::string> paths = {"..\\TM\\memory.mem", "sub\\..\\guide.doc",
                                          "..\\..\\escape.txt", "out\\through-link.txt",
                                          "up\\up\\two-up.txt", "OUT\\Through-Link.txt"};
  for (std::size_t i = 0; i < paths.size(); ++i)
    Seed("extract_path", "shaped-" + std::to_string(i + 1), paths[i]);

  Seed("mappings", "published.lnm", sandbox.Read(LqsFuzz::SenderMappingsPath()));
  {
    // More mappings, as a later publishing adds them.
    auto workspace = LqsDb::Workspace::Open(":memory:");
    // The project must exist in the workspace before OpenProject can find it by the same id below.
    LqsDb::ProjectSpec definition;
    definition.projectId = LqsFuzz::kProjectId;
    definition.folder = "C:\\Sender\\More";
    stdfs::create_directories(sandbox.Host(definition.folder));
    workspace->CreateProject(definition);
    auto mappings = clsNetworkMappings::Create();
    mappings->SetProject(workspace->UserData()->OpenProject(LqsFuzz::kProjectId));
    for (int i = 1; i <= 3; ++i) {
      auto mapping = mappings->Add();
      mapping->SetLocalPath("C:\\Sender\\More\\de\\file" + std::to_string(i) + ".doc");
      mapping->SetNetworkPath("\\\\srv\\share\\pub\\file" + std::to_string(i) + ".doc");
      mapping->SetReferenceCount(i);
    }
    // The mappings are closed before their file is read back from the project folder.
    mappings->Close();
    Seed("mappings", "three.lnm", sandbox.Read("C:\\Sender\\More\\Mappings.lnm"));
  }

  {
    auto descriptor = clsDescriptor::Create();
    descriptor->SetValueByName("TYPE", "Server");
    descriptor->SetValueByName("LOCATION", "\\\\srv\\share\\termbases\\main.tb");
    // The value holds an equals sign on purpose: the descriptor target leaves out only names with
    // one, so such a value must survive the round trip.
    descriptor->SetValueByName("NAME", "Main = Haupt");
    const std::string text = descriptor->Descriptor();
    // No name or value in these four seeds holds a bracket, and no name an equals sign, so the
    // target's check for those characters does not end the run before the write.
    Seed("descriptor", "server", Joined({text, "loc", "\\\\srv\\other\\tb"}));
    Seed("descriptor", "append", Joined({text, "USER", "Tom"}));
    // The last item has no closing bracket, and the name asked for differs from it in letter case.
    Seed("descriptor", "unterminated", Joined({text + "<OPEN=rest", "open", "closed"}));
    // In UTF-8 the text reads <NAME=Ärger><ßx=1>; the name asked for, ß, is only the beginning of
    // the second item's name.
    Seed("descriptor", "unicode", Joined({"<NAME=\xc3\x84rger><\xc3\x9f" "x=1>", "\xc3\x9f", "2"}));
  }
  // The case's own target picks both folder and extension: a case "x" becomes
  // archive/hostile-x.lqpc or package/hostile-x.lqp. The prefix sets these apart from the seeds of
  // built packages.
  for (const LqsFuzz::HostileCase& hostile : LqsFuzz::HostileCases())
    Seed(hostile.target, "hostile-" + hostile.name + (hostile.target == "archive" ? ".lqpc" : ".lqp"),
         hostile.bytes);
  std::printf("make_seeds: %d seeds in %s\n", written, output.c_str());
  return 0;
}
