#include "lqsdb/Store.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <unordered_map>
#include <random>

#include <unistd.h>

#include "lqsdb/Errors.h"
#include "platform/automation/Text.h"
#include "src/external/LqsDb.h"

namespace LqsPackage2::LqsDb {

namespace {

// Version 1 of the schema. Ids and keys: *_key columns hold the case-folded
// text used for lookups; the verbatim text is kept beside it. Positions keep
// each list in its own order.
constexpr const char* kSchemaV1 = R"sql(
CREATE TABLE setting(
  name TEXT PRIMARY KEY,
  value TEXT NOT NULL) WITHOUT ROWID;

CREATE TABLE project(
  id INTEGER PRIMARY KEY,
  project_id TEXT NOT NULL,
  project_key TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  root_project_id TEXT NOT NULL,
  parent_project_id TEXT NOT NULL,
  folder TEXT NOT NULL,
  source_language INTEGER NOT NULL,
  mappings_file_name TEXT NOT NULL DEFAULT '',
  dtd_enabled INTEGER NOT NULL DEFAULT 0,
  dtd_first TEXT NOT NULL DEFAULT '',
  dtd_second TEXT NOT NULL DEFAULT '');

CREATE TABLE target_language(
  id INTEGER PRIMARY KEY,
  project INTEGER NOT NULL REFERENCES project(id) ON DELETE CASCADE,
  language_id INTEGER NOT NULL,
  folder TEXT NOT NULL,
  descriptor TEXT NOT NULL DEFAULT '',
  dtd_enabled INTEGER NOT NULL DEFAULT 0,
  dtd_first TEXT NOT NULL DEFAULT '',
  dtd_second TEXT NOT NULL DEFAULT '',
  UNIQUE(project, language_id));

CREATE TABLE file_group(
  id INTEGER PRIMARY KEY,
  language INTEGER NOT NULL REFERENCES target_language(id) ON DELETE CASCADE,
  group_key TEXT NOT NULL,
  group_key_folded TEXT NOT NULL,
  dtd_enabled INTEGER NOT NULL DEFAULT 0,
  dtd_first TEXT NOT NULL DEFAULT '',
  dtd_second TEXT NOT NULL DEFAULT '',
  UNIQUE(language, group_key_folded));

CREATE TABLE reference_set(
  id INTEGER PRIMARY KEY,
  project INTEGER NOT NULL REFERENCES project(id) ON DELETE CASCADE,
  language INTEGER REFERENCES target_language(id) ON DELETE CASCADE,
  file_group INTEGER REFERENCES file_group(id) ON DELETE CASCADE,
  identifier TEXT NOT NULL);
CREATE UNIQUE INDEX reference_set_level
  ON reference_set(project, ifnull(language, 0), ifnull(file_group, 0));

CREATE TABLE reference_entry(
  reference_set INTEGER NOT NULL REFERENCES reference_set(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  path TEXT NOT NULL,
  PRIMARY KEY(reference_set, position)) WITHOUT ROWID;

CREATE TABLE project_file(
  id INTEGER PRIMARY KEY,
  project INTEGER NOT NULL REFERENCES project(id) ON DELETE CASCADE,
  identifier TEXT NOT NULL,
  identifier_key TEXT NOT NULL,
  second_key INTEGER NOT NULL,
  display_name TEXT NOT NULL,
  path TEXT NOT NULL,
  package_state INTEGER NOT NULL,
  group_key TEXT NOT NULL DEFAULT '',
  UNIQUE(project, identifier_key));

CREATE TABLE dependent_file(
  file INTEGER NOT NULL REFERENCES project_file(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  path TEXT NOT NULL,
  PRIMARY KEY(file, position)) WITHOUT ROWID;

CREATE TABLE package_record(
  id INTEGER PRIMARY KEY,
  project INTEGER NOT NULL REFERENCES project(id) ON DELETE CASCADE,
  package_id TEXT NOT NULL,
  package_key TEXT NOT NULL,
  kind INTEGER NOT NULL CHECK(kind BETWEEN 1 AND 4),
  name TEXT NOT NULL DEFAULT '',
  description TEXT NOT NULL DEFAULT '',
  request_id TEXT NOT NULL DEFAULT '',
  parent_project_id TEXT NOT NULL DEFAULT '',
  include_file_types TEXT NOT NULL DEFAULT '',
  contents_file_path TEXT NOT NULL DEFAULT '',
  sender_name TEXT NOT NULL DEFAULT '',
  sender_email TEXT NOT NULL DEFAULT '',
  UNIQUE(project, package_id, kind));
CREATE INDEX package_record_key ON package_record(project, package_key);

CREATE TABLE package_file(
  record INTEGER NOT NULL REFERENCES package_record(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  language_id INTEGER NOT NULL,
  as_reference INTEGER NOT NULL,
  group_key TEXT NOT NULL,
  file INTEGER NOT NULL REFERENCES project_file(id),
  PRIMARY KEY(record, position)) WITHOUT ROWID;
CREATE INDEX package_file_file ON package_file(file);

CREATE TABLE package_resource(
  record INTEGER NOT NULL REFERENCES package_record(id) ON DELETE CASCADE,
  list INTEGER NOT NULL CHECK(list IN (0, 1)),
  position INTEGER NOT NULL,
  language_id INTEGER NOT NULL,
  location_kind INTEGER NOT NULL CHECK(location_kind BETWEEN 0 AND 6),
  relative_path TEXT NOT NULL,
  path TEXT NOT NULL,
  PRIMARY KEY(record, list, position)) WITHOUT ROWID;

CREATE TABLE package_language(
  record INTEGER NOT NULL REFERENCES package_record(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  language_id INTEGER NOT NULL,
  PRIMARY KEY(record, position),
  UNIQUE(record, language_id)) WITHOUT ROWID;

CREATE TABLE package_reference(
  record INTEGER NOT NULL REFERENCES package_record(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  identifier TEXT NOT NULL,
  PRIMARY KEY(record, position),
  UNIQUE(record, identifier)) WITHOUT ROWID;
)sql";

// Migrations: entry i brings a workspace from version i + 1 to i + 2; a new
// workspace is made at version 1 and brought up through all of them. A new
// version appends its step here and raises kSchemaVersion.
constexpr const char* kMigrations[] = {
    // 2: the translation memories and termbases of a project, which every
    // request made in it carries.
    R"sql(
CREATE TABLE project_resource(
  project INTEGER NOT NULL REFERENCES project(id) ON DELETE CASCADE,
  list INTEGER NOT NULL CHECK(list IN (0, 1)),
  position INTEGER NOT NULL,
  language_id INTEGER NOT NULL,
  location_kind INTEGER NOT NULL CHECK(location_kind BETWEEN 0 AND 6),
  relative_path TEXT NOT NULL,
  path TEXT NOT NULL,
  PRIMARY KEY(project, list, position)) WITHOUT ROWID;
)sql"};
// With the one migration above, 1 + 1 makes the current version 2; raising the version without
// appending a step stops the build.
static_assert(std::size(kMigrations) + 1 == kSchemaVersion, "a schema version lacks its migration step");

// The schema text as a server takes it: a row id is an identity column,
// every integer 64 bits wide as in SQLite, and a table needs no word on how
// it is keyed.
std::string ServerSchema(const char* sqliteText) {
  std::string text = sqliteText;
  const auto replaceAll = [&text](const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  };
  replaceAll("id INTEGER PRIMARY KEY", "id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
  replaceAll(" INTEGER ", " BIGINT ");
  replaceAll(" INTEGER,", " BIGINT,");
  replaceAll(") WITHOUT ROWID;", ");");
  replaceAll("ifnull(", "coalesce(");
  return text;
}

// The advisory lock that makes one opening connection at a time create or
// migrate a server's schema ("lqsd").
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(1819374436)";

// Runs an INSERT ... RETURNING id; the new row's id.
std::int64_t InsertedRow(Sql::Statement& s) {
  if (!s.Step()) Fail(PlatformError::PathFileAccess, "a row was not stored");
  const std::int64_t row = s.Int64(0);
  s.Run();
  return row;
}

// Expects three neighbouring columns in the order enabled, first file, second file, starting at
// the given index. Queries that end in the dtd columns have to keep that order.
DtdContent ReadDtd(const Sql::Statement& s, int first) {
  return DtdContent{s.Bool(first), s.Text(first + 1), s.Text(first + 2)};
}

// LoadRecordRow reads these by number, so the order is a contract: id is column 0, the whole
// subselect is column 2 and sender_email is column 12. The project's id text is looked up through
// the owning project, since the record itself stores just the row.
constexpr const char* kRecordColumns =
    "id, project, (SELECT project_id FROM project WHERE project.id = package_record.project), "
    "package_id, name, description, kind, request_id, parent_project_id, include_file_types, "
    "contents_file_path, sender_name, sender_email";

}  // namespace

Store::Store(const std::string& hostPath, const std::string& displayName, int busyTimeoutMs)
    : db_(hostPath, displayName, busyTimeoutMs) {
  db_.Execute("PRAGMA foreign_keys = ON");
  db_.Execute("PRAGMA trusted_schema = OFF");
  // For ":memory:" the journal mode stays "memory".
  db_.ExecuteWaitingWhileBusy("PRAGMA journal_mode = WAL");
  // In WAL mode this level keeps the database consistent after a power loss, though the latest
  // commits may be missing then.
  db_.Execute("PRAGMA synchronous = NORMAL");
  // A small page cache: a build is one transaction, and a larger cache only
  // kept its written pages in memory (some 18 MB for 100,000 files) where
  // they now go to the log early. Imports and builds of 100,000 files were
  // measured no slower with it.
  db_.Execute("PRAGMA cache_size = -2048");
  // A statement's own undo pages (each INSERT ... SELECT of a build has
  // them) stay in memory instead of going to a temporary file page by page.
  db_.Execute("PRAGMA temp_store = MEMORY");
  CreateOrMigrate();
}

Store::Store(Sql::Connection::Server server, const std::string& conninfo, const std::string& displayName,
             int busyTimeoutMs)
    : db_(server, conninfo, displayName, busyTimeoutMs) {
  CreateOrMigrateOnServer();
}

void Store::CreateOrMigrateOnServer() {
  Sql::Transaction t(db_);
  // Two connections opening an empty database at once would both create
  // the schema: the second waits here and then finds it made.
  db_.Execute(kSchemaLock);
  int version = 0;
  bool versioned = false;
  {
    auto s = db_.Cached("SELECT to_regclass('lqs_schema') IS NOT NULL");
    versioned = s->Step() && s->Text(0) == "t";
  }
  if (versioned) {
    auto s = db_.Cached("SELECT version FROM lqs_schema");
    if (s->Step()) version = static_cast<int>(s->Int64(0));
  }
  if (version > kSchemaVersion)
    Fail(PlatformError::PathFileAccess,
         "the workspace was written by a newer version (schema " + std::to_string(version) +
             ", this build knows " + std::to_string(kSchemaVersion) + "): " + db_.DisplayName());
  if (version < 0 || (versioned && version == 0))
    Fail(PlatformError::PathFileAccess,
         "the workspace has the schema version " + std::to_string(version) +
             ", which this build does not know (it knows " + std::to_string(kSchemaVersion) +
             "): " + db_.DisplayName());
  if (version == 0) {
    // A database that holds tables but no version is something else.
    auto s = db_.Cached("SELECT count(*) FROM pg_catalog.pg_tables WHERE schemaname = current_schema()");
    if (s->Step() && s->Int64(0) != 0)
      Fail(PlatformError::PathFileAccess, "the database is not a workspace: " + db_.DisplayName());
    db_.Execute(ServerSchema(kSchemaV1));
    db_.Execute("CREATE TABLE lqs_schema(version INTEGER NOT NULL); INSERT INTO lqs_schema VALUES(1)");
    version = 1;
  }
  for (int v = version; v < kSchemaVersion; ++v) db_.Execute(ServerSchema(kMigrations[v - 1]));
  if (version != kSchemaVersion)
    db_.Execute("UPDATE lqs_schema SET version = " + std::to_string(kSchemaVersion));
  t.Commit();
}

bool Store::ProjectIsPrivateToTransaction(std::int64_t projectRow) const {
  if (!db_.InTransaction()) return false;
  if (!db_.IsServer()) return true;
  return madeSerial_ == db_.TransactionSerial() &&
         std::find(madeProjects_.begin(), madeProjects_.end(), projectRow) != madeProjects_.end();
}

void Store::LockProject(std::int64_t projectRow) {
  if (!db_.IsServer() || !db_.InTransaction()) return;
  if (lockSerial_ != db_.TransactionSerial()) {
    lockSerial_ = db_.TransactionSerial();
    lockedProjects_.clear();
  }
  if (std::find(lockedProjects_.begin(), lockedProjects_.end(), projectRow) != lockedProjects_.end()) return;
  // NO KEY UPDATE: the rows that name the project (their foreign keys lock
  // it for key share) are not held up by it.
  auto s = db_.Cached("SELECT 1 FROM project WHERE id = ?1 FOR NO KEY UPDATE");
  s->Bind(1, projectRow).Run();
  lockedProjects_.push_back(projectRow);
}

// The transaction begins IMMEDIATE, so the version is read while the write lock is held. When two
// connections open the same new file, the second waits, then finds the version already set and
// does not create the tables again. An error in any step rolls back the whole upgrade.
void Store::CreateOrMigrate() {
  Sql::Transaction t(db_);
  int version = 0;
  {
    auto s = db_.Cached("PRAGMA user_version");
    if (s->Step()) version = static_cast<int>(s->Int64(0));
  }
  if (version > kSchemaVersion)
    Fail(PlatformError::PathFileAccess,
         "the workspace was written by a newer version (schema " + std::to_string(version) +
             ", this build knows " + std::to_string(kSchemaVersion) + "): " + db_.DisplayName());
  // No build writes a negative version; the migration steps below are
  // indexed by it, so it must be refused before they run.
  if (version < 0)
    Fail(PlatformError::PathFileAccess,
         "the workspace has the schema version " + std::to_string(version) +
             ", which this build does not know (it knows " + std::to_string(kSchemaVersion) +
             "): " + db_.DisplayName());
  if (version == 0) {
    // A file that is not empty but has no version is something else.
    auto s = db_.Cached("SELECT count(*) FROM sqlite_schema");
    // SQLite reports user_version 0 both for an empty file and for a database that never set it;
    // the count of schema objects tells the two apart.
    if (s->Step() && s->Int64(0) != 0)
      Fail(PlatformError::PathFileAccess, "the file is not a workspace: " + db_.DisplayName());
    db_.Execute(kSchemaV1);
    version = 1;
  }
  // The step that leaves version v sits at index v - 1. A new workspace has version 1 here and
  // runs entry 0 to reach 2; one already at 2 runs nothing.
  for (int v = version; v < kSchemaVersion; ++v) db_.Execute(kMigrations[v - 1]);
  if (version != kSchemaVersion) db_.Execute("PRAGMA user_version = " + std::to_string(kSchemaVersion));
  t.Commit();
}

// A name that was never stored and a name stored with empty text both come back as an empty
// string.
std::string Store::Setting(const std::string& name) {
  auto s = db_.Cached("SELECT value FROM setting WHERE name = ?1");
  s->Bind(1, name);
  return s->Step() ? s->Text(0) : std::string();
}

void Store::SetSetting(const std::string& name, const std::string& value) {
  auto s = db_.Cached(
      "INSERT INTO setting(name, value) VALUES(?1, ?2) "
      "ON CONFLICT(name) DO UPDATE SET value = excluded.value");
  s->Bind(1, name).Bind(2, value).Run();
}

std::vector<std::pair<std::string, std::string>> Store::Settings() {
  auto s = db_.Cached("SELECT name, value FROM setting ORDER BY name");
  std::vector<std::pair<std::string, std::string>> out;
  while (s->Step()) out.emplace_back(s->Text(0), s->Text(1));
  return out;
}

// ----------------------------------------------------------------- projects

std::vector<std::int64_t> Store::ProjectRows() {
  auto s = db_.Cached("SELECT id FROM project ORDER BY id");
  std::vector<std::int64_t> rows;
  while (s->Step()) rows.push_back(s->Int64(0));
  return rows;
}

std::optional<std::int64_t> Store::FindProject(const std::string& projectId) {
  // The id is folded before the lookup, so spellings that differ only in case find the same
  // project. The unique key allows at most one row.
  auto s = db_.Cached("SELECT id FROM project WHERE project_key = ?1");
  s->Bind(1, FoldCase(projectId));
  if (!s->Step()) return std::nullopt;
  return s->Int64(0);
}

std::int64_t Store::RequireProject(const std::string& projectId) {
  auto row = FindProject(projectId);
  if (!row) Fail(PlatformError::InvalidArgument, "the workspace has no project with the id \"" + projectId + "\"");
  return *row;
}

ProjectRow Store::LoadProject(std::int64_t projectRow) {
  auto s = db_.Cached(
      "SELECT project_id, name, root_project_id, parent_project_id, folder, source_language, "
      "mappings_file_name, dtd_enabled, dtd_first, dtd_second FROM project WHERE id = ?1");
  s->Bind(1, projectRow);
  // The row may have been deleted since the caller obtained it, so a missing row is an error here
  // and not an empty result.
  if (!s->Step()) Fail(PlatformError::InvalidArgument, "the project is no longer in the workspace");
  ProjectRow p;
  p.row = projectRow;
  p.projectId = s->Text(0);
  p.name = s->Text(1);
  p.rootProjectId = s->Text(2);
  p.parentProjectId = s->Text(3);
  p.folder = s->Text(4);
  p.sourceLanguageId = s->Int32(5);
  p.mappingsFileName = s->Text(6);
  p.dtd = ReadDtd(*s, 7);
  return p;
}

std::vector<LanguageRow> Store::LoadLanguages(std::int64_t projectRow) {
  // Ordering by id gives the order of insertion, because SQLite gives a new row an id above the
  // largest one in the table.
  auto s = db_.Cached(
      "SELECT id, language_id, folder, descriptor, dtd_enabled, dtd_first, dtd_second "
      "FROM target_language WHERE project = ?1 ORDER BY id");
  s->Bind(1, projectRow);
  std::vector<LanguageRow> list;
  while (s->Step())
    list.push_back(LanguageRow{s->Int64(0), s->Int32(1), s->Text(2), s->Text(3), ReadDtd(*s, 4)});
  return list;
}

std::vector<GroupRow> Store::LoadGroups(std::int64_t languageRow) {
  // The join brings in the numeric language id, so that a group row carries it without a second
  // lookup by the caller.
  auto s = db_.Cached(
      "SELECT g.id, g.group_key, l.language_id, g.dtd_enabled, g.dtd_first, g.dtd_second "
      "FROM file_group g JOIN target_language l ON l.id = g.language "
      "WHERE g.language = ?1 ORDER BY g.id");
  s->Bind(1, languageRow);
  std::vector<GroupRow> list;
  while (s->Step()) list.push_back(GroupRow{s->Int64(0), s->Text(1), s->Int32(2), ReadDtd(*s, 3)});
  return list;
}

// A zero language or group in the level stands for "none", which the table stores as NULL; ifnull
// maps it back for the comparison. The project's own set is therefore Level{project, 0, 0}. A
// level without a stored set yields an empty identifier and no entries, not an error.
ReferenceSetContent Store::LoadReferenceSet(const Level& level) {
  ReferenceSetContent set;
  std::int64_t setRow = 0;
  {
    auto s = db_.Cached(
        "SELECT id, identifier FROM reference_set WHERE project = ?1 "
        "AND ifnull(language, 0) = ?2 AND ifnull(file_group, 0) = ?3");
    s->Bind(1, level.project).Bind(2, level.language).Bind(3, level.group);
    if (!s->Step()) return set;
    setRow = s->Int64(0);
    set.identifier = s->Text(1);
  }
  auto s = db_.Cached("SELECT path FROM reference_entry WHERE reference_set = ?1 ORDER BY position");
  s->Bind(1, setRow);
  while (s->Step()) set.entries.push_back(s->Text(0));
  return set;
}

// Builds the project as a tree of plain values: project, then languages, then file groups, with
// the reference set of each level attached. The tree holds no row ids. Project files and package
// records are not part of it. The parts come from separate queries and no transaction is opened
// here, so they show one snapshot only if the caller holds one.
ProjectContent Store::LoadProjectContent(std::int64_t projectRow) {
  const ProjectRow p = LoadProject(projectRow);
  ProjectContent c;
  c.projectId = p.projectId;
  c.name = p.name;
  c.rootProjectId = p.rootProjectId;
  c.parentProjectId = p.parentProjectId;
  c.sourceLanguageId = p.sourceLanguageId;
  c.referenceFiles = LoadReferenceSet(Level{projectRow, 0, 0});
  c.dtd = p.dtd;
  for (const auto& l : LoadLanguages(projectRow)) {
    TargetLanguageContent t;
    t.languageId = l.languageId;
    // The stored language folder is a full path; the content carries just the part below the
    // project folder. A language folder that lies elsewhere gives an empty name.
    t.folderName = RelativeFolderName(p.folder, l.folder);
    t.serverTermbaseDescriptor = l.serverTermbaseDescriptor;
    t.referenceFiles = LoadReferenceSet(Level{projectRow, l.row, 0});
    t.dtd = l.dtd;
    for (const auto& g : LoadGroups(l.row))
      t.fileGroups.push_back(FileGroupContent{g.key, LoadReferenceSet(Level{projectRow, l.row, g.row}), g.dtd});
    c.targetLanguages.push_back(std::move(t));
  }
  return c;
}

std::int64_t Store::InsertProject(const ProjectRow& p) {
  if (FindProject(p.projectId))
    Fail(PlatformError::KeyInUse, "the workspace already has a project with the id \"" + p.projectId + "\"");
  auto s = db_.Cached(
      "INSERT INTO project(project_id, project_key, name, root_project_id, parent_project_id, "
      "folder, source_language, mappings_file_name, dtd_enabled, dtd_first, dtd_second) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) RETURNING id");
  s->Bind(1, p.projectId).Bind(2, FoldCase(p.projectId)).Bind(3, p.name).Bind(4, p.rootProjectId);
  s->Bind(5, p.parentProjectId).Bind(6, p.folder).Bind(7, p.sourceLanguageId).Bind(8, p.mappingsFileName);
  s->Bind(9, p.dtd.enabled).Bind(10, p.dtd.firstFile).Bind(11, p.dtd.secondFile);
  try {
    const std::int64_t row = InsertedRow(*s);
    if (db_.IsServer() && db_.InTransaction()) {
      if (madeSerial_ != db_.TransactionSerial()) {
        madeSerial_ = db_.TransactionSerial();
        madeProjects_.clear();
      }
      madeProjects_.push_back(row);
    }
    return row;
  } catch (const AutomationError&) {
    // Another connection stored the same id after the check above.
    if (db_.LastSqlState() == "23505")
      Fail(PlatformError::KeyInUse, "the workspace already has a project with the id \"" + p.projectId + "\"");
    throw;
  }
}

std::int64_t Store::InsertLanguage(std::int64_t projectRow, const LanguageRow& l) {
  {
    auto s = db_.Cached("SELECT 1 FROM target_language WHERE project = ?1 AND language_id = ?2");
    s->Bind(1, projectRow).Bind(2, l.languageId);
    if (s->Step())
      Fail(PlatformError::KeyInUse, "the project already has the target language " + std::to_string(l.languageId));
  }
  auto s = db_.Cached(
      "INSERT INTO target_language(project, language_id, folder, descriptor, dtd_enabled, "
      "dtd_first, dtd_second) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7) RETURNING id");
  s->Bind(1, projectRow).Bind(2, l.languageId).Bind(3, l.folder).Bind(4, l.serverTermbaseDescriptor);
  s->Bind(5, l.dtd.enabled).Bind(6, l.dtd.firstFile).Bind(7, l.dtd.secondFile);
  return InsertedRow(*s);
}

std::int64_t Store::InsertGroup(std::int64_t languageRow, const GroupRow& g) {
  {
    auto s = db_.Cached("SELECT 1 FROM file_group WHERE language = ?1 AND group_key_folded = ?2");
    s->Bind(1, languageRow).Bind(2, FoldCase(g.key));
    if (s->Step()) Fail(PlatformError::KeyInUse, "the language already has the file group \"" + g.key + "\"");
  }
  auto s = db_.Cached(
      "INSERT INTO file_group(language, group_key, group_key_folded, dtd_enabled, dtd_first, "
      "dtd_second) VALUES(?1, ?2, ?3, ?4, ?5, ?6) RETURNING id");
  s->Bind(1, languageRow).Bind(2, g.key).Bind(3, FoldCase(g.key)).Bind(4, g.dtd.enabled);
  s->Bind(5, g.dtd.firstFile).Bind(6, g.dtd.secondFile);
  return InsertedRow(*s);
}

void Store::InsertReferenceSet(const Level& level, const ReferenceSetContent& set) {
  std::int64_t setRow = 0;
  {
    auto s = db_.Cached(
        "INSERT INTO reference_set(project, language, file_group, identifier) "
        "VALUES(?1, nullif(?2, 0), nullif(?3, 0), ?4) RETURNING id");
    s->Bind(1, level.project).Bind(2, level.language).Bind(3, level.group).Bind(4, set.identifier);
    setRow = InsertedRow(*s);
  }
  auto s = db_.Cached("INSERT INTO reference_entry(reference_set, position, path) VALUES(?1, ?2, ?3)");
  std::int64_t position = 0;
  for (const auto& entry : set.entries) {
    s->Bind(1, setRow).Bind(2, ++position).Bind(3, entry).Run();
    s->Reset();
  }
}

// ------------------------------------------------------------ project files

namespace {

// The project file's own columns, in the order identifier, second_key,
// display_name, path, package_state, read from column `first` on.
void ReadFileColumns(const Sql::Statement& s, int first, FileContent& f) {
  f.identifier = s.Text(first);
  f.secondKey = s.Int32(first + 1);
  f.displayName = s.Text(first + 2);
  f.path = s.Text(first + 3);
  f.packageState = s.Int32(first + 4);
}

}  // namespace

std::optional<FileContent> Store::FindProjectFile(std::int64_t projectRow, const std::string& identifier,
                                                  std::int64_t* fileRow, std::string* groupKey) {
  // The two output pointers are optional and are written only when the file is found; on a miss
  // the caller's variables keep their old values. The dependent files come from a second query,
  // once the row is known.
  FileContent f;
  std::int64_t row = 0;
  {
    auto s = db_.Cached(
        "SELECT id, identifier, second_key, display_name, path, package_state, group_key "
        "FROM project_file WHERE project = ?1 AND identifier_key = ?2");
    s->Bind(1, projectRow).Bind(2, FoldCase(identifier));
    if (!s->Step()) return std::nullopt;
    row = s->Int64(0);
    ReadFileColumns(*s, 1, f);
    if (groupKey != nullptr) *groupKey = s->Text(6);
  }
  f.dependentFiles = LoadDependentFiles(row);
  if (fileRow != nullptr) *fileRow = row;
  return f;
}

std::optional<std::int64_t> Store::FindProjectFileRow(std::int64_t projectRow,
                                                      const std::string& identifier) {
  auto s = db_.Cached("SELECT id FROM project_file WHERE project = ?1 AND identifier_key = ?2");
  s->Bind(1, projectRow).Bind(2, FoldCase(identifier));
  if (!s->Step()) return std::nullopt;
  return s->Int64(0);
}

std::string Store::LoadProjectFileIdentifier(std::int64_t fileRow) {
  auto s = db_.Cached("SELECT identifier FROM project_file WHERE id = ?1");
  s->Bind(1, fileRow);
  if (!s->Step()) Fail(PlatformError::InvalidArgument, "the project file is no longer in the workspace");
  return s->Text(0);
}

FileContent Store::LoadProjectFileValues(std::int64_t fileRow) {
  // The dependents come in the same statement, one row each (or one row
  // without any): on a server each statement is a round trip.
  auto s = db_.Cached(
      "SELECT f.display_name, f.path, f.package_state, d.path FROM project_file f "
      "LEFT JOIN dependent_file d ON d.file = f.id WHERE f.id = ?1 ORDER BY d.position");
  s->Bind(1, fileRow);
  if (!s->Step()) Fail(PlatformError::InvalidArgument, "the project file is no longer in the workspace");
  FileContent f;
  f.displayName = s->Text(0);
  f.path = s->Text(1);
  f.packageState = s->Int32(2);
  do {
    if (!s->IsNull(3)) f.dependentFiles.push_back(s->Text(3));
  } while (s->Step());
  return f;
}

// Finds project and file with a single join, which is enough when both exist. The separate lookups
// below run on a miss, to name the missing part in the error.
std::int64_t Store::RequireProjectFileRow(const std::string& projectId, const std::string& identifier) {
  {
    const std::string projectKey = FoldCase(projectId);
    const std::string key = FoldCase(identifier);
    auto s = db_.Cached(
        "SELECT f.id FROM project p JOIN project_file f ON f.project = p.id "
        "WHERE p.project_key = ?1 AND f.identifier_key = ?2");
    // The views point into the two local strings, which are declared before the lease and so
    // outlive it.
    s->BindView(1, projectKey).BindView(2, key);
    if (s->Step()) return s->Int64(0);
  }
  // Not found: say which of the two is missing.
  const std::int64_t projectRow = RequireProject(projectId);
  // This lookup can still succeed if another connection added the file after the join above ran,
  // and then its row is returned.
  if (const auto row = FindProjectFileRow(projectRow, identifier)) return *row;
  Fail(PlatformError::InvalidArgument,
       "project " + projectId + " has no project file \"" + identifier + "\"");
}

// The dependent files are left empty here; a caller that needs them asks LoadDependentFiles for
// the same row.
FileContent Store::LoadProjectFile(std::int64_t fileRow) {
  auto s = db_.Cached(
      "SELECT identifier, second_key, display_name, path, package_state FROM project_file WHERE id = ?1");
  s->Bind(1, fileRow);
  if (!s->Step()) Fail(PlatformError::InvalidArgument, "the project file is no longer in the workspace");
  FileContent f;
  ReadFileColumns(*s, 0, f);
  return f;
}

std::vector<std::string> Store::LoadDependentFiles(std::int64_t fileRow) {
  auto s = db_.Cached("SELECT path FROM dependent_file WHERE file = ?1 ORDER BY position");
  s->Bind(1, fileRow);
  std::vector<std::string> paths;
  while (s->Step()) paths.push_back(s->Text(0));
  return paths;
}

std::vector<Store::StoredProjectFile> Store::LoadProjectFiles(std::int64_t projectRow) {
  std::vector<StoredProjectFile> files;
  std::vector<std::int64_t> rows;
  {
    auto s = db_.Cached(
        "SELECT id, identifier, second_key, display_name, path, package_state, group_key "
        "FROM project_file WHERE project = ?1 ORDER BY id");
    s->Bind(1, projectRow);
    while (s->Step()) {
      StoredProjectFile f;
      rows.push_back(s->Int64(0));
      ReadFileColumns(*s, 1, f.file);
      f.groupKey = s->Text(6);
      files.push_back(std::move(f));
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) files[i].file.dependentFiles = LoadDependentFiles(rows[i]);
  return files;
}

bool Store::SetPackageState(std::int64_t projectRow, const std::string& identifier, std::int32_t state) {
  auto s = db_.Cached("UPDATE project_file SET package_state = ?3 WHERE project = ?1 AND identifier_key = ?2");
  s->Bind(1, projectRow).Bind(2, FoldCase(identifier)).Bind(3, state).Run();
  return db_.Changes() > 0;
}

namespace {

// Rows inserted on a server many to a statement: there a statement's round
// trip costs far more than the rows it carries. Values are kept until the
// statement is full or Flush() runs; `each` gets the statement at every row
// it returns (for a RETURNING clause).
class ServerRows {
 public:
  static constexpr int kRowsPerStatement = 64;
  ServerRows(Sql::Connection& db, std::string head, int columns, std::string tail,
             std::function<void(const Sql::Statement&)> each = nullptr)
      : db_(db), head_(std::move(head)), tail_(std::move(tail)), columns_(columns), each_(std::move(each)) {}
  ServerRows& Int(std::int64_t value) {
    values_.push_back(Value{false, value, {}});
    return *this;
  }
  ServerRows& Text(std::string_view value) {
    values_.push_back(Value{true, 0, std::string(value)});
    return *this;
  }
  void EndRow() {
    if (++rows_ == kRowsPerStatement) Flush();
  }
  void Flush() {
    if (rows_ == 0) return;
    const std::string& sql = Text(rows_);
    const auto run = [&](Sql::Statement& s) {
      for (std::size_t i = 0; i < values_.size(); ++i) {
        const int n = static_cast<int>(i + 1);
        if (values_[i].text) s.BindView(n, values_[i].s);
        else s.Bind(n, values_[i].n);
      }
      while (s.Step())
        if (each_) each_(s);
    };
    if (rows_ == kRowsPerStatement) {
      auto s = db_.Cached(sql);
      run(*s);
    } else {
      Sql::Statement s(db_, sql);
      run(s);
    }
    values_.clear();
    rows_ = 0;
  }

 private:
  struct Value {
    bool text;
    std::int64_t n;
    std::string s;
  };
  // The statement's text for `rows` rows; a full one's is kept for the
  // run's whole life, the statement cache knowing it by its address.
  const std::string& Text(int rows) {
    static std::map<std::string, std::string> full;
    std::string text = head_;
    for (int r = 0; r < rows; ++r) {
      text += r == 0 ? "(" : ", (";
      for (int c = 0; c < columns_; ++c) {
        if (c != 0) text += ", ";
        text += "?" + std::to_string(r * columns_ + c + 1);
      }
      text += ")";
    }
    text += tail_;
    if (rows != kRowsPerStatement) {
      partial_ = std::move(text);
      return partial_;
    }
    const std::string key = text;
    return full.emplace(key, std::move(text)).first->second;
  }
  Sql::Connection& db_;
  std::string head_;
  std::string tail_;
  int columns_;
  std::function<void(const Sql::Statement&)> each_;
  std::vector<Value> values_;
  int rows_ = 0;
  std::string partial_;
};

}  // namespace

// The statements that store one project file, taken from the cache once for
// a whole list of files. The host sets a file's package state; a file that
// arrives with a package record keeps the state it has here (a checkout is
// this workspace's own), and only a new one takes the state it came with.
class Store::FileWriter {
 public:
  enum class State { Set, KeepLocal };
  FileWriter(Sql::Connection& db, State state)
      : upsert_(db.Cached(state == State::Set ? kUpsertSettingState : kUpsertKeepingState)),
        clearDependents_(db.Cached("DELETE FROM dependent_file WHERE file = ?1")),
        addDependent_(db.Cached("INSERT INTO dependent_file(file, position, path) VALUES(?1, ?2, ?3)")) {}

  // Stores the file, or overwrites the one with the same folded identifier, and returns its row in
  // both cases. A conflict updates the row in place, so its id survives and package_file entries
  // that refer to it stay valid. The identifier takes the newest spelling.
  std::int64_t Upsert(std::int64_t projectRow, const FileContent& f, const std::string& groupKey) {
    upsert_->Bind(1, projectRow).Bind(2, f.identifier).Bind(3, FoldCase(f.identifier)).Bind(4, f.secondKey);
    upsert_->Bind(5, f.displayName).Bind(6, f.path).Bind(7, f.packageState).Bind(8, groupKey);
    // The id comes from RETURNING because an update does not set SQLite's last inserted row id,
    // which would still name some earlier insert.
    if (!upsert_->Step()) Fail(PlatformError::PathFileAccess, "a project file was not stored");
    const std::int64_t row = upsert_->Int64(0);
    // Steps past the one returned row, so that the statement runs to its end before the reset.
    upsert_->Run();
    upsert_->Reset();
    // The dependent list is replaced as a whole. Going from three paths to one would otherwise
    // leave the old positions 2 and 3 behind, and position 1 would clash with the primary key.
    clearDependents_->Bind(1, row).Run();
    clearDependents_->Reset();
    std::int64_t position = 0;
    for (const auto& d : f.dependentFiles) {
      addDependent_->Bind(1, row).Bind(2, ++position).Bind(3, d).Run();
      addDependent_->Reset();
    }
    return row;
  }

 private:
  static constexpr const char* kUpsertSettingState =
      "INSERT INTO project_file(project, identifier, identifier_key, second_key, display_name, "
      "path, package_state, group_key) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
      "ON CONFLICT(project, identifier_key) DO UPDATE SET identifier = excluded.identifier, "
      "second_key = excluded.second_key, display_name = excluded.display_name, "
      "path = excluded.path, package_state = excluded.package_state, "
      "group_key = excluded.group_key RETURNING id";
  // Takes the same eight parameters as the text above, because Upsert binds both alike. The update
  // part leaves out package_state, so ?7 counts for a new row alone.
  static constexpr const char* kUpsertKeepingState =
      "INSERT INTO project_file(project, identifier, identifier_key, second_key, display_name, "
      "path, package_state, group_key) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
      "ON CONFLICT(project, identifier_key) DO UPDATE SET identifier = excluded.identifier, "
      "second_key = excluded.second_key, display_name = excluded.display_name, "
      "path = excluded.path, group_key = excluded.group_key RETURNING id";

  Sql::Lease upsert_;
  Sql::Lease clearDependents_;
  Sql::Lease addDependent_;
};

// Makes a writer for a single file. The file row and its dependents are written by separate
// statements, so the caller's transaction is what keeps them together.
std::int64_t Store::UpsertProjectFile(std::int64_t projectRow, const FileContent& f,
                                      const std::string& groupKey) {
  return FileWriter(db_, FileWriter::State::Set).Upsert(projectRow, f, groupKey);
}

void Store::InsertNewProjectFiles(std::int64_t projectRow, std::size_t count,
                                  const std::function<NewProjectFile(std::size_t)>& file) {
  // The project is new and the keys distinct, so no row can conflict: a
  // plain insert, its row the last inserted one, and nothing to clear.
  if (db_.IsServer()) {
    InsertNewProjectFilesOnServer(projectRow, count, file);
    return;
  }
  auto insert = db_.Cached(
      "INSERT INTO project_file(project, identifier, identifier_key, second_key, display_name, "
      "path, package_state, group_key) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  auto addDependent = db_.Cached("INSERT INTO dependent_file(file, position, path) VALUES(?1, ?2, ?3)");
  for (std::size_t i = 0; i < count; ++i) {
    const NewProjectFile f = file(i);
    insert->Bind(1, projectRow).BindView(2, f.identifier).BindView(3, f.key).Bind(4, f.secondKey);
    insert->BindView(5, f.displayName).BindView(6, f.path).Bind(7, f.packageState).BindView(8, f.groupKey);
    insert->Run();
    insert->Reset();
    if (f.dependentFiles.empty()) continue;
    const std::int64_t row = db_.LastInsertRowId();
    std::int64_t position = 0;
    for (const auto& d : f.dependentFiles) {
      addDependent->Bind(1, row).Bind(2, ++position).BindView(3, d).Run();
      addDependent->Reset();
    }
  }
}

void Store::InsertNewProjectFilesOnServer(std::int64_t projectRow, std::size_t count,
                                          const std::function<NewProjectFile(std::size_t)>& file) {
  // 64 files to a statement; each one's row comes back with its key, and
  // the dependent files follow part by part.
  std::unordered_map<std::string, std::int64_t> rows;
  ServerRows insert(db_,
                    "INSERT INTO project_file(project, identifier, identifier_key, second_key, display_name, "
                    "path, package_state, group_key) VALUES ",
                    8, " RETURNING id, identifier_key",
                    [&rows](const Sql::Statement& s) { rows[std::string(s.TextView(1))] = s.Int64(0); });
  ServerRows dependents(db_, "INSERT INTO dependent_file(file, position, path) VALUES ", 3, "");
  for (std::size_t start = 0; start < count; start += ServerRows::kRowsPerStatement) {
    const std::size_t end = std::min(count, start + ServerRows::kRowsPerStatement);
    rows.clear();
    for (std::size_t i = start; i < end; ++i) {
      const NewProjectFile f = file(i);
      insert.Int(projectRow).Text(f.identifier).Text(f.key).Int(f.secondKey).Text(f.displayName);
      insert.Text(f.path).Int(f.packageState).Text(f.groupKey).EndRow();
    }
    insert.Flush();
    for (std::size_t i = start; i < end; ++i) {
      const NewProjectFile f = file(i);
      std::int64_t position = 0;
      for (const auto& d : f.dependentFiles) dependents.Int(rows[f.key]).Int(++position).Text(d).EndRow();
    }
  }
  dependents.Flush();
}

// ---------------------------------------------------------- package records

RecordRow Store::LoadRecordRow(std::int64_t recordRow) {
  // Static because the cache keeps a view of the text as its key. A local string would leave that
  // view dangling and would have a new address on a later call.
  static const std::string sql = std::string("SELECT ") + kRecordColumns + " FROM package_record WHERE id = ?1";
  auto s = db_.Cached(sql);
  s->Bind(1, recordRow);
  if (!s->Step()) Fail(PlatformError::InvalidArgument, "the package record is no longer in the workspace");
  RecordRow r;
  r.row = s->Int64(0);
  r.projectRow = s->Int64(1);
  r.projectId = s->Text(2);
  r.packageId = s->Text(3);
  r.packageName = s->Text(4);
  r.description = s->Text(5);
  r.kind = s->Int32(6);
  r.requestId = s->Text(7);
  r.parentProjectId = s->Text(8);
  r.includeFileTypes = s->Text(9);
  r.contentsFilePath = s->Text(10);
  r.senderName = s->Text(11);
  r.senderEmail = s->Text(12);
  return r;
}

std::vector<std::int64_t> Store::RecordRows(std::int64_t projectRow) {
  auto s = db_.Cached("SELECT id FROM package_record WHERE project = ?1 ORDER BY id");
  s->Bind(1, projectRow);
  std::vector<std::int64_t> rows;
  while (s->Step()) rows.push_back(s->Int64(0));
  return rows;
}

std::optional<std::int64_t> Store::FindRecordExact(std::int64_t projectRow, const std::string& packageId,
                                                   std::int32_t kind) {
  // Compares the package id exactly as written, unlike the folded lookups of projects and files.
  // The kind is part of the match, so one package id can have several records in a project, one
  // for each kind.
  auto s = db_.Cached("SELECT id FROM package_record WHERE project = ?1 AND package_id = ?2 AND kind = ?3");
  s->Bind(1, projectRow).Bind(2, packageId).Bind(3, kind);
  if (!s->Step()) return std::nullopt;
  return s->Int64(0);
}

std::size_t Store::CountPackageFiles(std::int64_t recordRow) {
  auto count = db_.Cached("SELECT count(*) FROM package_file WHERE record = ?1");
  count->Bind(1, recordRow);
  return count->Step() ? static_cast<std::size_t>(std::max<std::int64_t>(count->Int64(0), 0)) : 0;
}

void Store::WalkPackageFiles(std::int64_t recordRow,
                             const std::function<void(PackageFileContent&, std::int64_t)>& each) {
  // Merges two queries sorted by position, so dependents need no query per file. With files at
  // positions 1, 2 and 4 and dependents at 2, 2 and 4, the first file gets none, the second two
  // and the third one. The callback runs while both queries are open, so it should not change the
  // rows they read.
  auto s = db_.Cached(
      "SELECT pf.language_id, pf.as_reference, pf.group_key, f.identifier, f.second_key, "
      "f.display_name, f.path, f.package_state, f.id, pf.position FROM package_file pf "
      "JOIN project_file f ON f.id = pf.file WHERE pf.record = ?1 ORDER BY pf.position");
  s->Bind(1, recordRow);
  // The dependent files of every file of the record, in file order, read
  // beside the files. Positions are 1..n in order, but a list written by an
  // older build may have gaps: a dependent goes with the file of its position.
  auto d = db_.Cached(
      "SELECT pf.position, d.path FROM package_file pf JOIN dependent_file d ON d.file = pf.file "
      "WHERE pf.record = ?1 ORDER BY pf.position, d.position");
  d->Bind(1, recordRow);
  bool dependent = d->Step();
  // One object serves all rows, and the callback may move its contents out, as LoadPackageFiles
  // does. Each field is therefore assigned again for every row.
  PackageFileContent pf;
  while (s->Step()) {
    pf.languageId = s->Int32(0);
    pf.asReference = s->Bool(1);
    pf.groupKey = s->Text(2);
    // The list is filled by appending, so it has to be emptied first, or a file would also get the
    // dependents of the one before it.
    pf.file.dependentFiles.clear();
    ReadFileColumns(*s, 3, pf.file);
    const std::int64_t position = s->Int64(9);
    while (dependent && d->Int64(0) < position) dependent = d->Step();
    // Takes the dependents of this position and stops at the first one that belongs to a later
    // file, which then waits for its turn.
    while (dependent && d->Int64(0) == position) {
      pf.file.dependentFiles.push_back(d->Text(1));
      dependent = d->Step();
    }
    each(pf, s->Int64(8));
  }
}

// When fileRows is given, its old contents are dropped and it runs parallel to the result: entry i
// is the project file row of files[i].
std::vector<PackageFileContent> Store::LoadPackageFiles(std::int64_t recordRow,
                                                        std::vector<std::int64_t>* fileRows) {
  std::vector<PackageFileContent> files;
  if (fileRows != nullptr) fileRows->clear();
  // Counted first: a record of 100,000 files would otherwise grow its list
  // by doubling, holding up to twice its size while it moves.
  const std::size_t n = CountPackageFiles(recordRow);
  files.reserve(n);
  if (fileRows != nullptr) fileRows->reserve(n);
  WalkPackageFiles(recordRow, [&](PackageFileContent& pf, std::int64_t fileRow) {
    if (fileRows != nullptr) fileRows->push_back(fileRow);
    files.push_back(std::move(pf));
  });
  return files;
}

std::vector<ResourceContent> Store::LoadResources(std::int64_t recordRow, int list) {
  // List 0 holds the tms and list 1 the tbs, as LoadRecord reads them and StoreRecord writes them.
  auto s = db_.Cached(
      "SELECT language_id, location_kind, relative_path, path FROM package_resource "
      "WHERE record = ?1 AND list = ?2 ORDER BY position");
  s->Bind(1, recordRow).Bind(2, std::int64_t{list});
  std::vector<ResourceContent> out;
  while (s->Step()) out.push_back(ResourceContent{s->Int32(0), s->Int32(1), s->Text(2), s->Text(3)});
  return out;
}

std::vector<std::int32_t> Store::LoadRecordLanguages(std::int64_t recordRow) {
  auto s = db_.Cached("SELECT language_id FROM package_language WHERE record = ?1 ORDER BY position");
  s->Bind(1, recordRow);
  std::vector<std::int32_t> out;
  while (s->Step()) out.push_back(s->Int32(0));
  return out;
}

std::vector<std::string> Store::LoadReferenceIds(std::int64_t recordRow) {
  auto s = db_.Cached("SELECT identifier FROM package_reference WHERE record = ?1 ORDER BY position");
  s->Bind(1, recordRow);
  std::vector<std::string> out;
  while (s->Step()) out.push_back(s->Text(0));
  return out;
}

// Gathers a record from its row and its lists. Without withFiles the file list stays empty, which
// looks the same as a record that has no files; the caller has to remember which one it asked for.
RecordContent Store::LoadRecord(std::int64_t recordRow, bool withFiles) {
  const RecordRow r = LoadRecordRow(recordRow);
  RecordContent c;
  // Copies the scalar fields in one assignment through the common base; the lists are filled
  // separately below.
  static_cast<RecordFields&>(c) = r;
  if (withFiles) c.files = LoadPackageFiles(recordRow);
  c.tms = LoadResources(recordRow, 0);
  c.tbs = LoadResources(recordRow, 1);
  c.languages = LoadRecordLanguages(recordRow);
  c.referenceFilesIds = LoadReferenceIds(recordRow);
  return c;
}

std::int64_t Store::StoreRecord(std::int64_t projectRow, const RecordContent& c,
                                std::optional<std::int64_t> replaceRow) {
  return StoreRecord(projectRow, c, c.tms, c.tbs, replaceRow);
}

std::int64_t Store::StoreRecord(std::int64_t projectRow, const RecordContent& c,
                                const std::vector<ResourceContent>& tms, const std::vector<ResourceContent>& tbs,
                                std::optional<std::int64_t> replaceRow) {
  Sql::Transaction t(db_, Sql::Transaction::kJoin);
  LockProject(projectRow);
  std::int64_t row = 0;
  if (replaceRow) {
    row = *replaceRow;
    auto s = db_.Cached(
        "UPDATE package_record SET package_id = ?2, package_key = ?3, kind = ?4, name = ?5, "
        "description = ?6, request_id = ?7, parent_project_id = ?8, include_file_types = ?9, "
        "contents_file_path = ?10, sender_name = ?11, sender_email = ?12 WHERE id = ?1");
    s->Bind(1, row);
    s->Bind(2, c.packageId).Bind(3, FoldCase(c.packageId)).Bind(4, c.kind).Bind(5, c.packageName);
    s->Bind(6, c.description).Bind(7, c.requestId).Bind(8, c.parentProjectId).Bind(9, c.includeFileTypes);
    s->Bind(10, c.contentsFilePath).Bind(11, c.senderName).Bind(12, c.senderEmail).Run();
    for (const char* sql : {"DELETE FROM package_file WHERE record = ?1",
                            "DELETE FROM package_resource WHERE record = ?1",
                            "DELETE FROM package_language WHERE record = ?1",
                            "DELETE FROM package_reference WHERE record = ?1"}) {
      auto d = db_.Cached(sql);
      d->Bind(1, row).Run();
    }
  } else {
    auto s = db_.Cached(
        "INSERT INTO package_record(project, package_id, package_key, kind, name, description, "
        "request_id, parent_project_id, include_file_types, contents_file_path, sender_name, "
        "sender_email) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) RETURNING id");
    s->Bind(1, projectRow);
    s->Bind(2, c.packageId).Bind(3, FoldCase(c.packageId)).Bind(4, c.kind).Bind(5, c.packageName);
    s->Bind(6, c.description).Bind(7, c.requestId).Bind(8, c.parentProjectId).Bind(9, c.includeFileTypes);
    s->Bind(10, c.contentsFilePath).Bind(11, c.senderName).Bind(12, c.senderEmail);
    row = InsertedRow(*s);
  }
  if (db_.IsServer()) {
    StoreFilesOnServer(projectRow, row, c.files);
  } else {
    auto s = db_.Cached(
        "INSERT INTO package_file(record, position, language_id, as_reference, group_key, file) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    FileWriter writer(db_, FileWriter::State::KeepLocal);
    // A project without files yet (the first import into a new one) can
    // conflict only with a file this record lists twice: each first one is
    // a plain insert, with no upsert's returned row and no dependents to
    // clear, and only a repeat, which that insert leaves alone, goes the
    // upsert's way. (Nothing else makes it ignore a row: no value is null
    // and the table has no check.)
    bool newProject = false;
    {
      auto any = db_.Cached("SELECT 1 FROM project_file WHERE project = ?1 LIMIT 1");
      any->Bind(1, projectRow);
      newProject = !any->Step();
    }
    auto insertNew = db_.Cached(
        "INSERT OR IGNORE INTO project_file(project, identifier, identifier_key, second_key, display_name, "
        "path, package_state, group_key) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    auto addDependent = db_.Cached("INSERT INTO dependent_file(file, position, path) VALUES(?1, ?2, ?3)");
    std::int64_t position = 0;
    for (const auto& pf : c.files) {
      std::int64_t fileRow = 0;
      bool inserted = false;
      if (newProject) {
        const FileContent& f = pf.file;
        const std::string key = FoldCase(f.identifier);
        insertNew->Bind(1, projectRow).BindView(2, f.identifier).BindView(3, key).Bind(4, f.secondKey);
        insertNew->BindView(5, f.displayName).BindView(6, f.path).Bind(7, f.packageState);
        insertNew->BindView(8, pf.groupKey).Run();
        insertNew->Reset();
        inserted = db_.Changes() == 1;
      }
      if (inserted) {
        fileRow = db_.LastInsertRowId();
        std::int64_t at = 0;
        for (const auto& d : pf.file.dependentFiles) {
          addDependent->Bind(1, fileRow).Bind(2, ++at).BindView(3, d).Run();
          addDependent->Reset();
        }
      } else {
        fileRow = writer.Upsert(projectRow, pf.file, pf.groupKey);
      }
      s->Bind(1, row).Bind(2, ++position).Bind(3, pf.languageId).Bind(4, pf.asReference);
      s->BindView(5, pf.groupKey).Bind(6, fileRow).Run();
      s->Reset();
    }
  }
  for (const auto& r : tms) AppendResource(row, 0, r);
  for (const auto& r : tbs) AppendResource(row, 1, r);
  for (const auto id : c.languages) AppendLanguage(row, id);
  for (const auto& id : c.referenceFilesIds) AppendReferenceId(row, id);
  t.Commit();
  return row;
}

// An array value in the server's text form: {"a","b"}.
std::string ArrayText(const std::vector<std::string>& items) {
  std::string text = "{";
  for (const auto& item : items) {
    if (text.size() > 1) text += ',';
    text += '"';
    for (const char c : item) {
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += '"';
  }
  return text + "}";
}

void Store::StoreFilesOnServer(std::int64_t projectRow, std::int64_t recordRow,
                               const std::vector<PackageFileContent>& files) {
  // What the FileWriter does file by file, for 64 files at a time, and only
  // where it changes something: a project file that is new or whose values
  // differ is upserted (a file the project has keeps its package state) and
  // comes back with its row; the rows of the others, unchanged, are read
  // with their dependent files, which are replaced where they differ. Then
  // every entry is added. A record that comes back with the files it went
  // out with rewrites none of them, and a first import reads none.
  std::unordered_map<std::string, std::int64_t> rows;
  std::vector<std::int64_t> updated;  // rows whose dependents are replaced
  ServerRows upsert(db_,
                    "INSERT INTO project_file AS f(project, identifier, identifier_key, second_key, display_name, "
                    "path, package_state, group_key) VALUES ",
                    8,
                    " ON CONFLICT(project, identifier_key) DO UPDATE SET identifier = excluded.identifier, "
                    "second_key = excluded.second_key, display_name = excluded.display_name, "
                    "path = excluded.path, group_key = excluded.group_key "
                    "WHERE (f.identifier, f.second_key, f.display_name, f.path, f.group_key) IS DISTINCT FROM "
                    "(excluded.identifier, excluded.second_key, excluded.display_name, excluded.path, "
                    "excluded.group_key) RETURNING f.id, f.identifier_key, f.xmax <> 0",
                    [&](const Sql::Statement& s) {
                      rows[std::string(s.TextView(1))] = s.Int64(0);
                      // A row updated, not inserted, has dependents to replace.
                      if (s.TextView(2) == "t") updated.push_back(s.Int64(0));
                    });
  ServerRows dependents(db_, "INSERT INTO dependent_file(file, position, path) VALUES ", 3, "");
  ServerRows entries(db_, "INSERT INTO package_file(record, position, language_id, as_reference, group_key, file) VALUES ",
                     6, "");
  const auto arrayOfRows = [](const std::vector<std::int64_t>& list) {
    std::string text = "{";
    for (const auto row : list) text += (text.size() > 1 ? "," : "") + std::to_string(row);
    return text + "}";
  };
  std::vector<std::string> keys(files.size());
  std::int64_t position = 0;
  for (std::size_t start = 0; start < files.size(); start += ServerRows::kRowsPerStatement) {
    const std::size_t end = std::min(files.size(), start + ServerRows::kRowsPerStatement);
    // A file may come twice (for two languages): one statement may upsert
    // a row only once, and the last of its values win, as one by one.
    std::unordered_map<std::string, std::size_t> last;
    std::vector<std::string> distinct;
    for (std::size_t i = start; i < end; ++i) {
      keys[i] = FoldCase(files[i].file.identifier);
      if (last.emplace(keys[i], i).second) distinct.push_back(keys[i]);
      else last[keys[i]] = i;
    }
    rows.clear();
    updated.clear();
    for (const auto& key : distinct) {
      const std::size_t i = last[key];
      const FileContent& f = files[i].file;
      upsert.Int(projectRow).Text(f.identifier).Text(key).Int(f.secondKey).Text(f.displayName);
      upsert.Text(f.path).Int(f.packageState).Text(files[i].groupKey).EndRow();
    }
    upsert.Flush();
    // The files left as they were: their rows, and their dependent files
    // where those differ.
    std::vector<std::string> unchanged;
    for (const auto& key : distinct)
      if (rows.find(key) == rows.end()) unchanged.push_back(key);
    if (!unchanged.empty()) {
      std::vector<std::int64_t> found;
      {
        auto s = db_.Cached(
            "SELECT id, identifier_key FROM project_file "
            "WHERE project = ?1 AND identifier_key = ANY(CAST(?2 AS text[]))");
        s->Bind(1, projectRow).Bind(2, ArrayText(unchanged));
        while (s->Step()) {
          rows[std::string(s->TextView(1))] = s->Int64(0);
          found.push_back(s->Int64(0));
        }
      }
      std::unordered_map<std::int64_t, std::vector<std::string>> old;
      {
        auto s = db_.Cached(
            "SELECT file, path FROM dependent_file WHERE file = ANY(CAST(?1 AS bigint[])) ORDER BY file, position");
        s->Bind(1, arrayOfRows(found));
        while (s->Step()) old[s->Int64(0)].push_back(s->Text(1));
      }
      for (const auto& key : unchanged) {
        const auto row = rows.find(key);
        if (row == rows.end()) Fail(PlatformError::PathFileAccess, "a project file was not stored");
        const auto had = old.find(row->second);
        const auto& now = files[last[key]].file.dependentFiles;
        if (had == old.end() ? !now.empty() : had->second != now) updated.push_back(row->second);
      }
    }
    if (!updated.empty()) {
      auto clear = db_.Cached("DELETE FROM dependent_file WHERE file = ANY(CAST(?1 AS bigint[]))");
      clear->Bind(1, arrayOfRows(updated)).Run();
    }
    std::sort(updated.begin(), updated.end());
    for (const auto& key : distinct) {
      const std::int64_t row = rows[key];
      const bool inserted = std::find(unchanged.begin(), unchanged.end(), key) == unchanged.end() &&
                            !std::binary_search(updated.begin(), updated.end(), row);
      if (!inserted && !std::binary_search(updated.begin(), updated.end(), row)) continue;
      std::int64_t at = 0;
      for (const auto& d : files[last[key]].file.dependentFiles) dependents.Int(row).Int(++at).Text(d).EndRow();
    }
    dependents.Flush();
    for (std::size_t i = start; i < end; ++i) {
      const auto& pf = files[i];
      entries.Int(recordRow).Int(++position).Int(pf.languageId).Int(pf.asReference ? 1 : 0).Text(pf.groupKey);
      entries.Int(rows[keys[i]]).EndRow();
    }
    entries.Flush();
  }
}

std::vector<Store::FoundProjectFile> Store::FindProjectFiles(std::int64_t projectRow,
                                                             const std::vector<std::string>& identifiers) {
  std::vector<FoundProjectFile> found(identifiers.size());
  if (!db_.IsServer()) {
    // A statement costs SQLite no round trip: one lookup per file, its
    // dependents joined in.
    auto s = db_.Cached(
        "SELECT f.id, f.display_name, f.path, f.package_state, d.path FROM project_file f "
        "LEFT JOIN dependent_file d ON d.file = f.id WHERE f.project = ?1 AND f.identifier_key = ?2 "
        "ORDER BY d.position");
    for (std::size_t i = 0; i < identifiers.size(); ++i) {
      const std::string key = FoldCase(identifiers[i]);
      s->Bind(1, projectRow).BindView(2, key);
      FileContent& f = found[i].file;
      while (s->Step()) {
        if (found[i].row == 0) {
          found[i].row = s->Int64(0);
          f.displayName = s->Text(1);
          f.path = s->Text(2);
          f.packageState = s->Int32(3);
        }
        if (!s->IsNull(4)) f.dependentFiles.push_back(s->Text(4));
      }
      s->Reset();
      f.identifier = identifiers[i];
    }
    return found;
  }
  // On a server, two statements for each part of the list. Each key is
  // looked up on its own (LIMIT and OFFSET keep the planner from folding the
  // lookups into a join): a table without statistics yet, as a project made
  // in this transaction has, would otherwise be scanned for every part.
  constexpr std::size_t kPart = 50000;
  for (std::size_t start = 0; start < identifiers.size(); start += kPart) {
    const std::size_t end = std::min(identifiers.size(), start + kPart);
    std::unordered_map<std::string, std::vector<std::size_t>> at;  // a key may be asked for twice
    std::vector<std::string> keys;
    for (std::size_t i = start; i < end; ++i) {
      std::string key = FoldCase(identifiers[i]);
      auto& list = at[key];
      if (list.empty()) keys.push_back(key);
      list.push_back(i);
      found[i].file.identifier = identifiers[i];
    }
    std::unordered_map<std::int64_t, std::vector<std::size_t>> byRow;
    std::string rows = "{";
    {
      auto s = db_.Cached(
          "SELECT f.id, f.identifier_key, f.display_name, f.path, f.package_state "
          "FROM unnest(CAST(?2 AS text[])) k(key) CROSS JOIN LATERAL (SELECT * FROM project_file f "
          "WHERE f.project = ?1 AND f.identifier_key = k.key LIMIT 1) f");
      s->Bind(1, projectRow).Bind(2, ArrayText(keys));
      while (s->Step()) {
        const auto it = at.find(std::string(s->TextView(1)));
        if (it == at.end()) continue;
        const std::int64_t row = s->Int64(0);
        for (const std::size_t i : it->second) {
          found[i].row = row;
          found[i].file.displayName = s->Text(2);
          found[i].file.path = s->Text(3);
          found[i].file.packageState = s->Int32(4);
        }
        byRow[row] = it->second;
        rows += (rows.size() > 1 ? "," : "") + std::to_string(row);
      }
    }
    if (byRow.empty()) continue;
    auto d = db_.Cached(
        "SELECT d.file, d.path FROM unnest(CAST(?1 AS bigint[])) r(row) CROSS JOIN LATERAL (SELECT * FROM "
        "dependent_file d WHERE d.file = r.row ORDER BY d.position OFFSET 0) d ORDER BY d.file, d.position");
    d->Bind(1, rows + "}");
    while (d->Step()) {
      const auto it = byRow.find(d->Int64(0));
      if (it == byRow.end()) continue;
      for (const std::size_t i : it->second) found[i].file.dependentFiles.push_back(d->Text(1));
    }
  }
  return found;
}

void Store::SetRecordText(std::int64_t recordRow, const char* column, const std::string& value) {
  // The column name is one of the component's own literals, never input.
  const std::string sql = std::string("UPDATE package_record SET ") + column + " = ?2 WHERE id = ?1";
  // Prepared for this one call and not cached: the cache goes by address, and this local text is
  // gone when the method returns. A record that no longer exists matches no row, and nothing is
  // raised.
  Sql::Statement s(db_, sql);
  s.Bind(1, recordRow).Bind(2, value).Run();
}

void Store::AppendPackageFile(std::int64_t recordRow, std::int32_t languageId, bool asReference,
                              const std::string& groupKey, std::int64_t fileRow) {
  // The subselect appends at the end: an empty record gives 0 + 1 = 1, and positions 1, 2 and 5
  // give 6.
  auto s = db_.Cached(
      "INSERT INTO package_file(record, position, language_id, as_reference, group_key, file) "
      "VALUES(?1, (SELECT ifnull(max(position), 0) + 1 FROM package_file WHERE record = ?1), "
      "?2, ?3, ?4, ?5)");
  s->Bind(1, recordRow).Bind(2, languageId).Bind(3, asReference).Bind(4, groupKey).Bind(5, fileRow).Run();
}

namespace {

// Files entered by one statement of AppendPackageFiles: a statement's own
// start and end cost more than the rows it stores, so full chunks go in
// together and only the rest one by one. On a server, where every
// statement is a round trip, a chunk is larger.
constexpr int kFilesPerStatement = 64;
constexpr int kServerFilesPerStatement = 512;
int FilesPerStatement(bool server) { return server ? kServerFilesPerStatement : kFilesPerStatement; }

// The chunk statement: ?1 record, ?2 the position before the chunk, ?3
// language, ?4 project; then per file its as-reference flag and its key, or
// its row when `byRow`.
std::string ChunkSql(bool byRow, bool server, int files) {
  std::string values;
  for (int k = 0; k < files; ++k) {
    values += k == 0 ? "(" : ", (";
    values += std::to_string(k + 1) + ", ?" + std::to_string(5 + 2 * k) + ", ?" + std::to_string(6 + 2 * k) + ")";
  }
  const std::string match = byRow ? "f.id = v.column3" : "f.identifier_key = v.column3";
  if (server) {
    // Each file looked up by its key: a project made in this transaction
    // has no statistics yet, and a plain join of a few hundred keys would
    // scan all of its files. LIMIT 1 (the key is unique) keeps the lookup
    // from being folded into such a join.
    return "INSERT INTO package_file(record, position, language_id, as_reference, group_key, file) "
           "SELECT ?1, ?2 + v.column1, ?3, v.column2, f.group_key, f.id FROM (VALUES " +
           values + ") v CROSS JOIN LATERAL (SELECT f.id, f.group_key FROM project_file f WHERE f.project = ?4 AND " +
           match + " LIMIT 1) f";
  }
  return "INSERT INTO package_file(record, position, language_id, as_reference, group_key, file) "
         "SELECT ?1, ?2 + v.column1, ?3, v.column2, f.group_key, f.id FROM (VALUES " +
         values + ") v CROSS JOIN project_file f ON f.project = ?4 AND " + match;
}

// Kept for the life of the process: the statement cache knows a statement by
// its text's address.
// SQLite is told the join's order (CROSS JOIN); a server a lookup per file.
const std::string& ChunkSqlFor(bool byRow, bool server) {
  static const std::string sql[2][2] = {
      {ChunkSql(false, false, kFilesPerStatement), ChunkSql(false, true, kServerFilesPerStatement)},
      {ChunkSql(true, false, kFilesPerStatement), ChunkSql(true, true, kServerFilesPerStatement)}};
  return sql[byRow ? 1 : 0][server ? 1 : 0];
}

}  // namespace

std::size_t Store::AppendPackageFiles(std::int64_t recordRow, std::int64_t projectRow,
                                      std::int32_t languageId,
                                      const std::vector<PackageFiles::Addition>& files,
                                      const std::vector<std::int64_t>* fileRows) {
  // The next position is read once; positions follow the list's order.
  std::int64_t position = 0;
  {
    auto s = db_.Cached("SELECT ifnull(max(position), 0) FROM package_file WHERE record = ?1");
    s->Bind(1, recordRow);
    if (s->Step()) position = s->Int64(0);
  }
  auto find = db_.Cached(fileRows != nullptr
                             ? "SELECT id, group_key FROM project_file WHERE project = ?1 AND id = ?2"
                             : "SELECT id, group_key FROM project_file WHERE project = ?1 AND identifier_key = ?2");
  find->Bind(1, projectRow);
  // Keys are bound without a copy: each must outlive its statement's step.
  const int perStatement = FilesPerStatement(db_.IsServer());
  std::vector<std::string> keys(static_cast<std::size_t>(perStatement));
  // Binds the i-th file's key, or its row, to parameter n of s.
  const auto bindFile = [&](Sql::Statement& s, int n, std::size_t i, std::string& key) {
    if (fileRows != nullptr) {
      s.Bind(n, (*fileRows)[i]);
    } else {
      key = FoldCase(files[i].fileIdentifier);
      s.BindView(n, key);
    }
  };
  const auto firstUnknown = [&](std::size_t from, std::size_t to) -> std::size_t {
    for (std::size_t i = from; i < to; ++i) {
      bindFile(*find, 2, i, keys[0]);
      const bool found = find->Step();
      find->Rewind();
      if (!found) return i;
    }
    Fail(PlatformError::PathFileAccess, "a package file entry was not stored: " + db_.DisplayName());
  };

  std::size_t i = 0;
  // Runs one chunk of n files from i; false when one was not found.
  const auto runChunk = [&](Sql::Statement& chunk, int n) {
    chunk.Bind(1, recordRow).Bind(3, languageId).Bind(4, projectRow);
    for (int k = 0; k < n; ++k) {
      const std::size_t at = i + static_cast<std::size_t>(k);
      chunk.Bind(5 + 2 * k, files[at].asReference);
      bindFile(chunk, 6 + 2 * k, at, keys[static_cast<std::size_t>(k)]);
    }
    chunk.Bind(2, position).Run();
    chunk.Rewind();
    // A file the project lacks joins no row: the caller undoes the chunk.
    if (db_.Changes() != n) return false;
    position += n;
    return true;
  };
  const auto chunkSize = static_cast<std::size_t>(perStatement);
  {
    auto chunk = db_.Cached(ChunkSqlFor(fileRows != nullptr, db_.IsServer()));
    for (; files.size() - i >= chunkSize; i += chunkSize)
      if (!runChunk(*chunk, perStatement)) return firstUnknown(i, i + chunkSize);
  }
  if (db_.IsServer() && i < files.size()) {
    // The rest in one statement too: one by one would be two round trips
    // a file.
    const int rest = static_cast<int>(files.size() - i);
    Sql::Statement chunk(db_, ChunkSql(fileRows != nullptr, true, rest));
    if (!runChunk(chunk, rest)) return firstUnknown(i, files.size());
    return files.size();
  }

  auto insert = db_.Cached(
      "INSERT INTO package_file(record, position, language_id, as_reference, group_key, file) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
  insert->Bind(1, recordRow).Bind(3, languageId);
  for (; i < files.size(); ++i) {
    bindFile(*find, 2, i, keys[0]);
    if (!find->Step()) return i;
    insert->Bind(2, ++position).Bind(4, files[i].asReference).Bind(6, find->Int64(0));
    insert->BindView(5, find->TextView(1));
    insert->Run();
    insert->Rewind();
    find->Rewind();
  }
  return files.size();
}

// Checks the range before the insert, so that a wrong kind is reported as a bad argument and not
// as a violated CHECK constraint. The two lists of a record are numbered independently, so each
// starts at position 1.
void Store::AppendResource(std::int64_t recordRow, int list, const ResourceContent& r) {
  if (r.locationKind < 0 || r.locationKind > 6)
    Fail(PlatformError::InvalidArgument, "a location kind must be from 0 to 6, not " + std::to_string(r.locationKind));
  auto s = db_.Cached(
      "INSERT INTO package_resource(record, list, position, language_id, location_kind, "
      "relative_path, path) VALUES(?1, ?2, (SELECT ifnull(max(position), 0) + 1 FROM "
      "package_resource WHERE record = ?1 AND list = ?2), ?3, ?4, ?5, ?6)");
  s->Bind(1, recordRow).Bind(2, std::int64_t{list}).Bind(3, r.languageId).Bind(4, r.locationKind);
  s->Bind(5, r.relativePath).Bind(6, r.path).Run();
}

std::vector<ResourceContent> Store::LoadProjectResources(std::int64_t projectRow, int list) {
  auto s = db_.Cached(
      "SELECT language_id, location_kind, relative_path, path FROM project_resource "
      "WHERE project = ?1 AND list = ?2 ORDER BY position");
  s->Bind(1, projectRow).Bind(2, std::int64_t{list});
  std::vector<ResourceContent> out;
  while (s->Step()) out.push_back(ResourceContent{s->Int32(0), s->Int32(1), s->Text(2), s->Text(3)});
  return out;
}

// The counterpart of AppendResource for the project's own lists, with the same range check and
// numbering for each project and list. It does not touch the records the project already has.
void Store::AppendProjectResource(std::int64_t projectRow, int list, const ResourceContent& r) {
  if (r.locationKind < 0 || r.locationKind > 6)
    Fail(PlatformError::InvalidArgument, "a location kind must be from 0 to 6, not " + std::to_string(r.locationKind));
  auto s = db_.Cached(
      "INSERT INTO project_resource(project, list, position, language_id, location_kind, "
      "relative_path, path) VALUES(?1, ?2, (SELECT ifnull(max(position), 0) + 1 FROM "
      "project_resource WHERE project = ?1 AND list = ?2), ?3, ?4, ?5, ?6)");
  s->Bind(1, projectRow).Bind(2, std::int64_t{list}).Bind(3, r.languageId).Bind(4, r.locationKind);
  s->Bind(5, r.relativePath).Bind(6, r.path).Run();
}

bool Store::AppendLanguage(std::int64_t recordRow, std::int32_t languageId) {
  auto s = db_.Cached(
      "INSERT INTO package_language(record, position, language_id) VALUES(?1, "
      "(SELECT ifnull(max(position), 0) + 1 FROM package_language WHERE record = ?1), ?2) "
      "ON CONFLICT(record, language_id) DO NOTHING");
  s->Bind(1, recordRow).Bind(2, languageId).Run();
  return db_.Changes() > 0;
}

bool Store::AppendReferenceId(std::int64_t recordRow, const std::string& identifier) {
  auto s = db_.Cached(
      "INSERT INTO package_reference(record, position, identifier) VALUES(?1, "
      "(SELECT ifnull(max(position), 0) + 1 FROM package_reference WHERE record = ?1), ?2) "
      "ON CONFLICT(record, identifier) DO NOTHING");
  s->Bind(1, recordRow).Bind(2, identifier).Run();
  return db_.Changes() > 0;
}

// ------------------------------------------------------------------ helpers

std::string NewPackageId() {
  // Seeded again in a child process: a fork would otherwise make the same
  // ids as its parent and its siblings.
  static thread_local std::mt19937_64 engine;
  static thread_local pid_t seededIn = 0;
  if (seededIn != ::getpid()) {
    engine.seed(std::random_device{}() ^ (std::uint64_t{std::random_device{}()} << 32));
    seededIn = ::getpid();
  }
  const std::uint64_t high = engine();
  const std::uint64_t low = engine();
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Filled in place: building it from concatenated substrings trips a false
  // -Wrestrict in GCC 12 at -O3.
  std::string id = "{00000000-0000-0000-0000-000000000000}";
  std::size_t digit = 0;
  for (char& c : id) {
    if (c != '0') continue;
    const std::uint64_t half = digit < 16 ? high : low;
    const unsigned shift = static_cast<unsigned>(60 - 4 * (digit % 16));
    c = kHex[(half >> shift) & 0xF];
    ++digit;
  }
  return id;
}

// Gives the part of the language folder below the project folder, or empty text when it does not
// lie below it. "C:\Work\P\" with "c:\work\p\de\" gives "de": the base is cut to 9 characters,
// matched without case, and the trailing backslash of the rest is dropped. Deeper paths keep their
// inner backslashes.
std::string RelativeFolderName(const std::string& projectFolder, const std::string& languageFolder) {
  std::string base = projectFolder;
  while (!base.empty() && base.back() == '\\') base.pop_back();
  // Turns away the project folder itself, with or without a final backslash, and makes sure that
  // the index on the next line exists.
  if (base.empty() || languageFolder.size() <= base.size() + 1) return {};
  // Without a separator at this place the match would end in the middle of a name: "C:\Work\P2\de"
  // is not below "C:\Work\P".
  if (languageFolder[base.size()] != '\\') return {};
  if (!EqualsNoCase(languageFolder.substr(0, base.size()), base)) return {};
  std::string rest = languageFolder.substr(base.size() + 1);
  while (!rest.empty() && rest.back() == '\\') rest.pop_back();
  return rest;
}

// Puts exactly one backslash between the parts if the folder lacks one at its end: "C:\P" and
// "C:\P\" both give "C:\P\de" for "de". If either part is empty, the other is returned unchanged.
std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (name.empty()) return folder;
  if (folder.back() == '\\') return folder + name;
  return folder + "\\" + name;
}

}  // namespace LqsPackage2::LqsDb
