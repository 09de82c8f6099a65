/*
 * Works on paths purely as text, splitting them at either slash and joining the parts again,
 * without looking at the file system. StoredName drops empty and "." parts, while SafeMemberName
 * refuses them. A ".." that gets through either one stays in the name, and ResolveBelowRoot later
 * settles it by tracking how many parts remain below the root.
 */
#include "platform/archive/ArchiveNames.h"

#include <vector>

namespace LqsPackage2::ArchiveComponent::Names {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Gives at least one part even for an empty path, so front() and back() are valid on the result.
// Each separator starts a new part: "/a//b/" gives "", "a", "", "b", "".
std::vector<std::string> SplitParts(const std::string& path) {
  std::vector<std::string> parts(1);
  for (char c : path) {
    if (IsSeparator(c))
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

// A colon would make a drive-relative or stream name on the other side; a
// control character has no business in a file name.
bool HasForbiddenCharacter(const std::string& part) {
  for (char c : part) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
    // characters without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (c == ':' || byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

std::string Join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined;
}

}  // namespace

std::optional<std::string> StoredName(const std::string& relativePath) {
  std::vector<std::string> kept;
  for (auto& part : SplitParts(relativePath)) {
    if (part.empty() || part == ".") continue;
    if (HasForbiddenCharacter(part)) return std::nullopt;
    kept.push_back(std::move(part));
  }
  if (kept.empty()) return std::nullopt;
  return Join(kept);
}

std::string BareName(const std::string& path) {
  const auto last = path.find_last_of("/\\");
  return last == std::string::npos ? path : path.substr(last + 1);
}

std::string WindowsName(const std::string& storedName) {
  std::string name = storedName;
  for (char& c : name)
    if (c == '/') c = '\\';
  return name;
}

std::optional<std::string> SafeMemberName(const std::string& rawName, bool allowParent,
                                          bool& isFolder, std::string& why) {
  isFolder = false;
  std::string name = rawName;
  // One "/" is removed, no more: "a//" becomes "a/", whose empty last part is refused below.
  if (!name.empty() && name.back() == '/') {
    isFolder = true;
    name.pop_back();
  }
  if (name.empty()) {
    why = "an empty member name";
    return std::nullopt;
  }
  const auto parts = SplitParts(name);
  if (parts.front().empty()) {
    why = "an absolute member name";
    return std::nullopt;
  }
  for (const auto& part : parts) {
    if (part.empty() || part == ".") {
      why = "a member name with an empty or \".\" part";
      return std::nullopt;
    }
    if (part == ".." && !allowParent) {
      why = "a member name that climbs out of the extraction folder";
      return std::nullopt;
    }
    // Comparing addresses finds the last part by position, so "../../a" passes while "a/.." does
    // not.
    if (part == ".." && &part == &parts.back()) {
      why = "a member name that ends in \"..\"";
      return std::nullopt;
    }
    if (HasForbiddenCharacter(part)) {
      why = "a member name with a drive letter, colon or control character";
      return std::nullopt;
    }
  }
  return Join(parts);
}

std::optional<std::string> ResolveBelowRoot(const std::string& folder, const std::string& storedName) {
  // The root stays as written: a drive ("C:") or a share ("\\server\share").
  std::size_t restStart = 0;
  if (folder.size() >= 2 && folder[1] == ':') {
    restStart = 2;
  } else if (folder.size() > 2 && IsSeparator(folder[0]) && IsSeparator(folder[1])) {
    std::size_t separators = 0;
    // In "\\server\share\dir" the second separator found is the one before "dir", so the root is
    // "\\server\share". With fewer separators the whole folder is the root.
    for (restStart = 2; restStart < folder.size(); ++restStart)
      if (IsSeparator(folder[restStart]) && ++separators == 2) break;
  }
  std::vector<std::string> kept;
  // Both paths feed one stack, so a name may step out of the folder but not past its root:
  // "C:\out" with "../a" gives "C:\a", with "../../a" nullopt.
  for (const std::string& whole : {folder.substr(restStart), storedName}) {
    for (auto& part : SplitParts(whole)) {
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (kept.empty()) return std::nullopt;
        kept.pop_back();
        continue;
      }
      kept.push_back(std::move(part));
    }
  }
  // A relative folder stays relative (and is refused later as unmapped).
  const bool rooted = restStart > 0 || (!folder.empty() && IsSeparator(folder[0]));
  std::string resolved = folder.substr(0, restStart);
  for (const auto& part : kept) {
    if (rooted || &part != &kept.front()) resolved += '\\';
    resolved += part;
  }
  // "C:" alone would mean the current folder on that drive, so a bare root gets its separator.
  if (kept.empty() && rooted) resolved += '\\';
  return resolved;
}

}  // namespace LqsPackage2::ArchiveComponent::Names
