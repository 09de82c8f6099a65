/*
 * Implements the object model over the workspace store: projects, their languages and file groups,
 * package records and the lists that hang off them. Many objects are just a store pointer and a
 * row number and query the database when asked. A record read from a package data file is detached
 * instead and answers from memory until Import stores it and binds it to its new row. The lists
 * share one base that loads on first use and, for stored data, loads again once the store's
 * generation has moved. Writes of several steps run in one transaction that commits last.
 */
#include "lqsdb/Objects.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "lqsdb/DataFile.h"
#include "lqsdb/Errors.h"
#include "platform/automation/Text.h"
#include "platform/filesystem/PathMapping.h"

namespace LqsPackage2::LqsDb {

namespace {

// ------------------------------------------------------------------- lists

// A list read on first use by its loader. A list of stored data also names
// its store and reads again once the store has been written since; Add
// members append to the snapshot they hold.
template <class Base, class T>
class SnapshotList : public Base {
 public:
  using Loader = std::function<std::vector<std::shared_ptr<T>>()>;
  // Nothing is read here; the loader runs on the first Count, Item or Items. Leaving out the store
  // marks the data as detached: such a list loads once and afterwards grows only through Appended.
  SnapshotList(const char* itemSource, Loader loader, StorePtr store = nullptr)
      : itemSource_(itemSource), loader_(std::move(loader)), store_(std::move(store)) {}

  // Opens no Scope of its own, so a failing query is named by the loader's Scope where the loader
  // opens one, such as "LqsDb.Project.Packages", unless the caller already has a Scope open.
  std::int32_t Count() const override {
    Load();
    return static_cast<std::int32_t>(items_.size());
  }

  // Positions count from 1: in a list of three, index 1 gives items_[0] and index 3 gives
  // items_[2], while 0, 4 and negative numbers raise SubscriptOutOfRange. The test for less than 1
  // comes first, so a negative index is not turned into a huge unsigned number that is then
  // compared.
  std::shared_ptr<T> Item(std::int32_t index) const override {
    const Scope scope(itemSource_);
    Load();
    if (index < 1 || static_cast<std::size_t>(index) > items_.size())
      Fail(PlatformError::SubscriptOutOfRange,
           "item " + std::to_string(index) + " of a list of " + std::to_string(items_.size()));
    return items_[static_cast<std::size_t>(index - 1)];
  }

 protected:
  // A detached list returns at once after its first load. A stored one compares generations:
  // loaded at generation 5, it is served from memory while the store stands at 5 and is rebuilt at
  // 6. A rebuild makes new item objects; items a caller already holds stay alive through their
  // shared pointers but are no longer the ones in the list.
  void Load() const {
    if (loaded_ && (!store_ || store_->Generation() == generation_)) return;
    // Noted before the loader runs, so that a write happening during the load leaves the numbers
    // different and the next use reads again. Noted afterwards, it would hide that write.
    if (store_) generation_ = store_->Generation();
    items_ = loader_();
    loaded_ = true;
  }
  // Appends an item just added to detached data. A stored list needs
  // nothing: the write changed the generation, so the next use reads again.
  void Appended(std::shared_ptr<T> item) const {
    // A detached list that has not been loaded is left alone too: the new entry is already in the
    // content the loader will read, and pushing it here would be lost when the load assigns
    // items_. A loaded list of two becomes three.
    if (loaded_ && !store_) items_.push_back(std::move(item));
  }
  // The reference points into the snapshot, and a later load replaces its contents. A loop over it
  // must therefore not write to the store and then use the same list again.
  const std::vector<std::shared_ptr<T>>& Items() const {
    Load();
    return items_;
  }

 private:
  const char* itemSource_;
  Loader loader_;
  StorePtr store_;
  mutable bool loaded_ = false;
  // Has a meaning only for a list with a store; for detached data it stays 0 and is not compared.
  mutable std::uint64_t generation_ = 0;
  mutable std::vector<std::shared_ptr<T>> items_;
};

// ------------------------------------------------------------- value items

class FileEntryImpl : public FileEntry {
 public:
  explicit FileEntryImpl(std::string path) : path_(std::move(path)) {}
  std::string Path() const override { return path_; }

 private:
  std::string path_;
};

// Makes one entry object for each path in the given order, duplicates included, so position n in
// the list is path n - 1 in the content.
std::vector<FileEntryPtr> Entries(const std::vector<std::string>& paths) {
  std::vector<FileEntryPtr> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.push_back(std::make_shared<FileEntryImpl>(p));
  return out;
}

class DependentFilesImpl : public SnapshotList<DependentFiles, FileEntry> {
 public:
  // The paths move into the loader, which keeps them for the life of the list. With no store
  // given, later changes to the record they came from do not show here.
  explicit DependentFilesImpl(std::vector<std::string> paths)
      : SnapshotList("LqsDb.DependentFiles.Item", [p = std::move(paths)] { return Entries(p); }) {}
  // The dependent files of a stored project file, read again after writes.
  DependentFilesImpl(StorePtr store, std::int64_t fileRow)
      : SnapshotList("LqsDb.DependentFiles.Item",
                     [store, fileRow] {
                       // Gives errors a source when the list is read through Count. Through Item
                       // the outer Scope is already open and keeps its own text, because the
                       // outermost one names the error.
                       const Scope scope("LqsDb.FileData.DependentFiles");
                       return Entries(store->LoadDependentFiles(fileRow));
                     },
                     store) {}
};

class ReferenceFilesDataImpl : public SnapshotList<ReferenceFilesData, FileEntry> {
 public:
  // The base is initialised first and copies the entries; the identifier is moved out of the set
  // only after that. No store is passed, so the set is a fixed snapshot of the moment it was
  // loaded.
  explicit ReferenceFilesDataImpl(ReferenceSetContent set)
      : SnapshotList("LqsDb.ReferenceFilesData.Item", [e = set.entries] { return Entries(e); }),
        identifier_(std::move(set.identifier)) {}
  std::string Identifier() const override { return identifier_; }

 private:
  std::string identifier_;
};

class DtdSettingsImpl : public DtdSettings {
 public:
  explicit DtdSettingsImpl(DtdContent dtd) : dtd_(std::move(dtd)) {}
  bool Enabled() const override { return dtd_.enabled; }
  std::string FirstFile() const override { return dtd_.firstFile; }
  std::string SecondFile() const override { return dtd_.secondFile; }

