// Extraction: putting the files of an opened package's container on disk,
// out of the container archive (file containers) or from the network copy
// the sender published (network containers), with the guard told of every
// file about to be overwritten.
//
// The package is outside input. Its manifest names the member paths and the
// network locations, so neither may make extraction write or read where the
// host did not point it:
// - A member is written only inside its roots: the container's base folder
//   and, with a bound project, the project's folder and its target-language
//   folders, all from the local workspace. A ".." that stays inside a root
//   works (a translation memory stored as "..\TM\x.mem" beside the language
//   folder); a path that leads out of every root, is absolute or names a
//   drive or share, is refused, and so is one whose way on disk passes
//   through a link leading out of the root it names, or that ends on
//   anything but a regular file. The refusal comes before anything is
//   written and names the member. (Links planted between the check and the
//   write are not caught; the check guards against what a package brings,
//   not against another process racing on the same disk.)
// - The archive resolves ".." parts only while this check has passed for
//   the member it is told to extract.
// - A network location is read only when it is a full drive or share path
//   without "." or ".." parts, and a regular file (not a link) when it
//   exists. An empty one is left to the mappings, which know none. A drive
//   path ("C:\Outside\x", "N:\pub\x") is no share of the sender's: it is
//   read only when the project's own network mappings name it, a copy that
//   this project published itself, whether or not the host gave a new
//   location.
// - Every size is bounded: a member may inflate to at most kMaxMemberBytes
//   and a container archive's members to kMaxArchiveBytes in all. The
//   archive writes no more bytes than a member declares (longer data is
//   refused), so checking the declared sizes first bounds what a deflate
//   bomb can put on disk, before anything is written.
// Refusals raise 75 with the member's source.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/automation/AutomationError.h"
#include "platform/filesystem/FileSystem.h"
#include "platform/filesystem/PathMapping.h"
#include "platform/progress/Progress.h"
#include "src/containers/PackageContainer.h"
#include "src/containers/PackageContainers.h"
#include "src/containers/clsNetworkMappings.h"
#include "src/external/ArchiveComponent.h"
#include "src/external/LqsDb.h"
#include "src/external/LqsGuard.h"
#include "src/files/IFile.h"
#include "src/files/RealFile.h"
#include "src/files/RealFiles.h"
#include "src/package/Package.h"
#include "src/support/modConstants.h"
#include "src/support/modFileOperations.h"
#include "src/support/modPackageErrors.h"

