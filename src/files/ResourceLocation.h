#pragma once
// Internal: not installed; only the library's own files include it.
// The step the translation memory, the termbase and the local server
// termbase share: locating a resource file relative to the container's base
// folder, and asking the user (Abort/Retry/Ignore) when that cannot be done.

#include <optional>
#include <string>

#include "src/files/IInternalFile.h"

namespace LqsPackage2::ResourceLocation {

// The start of the question; the path and "." follow.
inline constexpr const char* kTranslationMemoryNotFound = "Could not find the translation memory at: ";
inline constexpr const char* kTermbaseNotFound = "Could not find the term base at: ";

// The folder part of the location of `fullPath` relative to the base folder
// of `file`, that is the relative path without its last `fileName`
// characters (for C:\Proj\Pkg and C:\Proj\TM\x.mem: "\..\TM\").
//
// When it cannot be computed (another drive or share, or a relative path
// shorter than the file name), the user is asked with `notFound` + fullPath
// + "." and the library's title:
// - Retry computes it again, against the base folder the file has then;
// - Ignore gives nullopt: the caller registers nothing;
// - Abort raises error 3 "Operation was cancelled." with `source`.
std::optional<std::string> RelativeFolderOrAsk(const IInternalFile& file,
                                               const std::string& fullPath,
                                               const std::string& fileName, const char* notFound,
                                               const std::string& source);

}  // namespace LqsPackage2::ResourceLocation
