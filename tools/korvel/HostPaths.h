#pragma once
// The library takes Windows path texts; korvel works with host paths.

#include <filesystem>
#include <string>

namespace Korvel {

// The Windows form of a host path (Z:\... by default). A path on no mapped
// drive fails with 76, with `source` as the error's source.
std::string WindowsPath(const std::filesystem::path& host, const char* source);

}  // namespace Korvel
