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
// - All of this is checked for every member of every container of the
//   package before the first file of any of them is written, so a refused
//   package changes nothing: the first extraction (or a host's
//   Package::CheckExtraction) walks the containers once, from the archives'
//   central directories and with each folder on the way looked at once,
//   and keeps where each member lands. A change of base folder makes the
//   next extraction check again. Writing a member then looks only at its
//   target once more, since the package's own earlier members (or the
//   host) may have put a file there since.
// Refusals raise 75 with the member's source.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/automation/AutomationError.h"
#include "platform/automation/Text.h"
#include "platform/filesystem/FileSystem.h"
#include "platform/filesystem/HostFiles.h"
#include "platform/filesystem/PathMapping.h"
#include "platform/progress/Progress.h"
#include "src/containers/PackageContainer.h"
#include "src/containers/PackageContainerInternal.h"
#include "src/containers/PackageContainers.h"
#include "src/containers/PackageContainersInternal.h"
#include "src/containers/clsNetworkMappings.h"
#include "src/containers/clsNetworkMappingsInternal.h"
#include "src/external/ArchiveComponent.h"
#include "src/external/LqsDb.h"
#include "src/external/LqsGuard.h"
#include "src/files/IFile.h"
#include "src/files/RealFile.h"
#include "src/files/RealFiles.h"
#include "src/support/modConstants.h"
#include "src/support/modFileOperations.h"
#include "src/support/modPackageErrors.h"

namespace LqsPackage2 {

// The members of a container archive by name, in the two ways the archive
// finds a member: the exact stored name first, else the first member whose
// name matches without regard to ASCII letter case. A container may hold a
// million members: of each only its name, size and kind are kept, the names
// back to back in one text that the table points into.
struct ContainerMemberIndex {
  ContainerMemberIndex() = default;
  ContainerMemberIndex(const ContainerMemberIndex&) = delete;  // `exact` points into `names`
  ContainerMemberIndex& operator=(const ContainerMemberIndex&) = delete;

  struct Member {
    std::uint64_t size = 0;  // declared, uncompressed
    std::uint64_t offset = 0;  // of its name in `names`
    std::uint32_t length = 0;
    bool isFolder = false;
  };

  // The archive's members in its order; of members with the same name only
  // the first is found.
  std::vector<Member> members;
  std::string names;
  std::unordered_map<std::string_view, std::uint32_t> exact;

  std::string_view Name(const Member& member) const {
    return std::string_view(names).substr(member.offset, member.length);
  }
  // Takes the archive's list; nothing is changed afterwards.
  void Build(const std::vector<ArchiveComponent::MemberInfo>& list) {
    std::size_t bytes = 0;
    for (const ArchiveComponent::MemberInfo& info : list) bytes += info.Name.size();
    names.reserve(bytes);
    members.reserve(list.size());
    for (const ArchiveComponent::MemberInfo& info : list) {
      members.push_back({info.Size, names.size(), static_cast<std::uint32_t>(info.Name.size()), info.IsFolder});
      names += info.Name;
    }
    exact.reserve(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) exact.emplace(Name(members[i]), static_cast<std::uint32_t>(i));
  }
  // The member `name` finds, exactly or else without regard to letter case;
  // nullptr for none.
  const Member* Find(const std::string& name) const {
    const auto found = exact.find(name);
    if (found != exact.end()) return &members[found->second];
    return FoldedMatch(name);
  }
  // The first member whose name matches `name` without regard to ASCII
  // letter case; nullptr for none. The folded names are listed on the first
  // need only: members are mostly asked for by their exact names.
  const Member* FoldedMatch(const std::string& name) const;
  // The position in Files (from 1) of the file group that the archive's
  // read-ahead expects next; 0 while none is announced.
  mutable std::int32_t readAheadNext = 0;

 private:
  mutable std::optional<std::unordered_map<std::string, std::uint32_t>> folded_;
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

}  // namespace

const ContainerMemberIndex::Member* ContainerMemberIndex::FoldedMatch(const std::string& name) const {
  if (!folded_) {
    folded_.emplace();
    folded_->reserve(exact.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
      const std::string_view exactName = Name(members[i]);
      if (exact.at(exactName) == i) folded_->emplace(AsciiFolded(std::string(exactName)), static_cast<std::uint32_t>(i));
    }
  }
  const auto found = folded_->find(AsciiFolded(name));
  return found == folded_->end() ? nullptr : &members[found->second];
}

namespace {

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

// Where host paths really lie on disk, with every link on the way resolved
// the way the kernel follows them. Each folder is looked at once (one lstat,
// and realpath for a link), however many members lie below it; the part of
// a path that does not exist yet is carried on as text.
class DiskWalk {
 public:
  // The folder as it lies on disk; nullopt when a link on the way leads
  // nowhere or a part cannot be examined.
  std::optional<std::string> Folder(const std::string& host) { return Resolve(host).onDisk; }

