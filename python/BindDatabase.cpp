// The project database and the workspace host API, one binding function per
// class.

#include "Bindings.h"

namespace LqsPython {

namespace {

// A workspace batch as a context manager: committed when the block ends
// normally, undone when it ends with an exception.
class ScriptBatch {
 public:
  explicit ScriptBatch(db::Workspace::Batch batch) : batch_(std::move(batch)) {}
  ScriptBatch(const ScriptBatch&) = delete;
  ScriptBatch& operator=(const ScriptBatch&) = delete;
  void Commit() {
    if (!batch_) throw py::value_error("the batch has ended");
    batch_->Commit();
    batch_.reset();
  }
  void Rollback() { batch_.reset(); }

 private:
  std::optional<db::Workspace::Batch> batch_;
};

// The Python Workspace: closed by the end of its with block. A batch still
// open then is undone first (it holds a transaction on the connection), then
// the script's reference goes; the connection itself closes with the last
// object that shares it (records, projects, SystemDb, UserData handed out
// before stay usable).
class ScriptWorkspace : public Closable<db::Workspace> {
 public:
  explicit ScriptWorkspace(std::shared_ptr<db::Workspace> workspace)
      : Closable(std::move(workspace), "Workspace", "workspace") {}

  std::shared_ptr<ScriptBatch> BeginBatch() {
    auto batch = std::make_shared<ScriptBatch>(Use()->BeginBatch());
    std::erase_if(batches_, [](const auto& held) { return held.expired(); });
    batches_.push_back(batch);
    return batch;
  }
  void Close() {
    // Newest first, as nested batches end.
    for (auto held = batches_.rbegin(); held != batches_.rend(); ++held)
      if (const auto batch = held->lock()) batch->Rollback();
    batches_.clear();
    Closable::Close();
  }

