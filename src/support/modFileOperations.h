#pragma once
// Internal: not installed; only the library's own files include it.
// Path and file routines shared across the library. They keep no state, work
// on Windows path texts through the thread's FileSystem, leave their arguments
// unchanged and pass file-system failures on as they are.

#include <string>

#include "src/external/LqsXml.h"

namespace LqsPackage2::modFileOperations {

// False when the path holds a colon or two consecutive backslashes.
bool IsRelativePath(const std::string& path);

// Makes sure the folder exists, creating every missing folder on the way.
// Error 52 when no existing ancestor is found; nothing is created then.
void CreateFolderTree(const std::string& folder);

// The path itself when no file exists there, else the first of base1.ext,
// base2.ext, ... that is free. Only files count as taken.
std::string GetUniqueFileName(const std::string& path);

// join(folder, a fresh temporary name); an empty folder means the system's
// temporary folder. Nothing is created. Error 76 when the folder is missing.
std::string GetTempFilePath(const std::string& folder);

std::string AddBackslash(const std::string& path);
// Removes one trailing backslash, if there is one.
std::string RemoveBackslash(const std::string& path);

// The parent by text alone: C:\a\b\c.txt -> C:\a\b, C:\a -> C:\, C:\ -> C:\,
// \\server\share -> \\server, \\server -> "", a name without "\" -> "".
std::string GetParentFolder(const std::string& path);

// Whether a proper ancestor of the path is the folder (letter case ignored).
bool IsPathInFolder(const std::string& path, const std::string& folder);

// The target relative to the folder: "\sub\a.doc", "\..\tm\x.mem", or
// "a\b.txt" below a drive root. A target on no ancestor of a folder on a
// drive (another drive, a share) raises error 5 naming both paths; from a
// share or an empty folder the walk ends at the empty text and the whole
// target follows the ".." steps ("\..\..\..\C:\a.txt").
std::string GetRelativePath(const std::string& folder, const std::string& target);

// Refuses with 75, naming the path and what stands there, a path the library
// would replace that holds something other than a regular file: a folder, a
// device, a FIFO, a socket, or a link to one of these. Nothing is changed.
// An absent path, a regular file and a link to a regular file or to nothing
// pass: a replacement is renamed into place, which swaps the link itself and
// never writes where it points. A path on no mapped root passes too; the
// operation that follows reports it.
void CheckReplaceableFile(const std::string& path, const std::string& source);

// Everything that would stop ReplaceFile, checked without changing anything:
// CheckReplaceableFile, then 70 for a read-only target or one that an append
// stream of the file system holds locked.
void CheckFileCanBeReplaced(const std::string& path, const std::string& source);

// Puts a complete file that was written beside its target (same folder) into
// place with one rename, so the target is either the old file or the new one.
// The target is checked first (CheckFileCanBeReplaced); the staged file is
// deleted when the rename does not happen.
void ReplaceFile(const std::string& staged, const std::string& target, const std::string& source);

// Writes the document as a UTF-16LE file with byte-order mark: the line
// '<?xml version="1.0"?> ' and CR LF, then the document's XML text. Missing
// parent folders are created; an existing file is replaced only once the new
// one is complete; a read-only existing file fails with 70, and one that is
// not a regular file with 75 (CheckReplaceableFile) before anything is
// written.
void SaveXmlDocument(const LqsXml::DocumentPtr& document, const std::string& path);

}  // namespace LqsPackage2::modFileOperations