  // What is at a file path: where it lies on disk (nullopt as for Folder),
  // and whether something is there, and a regular file. The file itself is
  // looked at every time.
  struct Target {
    std::optional<std::string> onDisk;
    bool exists = false;
    bool regular = false;
  };
  Target File(const std::string& host) {
    const auto slash = host.rfind('/');
    if (slash == std::string::npos) return {};
    const Place parent = Resolve(slash == 0 ? std::string("/") : host.substr(0, slash));
    if (!parent.onDisk) return {};
    const std::string path = Join(*parent.onDisk, host.substr(slash + 1));
    if (parent.missing) return {path, false, false};
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return errno == ENOENT ? Target{path, false, false} : Target{};
    return {path, true, S_ISREG(info.st_mode)};
  }

 private:
  struct Place {
    std::optional<std::string> onDisk;
    bool missing = false;  // this part (or one above it) does not exist yet
  };

  static std::string Join(const std::string& folder, const std::string& name) {
    return (folder == "/" ? std::string() : folder) + "/" + name;
  }

  Place Resolve(std::string text) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (text.empty() || text == "/") return {std::string("/"), false};
    if (const auto known = places_.find(text); known != places_.end()) return known->second;
    const auto slash = text.rfind('/');
    if (slash == std::string::npos) return {};
    const Place parent = Resolve(slash == 0 ? std::string("/") : text.substr(0, slash));
    const std::string name = text.substr(slash + 1);
    Place place;
    if (!parent.onDisk) {
      place = {};
    } else if (name == ".") {
      place = parent;
    } else if (name == "..") {
      std::string up = *parent.onDisk;
      const auto last = up.rfind('/');
      up.erase(last == std::string::npos ? 0 : last);
      place = {up.empty() ? std::string("/") : up, parent.missing};
    } else {
      const std::string next = Join(*parent.onDisk, name);
      struct stat info {};
      if (parent.missing) {
        place = {next, true};
      } else if (lstat(next.c_str(), &info) != 0) {
        if (errno == ENOENT) place = {next, true};
      } else if (S_ISLNK(info.st_mode)) {
        if (char* resolved = realpath(next.c_str(), nullptr)) {
          place = {std::string(resolved), false};
          std::free(resolved);
        }
      } else {
        place = {next, false};
      }
    }
    places_.emplace(std::move(text), place);
    return place;
  }

