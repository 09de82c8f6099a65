#include "src/files/NormalFile.h"

#include "platform/automation/AutomationError.h"
#include "src/files/FileTexts.h"

namespace LqsPackage2 {

namespace {

constexpr FileKind kNormalFileKind{
    qsPackageFileTypeFile,
    "",
    false,
    "",  // FileData set is the kind's own member
    "LqsPackage2.NormalFile.IFile_ReferenceFilesData[Get]",
};

}  // namespace

NormalFile::NormalFile() : LogicalFileBase(kNormalFileKind) {}

std::shared_ptr<NormalFile> NormalFile::Create() {
  std::shared_ptr<NormalFile> file(new NormalFile());
  AttachRealFiles(file);
  return file;
}

qsAddFileAs NormalFile::AddAs() const {
  return StatusFromText(BoundElement("LqsPackage2.NormalFile.IFile_AddAs[Get]")->GetAttribute("Status"));
}

void NormalFile::SetAddAs(qsAddFileAs Value) {
  const LqsXml::ElementPtr element = BoundElement("LqsPackage2.NormalFile.IFile_AddAs[Let]");
  // A file that is checked out already can only travel as a reference.
  const qsAddFileAs stored =
      (CheckoutAlready() && Value == qsAddFileAsNormal) ? qsAddFileAsReference : Value;
  element->SetAttribute("Status", StatusText(stored));
}

void NormalFile::SetBaseFile(const std::string& /*strBaseFile*/) {
  RaiseInvalidForThisFileType("NormalFile.BaseFile[Let]");
}

bool NormalFile::CheckoutAlready() const {
  if (!fileData_)
    RaisePlatformError(PlatformError::ObjectNotSet,
                       "LqsPackage2.NormalFile.IFile_CheckoutAlready[Get]",
                       "the file has no project file record (it was read from a manifest)");
  const std::int32_t state = fileData_->PackageState();
  return state != 0 && state != 3;
}

FileDataPtr NormalFile::FileData() const { return fileData_; }

void NormalFile::SetFileData(const FileDataPtr& objFileData) {
  RequireCreateUse("");
  if (!objFileData)
    RaisePlatformError(PlatformError::ObjectNotSet, "LqsPackage2.NormalFile.IFile_FileData[Set]",
                       "no project file record was given");
  fileData_ = objFileData;
  AddPhysicalFile(objFileData->Path());
  if (const LqsDb::DependentFilesPtr dependents = objFileData->DependentFiles()) {
    for (const LqsDb::FileEntryPtr& entry : *dependents) AddPhysicalFile(entry->Path());
  }
  BoundElement("LqsPackage2.NormalFile.IFile_FileData[Set]")
      ->SetAttribute("Name", objFileData->DisplayName());
  // A checked-out file becomes a reference there; one read of its state.
  SetAddAs(qsAddFileAsNormal);
}

ReferenceFilesDataPtr NormalFile::ReferenceFilesData() const {
  RaiseInvalidForThisFileType(Kind().referenceFilesDataGetSource);
}

}  // namespace LqsPackage2
