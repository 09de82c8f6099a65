/*
 * Carries out the host's calls on a workspace: it checks the specs it is given, converts them to
 * the store's content structs and writes them through the one Store that the workspace shares with
 * the objects it returns. Open builds that store first and then the system and user objects around
 * it. Calls that write in several steps open a Sql::Transaction and commit it once every step has
 * succeeded, so an error raised midway undoes them together. Checks that need no database mostly
 * run before the transaction opens. Inside a batch these transactions join the outer one, and
 * their writes last only if the batch is committed.
 */
#include "lqsdb/Workspace.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "lqsdb/DataFile.h"
#include "lqsdb/Errors.h"
#include "lqsdb/Objects.h"
#include "lqsdb/Store.h"
#include "platform/automation/Text.h"
#include "platform/filesystem/PathMapping.h"

namespace LqsPackage2::LqsDb {

namespace {

// Raises error 5 with the offending path in its message. Callers run it before they open a
// transaction, so a bad path is refused before anything is written.
void CheckPath(const std::string& path) {
  if (!DataFile::IsSafeRelativePath(path))
    Fail(PlatformError::InvalidArgument,
         "\"" + path + "\" is not a relative path beginning with \"\\\" inside its base folder");
}

// A set with neither identifier nor entries passes: it means the level has no set. Entries without
// an identifier are refused here because InsertSet skips a set without one and would drop them
// silently.
void CheckReferenceSet(const ReferenceSetSpec& set) {
  if (set.identifier.empty() && !set.entries.empty())
    Fail(PlatformError::InvalidArgument, "a reference-file set with entries needs an identifier");
  for (const auto& e : set.entries) CheckPath(e);
}

// Relies on CheckReferenceSet having passed: an empty identifier then means there are no entries
// either, so returning early loses nothing.
void InsertSet(Store& store, const Level& level, const ReferenceSetSpec& set) {
  if (set.identifier.empty()) return;
  store.InsertReferenceSet(level, ReferenceSetContent{set.identifier, set.entries});
}

DtdContent Dtd(const DtdSettingsSpec& d) { return DtdContent{d.enabled, d.firstFile, d.secondFile}; }

// The values are matched by position, so a change in the order of FileContent's members must be
// repeated here. The group key is not among them; callers hand it to the store separately.
FileContent FileOf(const ProjectFileSpec& f) {
  return FileContent{f.identifier, f.secondKey, f.displayName, f.path, f.dependentFiles, f.packageState};
}

// Dependent files are held to the same path rule as the file itself.
void CheckProjectFile(const ProjectFileSpec& f) {
  if (f.identifier.empty()) Fail(PlatformError::InvalidArgument, "a project file needs an identifier");
  CheckPath(f.path);
  for (const auto& d : f.dependentFiles) CheckPath(d);
}

// Checks and converts in one step, so no resource reaches the store with a location kind outside 0
// to 6; 7, for example, raises error 5. Where it runs inside a transaction, the error also undoes
// what was written before it.
ResourceContent ResourceOf(const ResourceSpec& r) {
  if (r.locationKind < 0 || r.locationKind > 6)
    Fail(PlatformError::InvalidArgument,
         "a location kind must be from 0 to 6, not " + std::to_string(r.locationKind));
  return ResourceContent{r.languageId, r.locationKind, r.relativePath, r.path};
}

}  // namespace

std::shared_ptr<Workspace> Workspace::Open(const std::string& path, int busyTimeoutMs) {
  const Scope scope("LqsDb.Workspace.Open");
  // Tested before any path handling, since a connection text is not a Windows path and must not go
  // through PathMapping.
  if (IsServerLocation(path)) {
    // The constructor is private, which rules out std::make_shared here.
    std::shared_ptr<Workspace> workspace(new Workspace());
    workspace->path_ = path;
    // The store connects with the full text but gets the display form, free of any password, as
    // the name to show.
    workspace->store_ = std::make_shared<Store>(Sql::Connection::Server{}, path, DisplayLocation(path), busyTimeoutMs);
    workspace->systemDb_ = std::make_shared<SystemDbImpl>(workspace->store_);
    workspace->userData_ = std::make_shared<UserDataImpl>(workspace->store_);
    return workspace;
  }
  std::string host = path;
  // ":memory:" is SQLite's own name for an in-memory database, not a path, so it is passed on
  // unmapped.
  if (path != ":memory:") {
    auto mapped = PathMapping::ToHost(path);
    if (!mapped) Fail(PlatformError::PathNotFound, path);
    host = *mapped;
  }
  std::shared_ptr<Workspace> workspace(new Workspace());
  workspace->path_ = path;
  // The mapped host path opens the file; the path as the caller wrote it serves as the display
  // name.
  workspace->store_ = std::make_shared<Store>(host, path, busyTimeoutMs);
  workspace->systemDb_ = std::make_shared<SystemDbImpl>(workspace->store_);
  workspace->userData_ = std::make_shared<UserDataImpl>(workspace->store_);
  return workspace;
}

struct Workspace::Batch::State {
  // Members are initialised in declaration order, so the transaction already finds `store` set,
  // although `s` has been moved from. They are destroyed in reverse, so an uncommitted transaction
  // is undone while the connection is still open.
  explicit State(StorePtr s) : store(std::move(s)), transaction(store->Db()) {}
  StorePtr store;  // declared first: the transaction needs the connection
  Sql::Transaction transaction;
};

Workspace::Batch::Batch(std::unique_ptr<State> state) : state_(std::move(state)) {}
Workspace::Batch::Batch(Batch&&) noexcept = default;
// Defaulted here rather than in the header because deleting the unique_ptr's State needs its
// complete type.
Workspace::Batch::~Batch() = default;

void Workspace::Batch::Commit() {
  const Scope scope("LqsDb.Workspace.Batch.Commit");
  // A batch that was moved from has no state left, and committing it does nothing.
  if (state_) state_->transaction.Commit();
}

Workspace::Batch Workspace::BeginBatch() {
  const Scope scope("LqsDb.Workspace.BeginBatch");
  // The batch shares ownership of the store, so the connection stays open for it even if the
  // workspace is released first.
  return Batch(std::make_unique<Batch::State>(store_));
}

std::vector<std::string> Workspace::ProjectIds() const {
  const Scope scope("LqsDb.Workspace.ProjectIds");
  std::vector<std::string> ids;
  auto s = store_->Db().Cached("SELECT project_id FROM project ORDER BY id");
  while (s->Step()) ids.push_back(s->Text(0));
  return ids;
}

void Workspace::SetUser(const std::string& name, const std::string& email) {
  const Scope scope("LqsDb.Workspace.SetUser");
  // One transaction for both settings, so a new name is never stored beside the old address.
  Sql::Transaction t(store_->Db());
  store_->SetSetting("user_name", name);
  store_->SetSetting("user_email", email);
  t.Commit();
}

ProjectPtr Workspace::CreateProject(const ProjectSpec& definition) {
  const Scope scope("LqsDb.Workspace.CreateProject");
  // Checks that need no database come first.
  CheckReferenceSet(definition.referenceFiles);
  // Each identifier is folded once, for this check and for its stored key.
  const std::size_t fileCount = definition.projectFiles.size();
  // keys[i] belongs to projectFiles[i]; the duplicate check and the insert below both rely on
  // that.
  std::vector<std::string> keys;
  keys.reserve(fileCount);
  for (const auto& f : definition.projectFiles) {
    CheckProjectFile(f);
    keys.push_back(FoldCase(f.identifier));
  }
  // Repeated keys are found by sorting their positions (cheaper than a hash
  // set of 100,000 keys); the file named is the first whose key came before.
  {
    std::vector<std::uint32_t> order(fileCount);
    for (std::size_t i = 0; i < fileCount; ++i) order[i] = static_cast<std::uint32_t>(i);
    // Equal keys are ordered by position, so within a run of the same key the second entry is the
    // first repetition in the caller's list.
    std::sort(order.begin(), order.end(), [&keys](std::uint32_t a, std::uint32_t b) {
      const int c = keys[a].compare(keys[b]);
      return c < 0 || (c == 0 && a < b);
    });
    std::size_t repeated = fileCount;
    // Only the second entry of each run counts, and the smallest such position wins. For keys a,
    // b, a, b, a the sorted positions are 0, 2, 4, 1, 3; the second entries are 2 and 3, so file 2
    // is named. The test i < 2 keeps order[i - 2] from being read before the start. With no
    // repetition, `repeated` stays at fileCount.
    for (std::size_t i = 1; i < fileCount; ++i)
      if (keys[order[i]] == keys[order[i - 1]] && (i < 2 || keys[order[i - 2]] != keys[order[i]]))
        repeated = std::min<std::size_t>(repeated, order[i]);
    if (repeated < fileCount)
      Fail(PlatformError::KeyInUse, "the project file identifier \"" +
                                        definition.projectFiles[repeated].identifier + "\" appears twice");
  }
  for (const auto& l : definition.targetLanguages) {
    CheckReferenceSet(l.referenceFiles);
    for (const auto& g : l.fileGroups) CheckReferenceSet(g.referenceFiles);
  }

  Sql::Transaction t(store_->Db());
  ProjectRow row;
  // The project's own id is settled first because the root and parent ids default to it: with only
  // the id "P1" given, all three become "P1".
  row.projectId = definition.projectId.empty() ? NewPackageId() : definition.projectId;
  row.name = definition.name;
  row.rootProjectId = definition.rootProjectId.empty() ? row.projectId : definition.rootProjectId;
  row.parentProjectId = definition.parentProjectId.empty() ? row.projectId : definition.parentProjectId;
  row.folder = definition.folder;
  row.sourceLanguageId = definition.sourceLanguageId;
  row.mappingsFileName = definition.mappingsFileName;
  row.dtd = Dtd(definition.dtd);
  const std::int64_t projectRow = store_->InsertProject(row);
  InsertSet(*store_, Level{projectRow, 0, 0}, definition.referenceFiles);
  // Parents are inserted before their children, since each insert returns the row number that the
  // next level needs. The 0 in LanguageRow and GroupRow is a placeholder for that number. The
  // files follow afterwards, when the groups they name exist.
  for (const auto& l : definition.targetLanguages) {
    const std::int64_t languageRow = store_->InsertLanguage(
        projectRow, LanguageRow{0, l.languageId, l.folder, l.serverTermbaseDescriptor, Dtd(l.dtd)});
    InsertSet(*store_, Level{projectRow, languageRow, 0}, l.referenceFiles);
    for (const auto& g : l.fileGroups) {
      const std::int64_t groupRow = store_->InsertGroup(languageRow, GroupRow{0, g.key, l.languageId, Dtd(g.dtd)});
      InsertSet(*store_, Level{projectRow, languageRow, groupRow}, g.referenceFiles);
    }
  }
  // The identifiers were checked to be distinct above, so every file is new.
  store_->InsertNewProjectFiles(projectRow, fileCount, [&](std::size_t i) {
    const ProjectFileSpec& f = definition.projectFiles[i];
    // Most members are references into `definition` and `keys`, so both must stay unchanged until
    // the insert returns.
    return Store::NewProjectFile{f.identifier, keys[i],      f.secondKey,    f.displayName,
                                 f.path,       f.dependentFiles, f.packageState, f.groupKey};
  });
  // List 0 holds the translation memories and list 1 the termbases. A bad location kind is found
  // only here, and its error undoes the whole project.
  for (const auto& r : definition.tms) store_->AppendProjectResource(projectRow, 0, ResourceOf(r));
  for (const auto& r : definition.tbs) store_->AppendProjectResource(projectRow, 1, ResourceOf(r));
  t.Commit();
  return std::make_shared<ProjectImpl>(store_, projectRow);
}

void Workspace::AddProjectFile(const std::string& projectId, const ProjectFileSpec& file) {
  const Scope scope("LqsDb.Workspace.AddProjectFile");
  CheckProjectFile(file);
  Sql::Transaction t(store_->Db());
  const std::int64_t projectRow = store_->RequireProject(projectId);
  // Taken before the write, so that on a server no other writer changes this project until the
  // transaction ends.
  store_->LockProject(projectRow);
  // A file already stored under this identifier is overwritten, its package state included.
  store_->UpsertProjectFile(projectRow, FileOf(file), file.groupKey);
  t.Commit();
}

void Workspace::SetPackageState(const std::string& projectId, const std::string& identifier,
                                std::int32_t state) {
  const Scope scope("LqsDb.Workspace.SetPackageState");
  Sql::Transaction t(store_->Db());
  if (!store_->SetPackageState(store_->RequireProject(projectId), identifier, state))
    Fail(PlatformError::InvalidArgument,
         "project " + projectId + " has no project file \"" + identifier + "\"");
  t.Commit();
}

FileDataPtr Workspace::ProjectFile(const std::string& projectId, const std::string& identifier) const {
  const Scope scope("LqsDb.Workspace.ProjectFile");
  // Only the row is looked up here; the record reads the file's values when it is asked for them.
  return MakeFileData(store_, store_->RequireProjectFileRow(projectId, identifier));
}

std::vector<FileDataPtr> Workspace::ProjectFiles(const std::string& projectId,
                                                const std::vector<std::string>& identifiers) const {
  const Scope scope("LqsDb.Workspace.ProjectFiles");
  // One snapshot for all parts of the list; the values outlive this call
  // only in the caller's own transaction.
  const bool outer = store_->Db().InTransaction();
  // Opened only after `outer` was taken: from here on the connection is in a transaction in any
  // case, and the caller's could no longer be told apart.
  Sql::Transaction t(store_->Db(), Sql::Transaction::kRead);
  const std::int64_t projectRow = store_->RequireProject(projectId);
  std::vector<Store::FoundProjectFile> found = store_->FindProjectFiles(projectRow, identifiers);
  // The values read here may stand in for a first read later only while no
  // other connection can have changed them: not on a server's project that
  // others can see (a checkout elsewhere counts at once).
  const bool keep = outer && store_->ProjectIsPrivateToTransaction(projectRow);
  std::vector<FileDataPtr> records;
  records.reserve(found.size());
  // `found` runs parallel to `identifiers`, so the same index names the missing file. One missing
  // file fails the whole call.
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (found[i].row == 0)
      Fail(PlatformError::InvalidArgument,
           "project " + projectId + " has no project file \"" + identifiers[i] + "\"");
    // When the values may not be kept, only the row is handed over and the record reads the file
    // afresh.
    records.push_back(keep ? MakeFileData(store_, found[i].row, std::move(found[i].file))
                           : MakeFileData(store_, found[i].row));
  }
  t.Commit();
  return records;
}