 private:
  std::vector<std::weak_ptr<ScriptBatch>> batches_;
};

void BindFileEntry(py::module_& m) {
  py::class_<db::FileEntry, std::shared_ptr<db::FileEntry>>(m, "FileEntry")
      .def_property_readonly("Path", &db::FileEntry::Path);
}

void BindDependentFiles(py::module_& m) {
  BindList<db::DependentFiles>(m, "DependentFiles");
}

void BindReferenceFilesData(py::module_& m) {
  BindList<db::ReferenceFilesData>(m, "ReferenceFilesData")
      .def_property_readonly("Identifier", &db::ReferenceFilesData::Identifier);
}

void BindDtdSettings(py::module_& m) {
  py::class_<db::DtdSettings, std::shared_ptr<db::DtdSettings>>(m, "DtdSettings")
      .def_property_readonly("Enabled", &db::DtdSettings::Enabled)
      .def_property_readonly("FirstFile", &db::DtdSettings::FirstFile)
      .def_property_readonly("SecondFile", &db::DtdSettings::SecondFile);
}

void BindFileData(py::module_& m) {
  py::class_<db::FileData, std::shared_ptr<db::FileData>>(m, "FileData")
      .def_property_readonly("Identifier", &db::FileData::Identifier)
      .def_property_readonly("SecondKey", &db::FileData::SecondKey)
      .def_property_readonly("DisplayName", &db::FileData::DisplayName)
      .def_property_readonly("Path", &db::FileData::Path)
      .def_property_readonly("DependentFiles", &db::FileData::DependentFiles)
      .def_property_readonly("PackageState", &db::FileData::PackageState);
}

void BindLanguageListItem(py::module_& m) {
  py::class_<db::LanguageListItem, std::shared_ptr<db::LanguageListItem>>(m, "LanguageListItem")
      .def_property_readonly("LanguageId", &db::LanguageListItem::LanguageId);
}

void BindLanguageList(py::module_& m) {
  BindList<db::LanguageList>(m, "LanguageList");
}

void BindResourceRecord(py::module_& m) {
  py::class_<db::ResourceRecord, std::shared_ptr<db::ResourceRecord>>(m, "ResourceRecord")
      .def_property_readonly("LanguageId", &db::ResourceRecord::LanguageId)
      .def_property_readonly("LocationKind", &db::ResourceRecord::LocationKind)
      .def_property_readonly("RelativePath", &db::ResourceRecord::RelativePath)
      .def_property_readonly("Path", &db::ResourceRecord::Path);
}

void BindResourceRecords(py::module_& m) {
  BindList<db::ResourceRecords>(m, "ResourceRecords");
}

void BindPackageFile(py::module_& m) {
  py::class_<db::PackageFile, std::shared_ptr<db::PackageFile>>(m, "PackageFile")
      .def_property_readonly("LanguageId", &db::PackageFile::LanguageId)
      .def_property_readonly("AsReference", &db::PackageFile::AsReference)
      .def_property_readonly("GroupKey", &db::PackageFile::GroupKey)
      .def_property_readonly("FileData", &db::PackageFile::FileData);
}

void BindPackageFiles(py::module_& m) {
  BindList<db::PackageFiles>(m, "PackageFiles")
      .def("Add", &db::PackageFiles::Add, py::arg("languageId"), py::arg("fileIdentifier"),
           py::arg("asReference"));
}

void BindPackageData(py::module_& m) {
  py::class_<db::PackageData, std::shared_ptr<db::PackageData>>(m, "PackageData")
      .def_property_readonly("ProjectId", &db::PackageData::ProjectId)
      .def_property_readonly("PackageId", &db::PackageData::PackageId)
      .def_property("PackageName", &db::PackageData::PackageName, &db::PackageData::SetPackageName)
      .def_property("Description", &db::PackageData::Description, &db::PackageData::SetDescription)
      .def_property_readonly("Kind", &db::PackageData::Kind)
      .def_property_readonly("RequestId", &db::PackageData::RequestId)
      .def_property_readonly("ParentProjectId", &db::PackageData::ParentProjectId)
      .def_property_readonly("Files", &db::PackageData::Files)
      .def_property_readonly("Tms", &db::PackageData::Tms)
      .def_property_readonly("Tbs", &db::PackageData::Tbs)
      .def_property_readonly("Languages", &db::PackageData::Languages)
      .def("CreateReplyRecord", &db::PackageData::CreateReplyRecord)
      .def_property("IncludeFileTypes", &db::PackageData::IncludeFileTypes,
                    &db::PackageData::SetIncludeFileTypes)
      .def_property("ContentsFilePath", &db::PackageData::ContentsFilePath,
                    &db::PackageData::SetContentsFilePath)
      .def_property("SenderName", &db::PackageData::SenderName, &db::PackageData::SetSenderName)
      .def_property("SenderEmail", &db::PackageData::SenderEmail, &db::PackageData::SetSenderEmail)
      .def_property_readonly("ReferenceFilesIds", &db::PackageData::ReferenceFilesIds)
      .def("AddReferenceFilesId", &db::PackageData::AddReferenceFilesId,
           py::arg("referenceFilesId"))
      .def("WritePackageDataFile", &db::PackageData::WritePackageDataFile,
           py::arg("windowsPath"));
}

void BindPackageList(py::module_& m) {
  BindList<db::PackageList>(m, "PackageList")
      .def("ItemById", &db::PackageList::ItemById, py::arg("packageId"))
      .def("AddRecord", &db::PackageList::AddRecord, py::arg("packageName"), py::arg("kind"))
      .def("Import", &db::PackageList::Import, py::arg("record"));
}

void BindFileGroup(py::module_& m) {
  py::class_<db::FileGroup, std::shared_ptr<db::FileGroup>>(m, "FileGroup")
      .def_property_readonly("Key", &db::FileGroup::Key)
      .def_property_readonly("LanguageId", &db::FileGroup::LanguageId)
      .def_property_readonly("ReferenceFilesData", &db::FileGroup::ReferenceFilesData)
      .def_property_readonly("DtdSettings", &db::FileGroup::DtdSettings);
}

void BindFileGroups(py::module_& m) {
  BindList<db::FileGroups>(m, "FileGroups")
      .def("ItemByKey", &db::FileGroups::ItemByKey, py::arg("groupKey"));
}

void BindTargetLanguage(py::module_& m) {
  py::class_<db::TargetLanguage, std::shared_ptr<db::TargetLanguage>>(m, "TargetLanguage")
      .def_property_readonly("LanguageId", &db::TargetLanguage::LanguageId)
      .def_property_readonly("Folder", &db::TargetLanguage::Folder)
      .def_property_readonly("FileGroups", &db::TargetLanguage::FileGroups)
      .def_property_readonly("ReferenceFilesData", &db::TargetLanguage::ReferenceFilesData)
      .def_property_readonly("DtdSettings", &db::TargetLanguage::DtdSettings)
      .def_property_readonly("ServerTermbaseDescriptor",
                             &db::TargetLanguage::ServerTermbaseDescriptor);
}

void BindTargetLanguages(py::module_& m) {
  BindList<db::TargetLanguages>(m, "TargetLanguages")
      .def("ItemByLanguageId", &db::TargetLanguages::ItemByLanguageId, py::arg("languageId"));
}

void BindProject(py::module_& m) {
  py::class_<db::Project, std::shared_ptr<db::Project>>(m, "Project")
      .def_property_readonly("ProjectId", &db::Project::ProjectId)
      .def_property_readonly("Name", &db::Project::Name)
      .def_property_readonly("RootProjectId", &db::Project::RootProjectId)
      .def_property_readonly("ParentProjectId", &db::Project::ParentProjectId)
      .def_property_readonly("Folder", &db::Project::Folder)
      .def_property_readonly("SourceLanguageId", &db::Project::SourceLanguageId)
      .def_property_readonly("TargetLanguages", &db::Project::TargetLanguages)
      .def_property_readonly("Packages", &db::Project::Packages)
      .def_property_readonly("ReferenceFilesData", &db::Project::ReferenceFilesData)
      .def_property_readonly("DtdSettings", &db::Project::DtdSettings)
      .def_property("MappingsFileName", &db::Project::MappingsFileName,
                    &db::Project::SetMappingsFileName);
}

void BindSystemDb(py::module_& m) {
  py::class_<db::SystemDb, std::shared_ptr<db::SystemDb>>(m, "SystemDb")
      .def("ReadPackageDataFile", &db::SystemDb::ReadPackageDataFile, py::arg("windowsPath"))
      .def("ProjectExists", &db::SystemDb::ProjectExists, py::arg("projectId"));
}

void BindUserData(py::module_& m) {
  py::class_<db::UserData, std::shared_ptr<db::UserData>>(m, "UserData")
      .def_property_readonly("UserName", &db::UserData::UserName)
      .def_property_readonly("UserEmail", &db::UserData::UserEmail)
      .def("OpenProject", &db::UserData::OpenProject, py::arg("projectId"))
      .def("CreateProject", &db::UserData::CreateProject, py::arg("projectFolder"),
           py::arg("packageDataFile"))
      .def("SetLastProjectId", &db::UserData::SetLastProjectId, py::arg("projectId"))
      .def_property_readonly("LastProjectId", &db::UserData::LastProjectId);
}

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

void BindDtdSettingsSpec(py::module_& m) {
  // Definitions are values: a list field is copied in and out, so assign a
  // whole list (definition.projectFiles = [...]) rather than appending to it.
  BindDefinition<db::DtdSettingsSpec>(m, "DtdSettingsSpec", "DTD settings of a level.")
      .def_readwrite("enabled", &db::DtdSettingsSpec::enabled)
      .def_readwrite("firstFile", &db::DtdSettingsSpec::firstFile)
      .def_readwrite("secondFile", &db::DtdSettingsSpec::secondFile);
}

void BindReferenceSetSpec(py::module_& m) {
  BindDefinition<db::ReferenceSetSpec>(m, "ReferenceSetSpec", "A reference-file set.")
      .def_readwrite("identifier", &db::ReferenceSetSpec::identifier)
      .def_readwrite("entries", &db::ReferenceSetSpec::entries);
}

void BindFileGroupSpec(py::module_& m) {
  BindDefinition<db::FileGroupSpec>(m, "FileGroupSpec", "A file group of a target language.")
      .def_readwrite("key", &db::FileGroupSpec::key)
      .def_readwrite("referenceFiles", &db::FileGroupSpec::referenceFiles)
      .def_readwrite("dtd", &db::FileGroupSpec::dtd);
}

void BindTargetLanguageSpec(py::module_& m) {
  BindDefinition<db::TargetLanguageSpec>(m, "TargetLanguageSpec", "A target language of a project.")
      .def_readwrite("languageId", &db::TargetLanguageSpec::languageId)
      .def_readwrite("folder", &db::TargetLanguageSpec::folder)
      .def_readwrite("serverTermbaseDescriptor", &db::TargetLanguageSpec::serverTermbaseDescriptor)
      .def_readwrite("fileGroups", &db::TargetLanguageSpec::fileGroups)
      .def_readwrite("referenceFiles", &db::TargetLanguageSpec::referenceFiles)
      .def_readwrite("dtd", &db::TargetLanguageSpec::dtd);
}

void BindProjectFileSpec(py::module_& m) {
  BindDefinition<db::ProjectFileSpec>(m, "ProjectFileSpec", "A project file.")
      .def_readwrite("identifier", &db::ProjectFileSpec::identifier)
      .def_readwrite("secondKey", &db::ProjectFileSpec::secondKey)
      .def_readwrite("displayName", &db::ProjectFileSpec::displayName)
      .def_readwrite("path", &db::ProjectFileSpec::path)
      .def_readwrite("dependentFiles", &db::ProjectFileSpec::dependentFiles)
      .def_readwrite("packageState", &db::ProjectFileSpec::packageState)
      .def_readwrite("groupKey", &db::ProjectFileSpec::groupKey);
}

void BindResourceSpec(py::module_& m) {
  BindDefinition<db::ResourceSpec>(m, "ResourceSpec", "A translation memory or termbase.")
      .def_readwrite("languageId", &db::ResourceSpec::languageId)
      .def_readwrite("locationKind", &db::ResourceSpec::locationKind)
      .def_readwrite("relativePath", &db::ResourceSpec::relativePath)
      .def_readwrite("path", &db::ResourceSpec::path);
}

void BindProjectSpec(py::module_& m) {
  BindDefinition<db::ProjectSpec>(m, "ProjectSpec", "A project to create in a workspace.")
      .def_readwrite("projectId", &db::ProjectSpec::projectId)
      .def_readwrite("name", &db::ProjectSpec::name)
      .def_readwrite("folder", &db::ProjectSpec::folder)
      .def_readwrite("sourceLanguageId", &db::ProjectSpec::sourceLanguageId)
      .def_readwrite("rootProjectId", &db::ProjectSpec::rootProjectId)
      .def_readwrite("parentProjectId", &db::ProjectSpec::parentProjectId)
      .def_readwrite("targetLanguages", &db::ProjectSpec::targetLanguages)
      .def_readwrite("referenceFiles", &db::ProjectSpec::referenceFiles)
      .def_readwrite("dtd", &db::ProjectSpec::dtd)
      .def_readwrite("projectFiles", &db::ProjectSpec::projectFiles)
      .def_readwrite("mappingsFileName", &db::ProjectSpec::mappingsFileName)
      .def_readwrite("tms", &db::ProjectSpec::tms)
      .def_readwrite("tbs", &db::ProjectSpec::tbs);
}

void BindPackageFileSpec(py::module_& m) {
  BindDefinition<db::PackageFileSpec>(m, "PackageFileSpec", "A file of a package record.")
      .def_readwrite("languageId", &db::PackageFileSpec::languageId)
      .def_readwrite("fileIdentifier", &db::PackageFileSpec::fileIdentifier)
      .def_readwrite("asReference", &db::PackageFileSpec::asReference);
}

void BindPackageRecordSpec(py::module_& m) {
  BindDefinition<db::PackageRecordSpec>(m, "PackageRecordSpec", "A package record.")
      .def_readwrite("packageId", &db::PackageRecordSpec::packageId)
      .def_readwrite("packageName", &db::PackageRecordSpec::packageName)
      .def_readwrite("description", &db::PackageRecordSpec::description)
      .def_readwrite("kind", &db::PackageRecordSpec::kind)
      .def_readwrite("requestId", &db::PackageRecordSpec::requestId)
      .def_readwrite("parentProjectId", &db::PackageRecordSpec::parentProjectId)
      .def_readwrite("files", &db::PackageRecordSpec::files)
      .def_readwrite("tms", &db::PackageRecordSpec::tms)
      .def_readwrite("tbs", &db::PackageRecordSpec::tbs)
      .def_readwrite("languages", &db::PackageRecordSpec::languages);
}

void BindResourceList(py::module_& m) {
  py::enum_<db::ResourceList>(m, "ResourceList")
      .value("TranslationMemories", db::ResourceList::TranslationMemories)
      .value("Termbases", db::ResourceList::Termbases);
}

void BindBatch(py::module_& m) {
  py::class_<ScriptBatch, std::shared_ptr<ScriptBatch>>(m, "Batch",
                          "Writes grouped into one transaction; as a context manager it commits "
                          "when the block ends normally and undoes the writes otherwise.")
      .def("Commit", &ScriptBatch::Commit)
      .def("__enter__", [](ScriptBatch& batch) -> ScriptBatch& { return batch; },
           py::return_value_policy::reference)
      .def("__exit__", [](ScriptBatch& batch, const py::object& type, const py::object&,
                          const py::object&) {
        if (type.is_none())
          batch.Commit();
        else
          batch.Rollback();
        return false;
      });
}

void BindWorkspace(py::module_& m) {
  py::class_<ScriptWorkspace>(m, "Workspace")
      .def_static(
          "Open",
          [](const std::string& path, int busyTimeoutMs) {
            return std::make_unique<ScriptWorkspace>(db::Workspace::Open(path, busyTimeoutMs));
          },
          py::arg("path"), py::arg("busyTimeoutMs") = 5000)
      .def("__enter__", [](ScriptWorkspace& self) -> ScriptWorkspace& { return self; },
           py::return_value_policy::reference)
      .def("__exit__", [](ScriptWorkspace& self, const py::object&, const py::object&,
                          const py::object&) {
        self.Close();
        return false;
      })
      .def("SetUser", On<ScriptWorkspace>(&db::Workspace::SetUser), py::arg("name"), py::arg("email"))
      .def("CreateProject", On<ScriptWorkspace>(&db::Workspace::CreateProject), py::arg("definition"))
      .def("AddProjectFile", On<ScriptWorkspace>(&db::Workspace::AddProjectFile), py::arg("projectId"),
           py::arg("file"))
      .def("SetPackageState", On<ScriptWorkspace>(&db::Workspace::SetPackageState), py::arg("projectId"),
           py::arg("identifier"), py::arg("state"))
      .def("ProjectFile", On<ScriptWorkspace>(&db::Workspace::ProjectFile), py::arg("projectId"),
           py::arg("identifier"))
      .def("AddPackageRecord", On<ScriptWorkspace>(&db::Workspace::AddPackageRecord), py::arg("projectId"),
           py::arg("definition"))
      .def("AddResource", On<ScriptWorkspace>(&db::Workspace::AddResource), py::arg("record"), py::arg("list"),
           py::arg("resource"))
      .def("AddProjectResource", On<ScriptWorkspace>(&db::Workspace::AddProjectResource), py::arg("projectId"),
           py::arg("list"), py::arg("resource"))
      .def("AddLanguage", On<ScriptWorkspace>(&db::Workspace::AddLanguage), py::arg("record"), py::arg("languageId"))
      .def("BeginBatch", &ScriptWorkspace::BeginBatch)
      .def("ProjectIds", On<ScriptWorkspace>(&db::Workspace::ProjectIds))
      .def_property_readonly("SystemDb", On<ScriptWorkspace>(&db::Workspace::SystemDb))
      .def_property_readonly("UserData", On<ScriptWorkspace>(&db::Workspace::UserData))
      .def_property_readonly("Path", On<ScriptWorkspace>(&db::Workspace::Path));
}

}  // namespace

void BindDatabase(py::module_& m) {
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
  BindBatch(m);
  BindWorkspace(m);
}

}  // namespace LqsPython
