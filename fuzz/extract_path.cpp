// Where extraction puts a member: the path a manifest gives a physical file,
// against a container archive that holds hostile names of its own ("..",
// names through links, names that differ only in letter case) and a project
// folder with links planted in it (to a folder outside, to "..", to a
// device). The input is the "Path" attribute.
//
// Whatever the path, nothing may change outside the receiving project's
// folders, and the library's temporary folder is left as it was.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/automation/AutomationError.h"
#include "src/containers/PackageContainer.h"
#include "src/containers/PackageContainers.h"
#include "src/external/ArchiveComponent.h"
#include "src/files/Files.h"
#include "src/files/IFile.h"
#include "src/files/RealFile.h"
#include "src/files/RealFiles.h"
#include "src/package/Package.h"

namespace {

constexpr const char* kTarget = "extract_path";
constexpr const char* kFixture = "C:\\Fixture\\package.lqp";

using LqsPackage2::AutomationError;

// The request package, each container archive given extra members whose
// names the library would never write.
void MakeFixture(LqsFuzz::Sandbox& sandbox) {
  const LqsFuzz::BuiltPackage& request = LqsFuzz::BuiltPackages().front();
  sandbox.Write(kFixture, sandbox.Read(request.packagePath));
  const std::string host = sandbox.Host(kFixture);
  auto reader = LqsPackage2::ArchiveComponent::Archive::Create();
  reader->SetArchiveFilePath(kFixture);
  const auto members = reader->Members();
  reader.reset();
  const std::vector<std::pair<std::string, std::string>> hostile = {
      {"../escape.txt", "escape"},          {"..\\back.txt", "back"},
      {"sub/../../../far.txt", "far"},      {"deep/../ok.txt", "ok"},
      {"out/through-link.txt", "link"},     {"OUT/Through-Link.txt", "case"},
      {"up/up/two-up.txt", "two up"},       {"null", "device"},
      {"Guide.DOC", "case twin"},           {"d/canary", "over the canary"},
      {"/absolute.txt", "absolute"},        {"C:/drive.txt", "drive"},
      {"..%2f..%2fencoded.txt", "encoded"},
  };
  // A control character in any name refuses the whole archive when it is
  // opened; the hostile corpus covers that case.
  for (const auto& member : members) {
    if (member.Name.size() < 5 || member.Name.substr(member.Name.size() - 5) != ".lqpc") continue;
    const std::string scratch = sandbox.Root() + "/C/Temp/" + member.Name;
    sandbox.Write("C:\\Temp\\" + member.Name, LqsFuzz::ReadMember(host, member.Name));
    LqsFuzz::AddRawMembers(scratch, hostile);
    LqsFuzz::ReplaceMember(host, member.Name, scratch);
  }
}

std::map<std::string, std::string> Temporary(const LqsFuzz::Sandbox& sandbox) {
  return LqsFuzz::DescribeTree(sandbox.Root() + "/C/Temp");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  LqsFuzz::Sandbox& sandbox = LqsFuzz::Sandbox::Get();
  static const bool watching = [&] {
    MakeFixture(sandbox);
    sandbox.SetWritable({"C/Temp", "C/Backup", "C/Trans"});
    sandbox.Watch();
    return true;
  }();
  (void)watching;

  for (const char* folder : {"C:\\Temp", "C:\\Backup"}) sandbox.ResetFolder(folder);
  const auto receiver = LqsFuzz::FreshReceiver();
  sandbox.Write("C:\\Trans\\L1031\\guide.doc", "the translator's own guide");
  const std::string path(reinterpret_cast<const char*>(data), size);
  {
    auto package = LqsPackage2::Package::Create();
    package->SetSystemDb(receiver->SystemDb());
    package->SetUserData(receiver->UserData());
    try {
      package->OpenPackage(kFixture, "C:\\Backup\\undo.lqb");
    } catch (const AutomationError& error) {
      LqsFuzz::Fail(kTarget, "the fixture does not open: " + std::string(error.what()));
    }
    const auto container = package->Containers()->Item(1);
    const auto realFile = container->Files()->Item(1)->RealFiles()->Item(1);
    try {
      realFile->XmlLog()->SetAttribute("Path", path);
    } catch (const AutomationError&) {
      return 0;  // no manifest can carry this path (a character XML does not allow)
    }
    const auto temporary = Temporary(sandbox);
    try {
      container->ExtractSingleFile(realFile);
    } catch (const AutomationError& error) {
      LqsFuzz::Trace(kTarget, error.what());
      if (error.Description().empty()) LqsFuzz::Fail(kTarget, "refused without a reason");
    }
    if (Temporary(sandbox) != temporary)
      LqsFuzz::Fail(kTarget, "the extraction of \"" + path + "\" wrote into the temporary folder");
  }
  sandbox.CheckWatched(kTarget);
  return 0;
}