  std::unordered_map<std::string, Place> places_;
};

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

// The project of the package that holds the collection; nullptr when none
// is bound (or the collection or package is gone).
LqsDb::ProjectPtr ProjectOf(const std::shared_ptr<PackageContainers>& collection) {
  return collection ? PackageContainersAccess::Project(*collection) : nullptr;
}

// The roots every container of a package shares: with a bound project, its
// folder and every target-language folder of the local workspace.
std::vector<Root> ProjectRoots(const LqsDb::ProjectPtr& project) {
  std::vector<Root> roots;
  if (project) {
    AddRoot(roots, project->Folder());
    for (const LqsDb::TargetLanguagePtr& language : project->TargetLanguages())
      AddRoot(roots, language->Folder());
  }
  return roots;
}

// The roots of a container: its base folder, then the project's.
std::vector<Root> ExtractionRoots(const std::string& baseFolder, const std::vector<Root>& projectRoots) {
  std::vector<Root> roots;
  AddRoot(roots, baseFolder);
  roots.insert(roots.end(), projectRoots.begin(), projectRoots.end());
  return roots;
}

// The base folder as a full path, normalised: 76 for one that is none, 52
// for one on a drive or share that does not exist, where nothing can be made
// (as making a folder there fails).
std::string UsableBaseFolder(const std::string& folder, const std::string& member) {
  const std::optional<std::string> full = NormalizeFullPath(folder);
  if (!full)
    RaisePlatformError(PlatformError::PathNotFound, kExtractSource,
                       "the base folder \"" + folder + "\" to extract \"" + member +
                           "\" into is no full path on a drive or share");
  if (!PathMapping::ToHost(*full))
    RaisePlatformError(PlatformError::BadFileName, kExtractSource,
                       "the base folder \"" + folder + "\" to extract \"" + member +
                           "\" into is on a drive or share that does not exist (no existing folder above it)");
  return *full;
}

// The container archive as messages name it: its file, or its entry in the
// package file when it is read there.
std::string ArchiveName(const ArchiveComponent::Archive& archive) {
  return archive.ArchiveMember().empty() ? archive.ArchiveFilePath()
                                         : archive.ArchiveMember() + " in " + archive.ArchiveFilePath();
}

// The member names of a container archive, read once (or taken from
// `listed` when the open listed them already); refuses an archive whose
// members declare more than the limit in all, naming `member`, the one
// being extracted.
std::shared_ptr<const ContainerMemberIndex> BuildMemberIndex(ArchiveComponent::Archive& archive,
                                                             std::optional<std::vector<ArchiveComponent::MemberInfo>>& listed,
                                                             const std::string& member) {
  auto index = std::make_shared<ContainerMemberIndex>();
  std::vector<ArchiveComponent::MemberInfo> members = listed ? std::move(*listed) : archive.Members();
  listed.reset();
  std::uint64_t total = 0;
  for (const ArchiveComponent::MemberInfo& info : members) {
    total += std::min(info.Size, kMaxArchiveBytes + 1);
    if (total > kMaxArchiveBytes)
      RefuseMember(member, ArchiveName(archive),
                   "the archive's members inflate to more than the limit of " +
                       std::to_string(kMaxArchiveBytes >> 30) + " GiB in all");
  }
  index->Build(members);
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
  const ContainerMemberIndex::Member* found = index.Find(name);
  return found == nullptr || found->isFolder ? std::string() : std::string(index.Name(*found));
}

// The files one folder after another in turn (each folder's in their own
// order): files placed one after the other then go to different folders,
// so the threads that place them do not wait on each other there.
std::vector<RealFilePtr> TakenInTurns(std::vector<RealFilePtr> files) {
  std::unordered_map<std::string, std::size_t> folderOf;
  std::vector<std::vector<RealFilePtr>> folders;
  for (RealFilePtr& file : files) {
    const std::string path = file->Path();
    const std::size_t separator = path.find_last_of("\\/");
    const auto [entry, added] =
        folderOf.try_emplace(separator == std::string::npos ? std::string() : path.substr(0, separator), folders.size());
    if (added) folders.emplace_back();
    folders[entry->second].push_back(std::move(file));
  }
  if (folders.size() < 2) {
    for (std::vector<RealFilePtr>& folder : folders) return std::move(folder);
    return {};
  }
  std::vector<RealFilePtr> turns;
  turns.reserve(files.size());
  for (std::size_t round = 0; turns.size() < files.size(); ++round)
    for (std::vector<RealFilePtr>& folder : folders)
      if (round < folder.size()) turns.push_back(std::move(folder[round]));
  return turns;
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

// What a member path names in the container archive, checked without
// looking at any folder: its stored name (the member's own when the archive
// holds it), and whether it has ".." parts.
struct MemberName {
  std::string name;
  bool climbs = false;
};

// Refuses a path that is empty, absolute, names a drive or share, holds a
// control character or an empty part, or names no file, and a member that
// is a folder or declares more than the limit. A member that is not in the
// archive is left for the archive to report.
MemberName CheckMemberName(const std::string& path, const ContainerMemberIndex& index,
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
  if (const ContainerMemberIndex::Member* found = index.Find(name)) {
    if (found->isFolder) RefuseMember(path, archive, "it is a folder, not a file");
    if (found->size > kMaxMemberBytes)
      RefuseMember(path, archive,
                   "it inflates to " + std::to_string(found->size) +
                       " bytes, more than the limit of " + std::to_string(kMaxMemberBytes >> 30) +
                       " GiB for one member");
    name = index.Name(*found);
  }
  return {name, climbs};
}

}  // namespace

// Where a member lands, once it has been found safe to write.
struct CheckedMember {
  std::string storedName;  // the member's exact name, Windows form
  std::string path;        // full path, ".." resolved
  std::string host;        // the same on the host
  bool climbs = false;     // the name has ".." parts
  bool exists = false;     // a regular file was there when it was looked at
};

// What the last check of a container found: the base folder it was made
// for, and where each of its members lands below it, by member path. A
// container may hold a million members: their texts go into blocks of one
// store, and a target's full and host paths, which mostly are the folder's
// followed by the stored name, are kept only where they are not.
class CheckedMembers {
 public:
  explicit CheckedMembers(std::string checkedFolder) : folder(std::move(checkedFolder)) {}
  CheckedMembers(const CheckedMembers&) = delete;  // `places_` points into `blocks_`
  CheckedMembers& operator=(const CheckedMembers&) = delete;

