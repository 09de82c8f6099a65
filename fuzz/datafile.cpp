// The package data file as a package brings it. What the reader accepts must
// write back as it was read (format, read again, format again: the same
// text), and must go into a workspace as a received record and as a new
// project; what it refuses is refused with a clear error.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "lqsdb/DataFile.h"
#include "lqsdb/Workspace.h"
#include "platform/automation/AutomationError.h"

namespace {

constexpr const char* kTarget = "datafile";
constexpr const char* kFile = "C:\\In\\KORVELPackage.lqpd";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace DataFile = LqsPackage2::LqsDb::DataFile;
  using LqsPackage2::AutomationError;
  LqsFuzz::Sandbox& sandbox = LqsFuzz::Sandbox::Get();
  static const bool watching = (sandbox.SetWritable({"C/Temp", "C/In", "C/Scratch"}), sandbox.Watch(), true);
  (void)watching;

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  LqsPackage2::LqsDb::DataFileContent content;
  try {
    content = DataFile::Parse(text, kFile);
  } catch (const AutomationError& error) {
    if (error.Number() != 13 || error.Description().empty())
      LqsFuzz::Fail(kTarget, "refused with " + std::string(error.what()));
    return 0;
  }
  std::string first;
  std::string second;
  try {
    first = DataFile::Format(content);
    second = DataFile::Format(DataFile::Parse(first, kFile));
  } catch (const AutomationError& error) {
    LqsFuzz::Fail(kTarget, "an accepted file does not write back: " + std::string(error.what()));
  }
  if (first != second) LqsFuzz::Fail(kTarget, "writing back changes what was read");

  sandbox.ResetFolder("C:\\In");
  sandbox.ResetFolder("C:\\Scratch");
  sandbox.Write(kFile, std::string(text));
  auto workspace = LqsPackage2::LqsDb::Workspace::Open(":memory:");
  try {
    workspace->SystemDb()->ReadPackageDataFile(kFile);
    workspace->UserData()->CreateProject("C:\\Scratch\\Project", kFile);
  } catch (const AutomationError& error) {
    // The workspace may refuse what the file format allows (an id it
    // already holds); it says why.
    LqsFuzz::Trace(kTarget, error.what());
    if (error.Description().empty()) LqsFuzz::Fail(kTarget, "refused without a reason");
  }
  workspace.reset();
  sandbox.CheckWatched(kTarget);
  return 0;
}