 private:
  DtdContent dtd_;
};

// A project file record. One bound to its stored row reads the row on every
// call, so that a change made through the workspace after the record was
// handed out (a checkout above all) counts at once; one of a detached
// package record holds the values it was read with.
class FileDataImpl : public FileData {
 public:
  // Leaves store_ null, which is what the other members test to tell a detached record from a
  // stored one.
  explicit FileDataImpl(FileContent file) : file_(std::make_unique<FileContent>(std::move(file))) {}
  FileDataImpl(StorePtr store, std::int64_t row) : store_(std::move(store)), row_(row) {}
  FileDataImpl(StorePtr store, std::int64_t row, FileContent justRead)
      : store_(std::move(store)), row_(row), justRead_(std::make_unique<FileContent>(std::move(justRead))) {
    // Taken after the read: the values stand for the row while the same
    // transaction is open and these do not change (the generation counts
    // this connection's writes and undos, the serial every transaction and
    // every part undone). The caller gives them only for rows no other
    // connection can change meanwhile.
    generation_ = store_->Generation();
    serial_ = store_->Db().TransactionSerial();
  }
  // Whether the record is a stored one of that store, and its row there.
  bool StoredIn(const StorePtr& store) const { return store_ && store_ == store; }
  // Meaningful only after StoredIn has said yes: a detached record answers 0, and a row number of
  // another store would point at an unrelated file in this one.
  std::int64_t Row() const { return row_; }
  std::string Identifier() const override {
    if (!store_) return file_->identifier;
    // A build reads every file's identifier: the one column, not the row.
    const Scope scope("LqsDb.FileData.Identifier");
    return store_->LoadProjectFileIdentifier(row_);
  }
  // This and the other single-value getters load the full row for one field, so asking for three
  // fields costs three queries on a stored record. ReadValues gets the display name, path, state
  // and dependent files in one call.
  std::int32_t SecondKey() const override { return Read("LqsDb.FileData.SecondKey").secondKey; }
  std::string DisplayName() const override { return Read("LqsDb.FileData.DisplayName").displayName; }
  std::string Path() const override { return Read("LqsDb.FileData.Path").path; }
  // The list object is made once and kept, yet a stored one stays current because it watches the
  // store's generation itself. The detached form takes a copy of the paths.
  DependentFilesPtr DependentFiles() const override {
    if (!dependentFiles_) {
      dependentFiles_ = store_ ? std::make_shared<DependentFilesImpl>(store_, row_)
                               : std::make_shared<DependentFilesImpl>(file_->dependentFiles);
    }
    return dependentFiles_;
  }
  std::int32_t PackageState() const override { return Read("LqsDb.FileData.PackageState").packageState; }
  // Chooses among three sources: values handed over at construction if they still stand for the
  // row, otherwise a fresh read of the row, otherwise the detached record's own values.
  Values ReadValues() const override {
    const Scope scope("LqsDb.FileData.ReadValues");
    // Taken out of the member before it is tested, so the values serve at most one call whether or
    // not they turn out to be current. A second call reads the row, and the memory is freed early.
    std::unique_ptr<FileContent> justRead = std::move(justRead_);
    // Both counters are needed: a write in the same transaction moves the generation, say from 7
    // to 8, while a new transaction changes the serial although this connection may have written
    // nothing. A detached record has no justRead, so the test stops before it reaches its null
    // store_.
    const bool current = justRead && store_->Db().InTransaction() &&
                         store_->Db().TransactionSerial() == serial_ && store_->Generation() == generation_;
    // The handed-over values may be moved because nothing uses them again. A detached record's
    // values are copied instead, since later calls need them.
    FileContent file = current ? std::move(*justRead) : store_ ? store_->LoadProjectFileValues(row_) : *file_;
    return {std::move(file.displayName), std::move(file.path), file.packageState,
            std::move(file.dependentFiles)};
  }

 private:
  // Returns a copy in both cases, so a caller can move fields out of it. The Scope is opened only
  // for a stored record, as the detached branch cannot raise a store error.
  FileContent Read(const char* source) const {
    if (!store_) return *file_;
    const Scope scope(source);
    return store_->LoadProjectFile(row_);
  }

  StorePtr store_;  // null for a detached record
  std::int64_t row_ = 0;
  // A detached record's own values; a stored one (a build holds one per
  // document) reads its row instead and keeps none.
  std::unique_ptr<FileContent> file_;
  mutable DependentFilesPtr dependentFiles_;
  // Values read together with many others (Workspace::ProjectFiles), for the
  // first ReadValues only, and what the store stood at then.
  mutable std::unique_ptr<FileContent> justRead_;
  std::uint64_t generation_ = 0;
  std::uint64_t serial_ = 0;
};

// A package file record: its own values (read from the store, with the row
// of its project file), or an entry of a detached record's content, which
// it shares rather than copies.
class PackageFileImpl : public PackageFile {
 public:
  // The store may be null: PackageFilesImpl::Add builds the item for a detached record this way,
  // with row 0. FileData then answers from the content held here and does not look at the row.
  PackageFileImpl(PackageFileContent content, StorePtr store, std::int64_t fileRow)
      : own_(std::make_shared<PackageFileContent>(std::move(content))),
        store_(std::move(store)),
        fileRow_(fileRow) {}
  // Holds only a position in the shared content, so a list over a large detached record costs a
  // pointer and a number for each file. The position must stay valid for as long as the item is
  // used.
  PackageFileImpl(std::shared_ptr<const DataFileContent> detached, std::size_t index)
      : detached_(std::move(detached)), index_(index) {}
  std::int32_t LanguageId() const override { return Content().languageId; }
  bool AsReference() const override { return Content().asReference; }
  std::string GroupKey() const override { return Content().groupKey; }
  // A stored entry hands out a record bound to the project file's row, which shows later writes; a
  // detached one hands out its own copy of the values. The object is kept, so repeated calls
  // return the same one.
  FileDataPtr FileData() const override {
    if (!fileData_) {
      fileData_ = store_ ? std::make_shared<FileDataImpl>(store_, fileRow_)
                         : std::make_shared<FileDataImpl>(Content().file);
    }
    return fileData_;
  }

 private:
  // Exactly one of own_ and detached_ is set, and own_ is asked first. The detached entry is
  // looked up anew on each call, because Add appends to the same vector and growth may move its
  // elements in memory.
  const PackageFileContent& Content() const { return own_ ? *own_ : detached_->record.files[index_]; }

  std::shared_ptr<const PackageFileContent> own_;
  StorePtr store_;  // set with own_ for a stored record
  std::int64_t fileRow_ = 0;
  std::shared_ptr<const DataFileContent> detached_;
  std::size_t index_ = 0;
  mutable FileDataPtr fileData_;
};

class ResourceRecordImpl : public ResourceRecord {
 public:
  explicit ResourceRecordImpl(ResourceContent r) : r_(std::move(r)) {}
  std::int32_t LanguageId() const override { return r_.languageId; }
  std::int32_t LocationKind() const override { return r_.locationKind; }
  std::string RelativePath() const override { return r_.relativePath; }
  std::string Path() const override { return r_.path; }

 private:
  ResourceContent r_;
};

class LanguageListItemImpl : public LanguageListItem {
 public:
  explicit LanguageListItemImpl(std::int32_t id) : id_(id) {}
  std::int32_t LanguageId() const override { return id_; }