  const std::string folder;

  // Where members go below `usable` (the base folder as the check placed
  // them, full and on the host); set once before the first Add.
  void SetPlacedBelow(const std::string& usable) {
    pathPrefix_ = usable + "\\";
    const std::optional<std::string> host = PathMapping::ToHost(usable);
    hostPrefix_ = host ? *host + "/" : std::string();
  }
  void Reserve(std::size_t members) { places_.reserve(members); }
  bool Contains(const std::string& path) const { return places_.count(path) != 0; }
  void Add(const std::string& path, const CheckedMember& member);
  // The member at `path` as it was added; nullopt when none was.
  std::optional<CheckedMember> Find(const std::string& path) const;
  // Whether the check found the place of the member at `path` free and
  // below the base folder without "..".
  bool PlacedFree(const std::string& path) const {
    const auto known = places_.find(path);
    return known != places_.end() && (known->second.flags & (kExists | kClimbs)) == 0;
  }

 private:
  static constexpr std::uint8_t kClimbs = 1;
  static constexpr std::uint8_t kExists = 2;
  static constexpr std::uint8_t kOwnName = 4;  // else the stored name is the member path
  static constexpr std::uint8_t kOwnPath = 8;  // else pathPrefix_ and the stored name
  static constexpr std::uint8_t kOwnHost = 16; // else hostPrefix_ and the stored name with "/"
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 16;

  // The texts kept for a member, one after another in a block: its own
  // stored name, full path and host path, each only when flagged.
  struct Place {
    const char* texts = nullptr;
    std::uint32_t nameLength = 0;
    std::uint32_t pathLength = 0;
    std::uint32_t hostLength = 0;
    std::uint8_t flags = 0;
  };

  static std::string HostForm(std::string_view name) {
    std::string host(name);
    std::replace(host.begin(), host.end(), '\\', '/');
    return host;
  }
  // Room for `bytes` that does not move once handed out.
  char* Keep(std::size_t bytes) {
    if (bytes > kBlockBytes / 4) return blocks_.emplace_back(std::make_unique<char[]>(bytes)).get();
    if (shared_ == nullptr || used_ + bytes > kBlockBytes) {
      // A large text got a block of its own: keep filling the last shared one.
      blocks_.push_back(std::make_unique<char[]>(kBlockBytes));
      used_ = 0;
      shared_ = blocks_.back().get();
    }
    char* at = shared_ + used_;
    used_ += bytes;
    return at;
  }

