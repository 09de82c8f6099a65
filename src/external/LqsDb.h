#pragma once
// Public: installed as <LqsPackage2/LqsDb.h>
// LqsDb: the workspace's project database, as the library sees it
// (implemented in lqsdb/ over SQLite; the host sets workspaces up through
// lqsdb/Workspace.h).
//
// Lifetime contract (applies to every class below):
// - Every object is held by std::shared_ptr and made by the component, never
//   by the library. An object keeps its workspace alive.
// - Objects that stand for stored rows (project, package record, project file
//   record) read the workspace on every call and write through on every
//   setter, so two objects for the same row never disagree, and a change made
//   after an object was handed out (a checkout) is seen at once.
// - A list keeps its items in the component's own order. It is read on its
//   first use and read again when the workspace has been written since, so it
//   always shows what is stored (new items come last). Its items are values
//   read with it (a project file record excepted, which reads its row), and a
//   list needs nothing of its parent once handed out.
// - Range-for over the list POINTER, not over the list:
//       for (const auto& file : record->Files())        // safe
//       for (const auto& file : *project->Packages())   // dangles
//   The loop keeps the pointer it ranges over alive; in the second form the
//   temporary pointer is destroyed before the loop begins (C++20), so the
//   list is gone unless something else holds it.
// - A package record read from a package data file is detached: it lives in
//   memory only until it is imported (PackageList::Import), which binds it to
//   the stored record.
// - Objects are not thread-safe: a workspace and its objects belong to one
//   thread at a time.
//
// Ids: project ids and package ids are texts (stored verbatim, looked up
// without regard to letter case); language ids, kinds, location kinds, second
// keys and package states are 32-bit integers.
//
// Errors are raised as LqsPackage2::AutomationError with the source
// "LqsDb.<Class>.<Member>":
//   5   a lookup that finds nothing (project id, package id, target language,
//       file group key, project file identifier) or an argument out of range
//       (a kind or location kind the component does not know);
//   9   Item(index) outside 1..Count;
//   13  a package data file whose content is refused (what is wrong and where
//       is in the description);
//   53 / 76 / 70 / 75  a package data file that is missing / whose folder is
//       missing or unmapped / that cannot be written or read;
//   70  the workspace is locked by another connection beyond the busy timeout;
//   457 a project id that is already in the workspace;
//   75  any other failure of the database (SQLite's message and the file).

#include <concepts>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/automation/Export.h"

