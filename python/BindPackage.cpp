// The library's enumerations and its package object model, one binding
// function per class.

#include "Bindings.h"

namespace LqsPython {

namespace {

// The Python Package: closed by the end of its with block, which releases
// the script's reference and so runs the library's teardown (the guard
// recording ends, the containers are detached and released, an opened
// package's temporary folder is deleted). Each wrapper is listed under its
// package so that PackageContainers.Parent gives the script's own object
// back rather than a second reference that would outlive the with block.
class ScriptPackage : public Closable<Package> {
 public:
  explicit ScriptPackage(std::shared_ptr<Package> package)
      : Closable(package, "Package", "package"), key_(package.get()) {
    Wrappers()[key_] = this;
  }
  ~ScriptPackage() { Close(); }
  ScriptPackage(const ScriptPackage&) = delete;
  ScriptPackage& operator=(const ScriptPackage&) = delete;

  void Close() {
    Wrappers().erase(key_);
    Closable::Close();
  }
  // The script's object of a package, or None once it is closed or gone.
  static py::object Of(const std::shared_ptr<Package>& package) {
    const auto found = Wrappers().find(package.get());
    if (!package || found == Wrappers().end()) return py::none();
    return py::cast(found->second, py::return_value_policy::reference);
  }

 private:
  // Touched only with the interpreter lock held.
  static std::unordered_map<const Package*, ScriptPackage*>& Wrappers() {
    static auto* wrappers = new std::unordered_map<const Package*, ScriptPackage*>();
    return *wrappers;
  }
  const Package* key_;
};

void BindLanguages(py::module_& m) {
  py::class_<Languages, std::shared_ptr<Languages>>(m, "Languages",
                                                    "Language ids, each its own key.")
      .def_property_readonly("Count", &Languages::Count)
      .def("Item", &ItemAt<Languages>, py::arg("vntKeyOrIndex"))
      .def("__getitem__", &ItemAt<Languages>)
      .def("Exists", &Languages::Exists, py::arg("key"))
      .def("__contains__", &Languages::Exists)
      .def("__len__", &Languages::Count)
      .def("__iter__", [](const Languages& list) { return IterateSnapshot(list.NewEnum()); });
}

void BindRealFile(py::module_& m) {
  py::class_<RealFile, std::shared_ptr<RealFile>>(m, "RealFile")
      .def_property_readonly("Exists", &RealFile::Exists)
      .def_property_readonly("FileName", &RealFile::FileName)
      .def_property("ForceInclude", &RealFile::ForceInclude, &RealFile::SetForceInclude)
      .def_property_readonly("FullFilePath", &RealFile::FullFilePath)
      .def_property("InfoOnly", &RealFile::InfoOnly, &RealFile::SetInfoOnly)
      .def_property_readonly("Path", &RealFile::Path)
      .def_property("Include", &RealFile::Include, &RealFile::SetInclude)
      .def_property("Locked", &RealFile::Locked, &RealFile::SetLocked)
      .def_property_readonly("NetworkLocation", &RealFile::NetworkLocation)
      .def_property_readonly("Parent", &RealFile::Parent)
      .def_property_readonly("Use", &RealFile::Use);
}

void BindRealFiles(py::module_& m) {
  py::class_<RealFiles, std::shared_ptr<RealFiles>>(m, "RealFiles")
      .def_property_readonly("Count", &RealFiles::Count)
      .def("Item", &ItemAt<RealFiles>, py::arg("vntKeyOrIndex"))
      .def("__getitem__", &ItemAt<RealFiles>)
      .def("__len__", &RealFiles::Count)
      .def("__iter__", [](const RealFiles& files) { return IterateSnapshot(files.NewEnum()); })
      .def_property_readonly("Parent", &RealFiles::Parent);
}

void BindIFile(py::module_& m) {
  py::class_<IFile, std::shared_ptr<IFile>>(m, "IFile")
      .def_property("AddAs", &IFile::AddAs, &IFile::SetAddAs)
      .def_property("BaseFile", &IFile::BaseFile, &IFile::SetBaseFile)
      .def_property_readonly("CheckoutAlready", &IFile::CheckoutAlready)
      .def_property("FileData", &IFile::FileData, &IFile::SetFileData)
      .def_property_readonly("FileType", &IFile::FileType)
      .def_property_readonly("Parent", &IFile::Parent)
      .def_property("ReferenceFilesData", &IFile::ReferenceFilesData,
                    &IFile::SetReferenceFilesData)
      .def_property_readonly("RealFiles", &IFile::RealFiles)
      .def_property_readonly("Use", &IFile::Use);
}

void BindFiles(py::module_& m) {
  py::class_<Files, std::shared_ptr<Files>>(m, "Files")
      .def("Add", &Files::Add, py::arg("lngFileType"))
      .def_property_readonly("Count", &Files::Count)
      .def("FileFromBase", &Files::FileFromBase, py::arg("strBaseFilePath"))
      .def("FileFromReferenceId", &Files::FileFromReferenceId, py::arg("strId"))
      .def("FileFromFileData", &Files::FileFromFileData, py::arg("objFindFile"))
      .def("Item", &Files::Item, py::arg("lngIndex"))
      .def("__getitem__", &Files::Item)
      .def("__len__", &Files::Count)
      .def("__iter__", [](const Files& files) { return IterateSnapshot(files.NewEnum()); })
      .def_property_readonly("Parent", &Files::Parent)
      .def_property_readonly("Use", &Files::Use);
}

void BindPackageContainer(py::module_& m) {
  py::class_<PackageContainer, std::shared_ptr<PackageContainer>>(m, "PackageContainer")
      .def_property("BaseFolder", &PackageContainer::BaseFolder, &PackageContainer::SetBaseFolder)
      .def_property_readonly("ContainerType", &PackageContainer::ContainerType)
      .def("ExtractAll", &PackageContainer::ExtractAll)
      .def("ExtractFileGroup", &PackageContainer::ExtractFileGroup, py::arg("objIFile"))
      .def("ExtractSingleFile", &PackageContainer::ExtractSingleFile, py::arg("objRealFile"),
           py::arg("strNewLocation") = std::string())
      .def_property_readonly("Files", &PackageContainer::Files)
      .def("HasDifferentPublishLocation", &PackageContainer::HasDifferentPublishLocation,
           py::arg("objProject"))
      .def_property("LangId", &PackageContainer::LangId, &PackageContainer::SetLangId)
      .def_property_readonly("Name", &PackageContainer::Name)
      .def_property("NetworkPath", &PackageContainer::NetworkPath,
                    &PackageContainer::SetNetworkPath)
      .def_property_readonly("Parent", &PackageContainer::Parent);
}

void BindPackageContainers(py::module_& m) {
  py::class_<PackageContainers, std::shared_ptr<PackageContainers>>(m, "PackageContainers")
      .def("Add", &PackageContainers::Add, py::arg("lngType"), py::arg("strKey") = std::string())
      .def("Clear", &PackageContainers::Clear)
      .def("GetContainerFromLangId", &PackageContainers::GetContainerFromLangId,
           py::arg("lngLangId"), py::arg("blnNetwork"))
      .def("GetContainerFromBaseFolder", &PackageContainers::GetContainerFromBaseFolder,
           py::arg("strBaseFolder"), py::arg("blnNetwork"))
      .def_property_readonly("Count", &PackageContainers::Count)
      .def("Item", &ItemAt<PackageContainers>, py::arg("vntKeyOrIndex"))
      .def("__getitem__", &ItemAt<PackageContainers>)
      .def("__len__", &PackageContainers::Count)
      .def("__iter__", [](const PackageContainers& containers) {
        return IterateSnapshot(containers.NewEnum());
      })
      // Write-only, as in the type library.
      .def_property("NetworkLocation", nullptr, &PackageContainers::SetNetworkLocation)
      .def_property_readonly("Parent", [](const PackageContainers& containers) {
        return ScriptPackage::Of(containers.Parent());
      });
}

void BindPackage(py::module_& m) {
  py::class_<ScriptPackage>(m, "Package",
                                                "A translation package: created from a project "
                                                "and built, or opened from a package file.")
      .def(py::init([]() { return std::make_unique<ScriptPackage>(Package::Create()); }))
      .def("__enter__", [](ScriptPackage& self) -> ScriptPackage& { return self; },
           py::return_value_policy::reference)
      .def("__exit__", [](ScriptPackage& self, const py::object&, const py::object&,
                          const py::object&) {
        self.Close();
        return false;
      })
      .def_property_readonly("PackageDllVersion", On<ScriptPackage>(&Package::PackageDllVersion))
      .def_property("IncludeTms", On<ScriptPackage>(&Package::IncludeTms), On<ScriptPackage>(&Package::SetIncludeTms))
      .def_property("IncludeTbs", On<ScriptPackage>(&Package::IncludeTbs), On<ScriptPackage>(&Package::SetIncludeTbs))
      .def_property_readonly("PackageVersion", On<ScriptPackage>(&Package::PackageVersion))
      .def_property_readonly("PackageId", On<ScriptPackage>(&Package::PackageId))
      .def_property("PackageName", On<ScriptPackage>(&Package::PackageName), On<ScriptPackage>(&Package::SetPackageName))
      .def_property("PackageDescription", On<ScriptPackage>(&Package::PackageDescription),
                    On<ScriptPackage>(&Package::SetPackageDescription))
      .def_property_readonly("PackageType", On<ScriptPackage>(&Package::PackageType))
      .def_property_readonly("PackageCreated", On<ScriptPackage>(&Package::PackageCreated))
      .def_property_readonly("ProjectRootId", On<ScriptPackage>(&Package::ProjectRootId))
      .def_property_readonly("ParentProjectId", On<ScriptPackage>(&Package::ParentProjectId))
      .def_property_readonly("ProjectName", On<ScriptPackage>(&Package::ProjectName))
      .def_property("SenderName", On<ScriptPackage>(&Package::SenderName), On<ScriptPackage>(&Package::SetSenderName))
      .def_property("SenderEmail", On<ScriptPackage>(&Package::SenderEmail), On<ScriptPackage>(&Package::SetSenderEmail))
      .def_property_readonly("AlreadyImported", On<ScriptPackage>(&Package::AlreadyImported))
      .def("ApplyIncludeFromFileTypes", On<ScriptPackage>(&Package::ApplyIncludeFromFileTypes))
      .def("FindReplyPackage", On<ScriptPackage>(&Package::FindReplyPackage), py::arg("objPackageData"))
      .def("BuildPackage",
           [](const ScriptPackage& self, const std::string& strPackage,
              const std::string& strSaveContentsFileTo) {
             BuildPackageCleanly(*self.Use(), strPackage, strSaveContentsFileTo);
           }, py::arg("strPackage"),
           py::arg("strSaveContentsFileTo"))
      .def_property_readonly("Containers", On<ScriptPackage>(&Package::Containers))
      .def("CreateProjectInstance", On<ScriptPackage>(&Package::CreateProjectInstance), py::arg("strProjectPath"))
      .def_property_readonly("Project", On<ScriptPackage>(&Package::Project))
      .def("CreatePackage", On<ScriptPackage>(&Package::CreatePackage), py::arg("objProject"))
      .def("CreateReturnPackage", On<ScriptPackage>(&Package::CreateReturnPackage), py::arg("objPackageData"))
      .def("ReCreateReturnPackage", On<ScriptPackage>(&Package::ReCreateReturnPackage), py::arg("objPackageData"))
      .def("GetAllLanguages", On<ScriptPackage>(&Package::GetAllLanguages))
      .def("GetAllRealFiles", On<ScriptPackage>(&Package::GetAllRealFiles))
      .def("GetRequiredLanguages", On<ScriptPackage>(&Package::GetRequiredLanguages))
      .def("ImportData", On<ScriptPackage>(&Package::ImportData))
      .def_property("IncludeFileTypeString", On<ScriptPackage>(&Package::IncludeFileTypeString),
                    On<ScriptPackage>(&Package::SetIncludeFileTypeString))
      .def("OpenContentsFile", On<ScriptPackage>(&Package::OpenContentsFile), py::arg("strContentsFile"))
      .def("OpenPackage", On<ScriptPackage>(&Package::OpenPackage), py::arg("strPackageFile"),
           py::arg("strBackupFile"))
      .def_property_readonly("OriginalPackageData", On<ScriptPackage>(&Package::OriginalPackageData))
      .def_property_readonly("PackageData", On<ScriptPackage>(&Package::PackageData))
      .def_property_readonly("PackageFileName", On<ScriptPackage>(&Package::PackageFileName))
      .def("SaveContentsFile", On<ScriptPackage>(&Package::SaveContentsFile), py::arg("strContents"))
      .def_property("SystemDb", On<ScriptPackage>(&Package::SystemDb), On<ScriptPackage>(&Package::SetSystemDb))
      .def("UndoContainerExportOperations", On<ScriptPackage>(&Package::UndoContainerExportOperations))
      .def_property_readonly("Use", On<ScriptPackage>(&Package::Use))
      .def_property("UserData", On<ScriptPackage>(&Package::UserData), On<ScriptPackage>(&Package::SetUserData))
      .def("CheckExtraction", On<ScriptPackage>(&Package::CheckExtraction))
      .def_static("CheckBuildTargets", &Package::CheckBuildTargets, py::arg("strPackage"),
                  py::arg("strSaveContentsFileTo"))
      .def_static("RemoveBuildLeftovers", &Package::RemoveBuildLeftovers, py::arg("strPackage"),
                  py::arg("strSaveContentsFileTo"))
      .def_static("VerifyPackage", &Package::VerifyPackage, py::arg("strPackageFile"));
}

}  // namespace

void BindEnumerations(py::module_& m) {
  py::enum_<qsPackageUse>(m, "qsPackageUse")
      .value("qsPackageUseImport", qsPackageUseImport)
      .value("qsPackageUseUnInit", qsPackageUseUnInit)
      .value("qsPackageUseCreate", qsPackageUseCreate)
      .value("qsPackageUseInfo", qsPackageUseInfo)
      .export_values();
  py::enum_<qsPackageType>(m, "qsPackageType")
      .value("qsPackageTypeRequest", qsPackageTypeRequest)
      .value("qsPackageTypeReturn", qsPackageTypeReturn)
      .value("qsPackageTypeUpdate", qsPackageTypeUpdate)
      .export_values();
  py::enum_<qsPackageFileType>(m, "qsPackageFileType")
      .value("qsPackageFileTypeFile", qsPackageFileTypeFile)
      .value("qsPackageFileTypeReferenceFile", qsPackageFileTypeReferenceFile)
      .value("qsPackageFileTypeTm", qsPackageFileTypeTm)
      .value("qsPackageFileTypeTb", qsPackageFileTypeTb)
      .value("qsPackageFileTypeDtd", qsPackageFileTypeDtd)
      .value("qsPackageFileTypeZelkDescriptor", qsPackageFileTypeZelkDescriptor)
      .export_values();
  py::enum_<qsAddFileAs>(m, "qsAddFileAs")
      .value("qsAddFileAsNormal", qsAddFileAsNormal)
      .value("qsAddFileAsReference", qsAddFileAsReference)
      .value("qsAddFileAsDontAdd", qsAddFileAsDontAdd)
      .export_values();
  py::enum_<qsContainerType>(m, "qsContainerType")
      .value("qsContainerTypeFile", qsContainerTypeFile)
      .value("qsContainerTypeNetwork", qsContainerTypeNetwork)
      .export_values();
  py::enum_<qsPackageError>(m, "qsPackageError")
      .value("qsPackageErrorUnableToOpenFile", qsPackageErrorUnableToOpenFile)
      .value("qsPackageErrorUnableToOverWriteFile", qsPackageErrorUnableToOverWriteFile)
      .value("qsPackageErrorFileNotFound", qsPackageErrorFileNotFound)
      .value("qsPackageErrorFileSentOut", qsPackageErrorFileSentOut)
      .value("qsPackageErrorFileReturned", qsPackageErrorFileReturned)
      .value("qsPackageErrorInvalidOperationForUse", qsPackageErrorInvalidOperationForUse)
      .value("qsPackageErrorInvalidForThisFileType", qsPackageErrorInvalidForThisFileType)
      .value("qsPackageErrorInvalidOperationForFileContainer",
             qsPackageErrorInvalidOperationForFileContainer)
      .value("qsPackageErrorInvalidOperationForNetworkContainer",
             qsPackageErrorInvalidOperationForNetworkContainer)
      .value("qsPackageErrorInvalidProjectAlreadySet", qsPackageErrorInvalidProjectAlreadySet)
      .value("qsPackageErrorPackageNotFromProject", qsPackageErrorPackageNotFromProject)
      .value("qsPackageErrorProjectNotSet", qsPackageErrorProjectNotSet)
      .export_values();
}

void BindPackageModel(py::module_& m) {
  BindLanguages(m);
  BindRealFile(m);
  BindRealFiles(m);
  BindIFile(m);
  BindFiles(m);
  BindPackageContainer(m);
  BindPackageContainers(m);
  BindPackage(m);
}

}  // namespace LqsPython
