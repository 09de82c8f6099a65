/*
 * Small helpers that make command line paths absolute, raise platform errors for paths that name
 * no regular file, and turn library values into display text; none of them keeps state.
 */
#include "tools/korvel/ReceiveSupport.h"

#include <system_error>

#include "platform/automation/AutomationError.h"
#include "platform/filesystem/PathMapping.h"
#include "tools/korvel/HostPaths.h"

namespace fs = std::filesystem;
using namespace LqsPackage2;

namespace Korvel {

fs::path AbsolutePath(const std::string& text) {
  std::error_code error;
  fs::path path = fs::absolute(text, error).lexically_normal();
  // A trailing slash survives normalising as an empty last part: "/a/b/" would stay as it is, so
  // its parent "/a/b" is taken.
  if (!path.has_filename()) path = path.parent_path();
  return path;
}

void RequireRegularFile(const fs::path& path, const char* what, const char* source) {
  std::error_code error;
  // status follows links: a link to a regular file passes, and a dangling one counts as missing.
  const fs::file_status status = fs::status(path, error);
  if (!fs::exists(status))
    RaisePlatformError(PlatformError::FileNotFound, source,
                       path.string() + " (no " + what + " there)");
  if (!fs::is_regular_file(status))
    RaisePlatformError(PlatformError::PathFileAccess, source,
                       path.string() + " (the " + what + " path does not name a file)");
}

std::string HostText(const std::string& windowsPath) {
  const auto host = PathMapping::ToHost(windowsPath);
  return host ? *host : windowsPath;
}

std::string LanguageList(const Package::LanguagesPtr& languages) {
  std::string text;
  // The collection counts from 1.
  for (std::int32_t i = 1; i <= languages->Count(); ++i)
    text += (i > 1 ? ", " : "") + languages->Item(i);
  return text.empty() ? "none" : text;
}

const char* PackageTypeText(qsPackageType type) {
  switch (type) {
    case qsPackageTypeReturn:
      return "Return";
    case qsPackageTypeUpdate:
      return "Update";
    // Any value but Return and Update reads as "Request".
    default:
      return "Request";
  }
}

}  // namespace Korvel
