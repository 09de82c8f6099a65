/*
 * Supplies the DTD-specific parts of a logical file: its kind descriptor, its creation, and the
 * base-file assignment, which registers one physical file and then names the element after it.
 */
#include "src/files/DtdSettingsFile.h"

#include "platform/filesystem/FileSystem.h"
#include "src/support/modConstants.h"
#include "src/support/modFileOperations.h"

namespace LqsPackage2 {

namespace {

const FileKind kDtdSettingsKind{
    qsPackageFileTypeDtd,
    "",
    true,
    "LqsPackage2.DtdSettingsFile.IFile_FileData[Set]",
    "LqsPackage2.DtdSettingsFile.IFile_ReferenceFilesData[Get]",
};

}  // namespace

DtdSettingsFile::DtdSettingsFile() = default;

const FileKind& DtdSettingsFile::Kind() const { return kDtdSettingsKind; }

std::shared_ptr<DtdSettingsFile> DtdSettingsFile::Create() {
  std::shared_ptr<DtdSettingsFile> file(new DtdSettingsFile());
  // Takes the finished shared_ptr, so it cannot move into the constructor, where no owner exists
  // yet.
  AttachRealFiles(file);
  return file;
}

void DtdSettingsFile::SetBaseFile(const std::string& strFileName) {
  const std::string relative = modFileOperations::GetRelativePath(BaseFolder(), strFileName);
  // The use state is checked by the physical-file collection, before anything
  // is written.
  AddPhysicalFile(relative);
  // Comes last: if AddPhysicalFile throws, the old name stays. For "C:\p\main.dtd" the name
  // becomes "main".
  BoundElement("LqsPackage2.DtdSettingsFile.BaseFile[Let]")
      ->SetAttribute(modConstants::Attribute::kName, ThreadFileSystem().GetBaseName(strFileName));
}

}  // namespace LqsPackage2
