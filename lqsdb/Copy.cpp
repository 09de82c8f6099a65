// Copying a whole workspace into a new one, on either kind of store, and
// checking the copy against its source.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lqsdb/Errors.h"
#include "lqsdb/Store.h"
#include "lqsdb/Workspace.h"
#include "platform/automation/Text.h"

namespace LqsPackage2::LqsDb {

namespace {

// Copies a workspace project by project through plain values in memory, so source and target need
// not use the same kind of store. ReadProject gathers everything below one project row,
// WriteProject inserts it into the target, and the target's rows are then read back with
// ReadProject. ProjectLines turns both readings into text lines, and Compare raises at the first
// difference. Workspace::Copy drives this inside one transaction on each store and commits the
// target only after every check has passed.
struct LanguageCopy {
  LanguageRow row;
  ReferenceSetContent referenceFiles;
  std::vector<std::pair<GroupRow, ReferenceSetContent>> groups;
};

// Everything one project holds, as read from a store.
struct ProjectCopy {
  ProjectRow project;
  ReferenceSetContent referenceFiles;
  std::vector<LanguageCopy> languages;
  std::vector<Store::StoredProjectFile> files;
  std::vector<ResourceContent> tms;
  std::vector<ResourceContent> tbs;
  std::vector<RecordContent> records;
};

// Level names a place by project, language and group row, with 0 for a part that does not apply:
// {projectRow, 0, 0} is the project itself, {projectRow, l.row, 0} a language. The lists keep the
// order in which the store returns them, and the later comparison goes by position.
ProjectCopy ReadProject(Store& store, std::int64_t projectRow) {
  ProjectCopy c;
  c.project = store.LoadProject(projectRow);
  c.referenceFiles = store.LoadReferenceSet(Level{projectRow, 0, 0});
  for (const auto& l : store.LoadLanguages(projectRow)) {
    LanguageCopy lc;
    lc.row = l;
    lc.referenceFiles = store.LoadReferenceSet(Level{projectRow, l.row, 0});
    for (const auto& g : store.LoadGroups(l.row))
      lc.groups.emplace_back(g, store.LoadReferenceSet(Level{projectRow, l.row, g.row}));
    c.languages.push_back(std::move(lc));
  }
  c.files = store.LoadProjectFiles(projectRow);
  // The second argument selects the list, 0 for tms and 1 for tbs. WriteProject must use the same
  // numbers, or the two lists would change places.
  c.tms = store.LoadProjectResources(projectRow, 0);
  c.tbs = store.LoadProjectResources(projectRow, 1);
  for (const auto row : store.RecordRows(projectRow)) c.records.push_back(store.LoadRecord(row));
  return c;
}

// Parents go in before their children, because each insert returns the row number that the next
// level needs. Levels are built from these new numbers, not from the source's numbers still held
// in the copied rows.
void WriteProject(Store& store, const ProjectCopy& c) {
  const std::int64_t projectRow = store.InsertProject(c.project);
  const auto insertSet = [&](const Level& level, const ReferenceSetContent& set) {
    // An empty identifier means that the level has no set, so nothing is inserted for it.
    if (!set.identifier.empty()) store.InsertReferenceSet(level, set);
  };
  insertSet(Level{projectRow, 0, 0}, c.referenceFiles);
  for (const auto& l : c.languages) {
    const std::int64_t languageRow = store.InsertLanguage(projectRow, l.row);
    insertSet(Level{projectRow, languageRow, 0}, l.referenceFiles);
    // InsertGroup runs while the Level argument is being built, before insertSet looks at the set.
    // A group without reference files is therefore still inserted.
    for (const auto& [group, set] : l.groups)
      insertSet(Level{projectRow, languageRow, store.InsertGroup(languageRow, group)}, set);
  }
  std::vector<std::string> keys;
  keys.reserve(c.files.size());
  // keys[i] is the case-folded identifier of c.files[i]; the callback below pairs the two by
  // index, so both must keep the same order and length.
  for (const auto& f : c.files) keys.push_back(FoldCase(f.file.identifier));
  store.InsertNewProjectFiles(projectRow, c.files.size(), [&](std::size_t i) {
    const FileContent& f = c.files[i].file;
    return Store::NewProjectFile{f.identifier, keys[i],          f.secondKey,    f.displayName,
                                 f.path,       f.dependentFiles, f.packageState, c.files[i].groupKey};
  });
  for (const auto& r : c.tms) store.AppendProjectResource(projectRow, 0, r);
  for (const auto& r : c.tbs) store.AppendProjectResource(projectRow, 1, r);
  for (const auto& r : c.records) store.StoreRecord(projectRow, r, std::nullopt);
}

// One line per stored value, in a fixed order: two stores hold the same
// workspace when their lines are equal, and the first unequal line names
// what differs.
class Lines {
 public:
  explicit Lines(std::vector<std::string>& out) : out_(out) {}
  void Add(const std::string& where, const std::string& value) { out_.push_back(where + ": " + value); }

