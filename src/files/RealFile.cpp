#include "src/files/RealFile.h"

#include <fcntl.h>

#include <cerrno>
#include <utility>

#include "platform/automation/Conversions.h"
#include "src/files/ManifestElement.h"
#include "src/files/RealFiles.h"
#include "src/support/modPackageErrors.h"

namespace LqsPackage2 {

namespace {

// The element of a bound physical file; 91 while unbound, since every
// manifest-backed property needs it.
const LqsXml::ElementPtr& Bound(const LqsXml::ElementPtr& element, const char* source) {
  if (!element)
    RaisePlatformError(PlatformError::ObjectNotSet, source,
                       "the physical file is not bound to a \"RealFile\" element");
  return element;
}

// The stream already holds the whole-file lock of the file-system layer,
// which the library's own file functions honour, here and in other
// processes. Programs outside it (editors, office suites) lock with POSIX
// record locks instead, which that lock does not meet; this second lock is
// of their kind. It belongs to the open file description, not the process,
// so it also meets a second stream of this process.
bool TakeExclusiveLock(int descriptor) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return fcntl(descriptor, F_OFD_SETLK, &lock) == 0;
}

}  // namespace

RealFile::~RealFile() {
  if (rare_) {
    try {
      if (rare_->lockHandle) rare_->lockHandle->Close();
    } catch (...) {
    }
    rare_.reset();
  }
  try {
    RemoveFromManifest(element_);
  } catch (...) {
  }
  element_.reset();
}

struct RealFile::Maker : RealFile {};

RealFilePtr RealFile::Create() { return std::make_shared<Maker>(); }

RealFile::Rare& RealFile::RareFields() {
  if (!rare_) rare_ = std::make_unique<Rare>();
  return *rare_;
}

bool RealFile::Exists() const { return Look().has_value(); }

std::optional<FileSystem::FileFacts> RealFile::Look() const {
  return ThreadFileSystem().LookAtFile(FullFilePath());
}

std::string RealFile::FileName() const {
  if (!Flag(kNamed)) return std::string();
  if (rare_ && rare_->ownFileName) return rare_->fileName;
  return ThreadFileSystem().GetFileName(element_->GetAttribute("Path"));
}

bool RealFile::ForceInclude() const { return Flag(kForceInclude); }

void RealFile::SetForceInclude(bool blnForce) {
  SetFlag(kForceInclude, blnForce);
  SetInclude(true);
}

std::string RealFile::FullFilePath() const {
  return ThreadFileSystem().BuildPath(BaseFolder(), Path());
}

bool RealFile::InfoOnly() const { return Flag(kInfoOnly); }

void RealFile::SetInfoOnly(bool blnInfoOnly) { SetFlag(kInfoOnly, blnInfoOnly); }

std::string RealFile::Path() const {
  return Bound(element_, "LqsPackage2.RealFile.Path[Get]")->GetAttribute("Path");
}

bool RealFile::Include() const {
  Bound(element_, "LqsPackage2.RealFile.Include[Get]");
  if (Flag(kDecided)) return Flag(kDecidedInclude);
  // Only a file being packed is looked for on disk.
  if (use_ == qsPackageUseCreate && !Exists()) return false;
  return IncludeFromElement();
}

bool RealFile::IncludeFromElement() const {
  const auto& element = Bound(element_, "LqsPackage2.RealFile.Include[Get]");
  try {
    return CBoolFromText(element->GetAttribute("Include"));
  } catch (const AutomationError& error) {
    // A damaged manifest: say which physical file carries the bad text.
    throw AutomationError(error.Number(), error.Source(),
                          error.Description() + " (\"Include\" of the physical file \"" +
                              element->GetAttribute("Path") + "\")");
  }
}

void RealFile::SetInclude(bool blnInclude) {
  Bound(element_, "LqsPackage2.RealFile.Include[Let]")
      ->SetAttribute("Include", BoolToText(Flag(kForceInclude) || blnInclude));
}

bool RealFile::Locked() const { return Flag(kLocked); }

void RealFile::SetLocked(bool blnLocked) {
  if (blnLocked == Flag(kLocked)) return;
  if (!blnLocked) {
    const TextStreamPtr handle = rare_ ? std::exchange(rare_->lockHandle, nullptr) : nullptr;
    SetFlag(kLocked, false);
    if (handle) handle->Close();
    return;
  }
  TextStreamPtr handle;
  try {
    handle = ThreadFileSystem().OpenTextFileForAppending(FullFilePath());
  } catch (const AutomationError& error) {
    // Another holder has the file open for writing: not an error, the file
    // simply stays unlocked.
    if (error.Number() == static_cast<std::int32_t>(PlatformError::PermissionDenied)) return;
    throw;
  }
  if (!TakeExclusiveLock(handle->Descriptor())) {
    const int error = errno;
    handle->Close();
    if (error == EAGAIN || error == EACCES) return;
    RaiseHostError(error, "LqsPackage2.RealFile.Locked[Let]", FullFilePath());
  }
  RareFields().lockHandle = std::move(handle);
  SetFlag(kLocked, true);
}

