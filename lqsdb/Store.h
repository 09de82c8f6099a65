#pragma once
// Internal: not installed; only the library's own files include it.
// The workspace store: one SQLite connection with the versioned schema, and
// the row-level reads and writes that the interface objects and the host API
// share. Every object of the component holds the store by shared_ptr.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lqsdb/Content.h"
#include "lqsdb/Sql.h"
#include "src/external/LqsDb.h"

namespace LqsPackage2::LqsDb {

// The schema version this build writes; older workspaces are migrated on
// open, newer ones are refused.
inline constexpr int kSchemaVersion = 2;

// The scalar fields of a stored package record.
struct RecordRow : RecordFields {
  std::int64_t row = 0;
  std::int64_t projectRow = 0;
};

struct ProjectRow {
  std::int64_t row = 0;
  std::string projectId;
  std::string name;
  std::string rootProjectId;
  std::string parentProjectId;
  std::string folder;
  std::int32_t sourceLanguageId = 0;
  std::string mappingsFileName;
  DtdContent dtd;
};

struct LanguageRow {
  std::int64_t row = 0;
  std::int32_t languageId = 0;
  std::string folder;
  std::string serverTermbaseDescriptor;
  DtdContent dtd;
};

struct GroupRow {
  std::int64_t row = 0;
  std::string key;
  std::int32_t languageId = 0;
  DtdContent dtd;
};

// The level a reference-file set belongs to: a project, one of its target
// languages or one of their file groups (rows; 0 for none).
struct Level {
  std::int64_t project = 0;
  std::int64_t language = 0;
  std::int64_t group = 0;
};

class Store {
 public:
  // Opens (creating or migrating) the workspace at a host path or ":memory:".
  Store(const std::string& hostPath, const std::string& displayName, int busyTimeoutMs);
  // Opens (creating or migrating) the workspace in a server's database.
  Store(Sql::Connection::Server, const std::string& conninfo, const std::string& displayName,
        int busyTimeoutMs);

  Sql::Connection& Db() { return db_; }
  // Changes with every row this connection writes and every rollback (and,
  // on a server, with another connection's writes); a list read before
  // holds a stale snapshot when it differs.
  std::uint64_t Generation() { return db_.Generation(); }

  // True while no other connection can change the project's rows before
  // the open transaction ends: in SQLite any transaction keeps them out (or
  // reads one snapshot); on a server, whose transactions see others'
  // commits, only a project this transaction made is out of their reach.
  bool ProjectIsPrivateToTransaction(std::int64_t projectRow) const;

  // Makes the open write transaction the project's one writer: on a server
  // the project's row is locked until the transaction ends, so that writes
  // to other projects go on beside it. SQLite has one writer anyway.
  void LockProject(std::int64_t projectRow);

  std::string Setting(const std::string& name);
  void SetSetting(const std::string& name, const std::string& value);
  // Every setting, by name.
  std::vector<std::pair<std::string, std::string>> Settings();

  // The rows of every project, oldest first.
  std::vector<std::int64_t> ProjectRows();

  // --- projects ---
  std::optional<std::int64_t> FindProject(const std::string& projectId);
  std::int64_t RequireProject(const std::string& projectId);  // error 5
  ProjectRow LoadProject(std::int64_t projectRow);
  std::vector<LanguageRow> LoadLanguages(std::int64_t projectRow);
  std::vector<GroupRow> LoadGroups(std::int64_t languageRow);
  ReferenceSetContent LoadReferenceSet(const Level& level);
  // What a package data file carries of a project.
  ProjectContent LoadProjectContent(std::int64_t projectRow);

  std::int64_t InsertProject(const ProjectRow& project);  // error 457 for a used id
  std::int64_t InsertLanguage(std::int64_t projectRow, const LanguageRow& language);
  std::int64_t InsertGroup(std::int64_t languageRow, const GroupRow& group);
  void InsertReferenceSet(const Level& level, const ReferenceSetContent& set);

  // --- project files ---
  std::optional<FileContent> FindProjectFile(std::int64_t projectRow, const std::string& identifier,
                                             std::int64_t* fileRow, std::string* groupKey);
  // The stored values of a project file, its dependent files left out;
  // error 5 when the row is gone.
  // The row of the project file with this identifier (letter case ignored).
  std::optional<std::int64_t> FindProjectFileRow(std::int64_t projectRow,
                                                 const std::string& identifier);
  FileContent LoadProjectFile(std::int64_t fileRow);
  // The stored identifier alone of a project file; error 5 when the row is
  // gone.
  std::string LoadProjectFileIdentifier(std::int64_t fileRow);
  // Its display name, path, package state and dependent files, for a
  // build's one read of each file (one statement); error 5 when the row is
  // gone.
  FileContent LoadProjectFileValues(std::int64_t fileRow);
  // The row of the project file with this identifier in the project with
  // this id, both found by one read; error 5 naming what is missing.
  std::int64_t RequireProjectFileRow(const std::string& projectId, const std::string& identifier);
  std::vector<std::string> LoadDependentFiles(std::int64_t fileRow);
  // Every file of a project with its group key, in the order they were
  // stored.
  struct StoredProjectFile {
    FileContent file;
    std::string groupKey;
  };
  std::vector<StoredProjectFile> LoadProjectFiles(std::int64_t projectRow);
  // The rows and values (dependents included) of a project's files with
  // these identifiers, in their order, read a few thousand to a statement on
  // a server; a row of 0 for an identifier the project lacks.
  struct FoundProjectFile {
    std::int64_t row = 0;
    FileContent file;
  };
  std::vector<FoundProjectFile> FindProjectFiles(std::int64_t projectRow, const std::vector<std::string>& identifiers);
  // False when the project has no file of that identifier.
  bool SetPackageState(std::int64_t projectRow, const std::string& identifier, std::int32_t state);
  // Creates or updates the project file with this identifier, its package
  // state included; its row.
  std::int64_t UpsertProjectFile(std::int64_t projectRow, const FileContent& file,
                                 const std::string& groupKey);
  // One file of a project that has none yet, as the caller holds it; key is
  // its identifier case-folded.
  struct NewProjectFile {
    const std::string& identifier;
    const std::string& key;
    std::int32_t secondKey;
    const std::string& displayName;
    const std::string& path;
    const std::vector<std::string>& dependentFiles;
    std::int32_t packageState;
    const std::string& groupKey;
  };
  // Stores `count` files of a project that has none yet, file(i) giving the
  // i-th, their keys distinct: plain inserts, one set of statements for all
  // of them, no copy of their values.
  void InsertNewProjectFiles(std::int64_t projectRow, std::size_t count,
                             const std::function<NewProjectFile(std::size_t)>& file);

