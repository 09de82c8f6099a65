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

bool CheckedOut(std::int32_t packageState) { return packageState != 0 && packageState != 3; }

}  // namespace

NormalFile::NormalFile(Key) {}

const FileKind& NormalFile::Kind() const { return kNormalFileKind; }

std::shared_ptr<NormalFile> NormalFile::Create() {
  auto file = std::make_shared<NormalFile>(Key{});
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
  return CheckedOut(fileData_->PackageState());
}

FileDataPtr NormalFile::FileData() const { return fileData_; }

void NormalFile::SetFileData(const FileDataPtr& objFileData) {
  RequireCreateUse("");
  if (!objFileData)
    RaisePlatformError(PlatformError::ObjectNotSet, "LqsPackage2.NormalFile.IFile_FileData[Set]",
                       "no project file record was given");
  // One read of the record for its path, name, state and dependents; the
  // record stays live for every later question.
  const LqsDb::FileData::Values values = objFileData->ReadValues();
  fileData_ = objFileData;
  AddPhysicalFile(values.path);
  for (const std::string& dependent : values.dependentFiles) AddPhysicalFile(dependent);
  const LqsXml::ElementPtr element = BoundElement("LqsPackage2.NormalFile.IFile_FileData[Set]");
  element->SetAttribute("Name", values.displayName);
  // A file that is checked out already travels as a reference.
  element->SetAttribute("Status", StatusText(CheckedOut(values.packageState)
                                                 ? qsAddFileAsReference
                                                 : qsAddFileAsNormal));
}

ReferenceFilesDataPtr NormalFile::ReferenceFilesData() const {
  RaiseInvalidForThisFileType(Kind().referenceFilesDataGetSource);
}

}  // namespace LqsPackage2
