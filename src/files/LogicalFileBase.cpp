/*
 * Implements what the kinds of logical file share, leaving the element and base folder in the
 * RealFiles it owns. A new file gets its RealFiles attached by AttachRealFiles, then is bound once
 * by SetXmlLog or ReadFromXml, which move use_ from 0 to 1 or -1. The kinds supply their
 * differences through Kind() and overrides, and call the protected helpers to check use and
 * binding before they change anything. Destruction undoes the binding by taking the elements out
 * again.
 */
#include "src/files/LogicalFileBase.h"

#include "src/files/FileTexts.h"
#include "src/files/Files.h"
#include "src/files/ManifestElement.h"
#include "src/files/RealFiles.h"
#include "src/support/modPackageErrors.h"

namespace LqsPackage2 {

LogicalFileBase::LogicalFileBase() : realFiles_(LqsPackage2::RealFiles::Create()) {}

LogicalFileBase::~LogicalFileBase() {
  // Fetched before realFiles_ is reset, since this class keeps no link of its own to the element.
  LqsXml::ElementPtr element = realFiles_->XmlLog();
  try {
    realFiles_->SetParent(nullptr);
    realFiles_.reset();
  } catch (...) {
  }
  // A separate try block, so the "File" element is still removed when releasing the RealFiles
  // fails.
  try {
    RemoveFromManifest(element);
  } catch (...) {
  }
}

void LogicalFileBase::AttachRealFiles(const std::shared_ptr<LogicalFileBase>& file) {
  // This cannot be done in the constructor, because no shared_ptr owns the object yet at that
  // point.
  file->realFiles_->SetParent(file);
}

qsAddFileAs LogicalFileBase::AddAs() const { return qsAddFileAsNormal; }

void LogicalFileBase::SetAddAs(qsAddFileAs /*Value*/) {}

std::string LogicalFileBase::BaseFile() const { return FirstFullFilePath(); }

bool LogicalFileBase::CheckoutAlready() const { return false; }

FileDataPtr LogicalFileBase::FileData() const { return nullptr; }

void LogicalFileBase::SetFileData(const FileDataPtr& /*objFileData*/) {
  RaiseInvalidForThisFileType(Kind().fileDataSetSource);
}

qsPackageFileType LogicalFileBase::FileType() const { return Kind().type; }

FilesPtr LogicalFileBase::Parent() const { return parent_.lock(); }

ReferenceFilesDataPtr LogicalFileBase::ReferenceFilesData() const {
  RaiseInvalidForThisFileType(Kind().referenceFilesDataGetSource);
}

void LogicalFileBase::SetReferenceFilesData(const ReferenceFilesDataPtr& /*objReferenceFiles*/) {}

RealFilesPtr LogicalFileBase::RealFiles() const { return realFiles_; }

qsPackageUse LogicalFileBase::Use() const { return use_; }

std::string LogicalFileBase::BaseFolder() const { return realFiles_->BaseFolder(); }

void LogicalFileBase::SetBaseFolder(const std::string& strFolder) {
  realFiles_->SetBaseFolder(strFolder);
  const std::string& folder = realFiles_->BaseFolder();
  for (const RealFilePtr& file : realFiles_->list_) file->SetBaseFolder(folder);
}

void LogicalFileBase::SetParent(const FilesPtr& objParent) { parent_ = objParent; }

void LogicalFileBase::ReadFromXml(const LqsXml::ElementPtr& objElement) {
  if (use_ != qsPackageUseUnInit)
    modPackageErrors::RaiseForUse("");
  if (!objElement)
    RaisePlatformError(PlatformError::ObjectNotSet, "", "no \"File\" element was given");
  LqsPackage2::RealFiles::ReadFromXml(realFiles_, objElement);
  // Runs while use_ is still 0, so RequireCreateUse would refuse inside this step; if the step
  // throws, use_ does not become -1.
  AfterReadFromXml();
  use_ = qsPackageUseImport;
}

LqsXml::ElementPtr LogicalFileBase::XmlLog() const { return realFiles_->XmlLog(); }

void LogicalFileBase::SetXmlLog(const LqsXml::ElementPtr& objElement) {
  if (use_ != qsPackageUseUnInit)
    modPackageErrors::RaiseForUse(Kind().xmlLogSetSource);
  if (!objElement)
    RaisePlatformError(PlatformError::ObjectNotSet, Kind().xmlLogSetSource,
                       "no \"File\" element was given");
  // A termbase gets Type "Termbase" and Status "Read/Write"; a normal file gets only its Type
  // here, and its Status when SetFileData or SetAddAs runs. Files::ReadFromXml picks the kind from
  // this Type text when the manifest is read back.
  objElement->SetAttribute("Type", FileTypeText(Kind().type));
  if (Kind().statusWhenBound) objElement->SetAttribute("Status", StatusText(qsAddFileAsNormal));
  realFiles_->SetXmlLog(objElement);
  use_ = qsPackageUseCreate;
}

RealFilePtr LogicalFileBase::AddPhysicalFile(const std::string& strPath) {
  return LqsPackage2::RealFiles::Add(realFiles_, strPath);
}

std::string LogicalFileBase::FirstFullFilePath() const {
  return realFiles_->Item(1)->FullFilePath();
}

LqsXml::ElementPtr LogicalFileBase::BoundElement(const std::string& source) const {
  // Tests the element and not use_, so it does not tell create from import use; RequireCreateUse
  // does that.
  LqsXml::ElementPtr element = realFiles_->XmlLog();
  if (!element)
    RaisePlatformError(PlatformError::ObjectNotSet, source,
                       "the file is not bound to a \"File\" element");
  return element;
}

void LogicalFileBase::RequireCreateUse(const std::string& source) const {
  if (use_ != qsPackageUseCreate)
    modPackageErrors::RaiseForUse(source);
}

void LogicalFileBase::RaiseInvalidForThisFileType(const std::string& source) {
  modPackageErrors::RaisePackageError(qsPackageErrorInvalidForThisFileType, source);
}

}  // namespace LqsPackage2
