#pragma once
// Public: installed as <LqsPackage2/PathMapping.h>
// The table of roots through which Windows path texts reach the host file
// system. A root is a drive ("C:", any letter case) or a share
// ("\\server\share", compared without regard to letter case); each maps to
// one host folder. The table is shared by the whole process and guarded by a
// mutex. By default Z: maps to "/", so every host path /a/b is Z:\a\b.
//
// The mapping names host files; it does not confine them. The translation is
// lexical: a symbolic link inside a mapped folder is followed by the host
// wherever it leads (and a ".." after it climbs from the link's target), as
// for any other program. Checking every link would cost a walk per call and
// still race with changes on disk, and Z: reaches the whole host anyway.
// Code that places untrusted names (package contents) under a folder must
// check those names itself.

#include <map>
#include <optional>
#include <string>

#include "platform/automation/Export.h"

namespace LqsPackage2::PathMapping {

LQS_API_BEGIN

// Maps a root to an absolute host folder, replacing an earlier mapping of the
// same root. A root that is neither "X:" nor "\\server\share", or a host
// folder that is not absolute, raises error 5.
void Map(const std::string& root, const std::string& hostFolder);

// Removes the mapping of a root; an unmapped root is left alone.
void Unmap(const std::string& root);

// The host folder a root is mapped to, or nullopt.
std::optional<std::string> HostFolder(const std::string& root);

// The whole table (canonical root text -> host folder), to save and restore.
std::map<std::string, std::string> Snapshot();
// Replaces the whole table with one that Snapshot returned.
void Restore(const std::map<std::string, std::string>& table);

// The host path of a Windows path text. Both "\" and "/" separate
// components; runs of separators count as one. "." and ".." are kept for the
// host to resolve, but a path whose ".." would climb above its root is
// refused. A drive-relative path ("C:x") counts from the drive's root.
// nullopt for an unmapped drive or share, a relative or rooted-only path
// ("x", "\x"), a bare server ("\\server"), a ".." above the root and a text
// holding a NUL character.
std::optional<std::string> ToHost(const std::string& windowsPath);

// The Windows text of a host path: the longest mapped root folder that
// contains it, then the rest with "\" separators; a root itself gives "C:\"
// or "\\server\share". A relative host path counts from the current
// directory; the path is normalised lexically ("a/../b" is "b"). Empty when
// no mapped root contains the path (only when Z: has been unmapped).
//
// A name below the root that holds a character a Windows path text cannot
// carry (see UnmappableCharacter) is refused with 52 naming the path and the
// character: a "\" would become a separator, so the host folders "a\b/p"
// and "a/b/p" would both read as Z:\a\b\p and a caller would reach another
// file than the one it named.
std::string FromHost(const std::string& hostPath);

// The first character of a host name that a Windows path text cannot carry:
// "\" (the separator), ":" "*" "?" "\"" "<" ">" "|" and the control
// characters U+0001 to U+001F (and NUL); nullopt when there is none.
std::optional<char> UnmappableCharacter(const std::string& hostName);

LQS_API_END

}  // namespace LqsPackage2::PathMapping
