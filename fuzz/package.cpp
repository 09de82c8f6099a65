// A package file end to end, the way a translator's host receives one (see
// ReceivePackage): open, show, make the project when the workspace does not
// know it, extract every container, import, undo.
//
// Whatever the package holds, nothing may change outside the roots the
// workspace names, every failure is an automation error with a reason, and
// after the undo every file that stood in the project folders before stands
// there again with its content.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"

namespace {

constexpr const char* kTarget = "package";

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

  const LqsFuzz::Received received =
      LqsFuzz::ReceivePackage(std::string(reinterpret_cast<const char*>(data), size));
  for (const LqsFuzz::RaisedError& error : received.errors) {
    LqsFuzz::Trace(kTarget, std::to_string(error.number) + " in " + error.source + ": " +
                                error.description);
    if (error.description.empty())
      LqsFuzz::Fail(kTarget, "error " + std::to_string(error.number) + " in " + error.source +
                                 " gives no reason");
  }
  if (!received.unrestored.empty())
    LqsFuzz::Fail(kTarget, "undo left " + received.unrestored + " missing or changed");
  sandbox.CheckWatched(kTarget);
  return 0;
}
