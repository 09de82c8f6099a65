#pragma once
// Internal: not installed; only the library's own files include it.
// Plain values of the component's records: what a package data file holds,
// what a detached record keeps in memory and what the store reads and
// writes in one go.

#include <cstdint>
#include <string>
#include <vector>

namespace LqsPackage2::LqsDb {

struct DtdContent {
  bool enabled = false;
  std::string firstFile;
  std::string secondFile;
};

struct FileContent {
  std::string identifier;
  std::int32_t secondKey = 0;
  std::string displayName;
  std::string path;  // relative, beginning with "\"
  std::vector<std::string> dependentFiles;
  std::int32_t packageState = 0;
};

struct PackageFileContent {
  std::int32_t languageId = 0;
  bool asReference = false;
  std::string groupKey;
  FileContent file;
};

struct ResourceContent {
  std::int32_t languageId = 0;
  std::int32_t locationKind = 0;
  std::string relativePath;
  std::string path;
};

// The single values of a package record, as stored and as carried.
struct RecordFields {
  std::string projectId;
  std::string packageId;
  std::string packageName;
  std::string description;
  std::int32_t kind = 0;
  std::string requestId;
  std::string parentProjectId;
  std::string includeFileTypes;
  std::string contentsFilePath;
  std::string senderName;
  std::string senderEmail;
};

struct RecordContent : RecordFields {
  std::vector<PackageFileContent> files;
  std::vector<ResourceContent> tms;
  std::vector<ResourceContent> tbs;
  std::vector<std::int32_t> languages;
  std::vector<std::string> referenceFilesIds;
};

// A reference-file set of a level (no identifier: the level has none).
struct ReferenceSetContent {
  std::string identifier;
  std::vector<std::string> entries;  // relative, beginning with "\"
};

// What a package data file carries of its project, so that the receiving
// side can make a local project of it, with the reference-file sets and DTD
// settings that a return package takes up again.
struct FileGroupContent {
  std::string key;
  ReferenceSetContent referenceFiles;
  DtdContent dtd;
};

struct TargetLanguageContent {
  std::int32_t languageId = 0;
  std::string folderName;  // relative to the project folder
  std::string serverTermbaseDescriptor;
  std::vector<FileGroupContent> fileGroups;
  ReferenceSetContent referenceFiles;
  DtdContent dtd;
};

struct ProjectContent {
  std::string projectId;
  std::string name;
  std::string rootProjectId;
  std::string parentProjectId;
  std::int32_t sourceLanguageId = 0;
  std::vector<TargetLanguageContent> targetLanguages;
  ReferenceSetContent referenceFiles;
  DtdContent dtd;
};

struct DataFileContent {
  RecordContent record;
  ProjectContent project;
};

}  // namespace LqsPackage2::LqsDb
