#pragma once
// Internal: not installed; only the library's own files include it.
// The library's look at a project's network mappings without a use of them:
// for a check made ahead of the extraction that reads them under the lock.
// Hosts do not include this.
// Ownership: the paths come back as values the caller owns; the project is
// only read.

#include <optional>
#include <string>
#include <vector>

#include "src/external/LqsDb.h"

namespace LqsPackage2 {

// The network paths of every mapping in the project's mappings file (the one
// a use would read), letter case folded; an empty list when there is no
// file. Reads without the lock and writes nothing, not even the file name
// the project records. nullopt when the file is there but cannot be read:
// the use itself reports that.
std::optional<std::vector<std::string>> MappedNetworkPaths(const LqsDb::ProjectPtr& project);

}  // namespace LqsPackage2