 private:
  std::int32_t id_;
};

// Adds nothing to the base; PackageDataImpl::Resources supplies the loader that decides whether
// the items come from the store or from detached content.
class ResourceRecordsImpl : public SnapshotList<ResourceRecords, ResourceRecord> {
 public:
  using SnapshotList::SnapshotList;
};

class LanguageListImpl : public SnapshotList<LanguageList, LanguageListItem> {
 public:
  using SnapshotList::SnapshotList;
};

std::vector<ResourceRecordPtr> ResourceItems(const std::vector<ResourceContent>& list) {
  std::vector<ResourceRecordPtr> out;
  out.reserve(list.size());
  for (const auto& r : list) out.push_back(std::make_shared<ResourceRecordImpl>(r));
  return out;
}

std::vector<LanguageListItemPtr> LanguageItems(const std::vector<std::int32_t>& ids) {
  std::vector<LanguageListItemPtr> out;
  out.reserve(ids.size());
  for (const auto id : ids) out.push_back(std::make_shared<LanguageListItemImpl>(id));
  return out;
}

// The store fills two parallel lists: fileRows[i] is the project file row of files[i]. The row
// goes into the item so that its FileData can read the project file as it stands later, while
// language, group key and reference flag are those of this load.
std::vector<PackageFilePtr> StoredFileItems(const StorePtr& store, std::int64_t recordRow) {
  std::vector<std::int64_t> fileRows;
  std::vector<PackageFileContent> files = store->LoadPackageFiles(recordRow, &fileRows);
  std::vector<PackageFilePtr> out;
  out.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i)
    out.push_back(std::make_shared<PackageFileImpl>(std::move(files[i]), store, fileRows[i]));
  return out;
}

// The items share the one content by pointer and differ in their index alone, so no file entry is
// copied however long the list is.
std::vector<PackageFilePtr> DetachedFileItems(const std::shared_ptr<DataFileContent>& detached) {
  std::vector<PackageFilePtr> out;
  const std::size_t count = detached->record.files.size();
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(std::make_shared<PackageFileImpl>(detached, i));
  return out;
}

// ------------------------------------------------------ project structure

class FileGroupImpl : public FileGroup {
 public:
  // The row's key, language and DTD settings are kept as read with the list. After a write the
  // list builds new group objects, and one a caller still holds keeps the old values.
  FileGroupImpl(StorePtr store, GroupRow row, Level level)
      : store_(std::move(store)), row_(std::move(row)), level_(level) {}
  std::string Key() const override { return row_.key; }
  std::int32_t LanguageId() const override { return row_.languageId; }
  ReferenceFilesDataPtr ReferenceFilesData() const override {
    const Scope scope("LqsDb.FileGroup.ReferenceFilesData");
    // Loaded on the first call and kept for the life of this group object, unlike the DTD settings
    // below, which came with the row and need no query.
    if (!referenceFiles_) referenceFiles_ = std::make_shared<ReferenceFilesDataImpl>(store_->LoadReferenceSet(level_));
    return referenceFiles_;
  }
  DtdSettingsPtr DtdSettings() const override { return std::make_shared<DtdSettingsImpl>(row_.dtd); }

 private:
  StorePtr store_;
  GroupRow row_;
  Level level_;
  mutable ReferenceFilesDataPtr referenceFiles_;
};

// The group of a language's files that belong to no group of their own (an
// empty group key): no reference-file set, DTD settings off, so that what
// such files need comes from their language and project.
class UngroupedFileGroup : public FileGroup {
 public:
  explicit UngroupedFileGroup(std::int32_t languageId) : languageId_(languageId) {}
  std::string Key() const override { return {}; }
  std::int32_t LanguageId() const override { return languageId_; }
  ReferenceFilesDataPtr ReferenceFilesData() const override {
    return std::make_shared<ReferenceFilesDataImpl>(ReferenceSetContent{});
  }
  DtdSettingsPtr DtdSettings() const override { return std::make_shared<DtdSettingsImpl>(DtdContent{}); }

 private:
  std::int32_t languageId_;
};

class FileGroupsImpl : public SnapshotList<FileGroups, FileGroup> {
 public:
  // The level holds database rows, while languageId is the language's own number. The loader needs
  // the row; the number serves the error text and the ungrouped group in ItemByKey.
  FileGroupsImpl(StorePtr store, Level level, std::int32_t languageId)
      : SnapshotList("LqsDb.FileGroups.Item",
                     [store, level] {
                       std::vector<FileGroupPtr> out;
                       for (auto& g : store->LoadGroups(level.language)) {
                         // A level narrows from project to language to group, with 0 for a step
                         // that does not apply: rows 7, 12 and 30 give {7, 12, 30} for the group,
                         // where its language is {7, 12, 0} and its project {7, 0, 0}.
                         const Level groupLevel{level.project, level.language, g.row};
                         out.push_back(std::make_shared<FileGroupImpl>(store, std::move(g), groupLevel));
                       }
                       return out;
                     },
                     store),
        languageId_(languageId) {}

  // Compares without regard to letter case, and stored groups come first, so a stored group with
  // an empty key would win over the ungrouped one. The ungrouped group is made on demand and is
  // not part of the list, so Count and Item do not show it. An unknown key that is not empty is an
  // error.
  FileGroupPtr ItemByKey(const std::string& groupKey) const override {
    const Scope scope("LqsDb.FileGroups.ItemByKey");
    for (const auto& g : Items())
      if (EqualsNoCase(g->Key(), groupKey)) return g;
    if (groupKey.empty()) return std::make_shared<UngroupedFileGroup>(languageId_);
    Fail(PlatformError::InvalidArgument, "the target language " + std::to_string(languageId_) +
                                             " has no file group \"" + groupKey + "\"");
  }

 private:
  std::int32_t languageId_;
};

class TargetLanguageImpl : public TargetLanguage {
 public:
  // Keeps the language row as read, so Folder and DtdSettings need no query. These values belong
  // to the moment the language list was loaded; fetching the language from the list again after a
  // write gives a new object.
  TargetLanguageImpl(StorePtr store, LanguageRow row, Level level)
      : store_(std::move(store)), row_(std::move(row)), level_(level) {}
  std::int32_t LanguageId() const override { return row_.languageId; }
  std::string Folder() const override { return row_.folder; }
  FileGroupsPtr FileGroups() const override {
    if (!fileGroups_) fileGroups_ = std::make_shared<FileGroupsImpl>(store_, level_, row_.languageId);
    return fileGroups_;
  }
  ReferenceFilesDataPtr ReferenceFilesData() const override {
    const Scope scope("LqsDb.TargetLanguage.ReferenceFilesData");
    if (!referenceFiles_) referenceFiles_ = std::make_shared<ReferenceFilesDataImpl>(store_->LoadReferenceSet(level_));
    return referenceFiles_;
  }
  DtdSettingsPtr DtdSettings() const override { return std::make_shared<DtdSettingsImpl>(row_.dtd); }
  std::string ServerTermbaseDescriptor() const override { return row_.serverTermbaseDescriptor; }

 private:
  StorePtr store_;
  LanguageRow row_;
  Level level_;
  mutable FileGroupsPtr fileGroups_;
  mutable ReferenceFilesDataPtr referenceFiles_;
};

class TargetLanguagesImpl : public SnapshotList<TargetLanguages, TargetLanguage> {
 public:
  TargetLanguagesImpl(StorePtr store, std::int64_t projectRow)
      : SnapshotList("LqsDb.TargetLanguages.Item", [store, projectRow] {
          const Scope scope("LqsDb.Project.TargetLanguages");
          std::vector<TargetLanguagePtr> out;
          for (auto& l : store->LoadLanguages(projectRow)) {
            // The third number is 0 because this level is the language itself; FileGroupsImpl
            // passes the language row on and fills in the group's row.
            const Level level{projectRow, l.row, 0};
            out.push_back(std::make_shared<TargetLanguageImpl>(store, std::move(l), level));
          }
          return out;
        },
        store) {}

