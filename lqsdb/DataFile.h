#pragma once
// Internal: not installed; only the library's own files include it.
// The package data file "KORVELPackage.lqpd": one JSON document holding a
// whole package record and what the receiving side needs of its project.
//
//   {"Format": "KORVELPackageData", "Version": 1,
//    "Record": {...ids, names, kind, sender, include list, counts, files with
//               their project file records, resources, languages, reference
//               set ids...},
//    "Project": {...ids, name, source language, target languages with
//                folder names and file groups; each of these levels with
//                its "ReferenceFiles" set and "Dtd" settings...}}
//
// "Format" and "Version" come first so that a file of another kind or
// version is named as such before anything else is looked at. Reading
// refuses anything else: unknown or duplicate fields, missing fields, wrong
// types, numbers outside 32 bits, declared counts that the file cannot hold or
// that differ from what follows, texts that are not UTF-8 or hold NUL, paths
// that leave their base folder, trailing data. Ids are data only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "lqsdb/Content.h"
#include "src/external/LqsDb.h"

namespace LqsPackage2::LqsDb::DataFile {

// Written as kVersion; read back to kOldestVersion (1 had no reference-file
// sets or DTD settings: a project made from it has none).
inline constexpr std::int32_t kVersion = 2;
inline constexpr std::int32_t kOldestVersion = 1;
inline constexpr const char* kFormat = "KORVELPackageData";
// Files larger than this are refused before they are read.
inline constexpr std::uintmax_t kMaxFileBytes = kMaxPackageDataFileBytes;

// The document text of a content (error 5 for a text that is not UTF-8).
std::string Format(const DataFileContent& content);
// The same text handed to `sink` in pieces of about a megabyte, in order.
void Format(const DataFileContent& content, const std::function<void(std::string_view)>& sink);

// The files of a record handed out one at a time, for a record too large to
// be held whole: `each` calls its argument once for each of the `count`
// files, in order.
struct FileStream {
  std::size_t count = 0;
  std::function<void(const std::function<void(const PackageFileContent&)>&)> each;
};
// The text of a content whose record's files are those of `files` (its own
// list is not looked at).
void Format(const DataFileContent& content, const FileStream& files,
            const std::function<void(std::string_view)>& sink);

// What a read keeps: a reader of the project alone checks every file of
// the record as well but keeps none (a package may list a million).
enum class Keep { Everything, AllButFiles };

// Parses and validates a document; fileName only names it in errors (13).
DataFileContent Parse(std::string_view text, const std::string& fileName, Keep keep = Keep::Everything);

// Writes the document to a Windows path through the path mapping, replacing
// an existing file only once the new one is complete.
void Write(const std::string& windowsPath, const DataFileContent& content);
// The same, with the record's files taken from `files`.
void Write(const std::string& windowsPath, const DataFileContent& content, const FileStream& files);

// Reads and validates the file at a Windows path.
DataFileContent Read(const std::string& windowsPath, Keep keep = Keep::Everything);

// True for a path of the form a project file record uses: beginning with
// "\", not a network path, no drive, no ".." component, no NUL.
bool IsSafeRelativePath(const std::string& path);

}  // namespace LqsPackage2::LqsDb::DataFile
