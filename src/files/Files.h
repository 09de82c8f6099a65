#pragma once
// Public: installed as <LqsPackage2/Files.h>
// Files: the logical files of one container, in insertion order (no keys).
// It works on the container's own "Container" element: the "File" elements
// of its files are children of it.
//
// Ownership: held by its PackageContainer, which it refers to only by a weak
// reference; it holds its logical files. The destructor detaches every file
// (Parent reads nullptr afterwards) and drops the list: each file whose last
// holder it was is destroyed and takes its "File" element, and the
// "RealFile" elements below it, out of the manifest. A file a client still
// holds keeps its element until it is released.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/automation/Enumerator.h"
#include "platform/automation/Export.h"
#include "platform/automation/KeyedCollection.h"
#include "src/external/LqsXml.h"
#include "src/files/IFile.h"
#include "src/support/Enumerations.h"

namespace LqsPackage2 {

class LogicalFileBase;
class Package;
class PackageContainer;
class PackageContainers;
struct FileModelTestAccess;

// The logical files of one container, reached through PackageContainer.Files. Iterable with
// NewEnum; Item counts from 1. Threads: used on the thread that created its Package.
class LQS_API Files : public std::enable_shared_from_this<Files> {
 public:
  // Detaches and releases the files as described in Files.h; never throws.
  ~Files();
  // Not copyable.
  Files(const Files&) = delete;
  // Not assignable.
  Files& operator=(const Files&) = delete;

  // Create use only: a new logical file of the given kind, appended with its
  // "File" element as the last child of the container's element, with the
  // collection's base folder.
  // lngFileType is the kind of the new file. 40005 outside create use.
  IFilePtr Add(qsPackageFileType lngFileType);
  // The number of logical files. Never fails.
  std::int32_t Count() const;
  // The first file other than a reference file whose BaseFile equals the
  // path without regard to case (paths are compared as texts, unresolved).
  // nullptr when none does.
  IFilePtr FileFromBase(const std::string& strBaseFilePath) const;
  // The first reference file whose set's identifier equals strId without
  // regard to case.
  // nullptr when none does.
  IFilePtr FileFromReferenceId(const std::string& strId) const;
  // The first normal file whose record has the same identifying text
  // (without regard to case) and the same second key.
  // nullptr when none does.
  IFilePtr FileFromFileData(const FileDataPtr& objFindFile) const;
  // 1-based; 9 outside 1..Count.
  // The logical file at position lngIndex.
  IFilePtr Item(std::int32_t lngIndex) const;
  // A snapshot enumerator over the files in order.
  Enumerator<IFilePtr> NewEnum() const;
  // The owning container; nullptr once detached.
  std::shared_ptr<PackageContainer> Parent() const;
  // The use state the collection was bound in. Never fails.
  qsPackageUse Use() const;

 private:
  friend class LogicalFileBase;
  friend class Package;
  friend class PackageContainer;
  friend class PackageContainers;
  friend struct FileModelTestAccess;

  Files() = default;
  static FilesPtr Create();

  const std::string& BaseFolder() const;
  // Stores the folder only; the container pushes it to each file itself.
  void SetBaseFolder(const std::string& strFolder);
  void SetParent(const std::shared_ptr<PackageContainer>& objParent);
  LqsXml::ElementPtr XmlLog() const;
  // Create binding, only from use state 0; writes no attribute.
  void SetXmlLog(const LqsXml::ElementPtr& objElement);
  // Import binding, only from use state 0: one file per "File" element below,
  // of the kind its "Type" names, in document order.
  void ReadFromXml(const LqsXml::ElementPtr& objElement);
  // From the end: drops each file's non-included physical files, then the
  // file itself when it has none left. A dropped file is detached and its
  // element leaves the manifest at once, even while a client still holds
  // it, so a saved manifest never lists a file the package does not ship.
  void RemoveEmptyFiles();

  qsPackageUse use_ = qsPackageUseUnInit;
  KeyedCollection<IFilePtr> list_;
  LqsXml::ElementPtr element_;
  std::string baseFolder_;
  std::weak_ptr<PackageContainer> parent_;
};

}  // namespace LqsPackage2
