#include "src/files/RealFiles.h"

#include "src/files/DeferredLooks.h"
#include "src/files/ManifestElement.h"
#include "src/support/modPackageErrors.h"

namespace LqsPackage2 {

namespace {

void RequireElement(const LqsXml::ElementPtr& element, const char* source) {
  if (!element)
    RaisePlatformError(PlatformError::ObjectNotSet, source, "no \"File\" element was given");
}

}  // namespace

RealFiles::RealFiles() = default;

RealFiles::~RealFiles() {
  // Only the physical files of this collection lose their parent; those a
  // free-standing collection gathered from others keep theirs.
  // A file this collection alone holds goes with it: nothing to detach.
  for (const RealFilePtr& file : list_)
    if (file.use_count() > 1) file->DetachFrom(this);
  list_.Clear();
}

struct RealFiles::Maker : RealFiles {};

RealFilesPtr RealFiles::Create() { return std::make_shared<Maker>(); }

std::int32_t RealFiles::Count() const { return list_.Count(); }

RealFilePtr RealFiles::Item(const KeyOrIndex& vntKeyOrIndex) const {
  return list_.Item(vntKeyOrIndex);
}

Enumerator<RealFilePtr> RealFiles::NewEnum() const { return list_.NewEnum(); }

IFilePtr RealFiles::Parent() const { return parent_.lock(); }

qsPackageUse RealFiles::Use() const { return use_; }

RealFilePtr RealFiles::Add(const RealFilesPtr& files, const std::string& strPath) {
  RealFiles& self = *files;
  if (self.use_ != qsPackageUseCreate)
    modPackageErrors::RaiseForUse("");
  RealFilePtr file = RealFile::Create();
  file->SetParent(files);
  LqsXml::ElementPtr created = self.element_->OwnerDocument()->CreateElement("RealFile");
  file->SetXmlLog(std::dynamic_pointer_cast<LqsXml::Element>(self.element_->AppendChild(created)));
  // Include := Exists, now or with the looks of a batch of files.
  if (DeferredLooks* deferred = DeferredLooks::Current()) {
    file->SetPath(strPath, false);
    deferred->Defer(file);
  } else {
    file->SetPath(strPath, true);
  }
  // A key already present fails here; `file` is then the last holder and its
  // destructor takes the new element out of the manifest again.
  self.list_.Add(file, strPath);
  return file;
}

void RealFiles::AddRealFile(const RealFilePtr& objRealFile) {
  if (!objRealFile)
    RaisePlatformError(PlatformError::ObjectNotSet, "LqsPackage2.RealFiles.AddRealFile",
                       "no physical file was given");
  list_.Add(objRealFile);
}

void RealFiles::RemoveExcluded() {
  for (std::int32_t position = list_.Count(); position >= 1; --position) {
    const RealFilePtr file = list_.Item(position);
    if (file->Include()) continue;
    // Dropped for good, also while a client still holds the file: no parent,
    // and no element in the manifest.
    list_.Remove(position);
    file->DetachFrom(this);
    RemoveFromManifest(file->XmlLog());
  }
}

const std::string& RealFiles::BaseFolder() const { return baseFolder_; }

void RealFiles::SetBaseFolder(const std::string& strFolder) { baseFolder_ = strFolder; }

void RealFiles::SetParent(const IFilePtr& objParent) { parent_ = objParent; }

void RealFiles::ReadFromXml(const RealFilesPtr& files, const LqsXml::ElementPtr& objElement) {
  RealFiles& self = *files;
  if (self.use_ != qsPackageUseUnInit)
    modPackageErrors::RaiseForUse("LqsPackage2.RealFiles.ReadFromXml");
  RequireElement(objElement, "LqsPackage2.RealFiles.ReadFromXml");
  self.element_ = objElement;
  self.use_ = qsPackageUseImport;
  const LqsXml::NodeListPtr items = objElement->GetElementsByTagName("RealFile");
  for (std::int32_t index = 0; index < items->Length(); ++index) {
    RealFilePtr file = RealFile::Create();
    file->SetParent(files);
    file->ReadFromXml(std::dynamic_pointer_cast<LqsXml::Element>(items->Item(index)));
    self.list_.Add(std::move(file));
  }
}

LqsXml::ElementPtr RealFiles::XmlLog() const { return element_; }

void RealFiles::SetXmlLog(const LqsXml::ElementPtr& objElement) {
  if (use_ != qsPackageUseUnInit)
    modPackageErrors::RaiseForUse("");
  RequireElement(objElement, "LqsPackage2.RealFiles.XmlLog[Set]");
  element_ = objElement;
  use_ = qsPackageUseCreate;
}

}  // namespace LqsPackage2