namespace LqsPackage2::LqsDb {

LQS_API_BEGIN

class SystemDb;
class UserData;
class Project;
class TargetLanguages;
class TargetLanguage;
class FileGroups;
class FileGroup;
class PackageList;
class PackageData;
class PackageFiles;
class PackageFile;
class ResourceRecords;
class ResourceRecord;
class LanguageList;
class LanguageListItem;
class FileData;
class FileEntry;
class DependentFiles;
class ReferenceFilesData;
class DtdSettings;

// A shared reference to a SystemDb.
using SystemDbPtr = std::shared_ptr<SystemDb>;
// A shared reference to a UserData.
using UserDataPtr = std::shared_ptr<UserData>;
// A shared reference to a Project.
using ProjectPtr = std::shared_ptr<Project>;
// A shared reference to a TargetLanguages.
using TargetLanguagesPtr = std::shared_ptr<TargetLanguages>;
// A shared reference to a TargetLanguage.
using TargetLanguagePtr = std::shared_ptr<TargetLanguage>;
// A shared reference to a FileGroups.
using FileGroupsPtr = std::shared_ptr<FileGroups>;
// A shared reference to a FileGroup.
using FileGroupPtr = std::shared_ptr<FileGroup>;
// A shared reference to a PackageList.
using PackageListPtr = std::shared_ptr<PackageList>;
// A shared reference to a PackageData.
using PackageDataPtr = std::shared_ptr<PackageData>;
// A shared reference to a PackageFiles.
using PackageFilesPtr = std::shared_ptr<PackageFiles>;
// A shared reference to a PackageFile.
using PackageFilePtr = std::shared_ptr<PackageFile>;
// A shared reference to a ResourceRecords.
using ResourceRecordsPtr = std::shared_ptr<ResourceRecords>;
// A shared reference to a ResourceRecord.
using ResourceRecordPtr = std::shared_ptr<ResourceRecord>;
// A shared reference to a LanguageList.
using LanguageListPtr = std::shared_ptr<LanguageList>;
// A shared reference to a LanguageListItem.
using LanguageListItemPtr = std::shared_ptr<LanguageListItem>;
// A shared reference to a FileData.
using FileDataPtr = std::shared_ptr<FileData>;
// A shared reference to a FileEntry.
using FileEntryPtr = std::shared_ptr<FileEntry>;
// A shared reference to a DependentFiles.
using DependentFilesPtr = std::shared_ptr<DependentFiles>;
// A shared reference to a ReferenceFilesData.
using ReferenceFilesDataPtr = std::shared_ptr<ReferenceFilesData>;
// A shared reference to a DtdSettings.
using DtdSettingsPtr = std::shared_ptr<DtdSettings>;

// Package record kinds. The library creates 1 (AddRecord) and 3
// (CreateReplyRecord); reading a package data file turns 1 into 2 and 3 into 4.
inline constexpr std::int32_t kKindRequest = 1;          // request made in this workspace
inline constexpr std::int32_t kKindReceivedRequest = 2;  // request read from a package
inline constexpr std::int32_t kKindReply = 3;            // reply made in this workspace
inline constexpr std::int32_t kKindReceivedReply = 4;    // reply read from a package

// The most bytes a package data file may hold. ReadPackageDataFile refuses a
// larger file before reading it, and opening a package inflates the file out
// of the package archive no further.
inline constexpr std::uint64_t kMaxPackageDataFileBytes = std::uint64_t{1} << 30;

// Resource location kinds (0 to 6); what each means to the return-package code
// is fixed there, these names say where the resource lives.
inline constexpr std::int32_t kLocationLanguage = 0;       // local, below a target language
inline constexpr std::int32_t kLocationProject = 1;        // local, below the project folder
inline constexpr std::int32_t kLocationNetwork = 2;        // in a network folder
inline constexpr std::int32_t kLocationServer = 3;         // on a server, not shipped
inline constexpr std::int32_t kLocationLanguageServer = 4; // server termbase of a target language
inline constexpr std::int32_t kLocationProjectServer = 5;  // server termbase of the project
inline constexpr std::int32_t kLocationExternal = 6;       // elsewhere, not shipped

// A read-only list of T in its own order: Count, 1-based Item and range-for.
template <class T>
class List {
 public:
  // Walks a list from position 1; made by begin and end. Reading it calls Item.
  class Iterator {
   public:
    // Iterator traits.
    using iterator_category = std::input_iterator_tag;
    // The item type.
    using value_type = std::shared_ptr<T>;
    // The distance type.
    using difference_type = std::ptrdiff_t;
    // A pointer to an item.
    using pointer = const std::shared_ptr<T>*;
    // An item, returned by value.
    using reference = std::shared_ptr<T>;

    Iterator() = default;
    // Stands at the 1-based position index of list.
    Iterator(const List* list, std::int32_t index) : list_(list), index_(index) {}
    // The item at the position, with the errors of Item.
    std::shared_ptr<T> operator*() const { return list_->Item(index_); }
    // The next position.
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    // The next position; returns the one before.
    Iterator operator++(int) {
      Iterator before = *this;
      ++index_;
      return before;
    }
    // Whether both stand at the same position.
    bool operator==(const Iterator& other) const { return index_ == other.index_; }
    // Whether they stand at different positions.
    bool operator!=(const Iterator& other) const { return index_ != other.index_; }

   private:
    const List* list_ = nullptr;
    std::int32_t index_ = 1;
  };

  // The type of the items.
  using ItemType = T;