  // Searches by the language's own number, not by its position in the list or its database row. A
  // language the project does not have is an error, not a null result.
  TargetLanguagePtr ItemByLanguageId(std::int32_t languageId) const override {
    const Scope scope("LqsDb.TargetLanguages.ItemByLanguageId");
    for (const auto& l : Items())
      if (l->LanguageId() == languageId) return l;
    Fail(PlatformError::InvalidArgument,
         "the project has no target language " + std::to_string(languageId));
  }
};

// ------------------------------------------------------ package file list

class PackageFilesImpl : public SnapshotList<PackageFiles, PackageFile> {
 public:
  // Stored record.
  PackageFilesImpl(StorePtr store, std::int64_t recordRow)
      : SnapshotList("LqsDb.PackageFiles.Item",
                     [store, recordRow] {
                       const Scope scope("LqsDb.PackageData.Files");
                       return StoredFileItems(store, recordRow);
                     },
                     store),
        store_(std::move(store)),
        recordRow_(recordRow) {}
  // Detached record.
  PackageFilesImpl(StorePtr store, std::shared_ptr<DataFileContent> detached)
      : SnapshotList("LqsDb.PackageFiles.Item",
                     [detached] { return DetachedFileItems(detached); }),
        store_(std::move(store)),
        detached_(std::move(detached)) {}

  // Finds the project file by its identifier, adds an entry for it to the record and makes sure
  // the record lists the language. A stored record is written in the database, a detached one in
  // memory, and both look the file up in the workspace, so the project must exist here even for a
  // detached record.
  PackageFilePtr Add(std::int32_t languageId, const std::string& fileIdentifier,
                     bool asReference) override {
    const Scope scope("LqsDb.PackageFiles.Add");
    // The lookups and the two writes take the lock once, not once each.
    std::optional<Sql::Transaction> t;
    // A detached record writes nothing to the database and so takes neither the transaction nor
    // the project lock below.
    if (recordRow_) t.emplace(store_->Db());
    // A stored record knows its project's row; a detached one carries only the project id and has
    // to find it in this workspace. The result is kept, so a second Add skips the lookup.
    if (!projectRow_) {
      projectRow_ = recordRow_ ? store_->LoadRecordRow(*recordRow_).projectRow
                               : store_->RequireProject(detached_->record.projectId);
    }
    const std::int64_t projectRow = *projectRow_;
    if (recordRow_) store_->LockProject(projectRow);
    std::int64_t fileRow = 0;
    PackageFileContent entry;
    // Also fills in the file's row and its group key. The entry's group therefore comes from the
    // project and not from the caller.
    auto file = store_->FindProjectFile(projectRow, fileIdentifier, &fileRow, &entry.groupKey);
    if (!file)
      Fail(PlatformError::InvalidArgument,
           "the project has no file with the identifier \"" + fileIdentifier + "\"");
    entry.languageId = languageId;
    entry.asReference = asReference;
    entry.file = std::move(*file);
    if (recordRow_) {
      store_->AppendPackageFile(*recordRow_, languageId, asReference, entry.groupKey, fileRow);
      store_->AppendLanguage(*recordRow_, languageId);
      t->Commit();
    } else {
      auto& record = detached_->record;
      // Copied rather than moved, because the same entry is moved into the returned item further
      // down.
      record.files.push_back(entry);
      // Keeps the language list free of repeats: with languages 7 and 9, adding a file for 9
      // leaves two, and one for 11 makes three.
      bool known = false;
      for (const auto id : record.languages) known = known || id == languageId;
      if (!known) record.languages.push_back(languageId);
    }
    // The item owns its entry in both cases. The null store in the second marks it detached, so
    // its FileData holds plain values even though the file was found in the workspace.
    auto item = recordRow_ ? std::make_shared<PackageFileImpl>(std::move(entry), store_, fileRow)
                           : std::make_shared<PackageFileImpl>(std::move(entry), nullptr, 0);
    Appended(item);
    return item;
  }

  // The identifier an addition names its file by.
  static std::string IdentifierOf(const Addition& file) {
    // An identifier given explicitly wins, and the file record is asked only when there is none,
    // which for a stored record costs a query. With neither given the result is empty.
    return file.fileIdentifier.empty() && file.fileData ? file.fileData->Identifier()
                                                        : file.fileIdentifier;
  }

  // Adds many files for one language. A stored record gets them in one store call under one lock,
  // with the language appended once; a detached one goes through Add file by file.
  void AddFiles(std::int32_t languageId, const std::vector<Addition>& files) override {
    const Scope scope("LqsDb.PackageFiles.AddFiles");
    // With no files the language is not added to the record either.
    if (files.empty()) return;
    if (!recordRow_) {
      // Detached data lives in memory; a failure part-way leaves it as it was.
      const std::size_t before = detached_->record.files.size();
      const std::vector<std::int32_t> languages = detached_->record.languages;
      try {
        for (const Addition& file : files) Add(languageId, IdentifierOf(file), file.asReference);
      } catch (...) {
        detached_->record.files.resize(before);
        detached_->record.languages = languages;
        throw;
      }
      return;
    }
    Sql::Transaction t(store_->Db());
    if (!projectRow_) projectRow_ = store_->LoadRecordRow(*recordRow_).projectRow;
    store_->LockProject(*projectRow_);
    // The files' rows, when every one comes with a stored record of this
    // workspace; otherwise they are found by identifier.
    std::vector<std::int64_t> rows;
    rows.reserve(files.size());
    for (const Addition& file : files) {
      // The cast gives null both for an addition without a file record and for a record of another
      // implementation, so either one ends the loop.
      const auto* record = dynamic_cast<const FileDataImpl*>(file.fileData.get());
      if (record == nullptr || !record->StoredIn(store_)) break;
      rows.push_back(record->Row());
    }
    // One file that does not qualify sends the whole batch to the lookup by identifier: with three
    // files of which the second is detached, rows holds 1 entry, 1 differs from 3, and all three
    // are looked up.
    const bool byRow = rows.size() == files.size();
    std::vector<Addition> named;  // the files with their identifiers, when found by them
    // The additions are copied only on this path, because their identifiers have to be filled in;
    // the path by row passes the caller's list straight through.
    if (!byRow) {
      named = files;
      for (Addition& file : named) file.fileIdentifier = IdentifierOf(file);
    }
    // The result is the position of a file the project does not have, or at least the number of
    // files when all were found. For five files, 5 means success and 2 means files[2] is unknown.
    const std::size_t unknown = store_->AppendPackageFiles(*recordRow_, *projectRow_, languageId,
                                                           byRow ? files : named, byRow ? &rows : nullptr);
    // Raised before the language is appended and before the commit, so a batch with an unknown
    // file is not committed in part.
    if (unknown < files.size())
      Fail(PlatformError::InvalidArgument, "the project has no file with the identifier \"" +
                                               IdentifierOf(files[unknown]) + "\"");
    store_->AppendLanguage(*recordRow_, languageId);
    t.Commit();
  }

