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

#include "platform/automation/Export.h"
#include "src/external/LqsDb.h"

namespace LqsPackage2 {

// One mapping of a project's mappings file, its attributes as written.
struct MappedPath {
  std::string network;  // the "Network" attribute
  std::string local;    // the "Local" attribute
};

// Every mapping in the project's mappings file, in file order: the file a
// use would read, chosen the same way; an empty list when there is no
// file. Reads without the lock and writes nothing, not even the file name
// the project records, so that a host can show where a use would place a
// network file without that use. A file that cannot be read raises the
// error the use's load raises.
LQS_API std::vector<MappedPath> ReadMappedPaths(const LqsDb::ProjectPtr& project);

// The network paths of every mapping in the project's mappings file (the one
// a use would read), letter case folded; an empty list when there is no
// file. Reads without the lock and writes nothing, not even the file name
// the project records. nullopt when the file is there but cannot be read:
// the use itself reports that.
std::optional<std::vector<std::string>> MappedNetworkPaths(const LqsDb::ProjectPtr& project);

}  // namespace LqsPackage2