  virtual ~List() = default;
  // Number of items.
  virtual std::int32_t Count() const = 0;
  // Item at a 1-based position; error 9 outside 1..Count.
  virtual std::shared_ptr<T> Item(std::int32_t index) const = 0;
  // Range-for over the items in list order.
  Iterator begin() const { return Iterator(this, 1); }
  // Past the last item.
  Iterator end() const { return Iterator(this, Count() + 1); }
};

// Range-for over a list pointer (found by argument-dependent lookup): the
// loop holds the pointer for its whole run.
template <class L>
  requires std::derived_from<L, List<typename L::ItemType>>
typename List<typename L::ItemType>::Iterator begin(const std::shared_ptr<L>& list) {
  return list->begin();
}
// The end of the range-for over a list pointer.
template <class L>
  requires std::derived_from<L, List<typename L::ItemType>>
typename List<typename L::ItemType>::Iterator end(const std::shared_ptr<L>& list) {
  return list->end();
}

// The workspace as a whole.
class SystemDb {
 public:
  virtual ~SystemDb() = default;
  // Reads a package data file (Windows path) into a detached record; kind 1 becomes 2, 3 becomes 4.
  virtual PackageDataPtr ReadPackageDataFile(const std::string& windowsPath) = 0;
  // True when the workspace holds a project with this id (letter case ignored).
  virtual bool ProjectExists(const std::string& projectId) = 0;
};

// The workspace's user and the projects reached through the user.
class UserData {
 public:
  virtual ~UserData() = default;
  // The user's name (empty until the host sets it).
  virtual std::string UserName() const = 0;
  // The user's e-mail address (empty until the host sets it).
  virtual std::string UserEmail() const = 0;
  // Opens a project by id; error 5 when the workspace has none with that id.
  virtual ProjectPtr OpenProject(const std::string& projectId) = 0;
  // Makes a local project from a received package data file (Windows paths): same ids, name,
  // source and target languages, language folders below projectFolder; error 457 if it exists.
  virtual ProjectPtr CreateProject(const std::string& projectFolder,
                                   const std::string& packageDataFile) = 0;
  // Records the project as the user's most recently used one (called just before it is
  // opened); error 5 for an unknown id.
  virtual void SetLastProjectId(const std::string& projectId) = 0;
  // The id recorded by SetLastProjectId; empty when none.
  virtual std::string LastProjectId() const = 0;
};

// One project of the workspace.
class Project {
 public:
  virtual ~Project() = default;
  // The project id.
  virtual std::string ProjectId() const = 0;
  // The project name.
  virtual std::string Name() const = 0;
  // The id of the root project.
  virtual std::string RootProjectId() const = 0;
  // The id of the parent project.
  virtual std::string ParentProjectId() const = 0;
  // The project folder (Windows path text).
  virtual std::string Folder() const = 0;
  // The source language id.
  virtual std::int32_t SourceLanguageId() const = 0;
  // The target languages, in project order.
  virtual TargetLanguagesPtr TargetLanguages() const = 0;
  // The package records, in the order they were added.
  virtual PackageListPtr Packages() const = 0;
  // The project-level reference-file set (empty set when none is defined).
  virtual ReferenceFilesDataPtr ReferenceFilesData() const = 0;
  // The project-level DTD settings.
  virtual DtdSettingsPtr DtdSettings() const = 0;
  // The network mappings file name, relative to the folder; empty until set.
  virtual std::string MappingsFileName() const = 0;
  // Stores the network mappings file name.
  virtual void SetMappingsFileName(const std::string& fileName) = 0;
};

// The target languages of a project.
class TargetLanguages : public List<TargetLanguage> {
 public:
  // The target language with this id; error 5 when the project has none.
  virtual TargetLanguagePtr ItemByLanguageId(std::int32_t languageId) const = 0;
};

// One target language of a project.
class TargetLanguage {
 public:
  virtual ~TargetLanguage() = default;
  // The language id.
  virtual std::int32_t LanguageId() const = 0;
  // The language's folder (Windows path text).
  virtual std::string Folder() const = 0;
  // The file groups of this language.
  virtual FileGroupsPtr FileGroups() const = 0;
  // The language-level reference-file set (empty set when none is defined).
  virtual ReferenceFilesDataPtr ReferenceFilesData() const = 0;
  // The language-level DTD settings.
  virtual DtdSettingsPtr DtdSettings() const = 0;
  // The server-termbase descriptor text of this language (may be empty).
  virtual std::string ServerTermbaseDescriptor() const = 0;
};

// The file groups of one target language.
class FileGroups : public List<FileGroup> {
 public:
  // The group with this key (letter case ignored); error 5 when the language has none. The empty
  // key, unless a group has it, answers the files of no group: no reference-file set, DTD off.
  virtual FileGroupPtr ItemByKey(const std::string& groupKey) const = 0;
};

// One file group of a target language.
class FileGroup {
 public:
  virtual ~FileGroup() = default;
  // The group key.
  virtual std::string Key() const = 0;
  // The id of the group's target language.
  virtual std::int32_t LanguageId() const = 0;
  // The group-level reference-file set (empty set when none is defined).
  virtual ReferenceFilesDataPtr ReferenceFilesData() const = 0;
  // The group-level DTD settings.
  virtual DtdSettingsPtr DtdSettings() const = 0;
};

// The package records of a project.
class PackageList : public List<PackageData> {
 public:
  // The first record with this package id (letter case ignored); error 5 when none.
  virtual PackageDataPtr ItemById(const std::string& packageId) const = 0;
  // Adds a new request record (kind must be 1) with a new unique package id; error 5 otherwise.
  virtual PackageDataPtr AddRecord(const std::string& packageName, std::int32_t kind) = 0;
  // Stores a received record (kind 2 or 4) of this project with its project files, creating
  // or updating them (a file the project has keeps its package state: a checkout is this
  // workspace's own); a record with the same package id (exact) and kind is replaced in
  // place, so importing twice is allowed. The given record is bound to the stored one
  // afterwards.
  virtual void Import(const PackageDataPtr& record) = 0;
};

// A package record.
class PackageData {
 public:
  virtual ~PackageData() = default;
  // The id of the project the record belongs to.
  virtual std::string ProjectId() const = 0;
  // The package id (unique text made when the request or reply was created).
  virtual std::string PackageId() const = 0;
  // The package name.
  virtual std::string PackageName() const = 0;
  // Changes the package name.
  virtual void SetPackageName(const std::string& name) = 0;
  // The package description.
  virtual std::string Description() const = 0;
  // Changes the package description.
  virtual void SetDescription(const std::string& description) = 0;
  // The kind: 1 request, 2 received request, 3 reply, 4 received reply.
  virtual std::int32_t Kind() const = 0;
  // For a reply (3, 4): the package id of the request it answers; empty otherwise.
  virtual std::string RequestId() const = 0;
  // The id of the project the record was made in (the manifest's parent project id).
  virtual std::string ParentProjectId() const = 0;
  // The package file records.
  virtual PackageFilesPtr Files() const = 0;
  // The translation-memory resource records.
  virtual ResourceRecordsPtr Tms() const = 0;
  // The termbase resource records.
  virtual ResourceRecordsPtr Tbs() const = 0;
  // The languages of the package.
  virtual LanguageListPtr Languages() const = 0;
  // Makes and stores a reply (kind 3) in the same project, request id = this package id,
  // carrying over name, description, files and languages.
  virtual PackageDataPtr CreateReplyRecord() = 0;
  // The include list (comma-separated file-type ids).
  virtual std::string IncludeFileTypes() const = 0;
  // Stores the include list.
  virtual void SetIncludeFileTypes(const std::string& fileTypes) = 0;
  // The path of the saved manifest copy.
  virtual std::string ContentsFilePath() const = 0;
  // Stores the path of the saved manifest copy.
  virtual void SetContentsFilePath(const std::string& path) = 0;
  // The sender's name.
  virtual std::string SenderName() const = 0;
  // Stores the sender's name.
  virtual void SetSenderName(const std::string& name) = 0;
  // The sender's e-mail address.
  virtual std::string SenderEmail() const = 0;
  // Stores the sender's e-mail address.
  virtual void SetSenderEmail(const std::string& email) = 0;
  // The reference-file set identifiers recorded, in order, each once.
  virtual std::vector<std::string> ReferenceFilesIds() const = 0;
  // Records a reference-file set identifier (one already recorded is not added again).
  virtual void AddReferenceFilesId(const std::string& referenceFilesId) = 0;
  // Writes the whole record as a package data file (Windows path), replacing an existing file.
  virtual void WritePackageDataFile(const std::string& windowsPath) const = 0;
};

// The package file records of a package record.
class PackageFiles : public List<PackageFile> {
 public:
  // Adds a record for the project file with this identifier (letter case ignored); the group
  // key is the project file's; the language joins the package's languages. Error 5 for an
  // unknown identifier.
  virtual PackageFilePtr Add(std::int32_t languageId, const std::string& fileIdentifier,
                             bool asReference) = 0;
  // One project file for AddFiles.
  struct Addition {
    Addition() = default;
    // The file named by its identifier.
    Addition(std::string identifier, bool reference)
        : fileIdentifier(std::move(identifier)), asReference(reference) {}
    // The file given by its record.
    Addition(FileDataPtr record, bool reference) : asReference(reference), fileData(std::move(record)) {}
    // The project file's identifier (letter case ignored).
    std::string fileIdentifier;
    // Whether it travels as a reference.
    bool asReference = false;
    // The project file's record itself, when the caller holds it: a stored
    // record of the same workspace stands for the file without its
    // identifier being read or looked up (fileIdentifier may then be empty).
    FileDataPtr fileData;
  };
  // Adds a record for each of `files`, in order, as Add does, all or none: a package build enters
  // a container's files at once instead of one write each. Error 5 for an unknown identifier, and
  // then nothing is added.
  virtual void AddFiles(std::int32_t languageId, const std::vector<Addition>& files) = 0;
};

// One file of a package record.
class PackageFile {
 public:
  virtual ~PackageFile() = default;
  // The target language id of the file.
  virtual std::int32_t LanguageId() const = 0;
  // True when the file was added as a reference (it gets no normal file in a reply).
  virtual bool AsReference() const = 0;
  // The key of the file group the project file belongs to.
  virtual std::string GroupKey() const = 0;
  // The project file record.
  virtual FileDataPtr FileData() const = 0;
};

// The translation-memory or termbase records of a package record.
class ResourceRecords : public List<ResourceRecord> {};

// One translation memory or termbase of a package record.
class ResourceRecord {
 public:
  virtual ~ResourceRecord() = default;
  // The target language id of the resource.
  virtual std::int32_t LanguageId() const = 0;
  // Where the resource lives, 0 to 6 (kLocation... above).
  virtual std::int32_t LocationKind() const = 0;
  // The trailing part of Path() below the resource's base folder.
  virtual std::string RelativePath() const = 0;
  // The full path of the resource's base file.
  virtual std::string Path() const = 0;
};

// The languages of a package record.
class LanguageList : public List<LanguageListItem> {};

// One language of a package record.
class LanguageListItem {
 public:
  virtual ~LanguageListItem() = default;
  // The language id.
  virtual std::int32_t LanguageId() const = 0;
};

// A project file record (of a stored package record or handed out by the
// host: read from the workspace on every call; of a detached record: the
// values read from the package data file).
class FileData {
 public:
  // The values a file of a package takes from its record, read together.
  struct Values {
    // The display name.
    std::string displayName;
    // The path relative to the base folder, beginning with "\".
    std::string path;
    // The package state (0 and 3: not checked out).
    std::int32_t packageState = 0;
    // The dependent files' paths, in order.
    std::vector<std::string> dependentFiles;
  };