  std::string pathPrefix_;
  std::string hostPrefix_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* shared_ = nullptr;
  std::size_t used_ = 0;
  std::unordered_map<std::string_view, Place> places_;
};

void CheckedMembers::Add(const std::string& path, const CheckedMember& member) {
  Place place;
  if (member.climbs) place.flags |= kClimbs;
  if (member.exists) place.flags |= kExists;
  if (member.storedName != path) place.flags |= kOwnName;
  if (member.path != pathPrefix_ + member.storedName) place.flags |= kOwnPath;
  if (hostPrefix_.empty() || member.host != hostPrefix_ + HostForm(member.storedName)) place.flags |= kOwnHost;
  place.nameLength = (place.flags & kOwnName) != 0 ? static_cast<std::uint32_t>(member.storedName.size()) : 0;
  place.pathLength = (place.flags & kOwnPath) != 0 ? static_cast<std::uint32_t>(member.path.size()) : 0;
  place.hostLength = (place.flags & kOwnHost) != 0 ? static_cast<std::uint32_t>(member.host.size()) : 0;
  char* at = Keep(path.size() + place.nameLength + place.pathLength + place.hostLength);
  std::memcpy(at, path.data(), path.size());
  place.texts = at + path.size();
  char* text = at + path.size();
  if ((place.flags & kOwnName) != 0) text = std::copy(member.storedName.begin(), member.storedName.end(), text);
  if ((place.flags & kOwnPath) != 0) text = std::copy(member.path.begin(), member.path.end(), text);
  if ((place.flags & kOwnHost) != 0) std::copy(member.host.begin(), member.host.end(), text);
  places_.emplace(std::string_view(at, path.size()), place);
}

std::optional<CheckedMember> CheckedMembers::Find(const std::string& path) const {
  const auto known = places_.find(path);
  if (known == places_.end()) return std::nullopt;
  const Place& place = known->second;
  const char* text = place.texts;
  CheckedMember member;
  if ((place.flags & kOwnName) != 0)
    member.storedName.assign(text, place.nameLength);
  else
    member.storedName = path;
  text += place.nameLength;
  if ((place.flags & kOwnPath) != 0)
    member.path.assign(text, place.pathLength);
  else
    member.path = pathPrefix_ + member.storedName;
  text += place.pathLength;
  if ((place.flags & kOwnHost) != 0)
    member.host.assign(text, place.hostLength);
  else
    member.host = hostPrefix_ + HostForm(member.storedName);
  member.climbs = (place.flags & kClimbs) != 0;
  member.exists = (place.flags & kExists) != 0;
  return member;
}

namespace {

// Places the checked member below `folder` (a full, normalised path) and
// refuses it when it leads out of every root, by its text or, through a
// link, on disk, or when anything but a regular file stands where it goes.
CheckedMember PlaceMember(const std::string& path, const MemberName& member, const std::string& folder,
                          const std::vector<Root>& roots, const std::string& archive, DiskWalk& walk) {
  const std::optional<std::string> target = NormalizeFullPath(folder + "\\" + member.name);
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
  const DiskWalk::Target onDisk = walk.File(*host);
  if (onDisk.exists && !onDisk.regular)
    RefuseMember(path, archive, *target + " is a link, a folder or a special file, not a regular file");
  // On disk, the way must stay inside a root that holds the path by name.
  bool staysInside = false;
  for (const Root& root : roots) {
    if (!onDisk.onDisk || staysInside || !IsWithin(*host, root.host)) continue;
    const std::optional<std::string> rootOnDisk = walk.Folder(root.host);
    staysInside = rootOnDisk && IsWithin(*onDisk.onDisk, *rootOnDisk);
  }
  if (!staysInside)
    RefuseMember(path, archive, "the way to " + *target + " passes through a link that leads out of " +
                                    inside->windows);
  return {member.name, *target, *host, member.climbs, onDisk.exists};
}

// The member as the package-wide check placed it below `folder`, its target
// looked at once more: the package's earlier members or the host may have
// put a file there since. nullopt when that check did not place it there, or
// the target cannot be looked at now, so that it is checked on its own.
std::optional<CheckedMember> CheckedBefore(const std::shared_ptr<const CheckedMembers>& checked,
                                           const std::string& folder, const std::string& member,
                                           const std::string& archive) {
  if (!checked || checked->folder != folder) return std::nullopt;
  std::optional<CheckedMember> known = checked->Find(member);
  if (!known) return std::nullopt;
  CheckedMember& destination = *known;
  struct stat info {};
  if (lstat(destination.host.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode))
      RefuseMember(member, archive, destination.path + " is a link, a folder or a special file, not a regular file");
    destination.exists = true;
  } else if (errno == ENOENT) {
    destination.exists = false;
  } else {
    return std::nullopt;
  }
  return known;
}

// The whole check of one member below `folder`, on its own.
CheckedMember CheckMember(const std::string& path, const std::string& folder,
                          const ContainerMemberIndex& index, const std::vector<Root>& roots,
                          const std::string& archive) {
  const MemberName member = CheckMemberName(path, index, archive);
  DiskWalk walk;
  return PlaceMember(path, member, UsableBaseFolder(folder, path), roots, archive, walk);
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

// A network location on a drive rather than a share: read only when the
// project's own mappings name it.
bool OnDrive(const std::string& location) { return !location.empty() && !IsSeparator(location[0]); }

[[noreturn]] void RefuseUnmappedDrivePath(const std::string& member, const std::string& location) {
  RefuseNetworkFile(member, location,
                    "it lies on a drive, outside any share, and no network mapping of the project names it");
}

// Points the archive at the temporary folder for one extraction to a new
// location and gives the container its own folder back however the call
// ends. A call that fails takes the temporary folder with it too, as one
// that succeeds does (Finish), so nothing is left for later extractions to
// land in.
class TemporaryExtractionFolder {
 public:
  TemporaryExtractionFolder(ArchiveComponent::Archive& archive, std::string baseFolder, std::string folder)
      : archive_(archive), baseFolder_(std::move(baseFolder)), folder_(std::move(folder)) {
    archive_.SetExtractionFolder(folder_);
  }
  ~TemporaryExtractionFolder() {
    if (!finished_) {
      try {
        FileSystem& fs = ThreadFileSystem();
        if (fs.FolderExists(folder_)) fs.DeleteFolder(folder_, false);
      } catch (...) {
        // The failure that ends the call is the one to report.
      }
    }
    try {
      archive_.SetExtractionFolder(baseFolder_);
    } catch (...) {
      // Setting a folder text does not fail; a destructor never throws.
    }
  }
  TemporaryExtractionFolder(const TemporaryExtractionFolder&) = delete;
  TemporaryExtractionFolder& operator=(const TemporaryExtractionFolder&) = delete;

  // Deletes the temporary folder, not forced: read-only content fails it.
  void Finish() {
    finished_ = true;
    ThreadFileSystem().DeleteFolder(folder_, false);
  }

 private:
  ArchiveComponent::Archive& archive_;
  std::string baseFolder_;
  std::string folder_;
  bool finished_ = false;
};

}  // namespace

// One check of a package's containers: the project's roots and the project's
// network paths, read once for all of them, and the folders on disk seen so
// far.
struct ExtractionCheck {
  LqsDb::ProjectPtr project;
  std::vector<Root> projectRoots;
  DiskWalk walk;
  // Folded network paths of the project's mappings, read on first need;
  // nullopt inside when the mappings file cannot be read (the extraction,
  // which reads it for real, reports that).
  std::optional<std::optional<std::vector<std::string>>> mapped;