 private:
  StorePtr store_;
  std::optional<std::int64_t> recordRow_;
  std::shared_ptr<DataFileContent> detached_;
  // A record never moves to another project; found on the first Add.
  std::optional<std::int64_t> projectRow_;
};

// ----------------------------------------------------------- package list

DataFileContent ReceivedContent(DataFileContent content) {
  // A record read from a package is the other side's: a request becomes a
  // received request, a reply a received reply.
  if (content.record.kind == kKindRequest) content.record.kind = kKindReceivedRequest;
  // Kinds other than a plain request or reply pass through unchanged. Import accepts received
  // kinds only, so a record from a data file has to go through this change first.
  if (content.record.kind == kKindReply) content.record.kind = kKindReceivedReply;
  return content;
}

// A received record's local translation memories and termbases lie where
// the sender keeps them; in this workspace they lie at the same place below
// the project's own folders: the target language's folder (location kind 0)
// or the project folder (1). A language resource of a language the project
// lacks has no place here and is left out: the sender's path would name a
// file of this machine outside the project, which a return package would
// then carry away. Relative paths of a package data file were checked when
// it was read; network and server resources keep their paths.
struct LocalResources {
  std::vector<ResourceContent> tms;
  std::vector<ResourceContent> tbs;
};
// Builds new lists and leaves the record's content untouched, since that may be the detached
// content other objects still share. StoreRecord receives these lists beside the content.
LocalResources WithLocalResources(const RecordContent& content, const ProjectRow& project,
                                  const std::vector<LanguageRow>& languages) {
  const auto place = [&](const std::vector<ResourceContent>& list) {
    std::vector<ResourceContent> kept;
    for (ResourceContent r : list) {
      if (r.locationKind == kLocationProject) {
        r.path = JoinPath(project.folder, r.relativePath);
      } else if (r.locationKind == kLocationLanguage) {
        const auto language = std::find_if(languages.begin(), languages.end(),
                                           [&](const LanguageRow& l) { return l.languageId == r.languageId; });
        // Dropping is silent: of three resources for languages 7, 9 and 7 in a project that has
        // only 7, two remain and no error is raised.
        if (language == languages.end()) continue;
        r.path = JoinPath(language->folder, r.relativePath);
      }
      // Resources with any other location kind arrive here with the path they came with.
      kept.push_back(std::move(r));
    }
    return kept;
  };
  return {place(content.tms), place(content.tbs)};
}

class PackageListImpl : public SnapshotList<PackageList, PackageData> {
 public:
  // The loader makes one object for each record row and reads no record contents; each object
  // queries its row when it is asked. The store is copied into the loader and the base before the
  // member takes it.
  PackageListImpl(StorePtr store, std::int64_t projectRow)
      : SnapshotList("LqsDb.PackageList.Item",
                     [store, projectRow] {
                       const Scope scope("LqsDb.Project.Packages");
                       std::vector<PackageDataPtr> out;
                       for (const auto row : store->RecordRows(projectRow))
                         out.push_back(std::make_shared<PackageDataImpl>(store, row));
                       return out;
                     },
                     store),
        store_(std::move(store)),
        projectRow_(projectRow) {}

  // Asks the database directly instead of walking the snapshot, so the result is a separate object
  // on the same row, not the one Item returns.
  PackageDataPtr ItemById(const std::string& packageId) const override {
    const Scope scope("LqsDb.PackageList.ItemById");
    // One package id can occur more than once in a project, since Import tells records apart by
    // kind as well; the order by id makes the lowest row win each time. The id is case-folded
    // before it is compared with package_key.
    auto s = store_->Db().Cached(
        "SELECT id FROM package_record WHERE project = ?1 AND package_key = ?2 ORDER BY id LIMIT 1");
    s->Bind(1, projectRow_).Bind(2, FoldCase(packageId));
    if (!s->Step())
      Fail(PlatformError::InvalidArgument, "the project has no package with the id \"" + packageId + "\"");
    return std::make_shared<PackageDataImpl>(store_, s->Int64(0));
  }

  // Creates an empty request that starts with the project's own resources. Replies come from
  // CreateReplyRecord and received records through Import, which is why other kinds are refused
  // here.
  PackageDataPtr AddRecord(const std::string& packageName, std::int32_t kind) override {
    const Scope scope("LqsDb.PackageList.AddRecord");
    if (kind != kKindRequest)
      Fail(PlatformError::InvalidArgument,
           "a new record is a request (kind 1); kind " + std::to_string(kind) + " is not added here");
    const ProjectRow project = store_->LoadProject(projectRow_);
    RecordContent c;
    c.projectId = project.projectId;
    c.packageId = NewPackageId();
    c.packageName = packageName;
    c.kind = kKindRequest;
    c.parentProjectId = project.projectId;
    Sql::Transaction t(store_->Db());
    // The second argument picks the list, 0 for tms and 1 for tbs, the same numbering
    // PackageDataImpl::Resources uses. Reading them inside the transaction keeps them in step with
    // the record stored next.
    c.tms = store_->LoadProjectResources(projectRow_, 0);
    c.tbs = store_->LoadProjectResources(projectRow_, 1);
    // No existing row is named, so a new one is inserted and no other record is replaced.
    auto record = std::make_shared<PackageDataImpl>(store_, store_->StoreRecord(projectRow_, c, std::nullopt));
    t.Commit();
    Appended(record);
    return record;
  }

  // Stores a received record in this project, replacing one with the same package id and kind. The
  // content is checked in full before the transaction opens, so a refused record writes nothing.
  void Import(const PackageDataPtr& record) override {
    const Scope scope("LqsDb.PackageList.Import");
    if (!record) Fail(PlatformError::ObjectNotSet, "no package record was given");
    // Null when the record is another implementation of PackageData. Its content is then gathered
    // through the public interface by ContentOf, and there is nothing to bind at the end.
    auto impl = std::dynamic_pointer_cast<PackageDataImpl>(record);
    // A record read from a package data file is stored from where it lies:
    // its files are the bulk of a large package and are not copied.
    RecordContent copy;
    const RecordContent* detached = impl ? impl->DetachedContent() : nullptr;
    if (!detached) copy = impl ? impl->Content() : ContentOf(*record);
    // May refer to content owned by the record itself, so it is valid only until Bind below lets
    // go of that content.
    const RecordContent& content = detached ? *detached : copy;
    if (content.kind != kKindReceivedRequest && content.kind != kKindReceivedReply)
      Fail(PlatformError::InvalidArgument, "only a received record (kind 2 or 4) is imported, not kind " +
                                               std::to_string(content.kind));
    const ProjectRow project = store_->LoadProject(projectRow_);
    if (!EqualsNoCase(content.projectId, project.projectId))
      Fail(PlatformError::InvalidArgument, "the record belongs to the project \"" + content.projectId +
                                               "\", not to \"" + project.projectId + "\"");
    // Content can arrive here without having passed DataFile::Parse, since ContentOf accepts any
    // implementation. The paths are therefore checked again before they reach the store.
    for (const auto& f : content.files) {
      if (f.file.identifier.empty()) Fail(PlatformError::InvalidArgument, "a project file has no identifier");
      const auto check = [](const std::string& path) {
        if (!DataFile::IsSafeRelativePath(path))
          Fail(PlatformError::InvalidArgument, "the file path \"" + path + "\" is not a project path");
      };
      for (const auto& path : f.file.dependentFiles) check(path);
      check(f.file.path);
    }
    Sql::Transaction t(store_->Db());
    // On a server, an import of the same record elsewhere finishes first and
    // this one then replaces it, as one after the other in SQLite.
    store_->LockProject(projectRow_);
    const LocalResources local = WithLocalResources(content, project, store_->LoadLanguages(projectRow_));
    // Matches on package id and kind together, so a second import of the same record reuses its
    // row, while a request and a reply with equal ids stay separate.
    const auto existing = store_->FindRecordExact(projectRow_, content.packageId, content.kind);
    const std::int64_t row = store_->StoreRecord(projectRow_, content, local.tms, local.tbs, existing);
    t.Commit();
    // Comes after the commit, so a failed import leaves the caller's record detached and still
    // usable. It also has to follow the last use of content, which may lie in what Bind releases.
    if (impl) impl->Bind(store_, row);
    if (!existing) Appended(std::make_shared<PackageDataImpl>(store_, row));
  }

