// The project database and the workspace host API, one binding function per
// class.

#include "Bindings.h"

namespace LqsPython {

namespace {

// A workspace batch as a context manager: committed when the block ends
// normally, undone when it ends with an exception.
class ScriptBatch {
 public:
  // Takes the batch over by move, so from here on the wrapper alone decides when it ends. `batch_`
  // starts out filled.
  explicit ScriptBatch(db::Workspace::Batch batch) : batch_(std::move(batch)) {}
  // With copying deleted, and no move generated in its place, a batch has exactly one wrapper.
  // BeginBatch therefore builds it in place with make_shared, and Python and the workspace's list
  // refer to that one object.
  ScriptBatch(const ScriptBatch&) = delete;
  ScriptBatch& operator=(const ScriptBatch&) = delete;
  // Ends the batch by keeping its writes. It works once: a second call, or a call after Rollback,
  // finds `batch_` empty and raises ValueError in Python. If the library's Commit throws, the
  // reset below is not reached, so the batch still counts as open and a later Rollback can undo
  // it.
  void Commit() {
    if (!batch_) throw py::value_error("the batch has ended");
    batch_->Commit();
    // Emptying the optional marks the batch as ended. A later Rollback, from the workspace's Close
    // for example, then has nothing left to act on and cannot touch the committed writes.
    batch_.reset();
  }
  // Has no explicit undo call: destroying a library batch that was not committed is what undoes
  // it. On an ended batch the reset does nothing, so callers need not check the state first.
  void Rollback() { batch_.reset(); }

 private:
  // Filled while the batch is open, empty once it was committed or undone. Both methods rely on
  // this as their only state.
  std::optional<db::Workspace::Batch> batch_;
};

// The Python Workspace: closed by the end of its with block. A batch still
// open then is undone first (it holds a transaction on the connection), then
// the script's reference goes; the connection itself closes with the last
// object that shares it (records, projects, SystemDb, UserData handed out
// before stay usable).
class ScriptWorkspace : public Closable<db::Workspace> {
 public:
  // Shares ownership of the library's workspace with the base, which gives it out through Use()
  // and lets go of it in Close().
  explicit ScriptWorkspace(std::shared_ptr<db::Workspace> workspace)
      : Closable(std::move(workspace), "Workspace", "workspace") {}

  // Opens a library batch, wraps it for the script and records it so that Close can find it. The
  // batch is opened before the list is touched, so a failure there leaves `batches_` as it was. If
  // recording it fails, the local pointer is the last owner and the new batch is undone as it
  // goes.
  std::shared_ptr<ScriptBatch> BeginBatch() {
    auto batch = std::make_shared<ScriptBatch>(Use()->BeginBatch());
    // Drops entries whose batch object is gone, so a long session does not pile them up. If a
    // script opens a batch, lets go of it and opens another, the first entry is expired here and
    // the list ends with one entry, not two. The order of the remaining entries is kept, which the
    // newest-first walk in Close depends on.
    std::erase_if(batches_, [](const auto& held) { return held.expired(); });
    // Stored as a weak pointer, so the list does not keep a batch alive. When the script drops its
    // last reference to an uncommitted batch, the batch is destroyed and undone at that point
    // rather than staying open until the workspace closes.
    batches_.push_back(batch);
    return batch;
  }
  // Undoes what is still open, then lets the base release the workspace. With batches A, B and C
  // held by the script and B already committed, the loop visits C, B, A: C is undone, B is empty
  // and stays committed, A is undone. Batches whose objects are gone fail to lock and are skipped.
  // The script may still hold the wrappers afterwards, but calling Commit on them raises
  // ValueError.
  void Close() {
    // Newest first, as nested batches end.
    for (auto held = batches_.rbegin(); held != batches_.rend(); ++held)
      if (const auto batch = held->lock()) batch->Rollback();
    // The entries have served their purpose; a further Close finds no batches to walk through.
    batches_.clear();
    // Qualified with the base's name because a plain Close() would call this method again without
    // end.
    Closable::Close();
  }