  bool Mapped(const std::string& location) {
    if (!mapped) mapped = MappedNetworkPaths(project);
    if (!*mapped) return true;
    const std::string wanted = FoldCase(location);
    return std::find(mapped->value().begin(), mapped->value().end(), wanted) != mapped->value().end();
  }
};

std::vector<std::string> PackageContainerAccess::MemberNameFaults(
    const std::vector<ArchiveComponent::MemberInfo>& members, const std::vector<std::string>& paths,
    const std::string& archive) {
  ContainerMemberIndex index;
  index.Build(members);
  std::vector<std::string> faults;
  faults.reserve(paths.size());
  for (const std::string& path : paths) {
    try {
      CheckMemberName(path, index, archive);
      faults.emplace_back();
    } catch (const AutomationError& error) {
      faults.push_back(error.Description());
    }
  }
  return faults;
}

void PackageContainer::CheckForExtraction(const std::vector<std::shared_ptr<PackageContainer>>& containers,
                                          const LqsDb::ProjectPtr& project) {
  ExtractionCheck check;
  check.project = project;
  check.projectRoots = ProjectRoots(project);
  for (const std::shared_ptr<PackageContainer>& container : containers)
    if (container && container->use_ == qsPackageUseImport) container->CheckMembers(check);
}

void PackageContainer::CheckMembers(ExtractionCheck& check) {
  std::vector<RealFilePtr> realFiles;
  for (std::int32_t i = 1, n = files_->Count(); i <= n; ++i) {
    const RealFilesPtr group = files_->Item(i)->RealFiles();
    for (std::int32_t r = 1, m = group->Count(); r <= m; ++r) realFiles.push_back(group->Item(r));
  }
  auto checked = std::make_shared<CheckedMembers>(archive_->ExtractionFolder());

  if (ContainerType() != qsContainerTypeFile) {
    for (const RealFilePtr& realFile : realFiles) {
      const std::string member = realFile->Path();
      const std::string location = realFile->NetworkLocation();
      CheckNetworkLocation(member, location);
      // Without a project no mapping is read, and extraction fails for that.
      if (OnDrive(location) && check.project && !check.Mapped(location))
        RefuseUnmappedDrivePath(member, location);
    }
    checked_ = std::move(checked);
    return;
  }

  if (realFiles.empty()) {
    checked_ = std::move(checked);
    return;
  }
  if (!memberIndex_) memberIndex_ = BuildMemberIndex(*archive_, listed_, realFiles.front()->Path());
  const std::string archive = ArchiveName(*archive_);
  // The names first: they need no folder, so a container that has none yet
  // is checked as far as it can be.
  std::vector<MemberName> names;
  names.reserve(realFiles.size());
  for (const RealFilePtr& realFile : realFiles)
    names.push_back(CheckMemberName(realFile->Path(), *memberIndex_, archive));
  if (!checked->folder.empty()) {
    const std::string folder = UsableBaseFolder(checked->folder, realFiles.front()->Path());
    const std::vector<Root> roots = ExtractionRoots(checked->folder, check.projectRoots);
    checked->SetPlacedBelow(folder);
    checked->Reserve(realFiles.size());
    for (std::size_t i = 0; i < realFiles.size(); ++i) {
      const std::string path = realFiles[i]->Path();
      if (checked->Contains(path)) continue;
      checked->Add(path, PlaceMember(path, names[i], folder, roots, archive, check.walk));
    }
  }
  checked_ = std::move(checked);
}

void PackageContainer::EnsureExtractionChecked() {
  if (const std::shared_ptr<PackageContainers> collection = Parent()) {
    PackageContainersAccess::CheckExtraction(*collection, ProjectOf(collection));
    return;
  }
  // A container its collection has let go of answers for itself alone.
  if (checked_ && checked_->folder == archive_->ExtractionFolder()) return;
  CheckForExtraction({shared_from_this()}, nullptr);
}

void PackageContainer::ExtractAll() {
  if (use_ != qsPackageUseImport) modPackageErrors::RaiseForUse("");
  EnsureExtractionChecked();
  const bool observed = ProgressObserved();
  if (!observed && ContainerType() != qsContainerTypeFile) {
    for (std::int32_t i = 1, n = files_->Count(); i <= n; ++i) ExtractFileGroup(files_->Item(i));
    return;
  }
  // The files in the order of their groups; each extracted is reported
  // against the container's total when there is an observer.
  std::vector<RealFilePtr> included;
  for (std::int32_t i = 1, n = files_->Count(); i <= n; ++i) {
    const RealFilesPtr realFiles = files_->Item(i)->RealFiles();
    for (std::int32_t r = 1, m = realFiles->Count(); r <= m; ++r)
      if (const RealFilePtr realFile = realFiles->Item(r); realFile->Include()) included.push_back(realFile);
  }
  const std::uint64_t total = included.size();
  std::uint64_t done = 0;
  if (ContainerType() != qsContainerTypeFile) {
    for (const RealFilePtr& realFile : included) {
      ExtractSingleFile(realFile, {});
      ReportProgress(ProgressStage::ExtractingFiles, ++done, total, realFile->Path());
    }
    return;
  }
  // Only files placed ahead gain from going to the folders in turn: alone,
  // or replacing files, this thread writes one folder after another, and
  // the folders stay warm.
  const std::int32_t threads = archive_->Threads() > 0 ? archive_->Threads() : ProcessorsAllowed();
  if (threads > 1 && AnyPlaceFree(included)) included = TakenInTurns(std::move(included));
  const std::vector<std::string> placed = AnnounceAll(included);
  try {
    for (std::size_t i = 0; i < included.size(); ++i) {
      const RealFilePtr& realFile = included[i];
      if (placed[i].empty() || !archive_->TakePlacedAhead(placed[i])) ExtractSingleFile(realFile, {});
      if (observed) ReportProgress(ProgressStage::ExtractingFiles, ++done, total, realFile->Path());
    }
  } catch (...) {
    // Nothing more is placed ahead once the call is over.
    archive_->SetReadAhead({});
    if (memberIndex_) memberIndex_->readAheadNext = 0;
    throw;
  }
  // The container is written: its archive's directory, its member index and
  // where its check placed the members go now, not with the package (the
  // package's later containers are extracted meanwhile). An extraction of
  // it after this one lists the archive again and checks each member on
  // its own.
  archive_->ReleaseReader();
  memberIndex_.reset();
  checked_.reset();
}

// Whether the package-wide check found the place of any of the files free.
bool PackageContainer::AnyPlaceFree(const std::vector<RealFilePtr>& included) const {
  if (!checked_ || !archive_ || checked_->folder != archive_->ExtractionFolder()) return false;
  for (const RealFilePtr& realFile : included)
    if (checked_->PlacedFree(realFile->Path())) return true;
  return false;
}

// Announces every file of the container to the archive, in order; each that
// the package-wide check found free, where nothing stood, and that it placed
// below the base folder without "..", may be placed ahead there by the
// archive's workers: nothing is replaced that way, so the guard has nothing
// to record first, and a file that turns up there meanwhile leaves the
// member to the usual way. The stored names of those, by position (empty
// for the others).
std::vector<std::string> PackageContainer::AnnounceAll(const std::vector<RealFilePtr>& included) {
  std::vector<std::string> placeable(included.size());
  if (included.empty() || !archive_) return placeable;
  if (!memberIndex_) memberIndex_ = BuildMemberIndex(*archive_, listed_, included.front()->Path());
  const std::string baseFolder = archive_->ExtractionFolder();
  const bool checked = checked_ && !baseFolder.empty() && checked_->folder == baseFolder;
  std::vector<std::string> names;
  std::vector<std::string> places;
  std::vector<std::size_t> positions;
  names.reserve(included.size());
  places.reserve(included.size());
  for (std::size_t i = 0; i < included.size(); ++i) {
    const std::string path = included[i]->Path();
    std::string name = IndexedName(path, *memberIndex_);
    if (name.empty()) continue;
    std::string place;
    if (checked && checked_->PlacedFree(path)) {
      std::optional<CheckedMember> known = checked_->Find(path);
      if (known->storedName == name) place = std::move(known->path);
    }
    if (!place.empty()) placeable[i] = name;
    names.push_back(std::move(name));
    places.push_back(std::move(place));
  }
  archive_->SetReadAhead(names, places);
  // Not an announcement from a file group on: a group asked for next
  // announces anew.
  memberIndex_->readAheadNext = 0;
  return placeable;
}

void PackageContainer::ExtractFileGroup(const IFilePtr& objIFile) {
  if (use_ != qsPackageUseImport) modPackageErrors::RaiseForUse("");
  if (!objIFile)
    RaisePlatformError(PlatformError::ObjectNotSet, "LqsPackage2.PackageContainer.ExtractFileGroup",
                       "no logical file was given");
  EnsureExtractionChecked();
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
  if (!memberIndex_) memberIndex_ = BuildMemberIndex(*archive_, listed_, first);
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
  EnsureExtractionChecked();
  FileSystem& fs = ThreadFileSystem();
  const std::string member = objRealFile->Path();

  if (ContainerType() != qsContainerTypeFile) {
    const std::string location = objRealFile->NetworkLocation();
    CheckNetworkLocation(member, location);
    const bool onDrive = OnDrive(location);
    std::string newLocation = strNewLocation;
    // A drive path is no network folder of the sender's: it is read only when
    // this project published it itself, so the mappings are asked even when
    // the host chose where the file goes.
    if (newLocation.empty() || onDrive) {
      const NetworkMappingsPtr mappings = clsNetworkMappings::Create();
      mappings->SetProject(ProjectOf(Parent()));
      const NetworkMappingPtr mapping = mappings->MappingFromNetwork(location);
      if (mapping && strNewLocation.empty()) {
        newLocation = mapping->LocalPath();
        mapping->SetReferenceCount(CountedDown(mapping->ReferenceCount()));
      }
      // Written back before the copy, so a failed copy keeps the count.
      mappings->Close();
      if (onDrive && !mapping) RefuseUnmappedDrivePath(member, location);
    }
    if (newLocation.empty()) return;
    if (fs.FileExists(newLocation)) Protect(guard_, newLocation);
    fs.CopyFile(location, newLocation, true);
    return;
  }

  if (!memberIndex_) memberIndex_ = BuildMemberIndex(*archive_, listed_, member);

  const std::string baseFolder = archive_->ExtractionFolder();
  if (baseFolder.empty())
    RaisePlatformError(PlatformError::PathNotFound, kExtractSource,
                       "the container has no base folder to extract \"" + member + "\" into");
  const std::string archive = ArchiveName(*archive_);
  const auto checkAlone = [&](const std::string& folder) {
    const std::vector<Root> roots = ExtractionRoots(baseFolder, ProjectRoots(ProjectOf(Parent())));
    return CheckMember(member, folder, *memberIndex_, roots, archive);
  };
  const auto write = [&](const CheckedMember& destination) {
    if (destination.exists) Protect(guard_, destination.path);
    const ParentFolderNamesAllowed allowed(*archive_, destination.climbs);
    archive_->SetFilesToProcess(destination.storedName);
    archive_->Extract();
    archive_->SetFilesToProcess({});
  };

  if (strNewLocation.empty()) {
    const std::optional<CheckedMember> checked = CheckedBefore(checked_, baseFolder, member, archive);
    write(checked ? *checked : checkAlone(baseFolder));
    return;
  }

  // To a new location, through the temporary folder below the base folder.
  UsableBaseFolder(baseFolder, member);
  const std::string temporaryFolder = fs.BuildPath(baseFolder, modConstants::kExtractTempFolderName);
  const CheckedMember destination = checkAlone(temporaryFolder);
  TemporaryExtractionFolder temporary(*archive_, baseFolder, temporaryFolder);
  modFileOperations::CreateFolderTree(temporaryFolder);
  write(destination);
  fs.CopyFile(destination.path, strNewLocation, true);
  temporary.Finish();
}

}  // namespace LqsPackage2
