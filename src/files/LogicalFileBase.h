#pragma once
// Internal: not installed; only the library's own files include it.
// LogicalFileBase: the shape all six kinds of logical file share. It binds
// the "File" element (create: SetXmlLog, import: ReadFromXml), owns the
// file's RealFiles, pushes the base folder down to it and to each physical
// file, and answers Parent, RealFiles, Use and FileType. A kind gives its
// texts as a FileKind (Kind) and adds only its own behaviour; the defaults
// below are those of most kinds (AddAs 0 and ignored, CheckoutAlready false,
// FileData nothing and refused, ReferenceFilesData refused on get and
// ignored on set, BaseFile = FullFilePath of the first physical file).
//
// Ownership: held by its Files collection (and by any client that keeps a
// reference); it holds the collection only by a weak reference. It holds its
// RealFiles for its whole life. The destructor detaches the RealFiles, drops
// it (the physical files whose last holder it was take their "RealFile"
// elements with them), then removes the "File" element from its parent
// element if it still has one.
//
// A kind is made by its own Create():
//   std::shared_ptr<Kind> file(new Kind());
//   AttachRealFiles(file);
//   return file;

#include <memory>
#include <string>

#include "src/external/LqsXml.h"
#include "src/files/IFile.h"
#include "src/files/IInternalFile.h"
#include "src/files/SharedText.h"
#include "src/support/Enumerations.h"

namespace LqsPackage2 {

// What tells the kinds apart in the common shape.
struct FileKind {
  qsPackageFileType type;
  // Source of qsPackageErrorInvalidOperationForUse when SetXmlLog is called
  // outside use state 0 ("" for most kinds).
  const char* xmlLogSetSource;
  // Whether binding writes "Status" = "Read/Write" (every kind but the
  // normal file, which writes it through its add-as rule).
  bool statusWhenBound;
  // Sources of qsPackageErrorInvalidForThisFileType of the default FileData
  // set and ReferenceFilesData get.
  const char* fileDataSetSource;
  const char* referenceFilesDataGetSource;
};

class LogicalFileBase : public IFile, public IInternalFile {
 public:
  ~LogicalFileBase() override;
  LogicalFileBase(const LogicalFileBase&) = delete;
  LogicalFileBase& operator=(const LogicalFileBase&) = delete;

  // IFile defaults (see above).
  qsAddFileAs AddAs() const override;
  void SetAddAs(qsAddFileAs Value) override;
  std::string BaseFile() const override;
  bool CheckoutAlready() const override;
  FileDataPtr FileData() const override;
  void SetFileData(const FileDataPtr& objFileData) override;
  qsPackageFileType FileType() const override;
  FilesPtr Parent() const override;  // IFile and IInternalFile alike
  ReferenceFilesDataPtr ReferenceFilesData() const override;
  void SetReferenceFilesData(const ReferenceFilesDataPtr& objReferenceFiles) override;
  RealFilesPtr RealFiles() const override;
  qsPackageUse Use() const override;

  // IInternalFile.
  std::string BaseFolder() const override;
  void SetBaseFolder(const std::string& strFolder) override;
  void SetParent(const FilesPtr& objParent) override;
  void ReadFromXml(const LqsXml::ElementPtr& objElement) override;
  LqsXml::ElementPtr XmlLog() const override;
  void SetXmlLog(const LqsXml::ElementPtr& objElement) override;

 protected:
  LogicalFileBase();

  // Gives a newly made file its RealFiles, whose parent is the file.
  static void AttachRealFiles(const std::shared_ptr<LogicalFileBase>& file);

  // Runs inside ReadFromXml after the physical files are read and before
  // the use state becomes -1 (the descriptor rebuilds itself here).
  virtual void AfterReadFromXml() {}

  // RealFiles.Add: a new physical file for a path relative to the base
  // folder (create use only, else qsPackageErrorInvalidOperationForUse with
  // an empty source; 457 for a path already present).
  RealFilePtr AddPhysicalFile(const std::string& strPath);
  // FullFilePath of the first physical file; 9 while there is none.
  std::string FirstFullFilePath() const;
  // The bound "File" element; error 91 naming `source` while unbound.
  LqsXml::ElementPtr BoundElement(const std::string& source) const;
  // qsPackageErrorInvalidOperationForUse with `source` unless in create use.
  void RequireCreateUse(const std::string& source) const;
  [[noreturn]] static void RaiseInvalidForThisFileType(const std::string& source);

  // The kind's static description; asked of the kind rather than kept, as
  // a project holds one logical file per file.
  virtual const FileKind& Kind() const = 0;

 private:
  qsPackageUse use_ = qsPackageUseUnInit;
  std::weak_ptr<Files> parent_;
  // Never null. It also keeps the file's "File" element and base folder:
  // they are the same for both, and a project has one of each per file.
  RealFilesPtr realFiles_;
};

}  // namespace LqsPackage2