PackageDataPtr Workspace::AddPackageRecord(const std::string& projectId, const PackageRecordSpec& definition) {
  const Scope scope("LqsDb.Workspace.AddPackageRecord");
  if (definition.kind < kKindRequest || definition.kind > kKindReceivedReply)
    Fail(PlatformError::InvalidArgument, "a kind must be from 1 to 4, not " + std::to_string(definition.kind));
  Sql::Transaction t(store_->Db());
  const std::int64_t projectRow = store_->RequireProject(projectId);
  const ProjectRow project = store_->LoadProject(projectRow);
  RecordContent c;
  // The id comes from the stored project row, not from the argument.
  c.projectId = project.projectId;
  c.packageId = definition.packageId.empty() ? NewPackageId() : definition.packageId;
  c.packageName = definition.packageName;
  c.description = definition.description;
  c.kind = definition.kind;
  c.requestId = definition.requestId;
  c.parentProjectId = definition.parentProjectId.empty() ? project.projectId : definition.parentProjectId;
  // Each file's stored values are copied into the record's content, and its group key arrives
  // through the out parameter. The file's language is added each time without a check for repeats:
  // two files in 1031 and an extra 1036 give 1031, 1031, 1036.
  for (const auto& f : definition.files) {
    PackageFileContent pf;
    auto file = store_->FindProjectFile(projectRow, f.fileIdentifier, nullptr, &pf.groupKey);
    if (!file)
      Fail(PlatformError::InvalidArgument,
           "the project has no file with the identifier \"" + f.fileIdentifier + "\"");
    pf.languageId = f.languageId;
    pf.asReference = f.asReference;
    pf.file = std::move(*file);
    c.files.push_back(std::move(pf));
    c.languages.push_back(f.languageId);
  }
  c.languages.insert(c.languages.end(), definition.languages.begin(), definition.languages.end());
  for (const auto& r : definition.tms) c.tms.push_back(ResourceOf(r));
  for (const auto& r : definition.tbs) c.tbs.push_back(ResourceOf(r));
  // A record is identified by package id and kind together, so a request and a reply may carry the
  // same package id in one project.
  if (store_->FindRecordExact(projectRow, c.packageId, c.kind))
    Fail(PlatformError::KeyInUse, "the project already has a record \"" + c.packageId + "\" of kind " +
                                      std::to_string(c.kind));
  // std::nullopt asks for a new record instead of replacing the content of an existing one.
  const std::int64_t row = store_->StoreRecord(projectRow, c, std::nullopt);
  t.Commit();
  return std::make_shared<PackageDataImpl>(store_, row);
}