 private:
  StorePtr store_;
  std::int64_t projectRow_;
};

}  // namespace

// --------------------------------------------------------------- SystemDb

PackageDataPtr SystemDbImpl::ReadPackageDataFile(const std::string& windowsPath) {
  const Scope scope("LqsDb.SystemDb.ReadPackageDataFile");
  // The record stays detached and nothing is written to the workspace. It still carries the store,
  // because adding files or creating a reply has to find the project there.
  return std::make_shared<PackageDataImpl>(store_, ReceivedContent(DataFile::Read(windowsPath)));
}

// An unknown id gives false and not an error, so a caller can choose between opening and creating
// a project.
bool SystemDbImpl::ProjectExists(const std::string& projectId) {
  const Scope scope("LqsDb.SystemDb.ProjectExists");
  return store_->FindProject(projectId).has_value();
}

// --------------------------------------------------------------- UserData

std::string UserDataImpl::UserName() const {
  const Scope scope("LqsDb.UserData.UserName");
  return store_->Setting("user_name");
}

std::string UserDataImpl::UserEmail() const {
  const Scope scope("LqsDb.UserData.UserEmail");
  return store_->Setting("user_email");
}

ProjectPtr UserDataImpl::OpenProject(const std::string& projectId) {
  const Scope scope("LqsDb.UserData.OpenProject");
  return std::make_shared<ProjectImpl>(store_, store_->RequireProject(projectId));
}

// Builds a project from the project part of a package data file, from the top down, because each
// language needs the project's row and each group its language's row. The package record in the
// same file is not stored here; that takes ReadPackageDataFile and Import.
ProjectPtr UserDataImpl::CreateProject(const std::string& projectFolder,
                                       const std::string& packageDataFile) {
  const Scope scope("LqsDb.UserData.CreateProject");
  if (projectFolder.empty()) Fail(PlatformError::InvalidArgument, "no project folder was given");
  // The folder is stored as given and files are extracted below it later:
  // a host path or a relative one would only fail then, far from its cause.
  if (!PathMapping::ToHost(projectFolder))
    Fail(PlatformError::InvalidArgument, "the project folder \"" + projectFolder +
                                             "\" is not a Windows path on a mapped drive or share");
  // Everything is read and checked before the one transaction that writes;
  // of the record's files nothing is kept.
  const DataFileContent content = DataFile::Read(packageDataFile, DataFile::Keep::AllButFiles);
  const ProjectContent& p = content.project;
  Sql::Transaction t(store_->Db());
  ProjectRow row;
  row.projectId = p.projectId;
  row.name = p.name;
  row.rootProjectId = p.rootProjectId;
  row.parentProjectId = p.parentProjectId;
  row.folder = projectFolder;
  row.sourceLanguageId = p.sourceLanguageId;
  row.dtd = p.dtd;
  const std::int64_t projectRow = store_->InsertProject(row);
  // A level whose set has no identifier gets no row at all, so most callers of this helper need
  // not test for one themselves.
  const auto insertSet = [&](const Level& level, const ReferenceSetContent& set) {
    if (!set.identifier.empty()) store_->InsertReferenceSet(level, set);
  };
  insertSet(Level{projectRow, 0, 0}, p.referenceFiles);
  for (const auto& l : p.targetLanguages) {
    LanguageRow language;
    language.languageId = l.languageId;
    // Without a folder name the language number is used: language 7 is stored with the folder "7"
    // below the project folder. The full path is stored, and WithLocalResources later places
    // resources of that language under it.
    language.folder =
        JoinPath(projectFolder, l.folderName.empty() ? std::to_string(l.languageId) : l.folderName);
    language.serverTermbaseDescriptor = l.serverTermbaseDescriptor;
    language.dtd = l.dtd;
    const std::int64_t languageRow = store_->InsertLanguage(projectRow, language);
    insertSet(Level{projectRow, languageRow, 0}, l.referenceFiles);
    for (const auto& g : l.fileGroups) {
      // The 0 is only a filler for the row, which is not known until the insert returns it; the
      // level on the next line uses the returned value.
      const std::int64_t groupRow = store_->InsertGroup(languageRow, GroupRow{0, g.key, l.languageId, g.dtd});
      insertSet(Level{projectRow, languageRow, groupRow}, g.referenceFiles);
    }
  }
  t.Commit();
  return std::make_shared<ProjectImpl>(store_, projectRow);
}

void UserDataImpl::SetLastProjectId(const std::string& projectId) {
  const Scope scope("LqsDb.UserData.SetLastProjectId");
  const std::int64_t row = store_->RequireProject(projectId);
  // Stores the id as the project itself spells it, not as the caller typed it, and only after the
  // project was found.
  store_->SetSetting("last_project_id", store_->LoadProject(row).projectId);
}

std::string UserDataImpl::LastProjectId() const {
  const Scope scope("LqsDb.UserData.LastProjectId");
  return store_->Setting("last_project_id");
}

// ---------------------------------------------------------------- Project

std::string ProjectImpl::ProjectId() const {
  // This and the other value getters of a project read its row on each call and keep nothing, so a
  // change shows at the next call.
  const Scope scope("LqsDb.Project.ProjectId");
  return store_->LoadProject(row_).projectId;
}

std::string ProjectImpl::Name() const {
  const Scope scope("LqsDb.Project.Name");
  return store_->LoadProject(row_).name;
}

std::string ProjectImpl::RootProjectId() const {
  const Scope scope("LqsDb.Project.RootProjectId");
  return store_->LoadProject(row_).rootProjectId;
}

std::string ProjectImpl::ParentProjectId() const {
  const Scope scope("LqsDb.Project.ParentProjectId");
  return store_->LoadProject(row_).parentProjectId;
}

std::string ProjectImpl::Folder() const {
  const Scope scope("LqsDb.Project.Folder");
  return store_->LoadProject(row_).folder;
}

std::int32_t ProjectImpl::SourceLanguageId() const {
  const Scope scope("LqsDb.Project.SourceLanguageId");
  return store_->LoadProject(row_).sourceLanguageId;
}

TargetLanguagesPtr ProjectImpl::TargetLanguages() const {
  // Keeping one list object is enough, since it reloads itself when the store's generation moves.
  // No query runs until the list is used.
  if (!targetLanguages_) targetLanguages_ = std::make_shared<TargetLanguagesImpl>(store_, row_);
  return targetLanguages_;
}

PackageListPtr ProjectImpl::Packages() const {
  if (!packages_) packages_ = std::make_shared<PackageListImpl>(store_, row_);
  return packages_;
}

