#pragma once
// Public: installed as <LqsPackage2/IFile.h>
// IFile: the public face of a logical file. Every kind of logical file
// (normal file, reference file, translation memory, termbase, DTD settings
// file, server-termbase descriptor) is seen by clients through it alike; the
// kinds themselves are internal and reached only through Files.
//
// Ownership: a logical file is held by its Files collection and by any
// client that keeps a reference; releasing the last one destroys it, which
// removes its "File" element (see LogicalFileBase).
//
// Members are in type-library slot order. A member that does not apply to a
// kind either raises qsPackageErrorInvalidForThisFileType or is ignored, as
// each kind documents.

#include <memory>
#include <string>

#include "platform/automation/Export.h"
#include "src/files/FileRecords.h"
#include "src/support/Enumerations.h"

namespace LqsPackage2 {

class IFile;
class Files;
class RealFiles;
class RealFile;
// A logical file, shared.
using IFilePtr = std::shared_ptr<IFile>;
// A container's logical files, shared.
using FilesPtr = std::shared_ptr<Files>;
// A logical file's physical files, shared.
using RealFilesPtr = std::shared_ptr<RealFiles>;
// A physical file, shared.
using RealFilePtr = std::shared_ptr<RealFile>;

// A logical file of a container, of any kind; made by Files.Add or read from a manifest. Threads:
// used on the thread that created its Package. Refusals of a member that does not apply to the
// kind are 40006 plus 0x80040000.
class LQS_API IFile {
 public:
  // Destroying the last reference removes the file's "File" element from the manifest.
  virtual ~IFile() = default;

  // How the file goes into the package. A normal file reads its "Status" attribute; other kinds
  // answer qsAddFileAsNormal.
  virtual qsAddFileAs AddAs() const = 0;
  // Sets how the file goes into the package (Value). A normal file stores it, except that a
  // checked-out file asked to go as Normal goes as Reference; other kinds ignore it.
  virtual void SetAddAs(qsAddFileAs Value) = 0;
  // The file's main path: by default the full path of its first physical file. A reference file
  // refuses it (40006).
  virtual std::string BaseFile() const = 0;
  // Completes, in create use, a file kind that is given by one path (DTD settings file,
  // translation memory, termbase) with the path strBaseFile, or a server-termbase descriptor with
  // its descriptor string. Normal and reference files refuse it (40006).
  virtual void SetBaseFile(const std::string& strBaseFile) = 0;
  // Whether the project file is checked out already: for a normal file, true unless its record's
  // package state is 0 or 3 (91 without a record); false for other kinds.
  virtual bool CheckoutAlready() const = 0;
  // The project file record of a normal file; nullptr for other kinds and for a file read from a
  // manifest.
  virtual FileDataPtr FileData() const = 0;
  // Completes a normal file from its project file record objFileData, in create use: adds the main
  // file and each dependent file as physical files, writes the display name and applies the add-as
  // rule. Other kinds refuse it (40006).
  virtual void SetFileData(const FileDataPtr& objFileData) = 0;
  // The kind of the file. Never fails.
  virtual qsPackageFileType FileType() const = 0;
  // The holding collection; nullptr once the file is detached from it.
  virtual FilesPtr Parent() const = 0;
  // The reference-file set of a reference file; other kinds refuse it (40006).
  virtual ReferenceFilesDataPtr ReferenceFilesData() const = 0;
  // Completes a reference file from the project's set objReferenceFiles, in create use: one
  // physical file per entry. Other kinds ignore it.
  virtual void SetReferenceFilesData(const ReferenceFilesDataPtr& objReferenceFiles) = 0;
  // The owned physical files: always the same object.
  virtual RealFilesPtr RealFiles() const = 0;
  // The use state the file was bound in (1 create, -1 import, 2 info; 0 before). Never fails.
  virtual qsPackageUse Use() const = 0;

 protected:
  // Made by the kinds only.
  IFile() = default;
  // Copied by the kinds only.
  IFile(const IFile&) = default;
  // Assigned by the kinds only.
  IFile& operator=(const IFile&) = default;
};

}  // namespace LqsPackage2
