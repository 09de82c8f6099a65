/*
 * Keeps an ordered list of logical files in step with the "File" elements under one container
 * element. Binding happens once: either through SetXmlLog, after which Add appends new files, or
 * through ReadFromXml, which builds the list from existing elements and leaves Add refused. use_
 * records which way was taken and gates those three methods. Both ways make files through
 * CreateLogicalFile and bind them through their IInternalFile side, while the lookups use the
 * public IFile side. RemoveEmptyFiles prunes list and manifest together.
 */
#include "src/files/Files.h"

#include "platform/automation/Text.h"
#include "src/files/DtdSettingsFile.h"
#include "src/files/FileTexts.h"
#include "src/files/IInternalFile.h"
#include "src/files/ManifestElement.h"
#include "src/files/NormalFile.h"
#include "src/files/RealFiles.h"
#include "src/files/ReferenceFile.h"
#include "src/files/Termbase.h"
#include "src/files/TranslationMemory.h"
#include "src/files/ZelkDescriptor.h"
#include "src/support/modPackageErrors.h"

namespace LqsPackage2 {

namespace {

// The factory of the six kinds. Refuses any other value before anything is
// created, so a bad kind leaves the list and the manifest as they were.
IFilePtr CreateLogicalFile(qsPackageFileType type, const char* source) {
  switch (type) {
    case qsPackageFileTypeFile:
      return NormalFile::Create();
    case qsPackageFileTypeReferenceFile:
      return ReferenceFile::Create();
    case qsPackageFileTypeTm:
      return TranslationMemory::Create();
    case qsPackageFileTypeTb:
      return Termbase::Create();
    case qsPackageFileTypeDtd:
      return DtdSettingsFile::Create();
    case qsPackageFileTypeZelkDescriptor:
      return ZelkDescriptor::Create();
    default:
      break;
  }
  RaisePlatformError(PlatformError::InvalidArgument, source,
                     "there is no kind of logical file " +
                         std::to_string(static_cast<std::int32_t>(type)));
}

}  // namespace

Files::~Files() {
  // Each detach has its own try block, so a failure on one file neither leaves the destructor nor
  // keeps the later files attached.
  for (const IFilePtr& file : list_) {
    try {
      AsInternalFile(file)->SetParent(nullptr);
    } catch (...) {
    }
  }
  list_.Clear();
}

FilesPtr Files::Create() { return FilesPtr(new Files()); }

IFilePtr Files::Add(qsPackageFileType lngFileType) {
  static constexpr const char* kSource = "LqsPackage2.Files.Add";
  if (use_ != qsPackageUseCreate)
    modPackageErrors::RaiseForUse(kSource);
  IFilePtr file = CreateLogicalFile(lngFileType, kSource);
  IInternalFilePtr internal = AsInternalFile(file);
  internal->SetParent(shared_from_this());
  LqsXml::ElementPtr created = element_->OwnerDocument()->CreateElement("File");
  internal->SetXmlLog(std::dynamic_pointer_cast<LqsXml::Element>(element_->AppendChild(created)));
  internal->SetBaseFolder(baseFolder_);
  // Listed last, so a failure while binding leaves the list as it was. Once the element is bound,
  // dropping the half-made file also takes that element out through its destructor.
  list_.Add(file);
  return file;
}

std::int32_t Files::Count() const { return list_.Count(); }

IFilePtr Files::FileFromBase(const std::string& strBaseFilePath) const {
  for (const IFilePtr& file : list_) {
    // Reference files are passed over because their BaseFile raises 40006, which would end the
    // search. The default BaseFile raises 9 for a file with no physical file yet, so such a file
    // ahead of the match ends the search too.
    if (file->FileType() == qsPackageFileTypeReferenceFile) continue;
    if (EqualsNoCase(file->BaseFile(), strBaseFilePath)) return file;
  }
  return nullptr;
}

IFilePtr Files::FileFromReferenceId(const std::string& strId) const {
  for (const IFilePtr& file : list_) {
    if (file->FileType() != qsPackageFileTypeReferenceFile) continue;
    const ReferenceFilesDataPtr set = file->ReferenceFilesData();
    // A missing set is an error and not a mismatch: the search stops at the first such file,
    // unless an earlier one has matched.
    if (!set)
      RaisePlatformError(PlatformError::ObjectNotSet, "LqsPackage2.Files.FileFromReferenceId[Get]",
                         "a reference file read from a manifest has no reference-file set");
    if (EqualsNoCase(set->Identifier(), strId)) return file;
  }
  return nullptr;
}

IFilePtr Files::FileFromFileData(const FileDataPtr& objFindFile) const {
  static constexpr const char* kSource = "LqsPackage2.Files.FileFromFileData[Get]";
  if (!objFindFile)
    RaisePlatformError(PlatformError::ObjectNotSet, kSource, "no project file record was given");
  const std::string identifier = objFindFile->Identifier();
  const std::int32_t secondKey = objFindFile->SecondKey();
  for (const IFilePtr& file : list_) {
    if (file->FileType() != qsPackageFileTypeFile) continue;
    const FileDataPtr record = file->FileData();
    if (!record)
      RaisePlatformError(PlatformError::ObjectNotSet, kSource,
                         "a normal file read from a manifest has no project file record");
    // Both parts must agree: "Ab" with second key 2 matches "AB" with 2, but not "AB" with 3.
    if (EqualsNoCase(record->Identifier(), identifier) && record->SecondKey() == secondKey)
      return file;
  }
  return nullptr;
}

IFilePtr Files::Item(std::int32_t lngIndex) const { return list_.Item(lngIndex); }

Enumerator<IFilePtr> Files::NewEnum() const { return list_.NewEnum(); }

std::shared_ptr<PackageContainer> Files::Parent() const { return parent_.lock(); }

qsPackageUse Files::Use() const { return use_; }

const std::string& Files::BaseFolder() const { return baseFolder_; }

void Files::SetBaseFolder(const std::string& strFolder) { baseFolder_ = strFolder; }

void Files::SetParent(const std::shared_ptr<PackageContainer>& objParent) { parent_ = objParent; }

LqsXml::ElementPtr Files::XmlLog() const { return element_; }

void Files::SetXmlLog(const LqsXml::ElementPtr& objElement) {
  static constexpr const char* kSource = "LqsPackage2.Files.XmlLog[Set]";
  if (use_ != qsPackageUseUnInit)
    modPackageErrors::RaiseForUse(kSource);
  if (!objElement)
    RaisePlatformError(PlatformError::ObjectNotSet, kSource, "no \"Container\" element was given");
  element_ = objElement;
  // Set last, so a refused call leaves the collection at use 0, where it can still be bound. From
  // here on a second binding is refused.
  use_ = qsPackageUseCreate;
}

void Files::ReadFromXml(const LqsXml::ElementPtr& objElement) {
  static constexpr const char* kSource = "LqsPackage2.Files.ReadFromXml";
  if (use_ != qsPackageUseUnInit)
    modPackageErrors::RaiseForUse(kSource);
  if (!objElement)
    RaisePlatformError(PlatformError::ObjectNotSet, kSource, "no \"Container\" element was given");
  element_ = objElement;
  const LqsXml::NodeListPtr items = objElement->GetElementsByTagName("File");
  for (std::int32_t index = 0; index < items->Length(); ++index) {
    const auto item = std::dynamic_pointer_cast<LqsXml::Element>(items->Item(index));
    // Matching is exact: "Termbase" gives a termbase, while "termbase" gives a normal file.
    // Unknown text therefore does not reach the refusal in CreateLogicalFile.
    IFilePtr file = CreateLogicalFile(FileTypeFromText(item->GetAttribute("Type")), kSource);
    IInternalFilePtr internal = AsInternalFile(file);
    // The parent is set before reading, so a kind's AfterReadFromXml step can already reach the
    // collection.
    internal->SetParent(shared_from_this());
    internal->ReadFromXml(item);
    list_.Add(std::move(file));
  }
  use_ = qsPackageUseImport;
}

void Files::RemoveEmptyFiles() {
  // Walks backwards because Remove shifts the later positions down: with three files, dropping
  // number 2 makes number 3 the new 2, which a forward walk would step over.
  for (std::int32_t position = list_.Count(); position >= 1; --position) {
    const IFilePtr file = list_.Item(position);
    const RealFilesPtr realFiles = file->RealFiles();
    // Excluded physical files go first, so the count shows what is left: two files, both excluded,
    // give 0 and the logical file goes too. One that never had a physical file is dropped as well.
    realFiles->RemoveExcluded();
    if (realFiles->Count() == 0) {
      // A client may still hold the file: it must not report a collection
      // that no longer lists it, and its element must not reach the saved
      // manifest.
      list_.Remove(position);
      const IInternalFilePtr internal = AsInternalFile(file);
      internal->SetParent(nullptr);
      RemoveFromManifest(internal->XmlLog());
    }
  }
}

}  // namespace LqsPackage2