namespace LqsPackage2 {

// The members of a container archive by name, in the two ways the archive
// finds a member: the exact stored name first, else the first member whose
// name matches without regard to ASCII letter case.
struct ContainerMemberIndex {
  std::unordered_map<std::string, ArchiveComponent::MemberInfo> exact;
  std::unordered_map<std::string, std::string> folded;  // folded name -> exact name
  // The position in Files (from 1) of the file group that the archive's
  // read-ahead expects next; 0 while none is announced.
  mutable std::int32_t readAheadNext = 0;
};

namespace {

// The bytes one member may inflate to (far above any document or memory a
// project holds, and above the 4 GiB that needs zip64), and the bytes the
// members of one container archive may inflate to together.
constexpr std::uint64_t kMaxMemberBytes = std::uint64_t{64} << 30;
constexpr std::uint64_t kMaxArchiveBytes = std::uint64_t{256} << 30;

constexpr const char* kExtractSource = "LqsPackage2.PackageContainer.ExtractSingleFile";

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool HasControlCharacter(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

std::string AsciiFolded(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::vector<std::string> SplitParts(const std::string& text) {
  std::vector<std::string> parts(1);
  for (const char c : text) {
    if (IsSeparator(c))
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

[[noreturn]] void RefuseMember(const std::string& member, const std::string& archive,
                               const std::string& why) {
  RaisePlatformError(PlatformError::PathFileAccess, kExtractSource,
                     "the member \"" + member + "\" of " + archive + " is refused: " + why +
                         "; nothing was written");
}

[[noreturn]] void RefuseNetworkFile(const std::string& member, const std::string& location,
                                    const std::string& why) {
  RaisePlatformError(PlatformError::PathFileAccess, kExtractSource,
                     "the network copy \"" + location + "\" of \"" + member +
                         "\" is refused: " + why + "; nothing was copied");
}

// A full Windows path ("C:\a\b" or "\\server\share\a") with "." and ".."
// parts resolved by their text and single backslashes; nullopt for a
// relative or drive-relative path, or one whose ".." climbs above its root.
std::optional<std::string> NormalizeFullPath(const std::string& path) {
  std::string root;
  std::string rest;
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    if (path.size() > 2 && !IsSeparator(path[2])) return std::nullopt;
    root = path.substr(0, 2);
    rest = path.substr(2);
  } else if (path.size() > 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    const std::vector<std::string> parts = SplitParts(path.substr(2));
    if (parts.size() < 2 || parts[0].empty() || parts[1].empty()) return std::nullopt;
    root = "\\\\" + parts[0] + "\\" + parts[1];
    for (std::size_t i = 2; i < parts.size(); ++i) rest += "\\" + parts[i];
  } else {
    return std::nullopt;
  }
  std::vector<std::string> kept;
  for (std::string& part : SplitParts(rest)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
      continue;
    }
    kept.push_back(std::move(part));
  }
  std::string normalized = root;
  for (const std::string& part : kept) normalized += "\\" + part;
  if (kept.empty() && root.size() == 2) normalized += "\\";
  return normalized;
}

// The host path with every link on it resolved the way the kernel follows
// them; the part that does not exist yet is appended as text. nullopt when a
// link on the way leads nowhere or a part cannot be examined. `prefixes`, if
// given, receives each leading part of the path as text with what it
// resolved to, so that a root the path lies in needs no walk of its own; and
// `last` the lstat result of the path itself (errno ENOENT when missing).
std::optional<std::string> ResolveOnDisk(const std::string& host,
                                         std::vector<std::pair<std::string, std::string>>* prefixes = nullptr,
                                         struct stat* last = nullptr, int* lastErrno = nullptr) {
  std::string current;
  std::string text;
  bool missing = false;
  if (lastErrno != nullptr) *lastErrno = ENOENT;
  const std::vector<std::string> parts = SplitParts(host);
  std::size_t final = parts.size();
  for (std::size_t i = parts.size(); i-- > 0 && final == parts.size();)
    if (!parts[i].empty() && parts[i] != ".") final = i;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      const auto slash = current.rfind('/');
      current.erase(slash == std::string::npos ? 0 : slash);
      const auto textSlash = text.rfind('/');
      text.erase(textSlash == std::string::npos ? 0 : textSlash);
      continue;
    }
    const std::string next = current + "/" + part;
    text += "/" + part;
    if (missing) {
      current = next;
      if (prefixes != nullptr) prefixes->emplace_back(text, current);
      continue;
    }
    struct stat info {};
    if (lstat(next.c_str(), &info) != 0) {
      if (errno != ENOENT) {
        if (lastErrno != nullptr && i == final) *lastErrno = errno;
        return std::nullopt;
      }
      missing = true;
      current = next;
      if (prefixes != nullptr) prefixes->emplace_back(text, current);
      continue;
    }
    if (i == final) {
      if (last != nullptr) *last = info;
      if (lastErrno != nullptr) *lastErrno = 0;
    }
    if (S_ISLNK(info.st_mode)) {
      char* resolved = realpath(next.c_str(), nullptr);
      if (resolved == nullptr) return std::nullopt;
      current = resolved;
      std::free(resolved);
      if (current == "/") current.clear();
    } else {
      current = next;
    }
    if (prefixes != nullptr) prefixes->emplace_back(text, current.empty() ? std::string("/") : current);
  }
  return current.empty() ? std::string("/") : current;
}

// Whether a host path is the folder itself or lies below it.
bool IsWithin(std::string path, std::string folder) {
  for (std::string* text : {&path, &folder})
    while (text->size() > 1 && text->back() == '/') text->pop_back();
  if (folder == "/") return true;
  if (path == folder) return true;
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

// One folder extraction may write below, as the workspace names it on the
// host. Only the root a member lands in is looked at on disk.
struct Root {
  std::string windows;
  std::string host;
};

void AddRoot(std::vector<Root>& roots, const std::string& folder) {
  if (folder.empty()) return;
  const std::optional<std::string> normalized = NormalizeFullPath(folder);
  if (!normalized) return;
  const std::optional<std::string> host = PathMapping::ToHost(*normalized);
  if (!host) return;
  roots.push_back({*normalized, *host});
}

// The roots of a container: its base folder and, with a bound project, the
// project's folder and every target-language folder of the local workspace.
std::vector<Root> ExtractionRoots(const std::string& baseFolder,
                                  const std::shared_ptr<PackageContainers>& collection) {
  std::vector<Root> roots;
  AddRoot(roots, baseFolder);
  const std::shared_ptr<Package> package = collection ? collection->Parent() : nullptr;
  const LqsDb::ProjectPtr project = package ? package->Project() : nullptr;
  if (project) {
    AddRoot(roots, project->Folder());
    for (const LqsDb::TargetLanguagePtr& language : project->TargetLanguages())
      AddRoot(roots, language->Folder());
  }
  return roots;
}

// The container archive as messages name it: its file, or its entry in the
// package file when it is read there.
std::string ArchiveName(const ArchiveComponent::Archive& archive) {
  return archive.ArchiveMember().empty() ? archive.ArchiveFilePath()
                                         : archive.ArchiveMember() + " in " + archive.ArchiveFilePath();
}

// The member names of a container archive, read once; refuses an archive
// whose members declare more than the limit in all, naming `member`, the
// one being extracted.
std::shared_ptr<const ContainerMemberIndex> BuildMemberIndex(ArchiveComponent::Archive& archive,
                                                             const std::string& member) {
  auto index = std::make_shared<ContainerMemberIndex>();
  std::uint64_t total = 0;
  for (ArchiveComponent::MemberInfo& info : archive.Members()) {
    total += std::min(info.Size, kMaxArchiveBytes + 1);
    if (total > kMaxArchiveBytes)
      RefuseMember(member, ArchiveName(archive),
                   "the archive's members inflate to more than the limit of " +
                       std::to_string(kMaxArchiveBytes >> 30) + " GiB in all");
    if (index->exact.count(info.Name) != 0) continue;
    index->folded.emplace(AsciiFolded(info.Name), info.Name);
    std::string name = info.Name;
    index->exact.emplace(std::move(name), std::move(info));
  }
  return index;
}

// The stored name that a member path finds in the archive, the way
// CheckMember finds it; empty when it finds none. Nothing is checked here:
// every member is checked when its turn comes.
std::string IndexedName(const std::string& path, const ContainerMemberIndex& index) {
  std::string name;
  for (const std::string& part : SplitParts(path)) {
    if (part.empty() || part == ".") continue;
    name += (name.empty() ? "" : "\\") + part;
  }
  auto found = index.exact.find(name);
  if (found == index.exact.end()) {
    const auto folded = index.folded.find(AsciiFolded(name));
    if (folded == index.folded.end()) return {};
    found = index.exact.find(folded->second);
  }
  return found == index.exact.end() || found->second.IsFolder ? std::string() : found->second.Name;
}

// The included files of the file groups from position `from` on, in the
// order extraction takes them.
std::vector<std::string> MembersFrom(const FilesPtr& files, std::int32_t from, const ContainerMemberIndex& index) {
  std::vector<std::string> names;
  for (std::int32_t i = from, n = files->Count(); i <= n; ++i) {
    const RealFilesPtr realFiles = files->Item(i)->RealFiles();
    for (std::int32_t r = 1, m = realFiles->Count(); r <= m; ++r) {
      const RealFilePtr realFile = realFiles->Item(r);
      if (!realFile->Include()) continue;
      std::string name = IndexedName(realFile->Path(), index);
      if (!name.empty()) names.push_back(std::move(name));
    }
  }
  return names;
}

// Where a member lands, once it has been found safe to write.
struct Destination {
  std::string storedName;  // the member's exact name, Windows form
  std::string path;        // full path, ".." resolved
  bool climbs = false;     // the name has ".." parts
  bool exists = false;     // a regular file is there now
};

// Checks the member named by `path` against the roots and finds it in the
// archive. A member that is not in the archive is left for the archive to
// report.
Destination CheckMember(const std::string& path, const std::string& folder,
                        const ContainerMemberIndex& index, const std::vector<Root>& roots,
                        const std::string& archive) {
  if (path.empty()) RefuseMember(path, archive, "it has no path");
  if (HasControlCharacter(path)) RefuseMember(path, archive, "its path holds a control character");
  if (path.find(':') != std::string::npos)
    RefuseMember(path, archive, "its path names a drive or holds a colon");
  if (IsSeparator(path.front()))
    RefuseMember(path, archive, "its path is absolute or names a share");

  std::vector<std::string> parts;
  bool climbs = false;
  for (std::string& part : SplitParts(path)) {
    if (part.empty()) RefuseMember(path, archive, "its path has an empty part");
    if (part == ".") continue;
    if (part == "..") climbs = true;
    parts.push_back(std::move(part));
  }
  if (parts.empty() || parts.back() == "..") RefuseMember(path, archive, "its path names no file");

  std::string name;
  for (const std::string& part : parts) name += (name.empty() ? "" : "\\") + part;
  // The archive falls back to a match without regard to letter case; the
  // member's own name is what decides where it goes.
  auto found = index.exact.find(name);
  if (found == index.exact.end()) {
    if (const auto folded = index.folded.find(AsciiFolded(name)); folded != index.folded.end())
      found = index.exact.find(folded->second);
  }
  if (found != index.exact.end()) {
    if (found->second.IsFolder) RefuseMember(path, archive, "it is a folder, not a file");
    if (found->second.Size > kMaxMemberBytes)
      RefuseMember(path, archive,
                   "it inflates to " + std::to_string(found->second.Size) +
                       " bytes, more than the limit of " + std::to_string(kMaxMemberBytes >> 30) +
                       " GiB for one member");
    name = found->second.Name;
  }

  const std::optional<std::string> full = NormalizeFullPath(folder);
  if (!full)
    RaisePlatformError(PlatformError::PathNotFound, kExtractSource,
                       "the base folder \"" + folder + "\" to extract \"" + path +
                           "\" into is no full path on a drive or share");
  const std::optional<std::string> target = NormalizeFullPath(*full + "\\" + name);
  if (!target) RefuseMember(path, archive, "it leads above the root of " + folder);
  const std::optional<std::string> host = PathMapping::ToHost(*target);
  if (!host) RefuseMember(path, archive, "it leads to " + *target + ", which is on no known drive");

  const Root* inside = nullptr;
  for (const Root& root : roots)
    if (IsWithin(*host, root.host)) {
      inside = &root;
      break;
    }
  if (inside == nullptr)
    RefuseMember(path, archive,
                 "it leads to " + *target + ", outside the container's base folder and the project's folders");
  // One walk of the way on disk gives what the target is (lstat) and where
  // each folder on the way, the roots among them, really lies.
  std::vector<std::pair<std::string, std::string>> prefixes;
  struct stat info {};
  int lastErrno = ENOENT;
  const std::optional<std::string> onDisk = ResolveOnDisk(*host, &prefixes, &info, &lastErrno);
  const bool exists = lastErrno == 0;
  if (exists && !S_ISREG(info.st_mode))
    RefuseMember(path, archive, *target + " is a link, a folder or a special file, not a regular file");
  // On disk, the way must stay inside a root that holds the path by name.
  bool staysInside = false;
  for (const Root& root : roots) {
    if (!onDisk || staysInside || !IsWithin(*host, root.host)) continue;
    std::string rootText = root.host;
    while (rootText.size() > 1 && rootText.back() == '/') rootText.pop_back();
    std::optional<std::string> rootOnDisk;
    if (rootText == "/") {
      rootOnDisk = "/";
    } else {
      for (const auto& [prefix, resolved] : prefixes)
        if (prefix == rootText) {
          rootOnDisk = resolved;
          break;
        }
      if (!rootOnDisk) rootOnDisk = ResolveOnDisk(root.host);
    }
    staysInside = rootOnDisk && IsWithin(*onDisk, *rootOnDisk);
  }
  if (!staysInside)
    RefuseMember(path, archive, "the way to " + *target + " passes through a link that leads out of " +
                                    inside->windows);
  return {name, *target, climbs, exists};
}

// A full drive or share path without "." or ".." parts, and a regular file
// when it exists.
void CheckNetworkLocation(const std::string& member, const std::string& location) {
  // A file that was not published (one for information only) has no copy
  // and no mapping: nothing is read for it.
  if (location.empty()) return;
  if (HasControlCharacter(location))
    RefuseNetworkFile(member, location, "the path holds a control character");
  const std::optional<std::string> normalized = NormalizeFullPath(location);
  if (!normalized) RefuseNetworkFile(member, location, "it is not a full drive or share path");
  // The first part of a drive path is the drive itself.
  const std::vector<std::string> parts = SplitParts(location);
  for (std::size_t i = IsSeparator(location[0]) ? 0 : 1; i < parts.size(); ++i) {
    if (parts[i] == "." || parts[i] == "..")
      RefuseNetworkFile(member, location, "the path has \".\" or \"..\" parts");
    if (parts[i].find(':') != std::string::npos)
      RefuseNetworkFile(member, location, "the path holds a colon after its drive");
  }
  const std::optional<std::string> host = PathMapping::ToHost(*normalized);
  if (!host) return;  // an unreachable share fails the copy as a missing file
  struct stat info {};
  if (lstat(host->c_str(), &info) == 0 && !S_ISREG(info.st_mode))
    RefuseNetworkFile(member, location, "it is a link, a folder or a special file, not a regular file");
}

// One package fewer refers to the network copy. The count may reach 0 or go
// below; at the lowest value it stays rather than wrapping round.
std::int32_t CountedDown(std::int32_t count) {
  return count == std::numeric_limits<std::int32_t>::min() ? count : count - 1;
}

// Lets the archive resolve ".." parts for the one member whose check has
// passed, and takes the permission back however the extraction ends.
class ParentFolderNamesAllowed {
 public:
  ParentFolderNamesAllowed(ArchiveComponent::Archive& archive, bool allow) : archive_(archive) {
    archive_.SetAllowParentFolderNames(allow);
  }
  ~ParentFolderNamesAllowed() { archive_.SetAllowParentFolderNames(false); }
  ParentFolderNamesAllowed(const ParentFolderNamesAllowed&) = delete;
  ParentFolderNamesAllowed& operator=(const ParentFolderNamesAllowed&) = delete;

 private:
  ArchiveComponent::Archive& archive_;
};

void Protect(const PackageContainer::GuardPtr& guard, const std::string& path) {
  if (!guard)
    RaisePlatformError(PlatformError::ObjectNotSet, kExtractSource,
                       "no guard records " + path + " before it is overwritten");
  guard->ProtectBeforeOverwrite(path);
}

}  // namespace

void PackageContainer::ExtractAll() {
  if (use_ != qsPackageUseImport) modPackageErrors::RaiseForUse("");
  if (!ProgressObserved()) {
    for (std::int32_t i = 1, n = files_->Count(); i <= n; ++i) ExtractFileGroup(files_->Item(i));
    return;
  }
  // With an observer the groups are walked here, so each file extracted is
  // reported against the container's total.
  std::uint64_t total = 0, done = 0;
  for (std::int32_t i = 1, n = files_->Count(); i <= n; ++i) {
    const RealFilesPtr realFiles = files_->Item(i)->RealFiles();
    for (std::int32_t r = 1, m = realFiles->Count(); r <= m; ++r)
      if (realFiles->Item(r)->Include()) ++total;
  }
  for (std::int32_t i = 1, n = files_->Count(); i <= n; ++i) {
    const IFilePtr group = files_->Item(i);
    const RealFilesPtr realFiles = group->RealFiles();
    if (ContainerType() == qsContainerTypeFile) ReadAheadFrom(group, realFiles);
    for (std::int32_t r = 1, m = realFiles->Count(); r <= m; ++r) {
      const RealFilePtr realFile = realFiles->Item(r);
      if (!realFile->Include()) continue;
      ExtractSingleFile(realFile, {});
      ReportProgress(ProgressStage::ExtractingFiles, ++done, total, realFile->Path());
    }
  }
}

void PackageContainer::ExtractFileGroup(const IFilePtr& objIFile) {
  if (use_ != qsPackageUseImport) modPackageErrors::RaiseForUse("");
  if (!objIFile)
    RaisePlatformError(PlatformError::ObjectNotSet, "LqsPackage2.PackageContainer.ExtractFileGroup",
                       "no logical file was given");
  const RealFilesPtr realFiles = objIFile->RealFiles();
  if (ContainerType() == qsContainerTypeFile) ReadAheadFrom(objIFile, realFiles);
  for (std::int32_t i = 1, n = realFiles->Count(); i <= n; ++i) {
    const RealFilePtr realFile = realFiles->Item(i);
    if (realFile->Include()) ExtractSingleFile(realFile, {});
  }
}

// File groups are usually extracted one after another in their order (by
// ExtractAll, or by a host that reports progress per group): the archive is
// told of this group's files and all that follow, so that it inflates them
// ahead while the files are checked, guarded and written here one by one.
// A group asked for out of that order announces anew from itself on; what
// was inflated ahead and is not asked for is dropped, bounded in size.
void PackageContainer::ReadAheadFrom(const IFilePtr& objIFile, const RealFilesPtr& realFiles) {
  std::string first;
  for (std::int32_t i = 1, n = realFiles->Count(); i <= n && first.empty(); ++i)
    if (realFiles->Item(i)->Include()) first = realFiles->Item(i)->Path();
  if (first.empty() || !archive_) return;
  if (!memberIndex_) memberIndex_ = BuildMemberIndex(*archive_, first);
  const std::int32_t count = files_->Count();
  const std::int32_t expected = memberIndex_->readAheadNext;
  std::int32_t position = 0;
  if (expected >= 1 && expected <= count && files_->Item(expected) == objIFile) {
    position = expected;
  } else {
    for (std::int32_t i = 1; i <= count && position == 0; ++i)
      if (files_->Item(i) == objIFile) position = i;
    archive_->SetReadAhead(position == 0 ? std::vector<std::string>() : MembersFrom(files_, position, *memberIndex_));
  }
  memberIndex_->readAheadNext = position == 0 ? 0 : position + 1;
}

void PackageContainer::ExtractSingleFile(const RealFilePtr& objRealFile,
                                         const std::string& strNewLocation) {
  if (use_ != qsPackageUseImport) modPackageErrors::RaiseForUse("");
  if (!objRealFile)
    RaisePlatformError(PlatformError::ObjectNotSet, kExtractSource, "no physical file was given");
  FileSystem& fs = ThreadFileSystem();
  const std::string member = objRealFile->Path();

  if (ContainerType() != qsContainerTypeFile) {
    const std::string location = objRealFile->NetworkLocation();
    CheckNetworkLocation(member, location);
    const bool onDrive = !location.empty() && !IsSeparator(location[0]);
    std::string newLocation = strNewLocation;
    // A drive path is no network folder of the sender's: it is read only when
    // this project published it itself, so the mappings are asked even when
    // the host chose where the file goes.
    if (newLocation.empty() || onDrive) {
      const std::shared_ptr<PackageContainers> collection = Parent();
      const std::shared_ptr<Package> package = collection ? collection->Parent() : nullptr;
      const NetworkMappingsPtr mappings = clsNetworkMappings::Create();
      mappings->SetProject(package ? package->Project() : nullptr);
      const NetworkMappingPtr mapping = mappings->MappingFromNetwork(location);
      if (mapping && strNewLocation.empty()) {
        newLocation = mapping->LocalPath();
        mapping->SetReferenceCount(CountedDown(mapping->ReferenceCount()));
      }
      // Written back before the copy, so a failed copy keeps the count.
      mappings->Close();
      if (onDrive && !mapping) {
        RefuseNetworkFile(member, location,
                          "it lies on a drive, outside any share, and no network mapping of the project names it");
      }
    }
    if (newLocation.empty()) return;
    if (fs.FileExists(newLocation)) Protect(guard_, newLocation);
    fs.CopyFile(location, newLocation, true);
    return;
  }

  if (!memberIndex_) memberIndex_ = BuildMemberIndex(*archive_, member);

  const std::string baseFolder = archive_->ExtractionFolder();
  if (baseFolder.empty())
    RaisePlatformError(PlatformError::PathNotFound, kExtractSource,
                       "the container has no base folder to extract \"" + member + "\" into");
  const std::string temporaryFolder =
      strNewLocation.empty() ? std::string() : fs.BuildPath(baseFolder, modConstants::kExtractTempFolderName);
  const std::string folder = strNewLocation.empty() ? baseFolder : temporaryFolder;
  const Destination destination =
      CheckMember(member, folder, *memberIndex_, ExtractionRoots(baseFolder, Parent()),
                  ArchiveName(*archive_));

  if (!strNewLocation.empty()) {
    archive_->SetExtractionFolder(temporaryFolder);
    modFileOperations::CreateFolderTree(temporaryFolder);
  }
  if (destination.exists) Protect(guard_, destination.path);
  {
    const ParentFolderNamesAllowed allowed(*archive_, destination.climbs);
    archive_->SetFilesToProcess(destination.storedName);
    archive_->Extract();
    archive_->SetFilesToProcess({});
  }
  if (!strNewLocation.empty()) {
    fs.CopyFile(destination.path, strNewLocation, true);
    fs.DeleteFolder(temporaryFolder, false);
    archive_->SetExtractionFolder(baseFolder);
  }
}

}  // namespace LqsPackage2
