#pragma once
// What the receiving commands (open, import, undo) share: host paths and the
// checks made before the library is asked to read anything.

#include <filesystem>
#include <string>

#include "lqsdb/Workspace.h"
#include "src/package/Package.h"

namespace Korvel {

// The absolute, normalised form of a path given on the command line.
std::filesystem::path AbsolutePath(const std::string& text);

// Fails with 53 when nothing is at the path and with 75 when it is not a
// regular file, naming the path and `what` it should be.
void RequireRegularFile(const std::filesystem::path& path, const char* what, const char* source);

// The host path of a Windows path text the library hands out; the text
// itself when no mapped root holds it.
std::string HostText(const std::string& windowsPath);

// "1031, 1036" from a collection of language texts; "none" when empty.
std::string LanguageList(const LqsPackage2::Package::LanguagesPtr& languages);

// "Request", "Return" or "Update".
const char* PackageTypeText(LqsPackage2::qsPackageType type);

}  // namespace Korvel