// Gives the row of a record in this workspace's store. A null pointer raises its own error; an
// object of another implementation, or one for which RowIn finds no row in this store, raises
// error 5.
std::int64_t Workspace::RecordRow(const PackageDataPtr& record) const {
  if (!record) Fail(PlatformError::ObjectNotSet, "no package record was given");
  auto impl = std::dynamic_pointer_cast<PackageDataImpl>(record);
  const auto row = impl ? impl->RowIn(store_.get()) : std::nullopt;
  if (!row) Fail(PlatformError::InvalidArgument, "the package record is not stored in this workspace");
  return *row;
}

void Workspace::AddProjectResource(const std::string& projectId, ResourceList list,
                                   const ResourceSpec& resource) {
  const Scope scope("LqsDb.Workspace.AddProjectResource");
  const ResourceContent r = ResourceOf(resource);
  Sql::Transaction t(store_->Db());
  // The cast relies on ResourceList having the store's own list numbers, 0 and 1; the two must
  // stay in step.
  store_->AppendProjectResource(store_->RequireProject(projectId), static_cast<int>(list), r);
  t.Commit();
}

void Workspace::AddResource(const PackageDataPtr& record, ResourceList list, const ResourceSpec& resource) {
  const Scope scope("LqsDb.Workspace.AddResource");
  const ResourceContent r = ResourceOf(resource);
  store_->AppendResource(RecordRow(record), static_cast<int>(list), r);
}

void Workspace::AddLanguage(const PackageDataPtr& record, std::int32_t languageId) {
  const Scope scope("LqsDb.Workspace.AddLanguage");
  // The result, whether the language was added, is dropped on purpose: adding one the record
  // already has is not an error.
  store_->AppendLanguage(RecordRow(record), languageId);
}

}  // namespace LqsPackage2::LqsDb
