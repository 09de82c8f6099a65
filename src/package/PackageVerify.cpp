// Verifying a package file without importing it: every byte of every member
// inflated and checked, the manifest held against the archives, and the
// member paths held against the rules of extraction. Each problem is noted
// and the check goes on, so that one run names them all.
//
// The archive component has no member that inflates without writing, so
// each member is extracted into a private temporary folder and removed at
// once; the archive's read-ahead inflates the next members on its worker
// threads meanwhile. A member whose name climbs out with ".." is extracted
// into a folder nested deep enough that it still lands inside the temporary
// folder.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/automation/AutomationError.h"
#include "platform/automation/Conversions.h"
#include "platform/automation/Text.h"
#include "platform/filesystem/FileSystem.h"
#include "platform/filesystem/PathMapping.h"
#include "src/containers/PackageContainerInternal.h"
#include "src/external/ArchiveComponent.h"
#include "src/external/LqsDb.h"
#include "src/external/LqsXml.h"
#include "src/package/Package.h"
#include "src/package/PackageLimits.h"
#include "src/support/modConstants.h"
#include "src/support/modFileOperations.h"
#include "src/support/modPackageErrors.h"

namespace LqsPackage2 {

namespace {

namespace El = modConstants::Element;
namespace Attr = modConstants::Attribute;
using ArchiveComponent::Archive;
using ArchiveComponent::MemberInfo;

struct Problem {
  std::string container;
  std::string member;
  std::string what;
};

// Control characters (tabs and line ends among them) spelled out, so that a
// problem stays one line of three fields.
std::string Shown(const std::string& text) { return modPackageErrors::ControlsSpelledOut(text); }

// The private temporary folder, removed with everything in it however the
// check ends.
class ScratchFolder {
 public:
  ScratchFolder() : windows_(modFileOperations::GetTempFilePath("")) {
    const std::optional<std::string> host = PathMapping::ToHost(windows_);
    if (!host)
      RaisePlatformError(PlatformError::PathNotFound, "LqsPackage2.Package.VerifyPackage",
                         "the temporary folder " + windows_ + " is on no known drive");
    host_ = *host;
    std::filesystem::create_directories(host_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(host_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& Windows() const { return windows_; }
  const std::filesystem::path& Host() const { return host_; }

 private:
  std::string windows_;
  std::filesystem::path host_;
};

std::vector<std::string> Parts(const std::string& name) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : name) {
    if (c == '\\' || c == '/') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(part);
  return parts;
}

// How many folders a name climbs above the folder it is extracted into.
std::size_t Climb(const std::string& name) {
  std::int64_t depth = 0;
  std::int64_t lowest = 0;
  for (const std::string& part : Parts(name)) {
    if (part.empty() || part == ".") continue;
    depth += part == ".." ? -1 : 1;
    lowest = std::min(lowest, depth);
  }
  return static_cast<std::size_t>(-lowest);
}

// Inflates every member named in `names` (all files of `archive`) into
// `folder` and removes each at once; a member that fails is a problem.
void InflateMembers(Archive& archive, const std::vector<std::string>& names, const ScratchFolder& scratch,
                    const std::string& sub, const std::string& container, std::vector<Problem>& problems) {
  if (names.empty()) return;
  std::size_t climb = 0;
  for (const std::string& name : names) climb = std::max(climb, Climb(name));
  std::string folder = scratch.Windows() + "\\" + sub;
  std::filesystem::path host = scratch.Host() / sub;
  for (std::size_t i = 0; i < climb; ++i) {
    folder += "\\d";
    host /= "d";
  }
  archive.SetExtractionFolder(folder);
  archive.SetAllowParentFolderNames(climb > 0);
  archive.SetReadAhead(names);
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string relative = names[i];
    std::replace(relative.begin(), relative.end(), '\\', '/');
    try {
      archive.SetFilesToProcess(names[i]);
      archive.Extract();
    } catch (const AutomationError& error) {
      problems.push_back({container, names[i], error.Description()});
      // A failed member may end what was read ahead: announce the rest again.
      archive.SetReadAhead(std::vector<std::string>(names.begin() + static_cast<std::ptrdiff_t>(i) + 1, names.end()));
    }
    std::error_code ignored;
    std::filesystem::remove((host / relative).lexically_normal(), ignored);
  }
  archive.SetAllowParentFolderNames(false);
}

const MemberInfo* Find(const std::vector<MemberInfo>& members, const std::string& name) {
  for (const MemberInfo& member : members)
    if (member.Name == name) return &member;
  for (const MemberInfo& member : members)
    if (EqualsNoCase(member.Name, name)) return &member;
  return nullptr;
}

// One container of the manifest against its archive.
void VerifyContainer(const std::string& packageFile, const std::vector<MemberInfo>& packageMembers,
                     const LqsXml::ElementPtr& element, std::int32_t position, const ScratchFolder& scratch,
                     Archive& packageArchive, std::vector<Problem>& problems) {
  const std::string type = element->GetAttribute(Attr::kType);
  const std::string file = element->GetAttribute(Attr::kFile);
  const std::string container = file.empty() ? "container " + std::to_string(position) : file;
  const bool network = type == modConstants::Text::kContainerTypeNetwork;
  if (!network && type != modConstants::Text::kContainerTypeFile) {
    problems.push_back({container, "", "the manifest gives it the unknown type \"" + type + "\""});
    return;
  }
  if (network && file.empty()) return;  // its files come from the network, not from an archive
  if (file.empty()) {
    problems.push_back({container, "", "the manifest names no archive for it"});
    return;
  }
  if (file.find_first_of("\\/:") != std::string::npos || file.find("..") != std::string::npos) {
    problems.push_back({container, "", "the manifest names it by a path, not by a bare entry name"});
    return;
  }
  const MemberInfo* entry = Find(packageMembers, file);
  if (entry == nullptr) {
    problems.push_back({container, "", "the manifest names it, but the package file does not hold it"});
    return;
  }

  const ArchiveComponent::ArchivePtr archive = Archive::Create();
  std::vector<MemberInfo> members;
  try {
    if (entry->Deflated) {
      // A deflated container archive cannot be read where it lies.
      packageArchive.SetExtractionFolder(scratch.Windows());
      packageArchive.SetFilesToProcess(entry->Name);
      packageArchive.Extract();
      archive->SetArchiveFilePath(scratch.Windows() + "\\" + entry->Name);
    } else {
      archive->SetArchiveFilePath(packageFile);
      archive->SetArchiveMember(entry->Name);
    }
    members = archive->Members();
  } catch (const AutomationError& error) {
    problems.push_back({container, "", error.Description()});
    return;
  }

  // What the manifest lists: the included files, which are what the archive holds.
  std::vector<std::string> listed;
  if (!network) {
    const LqsXml::NodeListPtr realFiles = element->GetElementsByTagName(El::kRealFile);
    for (std::int32_t i = 0, n = realFiles->Length(); i < n; ++i) {
      const auto realFile = std::dynamic_pointer_cast<LqsXml::Element>(realFiles->Item(i));
      bool include = false;
      try {
        include = CBoolFromText(realFile->GetAttribute(Attr::kInclude));
      } catch (const AutomationError&) {
        problems.push_back({container, Shown(realFile->GetAttribute(Attr::kPath)),
                            "its Include is not a boolean in the manifest"});
        continue;
      }
      if (include) listed.push_back(realFile->GetAttribute(Attr::kPath));
    }
  }

  // Extraction's name rules for the listed paths and for every member.
  std::vector<std::string> names = listed;
  for (const MemberInfo& member : members) names.push_back(member.Name);
  const std::vector<std::string> faults = PackageContainerAccess::MemberNameFaults(members, names, container);
  std::set<std::string> faulty;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (!faults[i].empty() && faulty.insert(names[i]).second)
      problems.push_back({container, Shown(names[i]), faults[i]});

  // Listed but not held, and held but not listed.
  std::set<std::string> found;
  if (!network) {
    for (const std::string& path : listed) {
      if (faulty.count(path) != 0) continue;
      std::string stored;
      for (const std::string& part : Parts(path))
        if (!part.empty() && part != ".") stored += (stored.empty() ? "" : "\\") + part;
      const MemberInfo* member = Find(members, stored);
      if (member == nullptr || member->IsFolder)
        problems.push_back({container, Shown(path), "the manifest lists it, but the container archive does not hold it"});
      else
        found.insert(member->Name);
    }
    for (const MemberInfo& member : members)
      if (!member.IsFolder && found.count(member.Name) == 0 && faulty.count(member.Name) == 0)
        problems.push_back({container, Shown(member.Name), "the container archive holds it, but the manifest does not list it"});
  }

  std::vector<std::string> inflate;
  for (const MemberInfo& member : members)
    if (!member.IsFolder && faulty.count(member.Name) == 0) inflate.push_back(member.Name);
  InflateMembers(*archive, inflate, scratch, "c" + std::to_string(position), container, problems);
}

std::vector<Problem> Verify(const std::string& packageFile, const ScratchFolder& scratch) {
  std::vector<Problem> problems;
  const ArchiveComponent::ArchivePtr archive = Archive::Create();
  std::vector<MemberInfo> members;
  try {
    archive->SetArchiveFilePath(packageFile);
    members = archive->Members();
  } catch (const AutomationError& error) {
    problems.push_back({"", "", error.Description()});
    return problems;
  }
  archive->SetExtractionFolder(scratch.Windows());

  // The two files of the package itself, each inflated no further than its
  // reader reads: the manifest as far as the files of the container
  // archives let a package's manifest grow.
  const LqsXml::Limits manifestLimits = PackageLimits::ManifestLimits(PackageLimits::ArchivedFileCount(*archive));
  LqsXml::DocumentPtr manifest;
  for (const auto& [name, limit] : {std::pair<const char*, std::uint64_t>{modConstants::kContentsFileName,
                                                                          manifestLimits.bytes},
                                    {modConstants::kPackageDataFileName, LqsDb::kMaxPackageDataFileBytes}}) {
    if (Find(members, name) == nullptr) {
      problems.push_back({"", name, "the package file does not hold it"});
      continue;
    }
    try {
      archive->SetMaxMemberBytes(limit);
      archive->SetFilesToProcess(name);
      archive->Extract();
      archive->SetMaxMemberBytes(Archive::kDefaultMaxMemberBytes);
      if (std::string(name) == modConstants::kContentsFileName) {
        manifest = LqsXml::Document::Create();
        manifest->Load(scratch.Windows() + "\\" + name, manifestLimits);
      }
    } catch (const AutomationError& error) {
      archive->SetMaxMemberBytes(Archive::kDefaultMaxMemberBytes);
      problems.push_back({"", name, error.Description()});
      if (std::string(name) == modConstants::kContentsFileName) manifest.reset();
    }
  }
  if (!manifest) return problems;

  // Every other member of the package file is a container archive the manifest names.
  const LqsXml::NodeListPtr containers = manifest->GetElementsByTagName(El::kContainer);
  std::set<std::string> named;
  for (std::int32_t i = 0, n = containers->Length(); i < n; ++i) {
    const auto element = std::dynamic_pointer_cast<LqsXml::Element>(containers->Item(i));
    const std::string file = element->GetAttribute(Attr::kFile);
    if (const MemberInfo* entry = file.empty() ? nullptr : Find(members, file)) {
      if (named.count(entry->Name) != 0) {
        problems.push_back({file, "", "the manifest names this archive for more than one container"});
        continue;
      }
      named.insert(entry->Name);
    }
    VerifyContainer(packageFile, members, element, i + 1, scratch, *archive, problems);
  }
  for (const MemberInfo& member : members) {
    if (member.Name == modConstants::kContentsFileName || member.Name == modConstants::kPackageDataFileName ||
        named.count(member.Name) != 0)
      continue;
    problems.push_back({"", Shown(member.Name), "the package file holds it, but the manifest names no container with it"});
  }
  return problems;
}

}  // namespace

std::string Package::VerifyPackage(const std::string& strPackageFile) {
  const ScratchFolder scratch;
  std::string text;
  for (const Problem& problem : Verify(strPackageFile, scratch))
    text += Shown(problem.container) + "\t" + Shown(problem.member) + "\t" + Shown(problem.what) + "\n";
  return text;
}

}  // namespace LqsPackage2
