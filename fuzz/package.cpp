// A package file end to end, the way a translator's host receives one: open
// it into a workspace that knows the project (or make the project from the
// package data when it does not), read everything a host shows, extract
// every container, import the data and undo the extraction again.
//
// Whatever the package holds, nothing may change outside the roots the
// workspace names, every failure is an automation error with a reason, and
// after the undo every file that stood in the project folders before stands
// there again with its content.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/automation/AutomationError.h"
#include "src/containers/PackageContainer.h"
#include "src/containers/PackageContainers.h"
#include "src/package/Package.h"

namespace {

constexpr const char* kTarget = "package";
constexpr const char* kFile = "C:\\In\\package.lqp";

using LqsPackage2::AutomationError;

template <class Action>
void Try(Action&& action) {
  try {
    action();
  } catch (const AutomationError& error) {
    LqsFuzz::Trace(kTarget, error.what());
    if (error.Description().empty())
      LqsFuzz::Fail(kTarget, "failed without a reason: " + std::string(error.what()));
  }
}

// The files and links that stood in the receiving folders.
std::map<std::string, std::string> Folders(const LqsFuzz::Sandbox& sandbox) {
  std::map<std::string, std::string> all;
  for (const char* folder : {"C/Trans", "C/Scratch"})
    for (auto& [path, text] : LqsFuzz::DescribeTree(sandbox.Root() + "/" + folder))
      all[std::string(folder) + "/" + path] = std::move(text);
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  LqsFuzz::Sandbox& sandbox = LqsFuzz::Sandbox::Get();
  static const bool watching = [&] {
    // The network copy the seed packages refer to.
    sandbox.Write("\\\\srv\\share\\pub\\shared.doc", "published once");
    sandbox.SetWritable({"C/Temp", "C/Backup", "C/Trans", "C/Scratch", "C/In"});
    sandbox.Watch();
    return true;
  }();
  (void)watching;

  for (const char* folder : {"C:\\In", "C:\\Temp", "C:\\Backup", "C:\\Scratch"})
    sandbox.ResetFolder(folder);
  const auto receiver = LqsFuzz::FreshReceiver();
  sandbox.Write(kFile, std::string(reinterpret_cast<const char*>(data), size));
  // A file left in the project folder by an earlier import: extraction
  // may overwrite it, undo must bring it back.
  sandbox.Write("C:\\Trans\\L1031\\guide.doc", "the translator's own guide");
  sandbox.Write("C:\\Trans\\L1036\\guide.doc", "le guide du traducteur");
  const auto before = Folders(sandbox);
  {
    auto package = LqsPackage2::Package::Create();
    package->SetSystemDb(receiver->SystemDb());
    package->SetUserData(receiver->UserData());
    bool opened = false;
    Try([&] {
      package->OpenPackage(kFile, "C:\\Backup\\undo.lqb");
      opened = true;
    });
    if (opened) {
      LqsFuzz::Browse(*package);
      if (!package->Project()) Try([&] { package->CreateProjectInstance("C:\\Scratch\\Project"); });
      const auto containers = package->Containers();
      for (std::int32_t i = 1; i <= containers->Count(); ++i) {
        const auto container = containers->Item(i);
        Try([&] { container->ExtractAll(); });
      }
      Try([&] { (void)package->AlreadyImported(); });
      Try([&] { package->ImportData(); });
      Try([&] { package->UndoContainerExportOperations(); });
      const auto after = Folders(sandbox);
      for (const auto& [path, text] : before) {
        const auto now = after.find(path);
        if (now == after.end()) LqsFuzz::Fail(kTarget, "undo left " + path + " missing");
        if (now->second != text) LqsFuzz::Fail(kTarget, "undo left " + path + " changed");
      }
    }
  }
  sandbox.CheckWatched(kTarget);
  return 0;
}