 private:
  // Held by reference: the vector must outlive this object, as it does in ProjectLines.
  std::vector<std::string>& out_;
};

// The quotes make an empty value visible as "" and show leading or trailing blanks in the message
// that Compare raises.
std::string Quote(const std::string& text) { return "\"" + text + "\""; }

std::string DtdText(const DtdContent& d) {
  return std::string(d.enabled ? "on " : "off ") + Quote(d.firstFile) + " " + Quote(d.secondFile);
}

// The identifier line is written even for a level without a set, so a set present on one side only
// shows up as a difference. Entries are numbered from 1.
void SetLines(Lines& lines, const std::string& where, const ReferenceSetContent& set) {
  lines.Add(where + " reference files", Quote(set.identifier));
  for (std::size_t i = 0; i < set.entries.size(); ++i)
    lines.Add(where + " reference file " + std::to_string(i + 1), Quote(set.entries[i]));
}

void FileLines(Lines& lines, const std::string& where, const FileContent& f) {
  lines.Add(where, Quote(f.identifier) + " " + std::to_string(f.secondKey) + " " + Quote(f.displayName) + " " +
                       Quote(f.path) + " state " + std::to_string(f.packageState));
  for (std::size_t i = 0; i < f.dependentFiles.size(); ++i)
    lines.Add(where + " dependent " + std::to_string(i + 1), Quote(f.dependentFiles[i]));
}

// The count comes first, so lists of different length already differ there: 3 against 2 is
// reported as a count, not as a missing third entry.
void ResourceLines(Lines& lines, const std::string& where, const std::vector<ResourceContent>& list) {
  lines.Add(where, std::to_string(list.size()));
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& r = list[i];
    lines.Add(where + " " + std::to_string(i + 1), std::to_string(r.languageId) + " kind " +
                                                     std::to_string(r.locationKind) + " " +
                                                     Quote(r.relativePath) + " " + Quote(r.path));
  }
}

// Row numbers stay out of the text, since the target may number its rows differently. A value that
// is not added here is not checked by the copy, so a new field in the content structs needs a
// place here as well as in the store.
std::vector<std::string> ProjectLines(const ProjectCopy& c) {
  std::vector<std::string> out;
  Lines lines(out);
  const ProjectRow& p = c.project;
  const std::string at = "project " + p.projectId;
  lines.Add(at, Quote(p.name) + " root " + Quote(p.rootProjectId) + " parent " + Quote(p.parentProjectId) +
                    " folder " + Quote(p.folder) + " source " + std::to_string(p.sourceLanguageId) +
                    " mappings " + Quote(p.mappingsFileName) + " dtd " + DtdText(p.dtd));
  SetLines(lines, at, c.referenceFiles);
  lines.Add(at + " languages", std::to_string(c.languages.size()));
  for (const auto& l : c.languages) {
    const std::string lat = at + " language " + std::to_string(l.row.languageId);
    lines.Add(lat, Quote(l.row.folder) + " " + Quote(l.row.serverTermbaseDescriptor) + " dtd " + DtdText(l.row.dtd));
    SetLines(lines, lat, l.referenceFiles);
    lines.Add(lat + " groups", std::to_string(l.groups.size()));
    for (const auto& [g, set] : l.groups) {
      lines.Add(lat + " group " + Quote(g.key), "dtd " + DtdText(g.dtd));
      SetLines(lines, lat + " group " + Quote(g.key), set);
    }
  }
  lines.Add(at + " files", std::to_string(c.files.size()));
  for (const auto& f : c.files) FileLines(lines, at + " file " + Quote(f.file.identifier) + " group " + Quote(f.groupKey), f.file);
  ResourceLines(lines, at + " translation memories", c.tms);
  ResourceLines(lines, at + " termbases", c.tbs);
  lines.Add(at + " records", std::to_string(c.records.size()));
  for (std::size_t n = 0; n < c.records.size(); ++n) {
    const RecordContent& r = c.records[n];
    // The label is part of the compared line, so a packageId that differs is found although it
    // does not appear among the values.
    const std::string rat = at + " record " + std::to_string(n + 1) + " " + r.packageId;
    lines.Add(rat, "kind " + std::to_string(r.kind) + " " + Quote(r.packageName) + " " + Quote(r.description) +
                       " request " + Quote(r.requestId) + " parent " + Quote(r.parentProjectId) + " types " +
                       Quote(r.includeFileTypes) + " contents " + Quote(r.contentsFilePath) + " sender " +
                       Quote(r.senderName) + " " + Quote(r.senderEmail));
    lines.Add(rat + " files", std::to_string(r.files.size()));
    for (std::size_t i = 0; i < r.files.size(); ++i) {
      const auto& pf = r.files[i];
      FileLines(lines,
                rat + " file " + std::to_string(i + 1) + " language " + std::to_string(pf.languageId) +
                    (pf.asReference ? " reference" : "") + " group " + Quote(pf.groupKey),
                pf.file);
    }
    ResourceLines(lines, rat + " translation memories", r.tms);
    ResourceLines(lines, rat + " termbases", r.tbs);
    std::string languages;
    for (const auto id : r.languages) languages += " " + std::to_string(id);
    lines.Add(rat + " languages", languages);
    for (const auto& id : r.referenceFilesIds) lines.Add(rat + " reference files id", Quote(id));
  }
  return out;
}

// Raises naming the first line where the copy differs from its source.
void Compare(const std::vector<std::string>& source, const std::vector<std::string>& copy,
             const std::string& from, const std::string& to) {
  const std::size_t n = std::min(source.size(), copy.size());
  // The loop runs one step past the shorter list. With 3 source lines and 2 equal copy lines, n is
  // 2; at i = 2 only the copy has ended, so the message gives the source's third line against
  // "nothing more". The end flags also keep either list from being indexed past its end.
  for (std::size_t i = 0; i <= n; ++i) {
    const bool sourceEnds = i == source.size();
    const bool copyEnds = i == copy.size();
    if (sourceEnds && copyEnds) return;
    if (!sourceEnds && !copyEnds && source[i] == copy[i]) continue;
    Fail(PlatformError::PathFileAccess,
         "the copy differs from its source: " + from + " has " + (sourceEnds ? "nothing more" : source[i]) +
             ", " + to + " has " + (copyEnds ? "nothing more" : copy[i]));
  }
}

}  // namespace

