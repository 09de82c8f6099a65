// The mappings file of a project, as another process or a peer may have left
// it in the project folder. It is loaded, used the way extraction and
// publishing use it (a lookup, a count changed, a mapping added) and written
// back. A file that cannot be loaded is never written over; one that loads
// reads back with every mapping it had.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/automation/AutomationError.h"
#include "src/containers/clsNetworkMapping.h"
#include "src/containers/clsNetworkMappings.h"

namespace {

constexpr const char* kTarget = "mappings";
constexpr const char* kFolder = "C:\\Scratch\\Map";
constexpr const char* kFile = "C:\\Scratch\\Map\\Mappings.lnm";

using LqsPackage2::AutomationError;
using LqsPackage2::clsNetworkMappings;

struct Line {
  std::string local;
  std::string network;
  bool operator==(const Line&) const = default;
};

std::vector<Line> Lines(const clsNetworkMappings& mappings) {
  std::vector<Line> lines;
  for (std::int32_t i = 1; i <= mappings.Count(); ++i) {
    const auto mapping = mappings.Item(i);
    lines.push_back({mapping->LocalPath(), mapping->NetworkPath()});
  }
  return lines;
}

LqsPackage2::LqsDb::ProjectPtr Project() {
  static const LqsPackage2::LqsDb::WorkspacePtr workspace = [] {
    auto opened = LqsPackage2::LqsDb::Workspace::Open(":memory:");
    LqsPackage2::LqsDb::ProjectSpec definition;
    definition.projectId = LqsFuzz::kProjectId;
    definition.name = "Mappings";
    definition.folder = kFolder;
    opened->CreateProject(definition);
    return opened;
  }();
  return workspace->UserData()->OpenProject(LqsFuzz::kProjectId);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  LqsFuzz::Sandbox& sandbox = LqsFuzz::Sandbox::Get();
  static const bool watching = (sandbox.SetWritable({"C/Temp", "C/Scratch"}), sandbox.Watch(), true);
  (void)watching;

  const std::string bytes(reinterpret_cast<const char*>(data), size);
  sandbox.ResetFolder("C:\\Scratch");
  sandbox.Write(kFile, bytes);
  const LqsPackage2::LqsDb::ProjectPtr project = Project();

  std::vector<Line> expected;
  bool loaded = false;
  bool closed = false;
  {
    auto mappings = clsNetworkMappings::Create();
    try {
      mappings->SetProject(project);
      loaded = true;
      expected = Lines(*mappings);
      const std::string network = expected.empty() ? std::string() : expected.front().network;
      if (auto found = mappings->MappingFromNetwork(network)) {
        try {
          // Extraction counts down and stays at the lowest value.
          const std::int32_t count = found->ReferenceCount();
          if (count > std::numeric_limits<std::int32_t>::min()) found->SetReferenceCount(count - 1);
        } catch (const AutomationError&) {
          // A count that is no number stays for someone to repair.
        }
      }
      auto added = mappings->Add();
      added->SetLocalPath("C:\\Trans\\L1031\\new.doc");
      added->SetNetworkPath("\\\\srv\\share\\pub\\new.doc");
      added->SetReferenceCount(1);
      expected.push_back({"C:\\Trans\\L1031\\new.doc", "\\\\srv\\share\\pub\\new.doc"});
      mappings->Close();
      closed = true;
    } catch (const AutomationError& error) {
      LqsFuzz::Trace(kTarget, error.what());
      if (error.Description().empty()) LqsFuzz::Fail(kTarget, "refused without a reason");
    }
  }
  if (!loaded) {
    if (sandbox.Read(kFile) != bytes)
      LqsFuzz::Fail(kTarget, "a mappings file that was not loaded was written over");
  } else if (closed) {
    auto again = clsNetworkMappings::Create();
    try {
      again->SetProject(project);
    } catch (const AutomationError& error) {
      LqsFuzz::Fail(kTarget, "the written mappings file does not load: " + std::string(error.what()));
    }
    if (Lines(*again) != expected) LqsFuzz::Fail(kTarget, "the written mappings differ from the ones read");
    again->Close();
  }
  sandbox.CheckWatched(kTarget);
  return 0;
}