// The set is loaded once and stays as it was for the life of this object; unlike the lists it does
// not follow the store's generation.
ReferenceFilesDataPtr ProjectImpl::ReferenceFilesData() const {
  const Scope scope("LqsDb.Project.ReferenceFilesData");
  if (!referenceFiles_)
    referenceFiles_ = std::make_shared<ReferenceFilesDataImpl>(store_->LoadReferenceSet(Level{row_, 0, 0}));
  return referenceFiles_;
}

DtdSettingsPtr ProjectImpl::DtdSettings() const {
  const Scope scope("LqsDb.Project.DtdSettings");
  return std::make_shared<DtdSettingsImpl>(store_->LoadProject(row_).dtd);
}

std::string ProjectImpl::MappingsFileName() const {
  const Scope scope("LqsDb.Project.MappingsFileName");
  return store_->LoadProject(row_).mappingsFileName;
}

void ProjectImpl::SetMappingsFileName(const std::string& fileName) {
  const Scope scope("LqsDb.Project.MappingsFileName");
  // The parameters are numbered, so the row binds to ?1 and the name to ?2 although ?2 comes first
  // in the text.
  auto s = store_->Db().Cached("UPDATE project SET mappings_file_name = ?2 WHERE id = ?1");
  s->Bind(1, row_).Bind(2, fileName).Run();
}

// ------------------------------------------------------------ PackageData

RecordRow PackageDataImpl::Scalars() const {
  // Serves the getters of single values. A stored record reads its row each time, so changes made
  // through another object on the same row are seen.
  if (row_) return store_->LoadRecordRow(*row_);
  const RecordContent& c = detached_->record;
  RecordRow r;
  // Assigns only the part the two types share, so the file and resource lists of a large detached
  // record are not copied to answer for one name. The row numbers in the result keep their
  // defaults.
  static_cast<RecordFields&>(r) = c;
  return r;
}

// Returns the whole record as a copy, files included, which is costly for a large package. Callers
// that need a single value use Scalars.
RecordContent PackageDataImpl::Content() const {
  if (row_) return store_->LoadRecord(*row_);
  return detached_->record;
}

// Turns a detached record into a stored one. The cached lists must go with the content, because
// their loaders hold the detached data; the next call builds lists that read the row. Lists
// already handed out keep the old content alive and go on showing it.
void PackageDataImpl::Bind(StorePtr store, std::int64_t row) {
  store_ = std::move(store);
  row_ = row;
  detached_.reset();
  files_.reset();
  tms_.reset();
  tbs_.reset();
  languages_.reset();
}

// The column and the member pointer must name the same field: a stored record uses only the
// column, a detached one only the pointer, and nothing here compares them. The package name, for
// example, pairs "name" with packageName.
void PackageDataImpl::SetText(const char* column, std::string RecordContent::*field,
                              const std::string& value) {
  if (row_) {
    store_->SetRecordText(*row_, column, value);
  } else {
    detached_->record.*field = value;
  }
}

std::string PackageDataImpl::ProjectId() const {
  const Scope scope("LqsDb.PackageData.ProjectId");
  return Scalars().projectId;
}

std::string PackageDataImpl::PackageId() const {
  const Scope scope("LqsDb.PackageData.PackageId");
  return Scalars().packageId;
}

std::string PackageDataImpl::PackageName() const {
  const Scope scope("LqsDb.PackageData.PackageName");
  return Scalars().packageName;
}

void PackageDataImpl::SetPackageName(const std::string& name) {
  const Scope scope("LqsDb.PackageData.PackageName");
  SetText("name", &RecordContent::packageName, name);
}

std::string PackageDataImpl::Description() const {
  const Scope scope("LqsDb.PackageData.Description");
  return Scalars().description;
}

void PackageDataImpl::SetDescription(const std::string& description) {
  const Scope scope("LqsDb.PackageData.Description");
  SetText("description", &RecordContent::description, description);
}

std::int32_t PackageDataImpl::Kind() const {
  const Scope scope("LqsDb.PackageData.Kind");
  return Scalars().kind;
}

std::string PackageDataImpl::RequestId() const {
  const Scope scope("LqsDb.PackageData.RequestId");
  return Scalars().requestId;
}

std::string PackageDataImpl::ParentProjectId() const {
  const Scope scope("LqsDb.PackageData.ParentProjectId");
  return Scalars().parentProjectId;
}

// Picks the stored or the detached form of the list and keeps it until Bind. The detached form is
// given the store too, because its Add looks project files up there.
PackageFilesPtr PackageDataImpl::Files() const {
  if (!files_) {
    if (row_) {
      files_ = std::make_shared<PackageFilesImpl>(store_, *row_);
    } else {
      files_ = std::make_shared<PackageFilesImpl>(store_, detached_);
    }
  }
  return files_;
}

ResourceRecordsPtr PackageDataImpl::Resources(int list) const {
  // A reference to the member itself, so that assigning to it below fills the cache for the chosen
  // list.
  auto& cached = list == 0 ? tms_ : tbs_;
  if (cached) return cached;
  if (row_) {
    // The loader captures the store and the row by value and not this object, so a list that was
    // handed out still works after the record object is gone.
    cached = std::make_shared<ResourceRecordsImpl>(
        "LqsDb.ResourceRecords.Item",
        [s = store_, r = *row_, list] { return ResourceItems(s->LoadResources(r, list)); }, store_);
  } else {
    // Shares the detached content by pointer and passes no store, so the items are made once, on
    // first use.
    cached = std::make_shared<ResourceRecordsImpl>("LqsDb.ResourceRecords.Item", [d = detached_, list] {
      return ResourceItems(list == 0 ? d->record.tms : d->record.tbs);
    });
  }
  return cached;
}

ResourceRecordsPtr PackageDataImpl::Tms() const { return Resources(0); }

ResourceRecordsPtr PackageDataImpl::Tbs() const { return Resources(1); }

LanguageListPtr PackageDataImpl::Languages() const {
  if (languages_) return languages_;
  if (row_) {
    languages_ = std::make_shared<LanguageListImpl>(
        "LqsDb.LanguageList.Item",
        [s = store_, r = *row_] { return LanguageItems(s->LoadRecordLanguages(r)); }, store_);
  } else {
    languages_ = std::make_shared<LanguageListImpl>(
        "LqsDb.LanguageList.Item", [d = detached_] { return LanguageItems(d->record.languages); });
  }
  return languages_;
}

// Stores a new reply that answers this record and returns it. The original is left unchanged and
// may be stored or detached; the project has to be in this workspace in either case.
PackageDataPtr PackageDataImpl::CreateReplyRecord() {
  const Scope scope("LqsDb.PackageData.CreateReplyRecord");
  const RecordContent original = Content();
  if (original.kind != kKindRequest && original.kind != kKindReceivedRequest)
    Fail(PlatformError::InvalidArgument,
         "a reply answers a request; this record is of kind " + std::to_string(original.kind));
  const std::int64_t projectRow =
      row_ ? store_->LoadRecordRow(*row_).projectRow : store_->RequireProject(original.projectId);
  const ProjectRow project = store_->LoadProject(projectRow);
  RecordContent reply;
  reply.projectId = project.projectId;
  reply.packageId = NewPackageId();
  reply.packageName = original.packageName;
  reply.description = original.description;
  reply.kind = kKindReply;
  // The link back to the request: for a request with package id A, the reply gets a new id of its
  // own and carries A here. The sender, include list, contents path and reference set ids are not
  // taken over.
  reply.requestId = original.packageId;
  reply.parentProjectId = project.projectId;
  reply.files = original.files;
  reply.languages = original.languages;
  // The answer carries the request's translation memories and termbases
  // back, as the return package does.
  reply.tms = original.tms;
  reply.tbs = original.tbs;
  Sql::Transaction t(store_->Db());
  // A second call stores a second reply to the same request, as no existing row is given to
  // replace.
  auto record = std::make_shared<PackageDataImpl>(store_, store_->StoreRecord(projectRow, reply, std::nullopt));
  t.Commit();
  return record;
}

