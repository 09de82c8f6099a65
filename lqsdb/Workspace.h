#pragma once
// Public: installed as <LqsPackage2/Workspace.h>
// The host's API of the project database: open a workspace, set its user,
// set projects up and add package records and resources. The library never
// calls this; it reaches the workspace through SystemDb() and UserData().
//
// A workspace is one SQLite database file (WAL mode, foreign keys on, a busy
// timeout), ":memory:" for a private in-memory one, or a database on a
// PostgreSQL server named by a connection text (IsServerLocation). Paths are
// Windows path texts mapped through PathMapping. The Workspace and every object it
// hands out share the connection; it closes with the last of them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/automation/Export.h"
#include "src/external/LqsDb.h"

namespace LqsPackage2::LqsDb {

class Store;

// The DTD settings of a project, language or file group.
struct DtdSettingsSpec {
  // Whether DTD settings apply.
  bool enabled = false;
  // The first settings file (a Windows path text).
  std::string firstFile;
  // The second settings file (a Windows path text).
  std::string secondFile;
};

// A set of reference files of a project, language or file group.
struct ReferenceSetSpec {
  std::string identifier;            // empty: the level has no set
  std::vector<std::string> entries;  // paths beginning with "\"
};

// A file group of a target language, with its own reference files and DTD settings.
struct FileGroupSpec {
  // The group's key, unique in its language; project files name it.
  std::string key;
  // The reference files of this level.
  ReferenceSetSpec referenceFiles;
  // The DTD settings of this level.
  DtdSettingsSpec dtd;
};

// A target language of a project.
struct TargetLanguageSpec {
  // The numeric language id (1031 for German).
  std::int32_t languageId = 0;
  // The language's folder (a Windows path text).
  std::string folder;
  // The descriptor string of the language's server termbase; empty for none.
  std::string serverTermbaseDescriptor;
  // The language's file groups.
  std::vector<FileGroupSpec> fileGroups;
  // The reference files of this level.
  ReferenceSetSpec referenceFiles;
  // The DTD settings of this level.
  DtdSettingsSpec dtd;
};

// A project file: one document of every target language, found below each language's folder.
struct ProjectFileSpec {
  // The file's identifier, unique in the project (letter case ignored).
  std::string identifier;
  // The second key of the file's record.
  std::int32_t secondKey = 0;
  // The name shown for the file.
  std::string displayName;
  // The file's path below each language's folder, beginning with "\" and
  // without a ".." component.
  std::string path;
  // Paths of the files that go with it, as path is written.
  std::vector<std::string> dependentFiles;
  // The package state: 0 or 3 means not checked out.
  std::int32_t packageState = 0;
  // The key of the file group the file belongs to; empty for none.
  std::string groupKey;
};

// A translation memory or termbase: where it lives (the location kinds of
// LqsDb.h), its path below its base folder and its full path.
struct ResourceSpec {
  // The numeric language id.
  std::int32_t languageId = 0;
  std::int32_t locationKind = 0;  // 0 to 6
  // The path below the base folder of its location kind.
  std::string relativePath;
  // The full path (a Windows path text).
  std::string path;
};

// Everything a new project holds, for Workspace::CreateProject.
struct ProjectSpec {
  std::string projectId;  // empty: a new unique id is made
  // The project's name.
  std::string name;
  // The project's folder (a Windows path text).
  std::string folder;
  // The numeric id of the source language.
  std::int32_t sourceLanguageId = 0;
  std::string rootProjectId;    // empty: the project's own id
  std::string parentProjectId;  // empty: the project's own id
  // The target languages, in order.
  std::vector<TargetLanguageSpec> targetLanguages;
  // The reference files of this level.
  ReferenceSetSpec referenceFiles;
  // The DTD settings of this level.
  DtdSettingsSpec dtd;
  // The project files.
  std::vector<ProjectFileSpec> projectFiles;
  // The name of the network mappings file in the project folder; empty for the default.
  std::string mappingsFileName;
  // The project's translation memories and termbases: every request record
  // made in the project (PackageList::AddRecord) starts with them.
  // The translation memories of the package.
  std::vector<ResourceSpec> tms;
  // The termbases, as tms.
  std::vector<ResourceSpec> tbs;
};

// A file of a package record.
struct PackageFileSpec {
  // The numeric language id.
  std::int32_t languageId = 0;
  std::string fileIdentifier;  // a project file of the project
  // Whether the file went as a reference only.
  bool asReference = false;
};

// A package record of any kind, for fixtures and tools.
struct PackageRecordSpec {
  std::string packageId;  // empty: a new unique id is made
  // The package's name.
  std::string packageName;
  // The package's description.
  std::string description;
  std::int32_t kind = kKindRequest;  // 1 to 4
  // The request a reply answers; empty otherwise.
  std::string requestId;
  std::string parentProjectId;  // empty: the project's id
  // The files of the package.
  std::vector<PackageFileSpec> files;
  // The translation memories.
  std::vector<ResourceSpec> tms;
  // The termbases.
  std::vector<ResourceSpec> tbs;
  std::vector<std::int32_t> languages;  // besides those of the files
};

// Which resource list a record goes into.
enum class ResourceList : std::int32_t {
  TranslationMemories = 0,  // the translation memories
  Termbases = 1,            // the termbases
};

// What Workspace::Copy copied.
struct CopyCounts {
  // The projects, each with everything it holds.
  std::int64_t projects = 0;
  // The package records of all of them.
  std::int64_t records = 0;
  // The project files of all of them.
  std::int64_t files = 0;
};

// A workspace database, opened by Open. Every member raises AutomationError: 70 for a workspace
// another connection holds longer than the busy timeout, 61 when the disk is full, the numbers
// each member names, and 75 with the database's message for any other failure of the database. Threads: the workspace
// and every object it hands out belong to one thread at a time.
class LQS_API Workspace {
 public:
  // Opens or creates the workspace file (a Windows path) or ":memory:", or
  // the workspace in a server's database (a connection text; an empty
  // database gets the schema); creates or migrates its schema. A file locked
  // by another connection, or on a server the rows a write needs, is waited
  // for up to busyTimeoutMs, then error 70. A server that cannot be reached
  // is error 75; no description shows a password.
  static std::shared_ptr<Workspace> Open(const std::string& path, int busyTimeoutMs = 5000);