std::string RealFile::NetworkLocation() const {
  return Bound(element_, "LqsPackage2.RealFile.NetworkLocation[Get]")->GetAttribute("NetworkPath");
}

RealFilesPtr RealFile::Parent() const { return parent_.lock(); }

qsPackageUse RealFile::Use() const { return static_cast<qsPackageUse>(use_); }

LqsXml::ElementPtr RealFile::XmlLog() const { return element_; }

void RealFile::SetXmlLog(const LqsXml::ElementPtr& objElement) {
  if (use_ != qsPackageUseUnInit)
    modPackageErrors::RaiseForUse("LqsPackage2.RealFile.XmlLog[Set]");
  Bound(objElement, "LqsPackage2.RealFile.XmlLog[Set]");
  use_ = static_cast<std::int8_t>(qsPackageUseCreate);
  element_ = objElement;
  SetInclude(true);
}

std::string RealFile::BaseFolder() const {
  if (Flag(kOwnFolder)) return rare_->baseFolder;
  const RealFilesPtr parent = parent_.lock();
  return parent ? parent->BaseFolder() : std::string();
}

void RealFile::SetBaseFolder(const std::string& strFolder) {
  // Files are given their collection's folder: then nothing is kept here.
  const RealFilesPtr parent = parent_.lock();
  if (parent && parent->BaseFolder() == strFolder) {
    SetFlag(kOwnFolder, false);
    return;
  }
  RareFields().baseFolder = strFolder;
  SetFlag(kOwnFolder, true);
}

void RealFile::SetPath(const std::string& strPath, bool look) {
  const auto& element = Bound(element_, "LqsPackage2.RealFile.Path[Let]");
  FileSystem& fs = ThreadFileSystem();
  std::string fileName = fs.GetFileName(strPath);
  std::string stored = !strPath.empty() && strPath.front() == '\\' ? strPath.substr(1) : strPath;
  element->SetAttribute("Name", fs.GetBaseName(strPath));
  // The name is read back from "Path"; only a path whose stored form names
  // another file (a bare share root, say) keeps its own copy.
  const bool own = fs.GetFileName(stored) != fileName;
  if (own || rare_) {
    Rare& rare = RareFields();
    rare.ownFileName = own;
    rare.fileName = own ? std::move(fileName) : std::string();
  }
  element->SetAttribute("Path", stored);
  SetFlag(kNamed, true);
  if (look) SetInclude(Exists());
}

void RealFile::SetNetworkLocation(const std::string& strPath) {
  const auto& element = Bound(element_, "LqsPackage2.RealFile.NetworkLocation[Let]");
  if (strPath.empty())
    element->RemoveAttribute("NetworkPath");
  else
    element->SetAttribute("NetworkPath", strPath);
}

void RealFile::SetParent(const RealFilesPtr& objParent) { parent_ = objParent; }

void RealFile::ReadFromXml(const LqsXml::ElementPtr& objElement) {
  if (use_ != qsPackageUseUnInit)
    modPackageErrors::RaiseForUse("LqsPackage2.RealFile.ReadFromXml");
  Bound(objElement, "LqsPackage2.RealFile.ReadFromXml");
  use_ = static_cast<std::int8_t>(qsPackageUseImport);
  element_ = objElement;
}

void RealFile::DecideInclude() {
  ForgetIncludeDecision();
  const bool include = Include();
  SetFlag(kDecidedInclude, include);
  SetFlag(kDecided, true);
}

void RealFile::DecideInclude(const std::optional<FileSystem::FileFacts>& looked) {
  Bound(element_, "LqsPackage2.RealFile.Include[Get]");
  ForgetIncludeDecision();
  const bool include = !looked && use_ == qsPackageUseCreate ? false : IncludeFromElement();
  SetFlag(kDecidedInclude, include);
  SetFlag(kDecided, true);
  if (include && looked) {
    decidedFacts_ = *looked;
    SetFlag(kHasFacts, true);
  }
}

void RealFile::ForgetIncludeDecision() {
  flags_ = static_cast<std::uint8_t>(flags_ & ~(kDecided | kDecidedInclude | kHasFacts));
  decidedFacts_ = {};
}

const FileSystem::FileFacts* RealFile::DecidedFacts() const {
  return Flag(kHasFacts) ? &decidedFacts_ : nullptr;
}

void RealFile::DetachFrom(const RealFiles* collection) {
  const RealFilesPtr parent = parent_.lock();
  if (parent && parent.get() != collection) return;
  // The folder came from the collection (which is `collection` also while it
  // is being destroyed): the file keeps it from now on.
  if (!Flag(kOwnFolder) && collection != nullptr) {
    RareFields().baseFolder = collection->BaseFolder();
    SetFlag(kOwnFolder, true);
  }
  parent_.reset();
}

}  // namespace LqsPackage2
