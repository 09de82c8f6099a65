#pragma once
// Public: installed as <LqsPackage2/RealFiles.h>
// RealFiles: the physical files of one logical file, in insertion order,
// keyed by the relative path they were created for (keys compared without
// regard to case, through a hash). Package.GetAllRealFiles also builds a
// free-standing, unbound collection that gathers physical files of many
// logical files.
//
// Ownership: held by its logical file (created with it, kept for its whole
// life); it holds the logical file only by a weak reference. It holds its
// RealFile objects. The destructor detaches the physical files whose parent
// it is and that others still hold (they keep its base folder as their own),
// and drops the list: every physical file whose last holder it was is
// destroyed and its "RealFile" element leaves the manifest. Physical files
// gathered from other collections keep their own parent.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/automation/Enumerator.h"
#include "platform/automation/Export.h"
#include "platform/automation/KeyOrIndex.h"
#include "platform/automation/KeyedCollection.h"
#include "src/external/LqsXml.h"
#include "src/files/IFile.h"
#include "src/files/RealFile.h"
#include "src/files/SharedText.h"
#include "src/support/Enumerations.h"

namespace LqsPackage2 {

// The physical files of one logical file, reached through IFile.RealFiles (or gathered by
// Package.GetAllRealFiles). Iterable with NewEnum; Item counts from 1 or takes a key. Threads:
// used on the thread that created its Package.
class LQS_API RealFiles {
 public:
  // Detaches and releases the physical files as described in RealFiles.h; never throws.
  ~RealFiles();
  // Not copyable.
  RealFiles(const RealFiles&) = delete;
  // Not assignable.
  RealFiles& operator=(const RealFiles&) = delete;

  // The number of physical files. Never fails.
  std::int32_t Count() const;
  // A 1-based position (9 outside 1..Count) or a key (5 when absent).
  // vntKeyOrIndex is the position or the relative path the file was created for.
  RealFilePtr Item(const KeyOrIndex& vntKeyOrIndex) const;
  // A snapshot enumerator over the physical files in order.
  Enumerator<RealFilePtr> NewEnum() const;
  // The owning logical file; nullptr once detached or for a free-standing
  // collection.
  IFilePtr Parent() const;

 private:
  // The use state; internal, as the collection is not told its use by the
  // host but follows its logical file.
  qsPackageUse Use() const;

  friend class LogicalFileBase;
  friend class Files;
  friend class RealFile;
  friend class Package;
  friend class PackageContainer;
  friend struct FileModelTestAccess;

  struct Maker;  // lets Create make the object and its count in one allocation
  RealFiles();
  // An unbound collection without a parent.
  static RealFilesPtr Create();

  // Create use only: a new physical file of `files` for a relative path,
  // keyed by that path unchanged. A key already present fails with 457 and
  // leaves no trace. The collection is passed in, as its files hold it by a
  // weak reference: it keeps none to itself, being one of many per project.
  static RealFilePtr Add(const RealFilesPtr& files, const std::string& strPath);
  // Appends without a key, in any use state; the object is not changed.
  void AddRealFile(const RealFilePtr& objRealFile);
  // Drops, from the end, every physical file that is not included. A
  // dropped file is detached and its element leaves the manifest at once,
  // even while a client still holds it.
  void RemoveExcluded();
  const std::string& BaseFolder() const;
  // Stores the folder only; the logical file pushes it to each physical file.
  void SetBaseFolder(const std::string& strFolder);
  void SetParent(const IFilePtr& objParent);
  // Import binding of `files`, only from use state 0: one RealFile per
  // "RealFile" element below, in document order, without keys.
  static void ReadFromXml(const RealFilesPtr& files, const LqsXml::ElementPtr& objElement);
  LqsXml::ElementPtr XmlLog() const;
  // Create binding, only from use state 0.
  void SetXmlLog(const LqsXml::ElementPtr& objElement);

  qsPackageUse use_ = qsPackageUseUnInit;
  LqsXml::ElementPtr element_;
  KeyedCollection<RealFilePtr> list_;
  SharedText baseFolder_;
  std::weak_ptr<IFile> parent_;
};

}  // namespace LqsPackage2
