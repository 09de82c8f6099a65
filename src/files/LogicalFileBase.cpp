#include "src/files/LogicalFileBase.h"

#include "src/files/FileTexts.h"
#include "src/files/Files.h"
#include "src/files/ManifestElement.h"
#include "src/files/RealFiles.h"
#include "src/support/modPackageErrors.h"

namespace LqsPackage2 {

LogicalFileBase::LogicalFileBase(const FileKind& kind)
    : kind_(&kind), realFiles_(LqsPackage2::RealFiles::Create()) {}

LogicalFileBase::~LogicalFileBase() {
  try {
    realFiles_->SetParent(nullptr);
    realFiles_.reset();
  } catch (...) {
  }
  try {
    RemoveFromManifest(element_);
  } catch (...) {
  }
  element_.reset();
}

void LogicalFileBase::AttachRealFiles(const std::shared_ptr<LogicalFileBase>& file) {
  file->realFiles_->SetParent(file);
}

qsAddFileAs LogicalFileBase::AddAs() const { return qsAddFileAsNormal; }

void LogicalFileBase::SetAddAs(qsAddFileAs /*Value*/) {}

std::string LogicalFileBase::BaseFile() const { return FirstFullFilePath(); }

bool LogicalFileBase::CheckoutAlready() const { return false; }

FileDataPtr LogicalFileBase::FileData() const { return nullptr; }

void LogicalFileBase::SetFileData(const FileDataPtr& /*objFileData*/) {
  RaiseInvalidForThisFileType(kind_->fileDataSetSource);
}

qsPackageFileType LogicalFileBase::FileType() const { return kind_->type; }

FilesPtr LogicalFileBase::Parent() const { return parent_.lock(); }

ReferenceFilesDataPtr LogicalFileBase::ReferenceFilesData() const {
  RaiseInvalidForThisFileType(kind_->referenceFilesDataGetSource);
}

void LogicalFileBase::SetReferenceFilesData(const ReferenceFilesDataPtr& /*objReferenceFiles*/) {}

RealFilesPtr LogicalFileBase::RealFiles() const { return realFiles_; }

qsPackageUse LogicalFileBase::Use() const { return use_; }

std::string LogicalFileBase::BaseFolder() const { return baseFolder_; }

void LogicalFileBase::SetBaseFolder(const std::string& strFolder) {
  baseFolder_ = strFolder;
  PushBaseFolder();
}

void LogicalFileBase::PushBaseFolder() {
  realFiles_->SetBaseFolder(baseFolder_);
  for (const RealFilePtr& file : realFiles_->list_) file->SetBaseFolder(baseFolder_);
}

void LogicalFileBase::SetParent(const FilesPtr& objParent) { parent_ = objParent; }

void LogicalFileBase::ReadFromXml(const LqsXml::ElementPtr& objElement) {
  if (use_ != qsPackageUseUnInit)
    modPackageErrors::RaiseForUse("");
  if (!objElement)
    RaisePlatformError(PlatformError::ObjectNotSet, "", "no \"File\" element was given");
  element_ = objElement;
  realFiles_->ReadFromXml(objElement);
  AfterReadFromXml();
  use_ = qsPackageUseImport;
}

LqsXml::ElementPtr LogicalFileBase::XmlLog() const { return element_; }

void LogicalFileBase::SetXmlLog(const LqsXml::ElementPtr& objElement) {
  if (use_ != qsPackageUseUnInit)
    modPackageErrors::RaiseForUse(kind_->xmlLogSetSource);
  if (!objElement)
    RaisePlatformError(PlatformError::ObjectNotSet, kind_->xmlLogSetSource,
                       "no \"File\" element was given");
  element_ = objElement;
  element_->SetAttribute("Type", FileTypeText(kind_->type));
  if (kind_->statusWhenBound) element_->SetAttribute("Status", StatusText(qsAddFileAsNormal));
  realFiles_->SetXmlLog(objElement);
  use_ = qsPackageUseCreate;
}

RealFilePtr LogicalFileBase::AddPhysicalFile(const std::string& strPath) {
  return realFiles_->Add(strPath);
}

std::string LogicalFileBase::FirstFullFilePath() const {
  return realFiles_->Item(1)->FullFilePath();
}

LqsXml::ElementPtr LogicalFileBase::BoundElement(const std::string& source) const {
  if (!element_)
    RaisePlatformError(PlatformError::ObjectNotSet, source,
                       "the file is not bound to a \"File\" element");
  return element_;
}

void LogicalFileBase::RequireCreateUse(const std::string& source) const {
  if (use_ != qsPackageUseCreate)
    modPackageErrors::RaiseForUse(source);
}

void LogicalFileBase::RaiseInvalidForThisFileType(const std::string& source) {
  modPackageErrors::RaisePackageError(qsPackageErrorInvalidForThisFileType, source);
}

}  // namespace LqsPackage2
