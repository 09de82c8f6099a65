// The library's enumerations and its package object model, one binding
// function per class.

#include "Bindings.h"

namespace LqsPython {

namespace {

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
      .def_property_readonly("Parent", &PackageContainers::Parent);
}

void BindPackage(py::module_& m) {
  py::class_<Package, std::shared_ptr<Package>>(m, "Package",
                                                "A translation package: created from a project "
                                                "and built, or opened from a package file.")
      .def(py::init(&Package::Create))
      .def_property_readonly("PackageDllVersion", &Package::PackageDllVersion)
      .def_property("IncludeTms", &Package::IncludeTms, &Package::SetIncludeTms)
      .def_property("IncludeTbs", &Package::IncludeTbs, &Package::SetIncludeTbs)
      .def_property_readonly("PackageVersion", &Package::PackageVersion)
      .def_property_readonly("PackageId", &Package::PackageId)
      .def_property("PackageName", &Package::PackageName, &Package::SetPackageName)
      .def_property("PackageDescription", &Package::PackageDescription,
                    &Package::SetPackageDescription)
      .def_property_readonly("PackageType", &Package::PackageType)
      .def_property_readonly("PackageCreated", &Package::PackageCreated)
      .def_property_readonly("ProjectRootId", &Package::ProjectRootId)
      .def_property_readonly("ParentProjectId", &Package::ParentProjectId)
      .def_property_readonly("ProjectName", &Package::ProjectName)
      .def_property("SenderName", &Package::SenderName, &Package::SetSenderName)
      .def_property("SenderEmail", &Package::SenderEmail, &Package::SetSenderEmail)
      .def_property_readonly("AlreadyImported", &Package::AlreadyImported)
      .def("ApplyIncludeFromFileTypes", &Package::ApplyIncludeFromFileTypes)
      .def("FindReplyPackage", &Package::FindReplyPackage, py::arg("objPackageData"))
      .def("BuildPackage", &BuildPackageCleanly, py::arg("strPackage"),
           py::arg("strSaveContentsFileTo"))
      .def_property_readonly("Containers", &Package::Containers)
      .def("CreateProjectInstance", &Package::CreateProjectInstance, py::arg("strProjectPath"))
      .def_property_readonly("Project", &Package::Project)
      .def("CreatePackage", &Package::CreatePackage, py::arg("objProject"))
      .def("CreateReturnPackage", &Package::CreateReturnPackage, py::arg("objPackageData"))
      .def("ReCreateReturnPackage", &Package::ReCreateReturnPackage, py::arg("objPackageData"))
      .def("GetAllLanguages", &Package::GetAllLanguages)
      .def("GetAllRealFiles", &Package::GetAllRealFiles)
      .def("GetRequiredLanguages", &Package::GetRequiredLanguages)
      .def("ImportData", &Package::ImportData)
      .def_property("IncludeFileTypeString", &Package::IncludeFileTypeString,
                    &Package::SetIncludeFileTypeString)
      .def("OpenContentsFile", &Package::OpenContentsFile, py::arg("strContentsFile"))
      .def("OpenPackage", &Package::OpenPackage, py::arg("strPackageFile"),
           py::arg("strBackupFile"))
      .def_property_readonly("OriginalPackageData", &Package::OriginalPackageData)
      .def_property_readonly("PackageData", &Package::PackageData)
      .def_property_readonly("PackageFileName", &Package::PackageFileName)
      .def("SaveContentsFile", &Package::SaveContentsFile, py::arg("strContents"))
      .def_property("SystemDb", &Package::SystemDb, &Package::SetSystemDb)
      .def("UndoContainerExportOperations", &Package::UndoContainerExportOperations)
      .def_property_readonly("Use", &Package::Use)
      .def_property("UserData", &Package::UserData, &Package::SetUserData)
      .def("CheckExtraction", &Package::CheckExtraction)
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
