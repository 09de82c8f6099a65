#pragma once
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
using IFilePtr = std::shared_ptr<IFile>;
using FilesPtr = std::shared_ptr<Files>;
using RealFilesPtr = std::shared_ptr<RealFiles>;
using RealFilePtr = std::shared_ptr<RealFile>;

class LQS_API IFile {
 public:
  virtual ~IFile() = default;

  virtual qsAddFileAs AddAs() const = 0;
  virtual void SetAddAs(qsAddFileAs Value) = 0;
  virtual std::string BaseFile() const = 0;
  virtual void SetBaseFile(const std::string& strBaseFile) = 0;
  virtual bool CheckoutAlready() const = 0;
  virtual FileDataPtr FileData() const = 0;
  virtual void SetFileData(const FileDataPtr& objFileData) = 0;
  virtual qsPackageFileType FileType() const = 0;
  // The holding collection; nullptr once the file is detached from it.
  virtual FilesPtr Parent() const = 0;
  virtual ReferenceFilesDataPtr ReferenceFilesData() const = 0;
  virtual void SetReferenceFilesData(const ReferenceFilesDataPtr& objReferenceFiles) = 0;
  // The owned physical files: always the same object.
  virtual RealFilesPtr RealFiles() const = 0;
  virtual qsPackageUse Use() const = 0;

 protected:
  IFile() = default;
  IFile(const IFile&) = default;
  IFile& operator=(const IFile&) = default;
};

}  // namespace LqsPackage2