std::string PackageDataImpl::IncludeFileTypes() const {
  const Scope scope("LqsDb.PackageData.IncludeFileTypes");
  return Scalars().includeFileTypes;
}

void PackageDataImpl::SetIncludeFileTypes(const std::string& fileTypes) {
  const Scope scope("LqsDb.PackageData.IncludeFileTypes");
  SetText("include_file_types", &RecordContent::includeFileTypes, fileTypes);
}

std::string PackageDataImpl::ContentsFilePath() const {
  const Scope scope("LqsDb.PackageData.ContentsFilePath");
  return Scalars().contentsFilePath;
}

void PackageDataImpl::SetContentsFilePath(const std::string& path) {
  const Scope scope("LqsDb.PackageData.ContentsFilePath");
  SetText("contents_file_path", &RecordContent::contentsFilePath, path);
}

std::string PackageDataImpl::SenderName() const {
  const Scope scope("LqsDb.PackageData.SenderName");
  return Scalars().senderName;
}

void PackageDataImpl::SetSenderName(const std::string& name) {
  const Scope scope("LqsDb.PackageData.SenderName");
  SetText("sender_name", &RecordContent::senderName, name);
}

std::string PackageDataImpl::SenderEmail() const {
  const Scope scope("LqsDb.PackageData.SenderEmail");
  return Scalars().senderEmail;
}

void PackageDataImpl::SetSenderEmail(const std::string& email) {
  const Scope scope("LqsDb.PackageData.SenderEmail");
  SetText("sender_email", &RecordContent::senderEmail, email);
}

std::vector<std::string> PackageDataImpl::ReferenceFilesIds() const {
  const Scope scope("LqsDb.PackageData.ReferenceFilesIds");
  if (row_) return store_->LoadReferenceIds(*row_);
  return detached_->record.referenceFilesIds;
}

// Detached ids are compared exactly, letter case included: with "a" and "b" present, adding "a"
// changes nothing and adding "A" makes three. A stored record leaves the whole step to the store.
void PackageDataImpl::AddReferenceFilesId(const std::string& referenceFilesId) {
  const Scope scope("LqsDb.PackageData.AddReferenceFilesId");
  if (row_) {
    store_->AppendReferenceId(*row_, referenceFilesId);
    return;
  }
  auto& ids = detached_->record.referenceFilesIds;
  for (const auto& id : ids)
    if (id == referenceFilesId) return;
  ids.push_back(referenceFilesId);
}

void PackageDataImpl::WritePackageDataFile(const std::string& windowsPath) const {
  const Scope scope("LqsDb.PackageData.WritePackageDataFile");
  if (!row_) {
    DataFile::Write(windowsPath, *detached_);
    return;
  }
  // One snapshot for the record and its project. The files go from the
  // database to the file one at a time: those of a record of 100,000 files
  // would be some 25 MB held at once, at the build's highest point.
  Sql::Transaction t(store_->Db(), Sql::Transaction::kRead);
  DataFileContent content;
  // Passing false leaves the files out of the loaded record. Write takes them from the stream and
  // does not look at the record's own list.
  content.record = store_->LoadRecord(*row_, false);
  content.project = store_->LoadProjectContent(store_->LoadRecordRow(*row_).projectRow);
  DataFile::FileStream files;
  // The document declares its file count, and reading refuses one that differs from what follows.
  // The count and the walk below must therefore see the same data, which the surrounding read
  // transaction provides.
  files.count = store_->CountPackageFiles(*row_);
  // Captures by reference, which holds because Write uses it before this function returns. The
  // callback passes each file on as it is read and drops the row number, which the document does
  // not carry.
  files.each = [&](const std::function<void(const PackageFileContent&)>& take) {
    store_->WalkPackageFiles(*row_, [&](PackageFileContent& pf, std::int64_t) { take(pf); });
  };
  DataFile::Write(windowsPath, content, files);
  // Ends the snapshot only after the file is written, since the stream runs its query while Write
  // is working.
  t.Commit();
}

// ------------------------------------------------------------- ContentOf

RecordContent ContentOf(const PackageData& record) {
  // Goes through the public interface alone, so it works for implementations other than
  // PackageDataImpl. Each value is a separate call; Import uses it only for such foreign records
  // and takes its own records' content directly.
  RecordContent c;
  c.projectId = record.ProjectId();
  c.packageId = record.PackageId();
  c.packageName = record.PackageName();
  c.description = record.Description();
  c.kind = record.Kind();
  c.requestId = record.RequestId();
  c.parentProjectId = record.ParentProjectId();
  c.includeFileTypes = record.IncludeFileTypes();
  c.contentsFilePath = record.ContentsFilePath();
  c.senderName = record.SenderName();
  c.senderEmail = record.SenderEmail();
  for (const auto& f : *record.Files()) {
    PackageFileContent pf;
    pf.languageId = f->LanguageId();
    pf.asReference = f->AsReference();
    pf.groupKey = f->GroupKey();
    const auto data = f->FileData();
    // Refused here because the lines below read through the pointer without a further test.
    if (!data) Fail(PlatformError::ObjectNotSet, "a package file has no project file record");
    pf.file.identifier = data->Identifier();
    pf.file.secondKey = data->SecondKey();
    pf.file.displayName = data->DisplayName();
    pf.file.path = data->Path();
    pf.file.packageState = data->PackageState();
    for (const auto& d : *data->DependentFiles()) pf.file.dependentFiles.push_back(d->Path());
    c.files.push_back(std::move(pf));
  }
  // The values are given by position, so their order has to follow the fields of ResourceContent:
  // language, location kind, relative path, path. Two are numbers and two are texts, so a swap
  // within a pair would still compile.
  for (const auto& r : *record.Tms())
    c.tms.push_back(ResourceContent{r->LanguageId(), r->LocationKind(), r->RelativePath(), r->Path()});
  for (const auto& r : *record.Tbs())
    c.tbs.push_back(ResourceContent{r->LanguageId(), r->LocationKind(), r->RelativePath(), r->Path()});
  for (const auto& l : *record.Languages()) c.languages.push_back(l->LanguageId());
  c.referenceFilesIds = record.ReferenceFilesIds();
  return c;
}

// Reads nothing; the record returned queries its row when a value is asked for.
FileDataPtr MakeFileData(StorePtr store, std::int64_t fileRow) {
  return std::make_shared<FileDataImpl>(std::move(store), fileRow);
}

// For callers that have already read many rows at once. The values spare the first ReadValues a
// query if store and transaction have not moved on; the single-value getters still read the row.
FileDataPtr MakeFileData(StorePtr store, std::int64_t fileRow, FileContent justRead) {
  return std::make_shared<FileDataImpl>(std::move(store), fileRow, std::move(justRead));
}

}  // namespace LqsPackage2::LqsDb