  virtual ~FileData() = default;
  // The identifier text (unique in the project, letter case ignored).
  virtual std::string Identifier() const = 0;
  // The second key.
  virtual std::int32_t SecondKey() const = 0;
  // The display name.
  virtual std::string DisplayName() const = 0;
  // The path relative to the base folder, beginning with "\".
  virtual std::string Path() const = 0;
  // The dependent files, each with a path of the same form.
  virtual DependentFilesPtr DependentFiles() const = 0;
  // The package state (0 and 3: not checked out).
  virtual std::int32_t PackageState() const = 0;
  // Display name, path, package state and dependent files as of one moment:
  // a stored record reads its row once for all three values instead of once
  // for each, and its dependents without keeping a list object.
  virtual Values ReadValues() const;
};

// A path entry of a dependent-file list or a reference-file set.
class FileEntry {
 public:
  virtual ~FileEntry() = default;
  // The path relative to the base folder, beginning with "\".
  virtual std::string Path() const = 0;
};

// The dependent files of a project file record.
class DependentFiles : public List<FileEntry> {};

inline FileData::Values FileData::ReadValues() const {
  Values values{DisplayName(), Path(), PackageState(), {}};
  if (const DependentFilesPtr dependents = DependentFiles())
    for (std::int32_t i = 1, n = dependents->Count(); i <= n; ++i)
      values.dependentFiles.push_back(dependents->Item(i)->Path());
  return values;
}

// A reference-file set: its entries, in order.
class ReferenceFilesData : public List<FileEntry> {
 public:
  // The set's identifier text (empty for the empty set of a level without one).
  virtual std::string Identifier() const = 0;
};

// The DTD settings of a project, target language or file group.
class DtdSettings {
 public:
  virtual ~DtdSettings() = default;
  // True when the settings are switched on.
  virtual bool Enabled() const = 0;
  // The first settings file path (relative to the level's folder when relative).
  virtual std::string FirstFile() const = 0;
  // The second settings file path (relative to the level's folder when relative).
  virtual std::string SecondFile() const = 0;
};

LQS_API_END

}  // namespace LqsPackage2::LqsDb
