/*
 * Turns a host path into its Windows text and raises an error when the mapping yields nothing, so
 * callers never get an empty path back.
 */
#include "tools/korvel/HostPaths.h"

#include "platform/automation/AutomationError.h"
#include "platform/filesystem/PathMapping.h"
#include "tools/korvel/Console.h"

namespace Korvel {

std::string WindowsPath(const std::filesystem::path& host, const char* source) {
  std::string windows = LqsPackage2::PathMapping::FromHost(host.string());
  if (windows.empty())
    LqsPackage2::RaisePlatformError(LqsPackage2::PlatformError::PathNotFound, source,
                                    Shown(host) + " (on no mapped drive)");
  return windows;
}

}  // namespace Korvel
