/*
 * Models a logical file whose content is a reference-file set: assigning the set keeps it and
 * hands each entry's path to AddPhysicalFile, while reading or writing a base file raises an
 * error.
 */
#include "src/files/ReferenceFile.h"

#include "platform/automation/AutomationError.h"

namespace LqsPackage2 {

namespace {

constexpr FileKind kReferenceFileKind{
    qsPackageFileTypeReferenceFile,
    "LqsPackage2.ReferenceFile.XmlLog[Set]",
    true,
    "LqsPackage2.ReferenceFile.FileData[Set]",
    "",  // ReferenceFilesData get is the kind's own member
};

}  // namespace

ReferenceFile::ReferenceFile() = default;

const FileKind& ReferenceFile::Kind() const { return kReferenceFileKind; }

std::shared_ptr<ReferenceFile> ReferenceFile::Create() {
  // The constructor is private, so std::make_shared cannot reach it. AttachRealFiles needs the
  // owning shared pointer and therefore runs after construction.
  std::shared_ptr<ReferenceFile> file(new ReferenceFile());
  AttachRealFiles(file);
  return file;
}

std::string ReferenceFile::BaseFile() const {
  RaiseInvalidForThisFileType("LqsPackage2.ReferenceFile.IFile_BaseFile[Get]");
}

void ReferenceFile::SetBaseFile(const std::string& /*strBaseFile*/) {
  RaiseInvalidForThisFileType("LqsPackage2.ReferenceFile.IFile_BaseFile[Let]");
}

ReferenceFilesDataPtr ReferenceFile::ReferenceFilesData() const { return referenceFiles_; }

void ReferenceFile::SetReferenceFilesData(const ReferenceFilesDataPtr& objReferenceFiles) {
  static constexpr const char* kSource = "LqsPackage2.ReferenceFile.IFile_ReferenceFilesData[Set]";
  // Both checks come before the store, so a refused assignment keeps the earlier set and adds no
  // files.
  RequireCreateUse(kSource);
  if (!objReferenceFiles)
    RaisePlatformError(PlatformError::ObjectNotSet, kSource, "no reference-file set was given");
  referenceFiles_ = objReferenceFiles;
  // One call per entry, in the set's order; an empty set is stored but adds nothing.
  for (const LqsDb::FileEntryPtr& entry : *objReferenceFiles) AddPhysicalFile(entry->Path());
}

}  // namespace LqsPackage2