  // --- package records ---
  RecordRow LoadRecordRow(std::int64_t recordRow);
  std::vector<std::int64_t> RecordRows(std::int64_t projectRow);
  std::optional<std::int64_t> FindRecordExact(std::int64_t projectRow, const std::string& packageId,
                                              std::int32_t kind);
  // A whole record; without its files (left empty) unless withFiles.
  RecordContent LoadRecord(std::int64_t recordRow, bool withFiles = true);
  // The files of a record in order; fileRows, when given, gets the project
  // file row of each.
  std::vector<PackageFileContent> LoadPackageFiles(std::int64_t recordRow,
                                                   std::vector<std::int64_t>* fileRows = nullptr);
  // The number of files of a record.
  std::size_t CountPackageFiles(std::int64_t recordRow);
  // Hands the files of a record to `each` in order, one at a time, with the
  // project file row of each; `each` must not use the store.
  void WalkPackageFiles(std::int64_t recordRow,
                        const std::function<void(PackageFileContent&, std::int64_t)>& each);
  std::vector<ResourceContent> LoadResources(std::int64_t recordRow, int list);
  std::vector<std::int32_t> LoadRecordLanguages(std::int64_t recordRow);
  std::vector<std::string> LoadReferenceIds(std::int64_t recordRow);

  // Stores a whole record in the project (replacing replaceRow's content when
  // given, in place), upserting its project files (a file the project has
  // keeps its package state). Runs in the caller's
  // transaction as it is (no savepoint), else in its own; a caller inside a
  // batch opens its own write transaction first.
  std::int64_t StoreRecord(std::int64_t projectRow, const RecordContent& content,
                           std::optional<std::int64_t> replaceRow);
  // The same with other resource lists than the content's own: a received
  // record's, placed in this workspace, without a copy of its files.
  std::int64_t StoreRecord(std::int64_t projectRow, const RecordContent& content,
                           const std::vector<ResourceContent>& tms, const std::vector<ResourceContent>& tbs,
                           std::optional<std::int64_t> replaceRow);
  void SetRecordText(std::int64_t recordRow, const char* column, const std::string& value);
  void AppendPackageFile(std::int64_t recordRow, std::int32_t languageId, bool asReference,
                         const std::string& groupKey, std::int64_t fileRow);
  // Appends an entry for each project file of `files`, in order: files.size()
  // when the project has them all, else the index of the first it lacks,
  // and then some of the others may have been appended too, so that the
  // caller must undo its transaction. Runs in the caller's transaction.
  // With `fileRows` (one per file), the project files are those rows, which
  // must be the project's, and the identifiers are not looked at.
  std::size_t AppendPackageFiles(std::int64_t recordRow, std::int64_t projectRow,
                                 std::int32_t languageId,
                                 const std::vector<PackageFiles::Addition>& files,
                                 const std::vector<std::int64_t>* fileRows = nullptr);
  void AppendResource(std::int64_t recordRow, int list, const ResourceContent& resource);
  // The translation memories (list 0) or termbases (list 1) of a project.
  std::vector<ResourceContent> LoadProjectResources(std::int64_t projectRow, int list);
  void AppendProjectResource(std::int64_t projectRow, int list, const ResourceContent& resource);
  // Adds a language unless the record has it; true when added.
  bool AppendLanguage(std::int64_t recordRow, std::int32_t languageId);
  bool AppendReferenceId(std::int64_t recordRow, const std::string& identifier);

 private:
  class FileWriter;
  void CreateOrMigrate();
  void CreateOrMigrateOnServer();
  void InsertNewProjectFilesOnServer(std::int64_t projectRow, std::size_t count,
                                     const std::function<NewProjectFile(std::size_t)>& file);
  void StoreFilesOnServer(std::int64_t projectRow, std::int64_t recordRow,
                          const std::vector<PackageFileContent>& files);
  Sql::Connection db_;
  // The projects made in the transaction of this serial.
  std::uint64_t madeSerial_ = 0;
  std::vector<std::int64_t> madeProjects_;
  // The projects locked in the transaction of this serial.
  std::uint64_t lockSerial_ = 0;
  std::vector<std::int64_t> lockedProjects_;
};

using StorePtr = std::shared_ptr<Store>;

// A new unique package id: a random 128-bit value in the usual braced
// hexadecimal form.
std::string NewPackageId();

// The folder name of a target language inside its project folder, as a
// package data file carries it ("" when it lies elsewhere).
std::string RelativeFolderName(const std::string& projectFolder, const std::string& languageFolder);

// Folder and name joined with one backslash.
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace LqsPackage2::LqsDb
