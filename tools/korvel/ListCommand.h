#pragma once

#include <filesystem>

#include "src/external/LqsXml.h"
#include "src/package/PackageLimits.h"
#include "tools/korvel/Json.h"
#include "tools/korvel/Options.h"

namespace Korvel {

// korvel list: the entries of a package file, then the containers and files
// of its manifest, on standard output (under --json, into Report()).
void RunList(const ListOptions& options);

// What a manifest file (Contents.xml) names: the package, its sender and
// project, and each container with its files, as korvel --json reports it.
// Loaded within `limits`: by default those of the largest package.
Json ManifestJson(const std::filesystem::path& manifest,
                  const LqsPackage2::LqsXml::Limits& limits =
                      LqsPackage2::PackageLimits::ManifestLimits(LqsPackage2::PackageLimits::kMaxPackageFiles));

}  // namespace Korvel