  // True when `location` names a workspace on a PostgreSQL server rather
  // than a file: a URI (postgresql:// or postgres://) or the client
  // library's keyword form ("host=... dbname=..."), as opposed to a path.
  static bool IsServerLocation(const std::string& location);
  // `location` as it may be shown in a message, a log or JSON: a server's
  // connection text with any password removed (a text that cannot be read
  // as one is not shown at all); a file path unchanged.
  static std::string DisplayLocation(const std::string& location);

  // Copies every project of the workspace at `from`, with everything it
  // holds, and the workspace's settings into the workspace at `to` (a file or
  // a server, made when missing), in one transaction of `to`; then reads the
  // copy back and compares it with its source value for value, raising error
  // 75 naming the first difference (and leaving `to` as it was). Error 5 when
  // `to` already holds a project.
  static CopyCounts Copy(const std::string& from, const std::string& to, int busyTimeoutMs = 5000);

  // Sets the user's name and e-mail address.
  void SetUser(const std::string& name, const std::string& email);

  // Creates a project with all it holds, in one transaction. Errors: 457 for
  // a project id in use, a duplicate target language, group key or project
  // file identifier; 5 for a bad path or a group key its language lacks.
  ProjectPtr CreateProject(const ProjectSpec& definition);

  // Adds or updates a project file of a project.
  void AddProjectFile(const std::string& projectId, const ProjectFileSpec& file);

  // Sets the package state of a project file (a checkout or a check-in).
  // Records of the file handed out before show the new state at once.
  // Error 5 when the project has no file of that identifier (letter case
  // ignored).
  void SetPackageState(const std::string& projectId, const std::string& identifier, std::int32_t state);

  // The record of a project file, as a host hands it to a logical file
  // (IFile::SetFileData); it reads the stored file on every call. Error 5 when the project has no file of that
  // identifier (letter case ignored).
  FileDataPtr ProjectFile(const std::string& projectId, const std::string& identifier) const;
  // The records of many files of one project, in the order of `identifiers`,
  // as ProjectFile gives them one by one, read together in a few statements
  // (on a server one per file would cost a round trip each). Each reads the
  // stored file on every call, except that its first ReadValues takes the
  // values read here while nothing was written since in the same
  // transaction and no other connection can have changed the file (in
  // SQLite any transaction; on a server, a project made in that
  // transaction): for a host that hands them to its files at once (a build,
  // inside its batch). Error 5 when the project, or one of the files, is
  // missing.
  std::vector<FileDataPtr> ProjectFiles(const std::string& projectId,
                                        const std::vector<std::string>& identifiers) const;

  // Adds a package record of any kind to a project, with its files,
  // resources and languages, in one transaction.
  PackageDataPtr AddPackageRecord(const std::string& projectId, const PackageRecordSpec& definition);

  // Adds a translation-memory or termbase record to a stored package record.
  void AddResource(const PackageDataPtr& record, ResourceList list, const ResourceSpec& resource);

  // Adds a translation memory or termbase to a project, for the requests
  // made in it from then on. Error 5 for an unknown project or a location
  // kind outside 0 to 6.
  void AddProjectResource(const std::string& projectId, ResourceList list, const ResourceSpec& resource);

  // Adds a language to a stored package record (one it has is left alone).
  void AddLanguage(const PackageDataPtr& record, std::int32_t languageId);

  // Groups all writes until Commit() into one transaction: for a host that
  // lets the library make many small writes in a row (a build adds one
  // package file record per file, each otherwise its own commit). Every write
  // inside still succeeds or fails as a whole. Other connections wait for the
  // workspace while a batch is open; a batch that ends without Commit() undoes
  // what was written in it. Nested batches join the outer one.
  class Batch {
   public:
    // Takes over an open batch.
    Batch(Batch&&) noexcept;
    Batch& operator=(Batch&&) = delete;
    // Undoes what was written in the batch unless it was committed.
    ~Batch();
    // Commits what was written in the batch; the database's error when the commit fails.
    void Commit();

   private:
    friend class Workspace;
    struct State;
    explicit Batch(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
  };
  // Opens a batch (see Batch).
  [[nodiscard]] Batch BeginBatch();

  // The ids of the workspace's projects, oldest first: for a host that looks
  // a package record up by its package id alone.
  std::vector<std::string> ProjectIds() const;

  // The interfaces the library uses.
  SystemDbPtr SystemDb() const { return systemDb_; }
  // The user data: the workspace's user and its projects.
  UserDataPtr UserData() const { return userData_; }

  // The path the workspace was opened with.
  const std::string& Path() const { return path_; }

 private:
  Workspace() = default;
  std::int64_t RecordRow(const PackageDataPtr& record) const;

  std::string path_;
  std::shared_ptr<Store> store_;
  SystemDbPtr systemDb_;
  UserDataPtr userData_;
};

// A workspace, shared.
using WorkspacePtr = std::shared_ptr<Workspace>;

}  // namespace LqsPackage2::LqsDb