CopyCounts Workspace::Copy(const std::string& from, const std::string& to, int busyTimeoutMs) {
  const Scope scope("LqsDb.Workspace.Copy");
  const auto source = Open(from, busyTimeoutMs);
  const auto target = Open(to, busyTimeoutMs);
  Store& in = *source->store_;
  Store& out = *target->store_;
  // Catches both one store object shared by the two workspaces and two objects that show the same
  // name. It comes before either transaction begins.
  if (&in == &out || source->store_->Db().DisplayName() == target->store_->Db().DisplayName())
    Fail(PlatformError::InvalidArgument, "a workspace is not copied onto itself: " + DisplayLocation(to));
  CopyCounts counts;
  // One snapshot of the source, one transaction of the target: a copy is
  // whole or not there at all.
  Sql::Transaction reading(in.Db(), Sql::Transaction::kRead);
  Sql::Transaction writing(out.Db());
  // Checked inside the writing transaction and before the first write, so a refused target is left
  // as it was.
  if (!out.ProjectRows().empty())
    Fail(PlatformError::InvalidArgument,
         "the workspace to copy into already holds projects: " + DisplayLocation(to));
  for (const auto& [name, value] : in.Settings()) out.SetSetting(name, value);
  for (const auto row : in.ProjectRows()) {
    const ProjectCopy project = ReadProject(in, row);
    WriteProject(out, project);
    const auto copied = out.FindProject(project.project.projectId);
    if (!copied) Fail(PlatformError::PathFileAccess, "a project was not copied: " + project.project.projectId);
    // The target is read back through its still open transaction. A difference raises before
    // Commit, so projects already written in this run are not kept either.
    Compare(ProjectLines(project), ProjectLines(ReadProject(out, *copied)), DisplayLocation(from),
            DisplayLocation(to));
    ++counts.projects;
    counts.records += static_cast<std::int64_t>(project.records.size());
    // Counts the project's own files only; files listed in its records are not added.
    counts.files += static_cast<std::int64_t>(project.files.size());
  }
  // The comparison works both ways: a setting that only the target holds raises here too, as the
  // loop above merely sets the source's names.
  if (in.Settings() != out.Settings())
    Fail(PlatformError::PathFileAccess, "the copy's settings differ from its source's: " + DisplayLocation(to));
  // The loop checks each source project by its id; this total also notices a target that ends up
  // with more or fewer projects than were copied.
  if (out.ProjectRows().size() != static_cast<std::size_t>(counts.projects))
    Fail(PlatformError::PathFileAccess, "the copy does not hold as many projects as its source: " + DisplayLocation(to));
  // The target is committed first, while the source snapshot it was checked against is still open.
  writing.Commit();
  reading.Commit();
  return counts;
}

}  // namespace LqsPackage2::LqsDb
