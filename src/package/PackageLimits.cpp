// The limits that let a package's receiver accept what its builder made;
// see PackageLimits.h.

#include "src/package/PackageLimits.h"

#include <algorithm>

#include "platform/automation/AutomationError.h"
#include "platform/automation/Text.h"
#include "src/support/modConstants.h"

namespace LqsPackage2::PackageLimits {

namespace {

// The least a ZIP entry takes: a local header (30 bytes) and a central
// directory entry (46), each with a name of at least one byte.
constexpr std::uint64_t kMinZipEntryBytes = 78;

}  // namespace

LqsXml::Limits ManifestLimits(std::uint64_t files, const ManifestBudget& budget) {
  files = std::min(files, kMaxPackageFiles);
  LqsXml::Limits limits;
  limits.bytes = std::min(budget.baseBytes + budget.bytesPerFile * files, LqsXml::kMaxLoadBytes);
  limits.elements = budget.baseElements + budget.elementsPerFile * files;
  limits.nodes = budget.baseNodes + budget.nodesPerFile * files;
  return limits;
}

std::uint64_t ArchivedFileCount(ArchiveComponent::Archive& package) {
  std::vector<ArchiveComponent::MemberInfo> members;
  try {
    members = package.Members();
  } catch (const AutomationError&) {
    return 0;
  }
  std::uint64_t files = 0;
  for (const ArchiveComponent::MemberInfo& member : members) {
    // The archive finds the two by name without regard to case, too.
    if (member.IsFolder || EqualsNoCase(member.Name, modConstants::kContentsFileName) ||
        EqualsNoCase(member.Name, modConstants::kPackageDataFileName))
      continue;
    if (member.Deflated) {
      files += member.Size / kMinZipEntryBytes;
    } else {
      try {
        // Its directory alone: opening the container later checks its data.
        const auto inPlace = ArchiveComponent::Archive::Create();
        inPlace->SetArchiveFilePath(package.ArchiveFilePath());
        inPlace->SetArchiveMember(member.Name);
        files += inPlace->ListedFileCount();
      } catch (const AutomationError&) {
        // Not an archive, or a damaged one: counts nothing.
      }
    }
    if (files >= kMaxPackageFiles) return kMaxPackageFiles;
  }
  return files;
}

}  // namespace LqsPackage2::PackageLimits