 private:
  // The batches handed out, oldest first. Entries may be expired, as they are swept out only by
  // the next BeginBatch or by Close, so lock each one and test the result before use.
  std::vector<std::weak_ptr<ScriptBatch>> batches_;
};

// A member of the library object, called through the script's object.
template <class M>
auto OnWorkspace(M member) {
  // The Python class is registered for ScriptWorkspace, while most of its methods belong to
  // db::Workspace, so each such member pointer is adapted here to take the script's object. The
  // class is named explicitly and M is deduced from the member. BeginBatch is bound without it,
  // being a method of ScriptWorkspace itself.
  return On<ScriptWorkspace>(member);
}

// The pattern for the record classes below: a shared_ptr holder, so Python can own an object
// together with the library, and read-only properties, for which an assignment in Python raises
// AttributeError. No constructor is bound, so scripts receive these objects from other calls and
// cannot create them.
void BindFileEntry(py::module_& m) {
  py::class_<db::FileEntry, std::shared_ptr<db::FileEntry>>(m, "FileEntry",
                                                            LQS_CLASS_DOC(LqsDb_FileEntry))
      .def_property_readonly("Path", &db::FileEntry::Path, LQS_DOC(LqsDb_FileEntry, Path));
}

// A list with nothing beyond what BindList provides. The list bindings that need more chain their
// extra members onto the class object BindList returns.
void BindDependentFiles(py::module_& m) {
  BindList<db::DependentFiles>(m, "DependentFiles", LQS_CLASS_DOC(LqsDb_DependentFiles));
}

// A list that also carries a value of its own: the set's Identifier stands beside its elements.
void BindReferenceFilesData(py::module_& m) {
  BindList<db::ReferenceFilesData>(m, "ReferenceFilesData", LQS_CLASS_DOC(LqsDb_ReferenceFilesData))
      .def_property_readonly("Identifier", &db::ReferenceFilesData::Identifier,
                             LQS_DOC(LqsDb_ReferenceFilesData, Identifier));
}

// The reading side of these settings. The same three values can be written on DtdSettingsSpec,
// where they are plain fields with lower-case names.
void BindDtdSettings(py::module_& m) {
  py::class_<db::DtdSettings, std::shared_ptr<db::DtdSettings>>(m, "DtdSettings",
                                                                LQS_CLASS_DOC(LqsDb_DtdSettings))
      .def_property_readonly("Enabled", &db::DtdSettings::Enabled,
                             LQS_DOC(LqsDb_DtdSettings, Enabled))
      .def_property_readonly("FirstFile", &db::DtdSettings::FirstFile,
                             LQS_DOC(LqsDb_DtdSettings, FirstFile))
      .def_property_readonly("SecondFile", &db::DtdSettings::SecondFile,
                             LQS_DOC(LqsDb_DtdSettings, SecondFile));
}

// There is no setter for PackageState here. Scripts that need to set a package state go through
// Workspace.SetPackageState, which takes the project id and the file's identifier.
void BindFileData(py::module_& m) {
  py::class_<db::FileData, std::shared_ptr<db::FileData>>(m, "FileData",
                                                          LQS_CLASS_DOC(LqsDb_FileData))
      .def_property_readonly("Identifier", &db::FileData::Identifier,
                             LQS_DOC(LqsDb_FileData, Identifier))
      .def_property_readonly("SecondKey", &db::FileData::SecondKey,
                             LQS_DOC(LqsDb_FileData, SecondKey))
      .def_property_readonly("DisplayName", &db::FileData::DisplayName,
                             LQS_DOC(LqsDb_FileData, DisplayName))
      .def_property_readonly("Path", &db::FileData::Path, LQS_DOC(LqsDb_FileData, Path))
      .def_property_readonly("DependentFiles", &db::FileData::DependentFiles,
                             LQS_DOC(LqsDb_FileData, DependentFiles))
      .def_property_readonly("PackageState", &db::FileData::PackageState,
                             LQS_DOC(LqsDb_FileData, PackageState));
}

void BindLanguageListItem(py::module_& m) {
  py::class_<db::LanguageListItem, std::shared_ptr<db::LanguageListItem>>(
      m, "LanguageListItem", LQS_CLASS_DOC(LqsDb_LanguageListItem))
      .def_property_readonly("LanguageId", &db::LanguageListItem::LanguageId,
                             LQS_DOC(LqsDb_LanguageListItem, LanguageId));
}

void BindLanguageList(py::module_& m) {
  BindList<db::LanguageList>(m, "LanguageList", LQS_CLASS_DOC(LqsDb_LanguageList));
}

// Read-only view of one resource. ResourceSpec has the same four values as writable fields for the
// creating side.
void BindResourceRecord(py::module_& m) {
  py::class_<db::ResourceRecord, std::shared_ptr<db::ResourceRecord>>(
      m, "ResourceRecord", LQS_CLASS_DOC(LqsDb_ResourceRecord))
      .def_property_readonly("LanguageId", &db::ResourceRecord::LanguageId,
                             LQS_DOC(LqsDb_ResourceRecord, LanguageId))
      .def_property_readonly("LocationKind", &db::ResourceRecord::LocationKind,
                             LQS_DOC(LqsDb_ResourceRecord, LocationKind))
      .def_property_readonly("RelativePath", &db::ResourceRecord::RelativePath,
                             LQS_DOC(LqsDb_ResourceRecord, RelativePath))
      .def_property_readonly("Path", &db::ResourceRecord::Path,
                             LQS_DOC(LqsDb_ResourceRecord, Path));
}

void BindResourceRecords(py::module_& m) {
  BindList<db::ResourceRecords>(m, "ResourceRecords", LQS_CLASS_DOC(LqsDb_ResourceRecords));
}

// GroupKey and FileData can be read here although PackageFiles.Add takes neither: a script passes
// in just the language, the file identifier and the reference flag.
void BindPackageFile(py::module_& m) {
  py::class_<db::PackageFile, std::shared_ptr<db::PackageFile>>(m, "PackageFile",
                                                                LQS_CLASS_DOC(LqsDb_PackageFile))
      .def_property_readonly("LanguageId", &db::PackageFile::LanguageId,
                             LQS_DOC(LqsDb_PackageFile, LanguageId))
      .def_property_readonly("AsReference", &db::PackageFile::AsReference,
                             LQS_DOC(LqsDb_PackageFile, AsReference))
      .def_property_readonly("GroupKey", &db::PackageFile::GroupKey,
                             LQS_DOC(LqsDb_PackageFile, GroupKey))
      .def_property_readonly("FileData", &db::PackageFile::FileData,
                             LQS_DOC(LqsDb_PackageFile, FileData));
}

// Besides reading, this list can grow from Python. The argument names given with py::arg are part
// of the script interface, since scripts may pass them as keywords; renaming one breaks such
// calls.
void BindPackageFiles(py::module_& m) {
  BindList<db::PackageFiles>(m, "PackageFiles", LQS_CLASS_DOC(LqsDb_PackageFiles))
      .def("Add", &db::PackageFiles::Add, py::arg("languageId"), py::arg("fileIdentifier"),
           py::arg("asReference"), LQS_DOC(LqsDb_PackageFiles, Add));
}

// Mixes two kinds of property. Those bound with def_property have a setter and take
// LQS_PROPERTY_DOC; the others are read-only and take LQS_DOC. A new setter therefore needs both
// the other binding call and the other documentation macro.
void BindPackageData(py::module_& m) {
  py::class_<db::PackageData, std::shared_ptr<db::PackageData>>(m, "PackageData",
                                                                LQS_CLASS_DOC(LqsDb_PackageData))
      .def_property_readonly("ProjectId", &db::PackageData::ProjectId,
                             LQS_DOC(LqsDb_PackageData, ProjectId))
      .def_property_readonly("PackageId", &db::PackageData::PackageId,
                             LQS_DOC(LqsDb_PackageData, PackageId))
      .def_property("PackageName", &db::PackageData::PackageName, &db::PackageData::SetPackageName,
                    LQS_PROPERTY_DOC(LqsDb_PackageData, PackageName))
      .def_property("Description", &db::PackageData::Description, &db::PackageData::SetDescription,
                    LQS_PROPERTY_DOC(LqsDb_PackageData, Description))
      .def_property_readonly("Kind", &db::PackageData::Kind, LQS_DOC(LqsDb_PackageData, Kind))
      .def_property_readonly("RequestId", &db::PackageData::RequestId,
                             LQS_DOC(LqsDb_PackageData, RequestId))
      .def_property_readonly("ParentProjectId", &db::PackageData::ParentProjectId,
                             LQS_DOC(LqsDb_PackageData, ParentProjectId))
      .def_property_readonly("Files", &db::PackageData::Files, LQS_DOC(LqsDb_PackageData, Files))
      .def_property_readonly("Tms", &db::PackageData::Tms, LQS_DOC(LqsDb_PackageData, Tms))
      .def_property_readonly("Tbs", &db::PackageData::Tbs, LQS_DOC(LqsDb_PackageData, Tbs))
      .def_property_readonly("Languages", &db::PackageData::Languages,
                             LQS_DOC(LqsDb_PackageData, Languages))
      .def("CreateReplyRecord", &db::PackageData::CreateReplyRecord,
           LQS_DOC(LqsDb_PackageData, CreateReplyRecord))
      .def_property("IncludeFileTypes", &db::PackageData::IncludeFileTypes,
                    &db::PackageData::SetIncludeFileTypes,
                    LQS_PROPERTY_DOC(LqsDb_PackageData, IncludeFileTypes))
      .def_property("ContentsFilePath", &db::PackageData::ContentsFilePath,
                    &db::PackageData::SetContentsFilePath,
                    LQS_PROPERTY_DOC(LqsDb_PackageData, ContentsFilePath))
      .def_property("SenderName", &db::PackageData::SenderName, &db::PackageData::SetSenderName,
                    LQS_PROPERTY_DOC(LqsDb_PackageData, SenderName))
      .def_property("SenderEmail", &db::PackageData::SenderEmail, &db::PackageData::SetSenderEmail,
                    LQS_PROPERTY_DOC(LqsDb_PackageData, SenderEmail))
      .def_property_readonly("ReferenceFilesIds", &db::PackageData::ReferenceFilesIds,
                             LQS_DOC(LqsDb_PackageData, ReferenceFilesIds))
      .def("AddReferenceFilesId", &db::PackageData::AddReferenceFilesId,
           py::arg("referenceFilesId"), LQS_DOC(LqsDb_PackageData, AddReferenceFilesId))
      .def("WritePackageDataFile", &db::PackageData::WritePackageDataFile, py::arg("windowsPath"),
           LQS_DOC(LqsDb_PackageData, WritePackageDataFile));
}

// Adds a lookup and two ways to add to the list. ItemById searches by the package's id, which is
// not the same as indexing by position. AddRecord starts from a name and a kind, while Import
// takes an existing record.
void BindPackageList(py::module_& m) {
  BindList<db::PackageList>(m, "PackageList", LQS_CLASS_DOC(LqsDb_PackageList))
      .def("ItemById", &db::PackageList::ItemById, py::arg("packageId"),
           LQS_DOC(LqsDb_PackageList, ItemById))
      .def("AddRecord", &db::PackageList::AddRecord, py::arg("packageName"), py::arg("kind"),
           LQS_DOC(LqsDb_PackageList, AddRecord))
      .def("Import", &db::PackageList::Import, py::arg("record"),
           LQS_DOC(LqsDb_PackageList, Import));
}

// The innermost of three levels that offer ReferenceFilesData and DtdSettings; TargetLanguage and
// Project have properties of the same names. Each property reads its own level's member, and the
// bindings add no fallback from one level to the next.
void BindFileGroup(py::module_& m) {
  py::class_<db::FileGroup, std::shared_ptr<db::FileGroup>>(m, "FileGroup",
                                                            LQS_CLASS_DOC(LqsDb_FileGroup))
      .def_property_readonly("Key", &db::FileGroup::Key, LQS_DOC(LqsDb_FileGroup, Key))
      .def_property_readonly("LanguageId", &db::FileGroup::LanguageId,
                             LQS_DOC(LqsDb_FileGroup, LanguageId))
      .def_property_readonly("ReferenceFilesData", &db::FileGroup::ReferenceFilesData,
                             LQS_DOC(LqsDb_FileGroup, ReferenceFilesData))
      .def_property_readonly("DtdSettings", &db::FileGroup::DtdSettings,
                             LQS_DOC(LqsDb_FileGroup, DtdSettings));
}

// ItemByKey finds a group by its key, the value that FileGroup.Key shows, rather than by its
// position in the list.
void BindFileGroups(py::module_& m) {
  BindList<db::FileGroups>(m, "FileGroups", LQS_CLASS_DOC(LqsDb_FileGroups))
      .def("ItemByKey", &db::FileGroups::ItemByKey, py::arg("groupKey"),
           LQS_DOC(LqsDb_FileGroups, ItemByKey));
}

// The middle level between a project and its file groups: scripts reach it through
// Project.TargetLanguages and go on through FileGroups.
void BindTargetLanguage(py::module_& m) {
  py::class_<db::TargetLanguage, std::shared_ptr<db::TargetLanguage>>(
      m, "TargetLanguage", LQS_CLASS_DOC(LqsDb_TargetLanguage))
      .def_property_readonly("LanguageId", &db::TargetLanguage::LanguageId,
                             LQS_DOC(LqsDb_TargetLanguage, LanguageId))
      .def_property_readonly("Folder", &db::TargetLanguage::Folder,
                             LQS_DOC(LqsDb_TargetLanguage, Folder))
      .def_property_readonly("FileGroups", &db::TargetLanguage::FileGroups,
                             LQS_DOC(LqsDb_TargetLanguage, FileGroups))
      .def_property_readonly("ReferenceFilesData", &db::TargetLanguage::ReferenceFilesData,
                             LQS_DOC(LqsDb_TargetLanguage, ReferenceFilesData))
      .def_property_readonly("DtdSettings", &db::TargetLanguage::DtdSettings,
                             LQS_DOC(LqsDb_TargetLanguage, DtdSettings))
      .def_property_readonly("ServerTermbaseDescriptor",
                             &db::TargetLanguage::ServerTermbaseDescriptor,
                             LQS_DOC(LqsDb_TargetLanguage, ServerTermbaseDescriptor));
}

void BindTargetLanguages(py::module_& m) {
  BindList<db::TargetLanguages>(m, "TargetLanguages", LQS_CLASS_DOC(LqsDb_TargetLanguages))
      .def("ItemByLanguageId", &db::TargetLanguages::ItemByLanguageId, py::arg("languageId"),
           LQS_DOC(LqsDb_TargetLanguages, ItemByLanguageId));
}

// The starting point for walking a project: TargetLanguages leads to the languages and their file
// groups, Packages to the package records. MappingsFileName is the one property here with a
// setter; assigning to another raises AttributeError.
void BindProject(py::module_& m) {
  py::class_<db::Project, std::shared_ptr<db::Project>>(m, "Project", LQS_CLASS_DOC(LqsDb_Project))
      .def_property_readonly("ProjectId", &db::Project::ProjectId,
                             LQS_DOC(LqsDb_Project, ProjectId))
      .def_property_readonly("Name", &db::Project::Name, LQS_DOC(LqsDb_Project, Name))
      .def_property_readonly("RootProjectId", &db::Project::RootProjectId,
                             LQS_DOC(LqsDb_Project, RootProjectId))
      .def_property_readonly("ParentProjectId", &db::Project::ParentProjectId,
                             LQS_DOC(LqsDb_Project, ParentProjectId))
      .def_property_readonly("Folder", &db::Project::Folder, LQS_DOC(LqsDb_Project, Folder))
      .def_property_readonly("SourceLanguageId", &db::Project::SourceLanguageId,
                             LQS_DOC(LqsDb_Project, SourceLanguageId))
      .def_property_readonly("TargetLanguages", &db::Project::TargetLanguages,
                             LQS_DOC(LqsDb_Project, TargetLanguages))
      .def_property_readonly("Packages", &db::Project::Packages, LQS_DOC(LqsDb_Project, Packages))
      .def_property_readonly("ReferenceFilesData", &db::Project::ReferenceFilesData,
                             LQS_DOC(LqsDb_Project, ReferenceFilesData))
      .def_property_readonly("DtdSettings", &db::Project::DtdSettings,
                             LQS_DOC(LqsDb_Project, DtdSettings))
      .def_property("MappingsFileName", &db::Project::MappingsFileName,
                    &db::Project::SetMappingsFileName,
                    LQS_PROPERTY_DOC(LqsDb_Project, MappingsFileName));
}

// Scripts get this object from Workspace.SystemDb. It has no bound constructor, so calling
// SystemDb() in Python raises TypeError.
void BindSystemDb(py::module_& m) {
  py::class_<db::SystemDb, std::shared_ptr<db::SystemDb>>(m, "SystemDb",
                                                          LQS_CLASS_DOC(LqsDb_SystemDb))
      .def("ReadPackageDataFile", &db::SystemDb::ReadPackageDataFile, py::arg("windowsPath"),
           LQS_DOC(LqsDb_SystemDb, ReadPackageDataFile))
      .def("ProjectExists", &db::SystemDb::ProjectExists, py::arg("projectId"),
           LQS_DOC(LqsDb_SystemDb, ProjectExists));
}

// Projects are opened and created from here. CreateProject takes a folder and a package data file,
// unlike Workspace.CreateProject, which takes a definition. LastProjectId is a read-only property,
// so a script changes it by calling SetLastProjectId and not by assignment.
void BindUserData(py::module_& m) {
  py::class_<db::UserData, std::shared_ptr<db::UserData>>(m, "UserData",
                                                          LQS_CLASS_DOC(LqsDb_UserData))
      .def_property_readonly("UserName", &db::UserData::UserName, LQS_DOC(LqsDb_UserData, UserName))
      .def_property_readonly("UserEmail", &db::UserData::UserEmail,
                             LQS_DOC(LqsDb_UserData, UserEmail))
      .def("OpenProject", &db::UserData::OpenProject, py::arg("projectId"),
           LQS_DOC(LqsDb_UserData, OpenProject))
      .def("CreateProject", &db::UserData::CreateProject, py::arg("projectFolder"),
           py::arg("packageDataFile"), LQS_DOC(LqsDb_UserData, CreateProject))
      .def("SetLastProjectId", &db::UserData::SetLastProjectId, py::arg("projectId"),
           LQS_DOC(LqsDb_UserData, SetLastProjectId))
      .def_property_readonly("LastProjectId", &db::UserData::LastProjectId,
                             LQS_DOC(LqsDb_UserData, LastProjectId));
}

// Each value is converted to a Python object once, when the module is set up. They are ordinary
// module attributes: a script that rebinds one changes its own view and not the constant the
// library uses.
void BindDatabaseConstants(py::module_& m) {
  m.attr("kKindRequest") = db::kKindRequest;
  m.attr("kKindReceivedRequest") = db::kKindReceivedRequest;
  m.attr("kKindReply") = db::kKindReply;
  m.attr("kKindReceivedReply") = db::kKindReceivedReply;
  m.attr("kLocationLanguage") = db::kLocationLanguage;
  m.attr("kLocationProject") = db::kLocationProject;
  m.attr("kLocationNetwork") = db::kLocationNetwork;
  m.attr("kLocationServer") = db::kLocationServer;
  m.attr("kLocationLanguageServer") = db::kLocationLanguageServer;
  m.attr("kLocationProjectServer") = db::kLocationProjectServer;
  m.attr("kLocationExternal") = db::kLocationExternal;
}

// The first of the definition classes, which scripts fill in and pass to the library. Their fields
// are bound directly with def_readwrite, so an assignment runs no setter, and a value that makes
// no sense is not noticed until the definition is used.
void BindDtdSettingsSpec(py::module_& m) {
  // Definitions are values: a list field is copied in and out, so assign a
  // whole list (definition.projectFiles = [...]) rather than appending to it.
  BindDefinition<db::DtdSettingsSpec>(m, "DtdSettingsSpec", LQS_CLASS_DOC(LqsDb_DtdSettingsSpec))
      .def_readwrite("enabled", &db::DtdSettingsSpec::enabled,
                     LQS_DOC(LqsDb_DtdSettingsSpec, enabled))
      .def_readwrite("firstFile", &db::DtdSettingsSpec::firstFile,
                     LQS_DOC(LqsDb_DtdSettingsSpec, firstFile))
      .def_readwrite("secondFile", &db::DtdSettingsSpec::secondFile,
                     LQS_DOC(LqsDb_DtdSettingsSpec, secondFile));
}

// The writable counterpart of ReferenceFilesData: the set's identifier is a field, and its
// contents are a field too instead of the object being a list itself.
void BindReferenceSetSpec(py::module_& m) {
  BindDefinition<db::ReferenceSetSpec>(m, "ReferenceSetSpec", LQS_CLASS_DOC(LqsDb_ReferenceSetSpec))
      .def_readwrite("identifier", &db::ReferenceSetSpec::identifier,
                     LQS_DOC(LqsDb_ReferenceSetSpec, identifier))
      .def_readwrite("entries", &db::ReferenceSetSpec::entries,
                     LQS_DOC(LqsDb_ReferenceSetSpec, entries));
}

void BindFileGroupSpec(py::module_& m) {
  BindDefinition<db::FileGroupSpec>(m, "FileGroupSpec", LQS_CLASS_DOC(LqsDb_FileGroupSpec))
      .def_readwrite("key", &db::FileGroupSpec::key, LQS_DOC(LqsDb_FileGroupSpec, key))
      .def_readwrite("referenceFiles", &db::FileGroupSpec::referenceFiles,
                     LQS_DOC(LqsDb_FileGroupSpec, referenceFiles))
      .def_readwrite("dtd", &db::FileGroupSpec::dtd, LQS_DOC(LqsDb_FileGroupSpec, dtd));
}

// Fill the group definitions first and assign them last. Calling fileGroups.append(group) changes
// a temporary Python list, so a definition that had no groups still has none afterwards;
// fileGroups = [group] stores one.
void BindTargetLanguageSpec(py::module_& m) {
  BindDefinition<db::TargetLanguageSpec>(m, "TargetLanguageSpec",
                                         LQS_CLASS_DOC(LqsDb_TargetLanguageSpec))
      .def_readwrite("languageId", &db::TargetLanguageSpec::languageId,
                     LQS_DOC(LqsDb_TargetLanguageSpec, languageId))
      .def_readwrite("folder", &db::TargetLanguageSpec::folder,
                     LQS_DOC(LqsDb_TargetLanguageSpec, folder))
      .def_readwrite("serverTermbaseDescriptor", &db::TargetLanguageSpec::serverTermbaseDescriptor,
                     LQS_DOC(LqsDb_TargetLanguageSpec, serverTermbaseDescriptor))
      .def_readwrite("fileGroups", &db::TargetLanguageSpec::fileGroups,
                     LQS_DOC(LqsDb_TargetLanguageSpec, fileGroups))
      .def_readwrite("referenceFiles", &db::TargetLanguageSpec::referenceFiles,
                     LQS_DOC(LqsDb_TargetLanguageSpec, referenceFiles))
      .def_readwrite("dtd", &db::TargetLanguageSpec::dtd, LQS_DOC(LqsDb_TargetLanguageSpec, dtd));
}

// Carries the values FileData shows for reading, plus groupKey, for which FileData has no
// property.
void BindProjectFileSpec(py::module_& m) {
  BindDefinition<db::ProjectFileSpec>(m, "ProjectFileSpec", LQS_CLASS_DOC(LqsDb_ProjectFileSpec))
      .def_readwrite("identifier", &db::ProjectFileSpec::identifier,
                     LQS_DOC(LqsDb_ProjectFileSpec, identifier))
      .def_readwrite("secondKey", &db::ProjectFileSpec::secondKey,
                     LQS_DOC(LqsDb_ProjectFileSpec, secondKey))
      .def_readwrite("displayName", &db::ProjectFileSpec::displayName,
                     LQS_DOC(LqsDb_ProjectFileSpec, displayName))
      .def_readwrite("path", &db::ProjectFileSpec::path, LQS_DOC(LqsDb_ProjectFileSpec, path))
      .def_readwrite("dependentFiles", &db::ProjectFileSpec::dependentFiles,
                     LQS_DOC(LqsDb_ProjectFileSpec, dependentFiles))
      .def_readwrite("packageState", &db::ProjectFileSpec::packageState,
                     LQS_DOC(LqsDb_ProjectFileSpec, packageState))
      .def_readwrite("groupKey", &db::ProjectFileSpec::groupKey,
                     LQS_DOC(LqsDb_ProjectFileSpec, groupKey));
}

// Field for field the writable form of ResourceRecord.
void BindResourceSpec(py::module_& m) {
  BindDefinition<db::ResourceSpec>(m, "ResourceSpec", LQS_CLASS_DOC(LqsDb_ResourceSpec))
      .def_readwrite("languageId", &db::ResourceSpec::languageId,
                     LQS_DOC(LqsDb_ResourceSpec, languageId))
      .def_readwrite("locationKind", &db::ResourceSpec::locationKind,
                     LQS_DOC(LqsDb_ResourceSpec, locationKind))
      .def_readwrite("relativePath", &db::ResourceSpec::relativePath,
                     LQS_DOC(LqsDb_ResourceSpec, relativePath))
      .def_readwrite("path", &db::ResourceSpec::path, LQS_DOC(LqsDb_ResourceSpec, path));
}

// The outermost definition, with the language, reference and file definitions nested in it. Build
// it from the inside out: the lists are copied when assigned, so changing a TargetLanguageSpec
// after it went into targetLanguages does not reach the project definition.
void BindProjectSpec(py::module_& m) {
  BindDefinition<db::ProjectSpec>(m, "ProjectSpec", LQS_CLASS_DOC(LqsDb_ProjectSpec))
      .def_readwrite("projectId", &db::ProjectSpec::projectId,
                     LQS_DOC(LqsDb_ProjectSpec, projectId))
      .def_readwrite("name", &db::ProjectSpec::name, LQS_DOC(LqsDb_ProjectSpec, name))
      .def_readwrite("folder", &db::ProjectSpec::folder, LQS_DOC(LqsDb_ProjectSpec, folder))
      .def_readwrite("sourceLanguageId", &db::ProjectSpec::sourceLanguageId,
                     LQS_DOC(LqsDb_ProjectSpec, sourceLanguageId))
      .def_readwrite("rootProjectId", &db::ProjectSpec::rootProjectId,
                     LQS_DOC(LqsDb_ProjectSpec, rootProjectId))
      .def_readwrite("parentProjectId", &db::ProjectSpec::parentProjectId,
                     LQS_DOC(LqsDb_ProjectSpec, parentProjectId))
      .def_readwrite("targetLanguages", &db::ProjectSpec::targetLanguages,
                     LQS_DOC(LqsDb_ProjectSpec, targetLanguages))
      .def_readwrite("referenceFiles", &db::ProjectSpec::referenceFiles,
                     LQS_DOC(LqsDb_ProjectSpec, referenceFiles))
      .def_readwrite("dtd", &db::ProjectSpec::dtd, LQS_DOC(LqsDb_ProjectSpec, dtd))
      .def_readwrite("projectFiles", &db::ProjectSpec::projectFiles,
                     LQS_DOC(LqsDb_ProjectSpec, projectFiles))
      .def_readwrite("mappingsFileName", &db::ProjectSpec::mappingsFileName,
                     LQS_DOC(LqsDb_ProjectSpec, mappingsFileName))
      .def_readwrite("tms", &db::ProjectSpec::tms, LQS_DOC(LqsDb_ProjectSpec, tms))
      .def_readwrite("tbs", &db::ProjectSpec::tbs, LQS_DOC(LqsDb_ProjectSpec, tbs));
}

// Holds the same three values that PackageFiles.Add takes as arguments, so that files can be
// listed in a package definition.
void BindPackageFileSpec(py::module_& m) {
  BindDefinition<db::PackageFileSpec>(m, "PackageFileSpec", LQS_CLASS_DOC(LqsDb_PackageFileSpec))
      .def_readwrite("languageId", &db::PackageFileSpec::languageId,
                     LQS_DOC(LqsDb_PackageFileSpec, languageId))
      .def_readwrite("fileIdentifier", &db::PackageFileSpec::fileIdentifier,
                     LQS_DOC(LqsDb_PackageFileSpec, fileIdentifier))
      .def_readwrite("asReference", &db::PackageFileSpec::asReference,
                     LQS_DOC(LqsDb_PackageFileSpec, asReference));
}

// Covers less than PackageData: it has no sender, contents file path or IncludeFileTypes field,
// and those are set on the record itself. The owning project is not a field either;
// AddPackageRecord takes its id as a separate argument.
void BindPackageRecordSpec(py::module_& m) {
  BindDefinition<db::PackageRecordSpec>(m, "PackageRecordSpec",
                                        LQS_CLASS_DOC(LqsDb_PackageRecordSpec))
      .def_readwrite("packageId", &db::PackageRecordSpec::packageId,
                     LQS_DOC(LqsDb_PackageRecordSpec, packageId))
      .def_readwrite("packageName", &db::PackageRecordSpec::packageName,
                     LQS_DOC(LqsDb_PackageRecordSpec, packageName))
      .def_readwrite("description", &db::PackageRecordSpec::description,
                     LQS_DOC(LqsDb_PackageRecordSpec, description))
      .def_readwrite("kind", &db::PackageRecordSpec::kind, LQS_DOC(LqsDb_PackageRecordSpec, kind))
      .def_readwrite("requestId", &db::PackageRecordSpec::requestId,
                     LQS_DOC(LqsDb_PackageRecordSpec, requestId))
      .def_readwrite("parentProjectId", &db::PackageRecordSpec::parentProjectId,
                     LQS_DOC(LqsDb_PackageRecordSpec, parentProjectId))
      .def_readwrite("files", &db::PackageRecordSpec::files,
                     LQS_DOC(LqsDb_PackageRecordSpec, files))
      .def_readwrite("tms", &db::PackageRecordSpec::tms, LQS_DOC(LqsDb_PackageRecordSpec, tms))
      .def_readwrite("tbs", &db::PackageRecordSpec::tbs, LQS_DOC(LqsDb_PackageRecordSpec, tbs))
      .def_readwrite("languages", &db::PackageRecordSpec::languages,
                     LQS_DOC(LqsDb_PackageRecordSpec, languages));
}

// The values are not exported to the module, so scripts write ResourceList.Termbases and not a
// bare Termbases. A plain integer is not converted to this type either, and passing one where a
// ResourceList is expected raises TypeError.
void BindResourceList(py::module_& m) {
  py::enum_<db::ResourceList>(m, "ResourceList", LQS_CLASS_DOC(LqsDb_ResourceList))
      .value("TranslationMemories", db::ResourceList::TranslationMemories,
             LQS_DOC(LqsDb_ResourceList, TranslationMemories))
      .value("Termbases", db::ResourceList::Termbases, LQS_DOC(LqsDb_ResourceList, Termbases));
}

// The reference's text, then what the Python side adds.
constexpr const char kBatchDoc[] =
    LQS_CLASS_DOC(LqsDb_Workspace_Batch) "\n\nIn Python a context manager: the with block "
    "commits when it ends normally and undoes the "
    "writes when it ends with an exception.";

// The shared_ptr holder has to match what BeginBatch returns, and the workspace's weak pointers
// depend on it: Python's reference is what keeps a batch alive. Rollback is not bound by name, so
// from Python a batch is undone by an exception leaving its block, by dropping the object or by
// closing the workspace. __enter__ states the reference policy because the default for a returned
// reference is to copy, which ScriptBatch forbids.
void BindBatch(py::module_& m) {
  py::class_<ScriptBatch, std::shared_ptr<ScriptBatch>>(m, "Batch", kBatchDoc)
      .def("Commit", &ScriptBatch::Commit, LQS_DOC(LqsDb_Workspace_Batch, Commit))
      .def(
          "__enter__", [](ScriptBatch& batch) -> ScriptBatch& { return batch; },
          py::return_value_policy::reference, "Returns the object itself.")
      .def(
          "__exit__",
          [](ScriptBatch& batch, const py::object& type, const py::object&, const py::object&) {
            // Python passes None as the exception type when the block ended normally. If Commit
            // itself fails, its error leaves the with statement and the batch remains open. When
            // the script committed inside the block and an exception follows, Rollback finds an
            // empty batch and the committed writes stay.
            if (type.is_none())
              batch.Commit();
            else
              batch.Rollback();
            // False tells Python not to swallow the exception, so after the undo the script still
            // sees the error that ended the block. Returning true would hide it.
            return false;
          },
          "Commits the batch when the block ended normally, undoes it otherwise.");
}

// The reference's text, then what the Python side adds.
constexpr const char kWorkspaceDoc[] =
    LQS_CLASS_DOC(LqsDb_Workspace) "\n\nIn Python a context manager: the end of the with block "
    "undoes a batch still open and releases the workspace; "
    "any later call raises ObjectClosed. Objects it handed "
    "out before share the connection and stay usable.";

// Unlike the other classes here, this one keeps pybind11's default unique_ptr holder: the wrapper
// belongs to its Python object alone, while the library's workspace inside it is shared. WithBlock
// wraps the class first and the remaining members are chained onto its result. Members of
// db::Workspace go through OnWorkspace, the properties included, so even reading Path fails once
// the workspace is closed.
void BindWorkspace(py::module_& m) {
  WithBlock(py::class_<ScriptWorkspace>(m, "Workspace", kWorkspaceDoc), "Closes the workspace (see Workspace).")
      .def_static(
          "Open",
          [](const std::string& path, int busyTimeoutMs) {
            // Opening comes first and wrapping second: if the library cannot open the path, the
            // error reaches the script and no Workspace object exists. The unique_ptr matches the
            // holder of the class. Open(path) is the same call as Open(path, 5000).
            return std::make_unique<ScriptWorkspace>(db::Workspace::Open(path, busyTimeoutMs));
          },
          py::arg("path"), py::arg("busyTimeoutMs") = 5000, LQS_DOC(LqsDb_Workspace, Open))
      .def("SetUser", OnWorkspace(&db::Workspace::SetUser), py::arg("name"), py::arg("email"),
           LQS_DOC(LqsDb_Workspace, SetUser))
      .def("CreateProject", OnWorkspace(&db::Workspace::CreateProject), py::arg("definition"),
           LQS_DOC(LqsDb_Workspace, CreateProject))
      .def("AddProjectFile", OnWorkspace(&db::Workspace::AddProjectFile), py::arg("projectId"),
           py::arg("file"), LQS_DOC(LqsDb_Workspace, AddProjectFile))
      .def("SetPackageState", OnWorkspace(&db::Workspace::SetPackageState), py::arg("projectId"),
           py::arg("identifier"), py::arg("state"), LQS_DOC(LqsDb_Workspace, SetPackageState))
      .def("ProjectFile", OnWorkspace(&db::Workspace::ProjectFile), py::arg("projectId"),
           py::arg("identifier"), LQS_DOC(LqsDb_Workspace, ProjectFile))
      .def("AddPackageRecord", OnWorkspace(&db::Workspace::AddPackageRecord), py::arg("projectId"),
           py::arg("definition"), LQS_DOC(LqsDb_Workspace, AddPackageRecord))
      .def("AddResource", OnWorkspace(&db::Workspace::AddResource), py::arg("record"),
           py::arg("list"), py::arg("resource"), LQS_DOC(LqsDb_Workspace, AddResource))
      .def("AddProjectResource", OnWorkspace(&db::Workspace::AddProjectResource),
           py::arg("projectId"), py::arg("list"), py::arg("resource"),
           LQS_DOC(LqsDb_Workspace, AddProjectResource))
      .def("AddLanguage", OnWorkspace(&db::Workspace::AddLanguage), py::arg("record"),
           py::arg("languageId"), LQS_DOC(LqsDb_Workspace, AddLanguage))
      .def("BeginBatch", &ScriptWorkspace::BeginBatch, LQS_DOC(LqsDb_Workspace, BeginBatch))
      .def("ProjectIds", OnWorkspace(&db::Workspace::ProjectIds),
           LQS_DOC(LqsDb_Workspace, ProjectIds))
      .def_property_readonly("SystemDb", OnWorkspace(&db::Workspace::SystemDb),
                             LQS_DOC(LqsDb_Workspace, SystemDb))
      .def_property_readonly("UserData", OnWorkspace(&db::Workspace::UserData),
                             LQS_DOC(LqsDb_Workspace, UserData))
      .def_property_readonly("Path", OnWorkspace(&db::Workspace::Path),
                             LQS_DOC(LqsDb_Workspace, Path));
}

}  // namespace

// The one function here visible outside this source, meant to run once while the module is being
// set up, since pybind11 refuses to register a type a second time. The order matters for the
// generated signatures: a type not yet registered when a method is bound appears there under its
// C++ name. Put a new class ahead of the classes whose members take or return it.
void BindDatabase(py::module_& m) {
  // Element types come before their lists, and both before the records that expose them, as with
  // FileEntry, DependentFiles and then FileData.
  BindFileEntry(m);
  BindDependentFiles(m);
  BindReferenceFilesData(m);
  BindDtdSettings(m);
  BindFileData(m);
  BindLanguageListItem(m);
  BindLanguageList(m);
  BindResourceRecord(m);
  BindResourceRecords(m);
  BindPackageFile(m);
  BindPackageFiles(m);
  BindPackageData(m);
  BindPackageList(m);
  BindFileGroup(m);
  BindFileGroups(m);
  BindTargetLanguage(m);
  BindTargetLanguages(m);
  BindProject(m);
  BindSystemDb(m);
  BindUserData(m);
  BindDatabaseConstants(m);
  // The definitions follow the same rule, from the innermost to ProjectSpec and PackageRecordSpec,
  // which hold lists of the others.
  BindDtdSettingsSpec(m);
  BindReferenceSetSpec(m);
  BindFileGroupSpec(m);
  BindTargetLanguageSpec(m);
  BindProjectFileSpec(m);
  BindResourceSpec(m);
  BindProjectSpec(m);
  BindPackageFileSpec(m);
  BindPackageRecordSpec(m);
  BindResourceList(m);
  // Registered ahead of Workspace, whose BeginBatch returns it.
  BindBatch(m);
  // Last, because its methods take or return types from the groups above: definitions, records,
  // ResourceList, Batch, SystemDb and UserData.
  BindWorkspace(m);
}

}  // namespace LqsPython
