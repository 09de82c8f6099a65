#pragma once
// Internal: not installed; only the archive component's own files include it.
// Member names: how a path given to Add becomes a stored name, and whether a
// stored name read from an archive is safe to extract.

#include <optional>
#include <string>

namespace LqsPackage2::ArchiveComponent::Names {

// The stored form ("sub/a.doc") of a relative path given in Windows form
// ("sub\a.doc", "\sub\a.doc", ".\sub\a.doc"). Both separators count; empty and
// "." parts are dropped, ".." parts are kept. nullopt when nothing is left or
// a part holds a colon or a control character, which no stored name may.
std::optional<std::string> StoredName(const std::string& relativePath);

// The last part of a path in either form.
std::string BareName(const std::string& path);

// The Windows form of a stored name ("/" becomes "\").
std::string WindowsName(const std::string& storedName);

// Checks a name read from an archive before anything is written for it.
// Accepts a relative name whose parts are neither empty nor "." and hold no
// colon, control character or backslash-made separator tricks; ".." parts
// only when allowParent is true. A trailing "/" marks a folder. On success
// gives the normalised stored form (without the trailing "/"); on refusal
// nullopt and the reason in `why`.
std::optional<std::string> SafeMemberName(const std::string& rawName, bool allowParent,
                                          bool& isFolder, std::string& why);

// Where a stored (relative) name leads from `folder`, a Windows path: the
// joined path with "." and ".." parts of both resolved by their text, so no
// folder that a ".." steps back out of is needed or made. nullopt when the
// ".." parts climb above the folder's root ("C:" or "\\server\share").
std::optional<std::string> ResolveBelowRoot(const std::string& folder, const std::string& storedName);

}  // namespace LqsPackage2::ArchiveComponent::Names
